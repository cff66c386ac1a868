#include "AppIcon.h"

#include "config/Resources.h"

#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <future>
#include <optional>

namespace velt {

namespace {

QImage read_icon() {
    QImageReader reader(application_icon_path(), "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Touched on the main thread only; the future hands the picture over from its thread.
// The picture is kept rather than a QIcon: a pixmap must not outlive the application.
struct IconReading {
    std::future<QImage> reading;
    std::optional<QImage> image;
};

IconReading& icon_reading() {
    static IconReading state;
    return state;
}

}  // namespace

void begin_window_resources() {
    IconReading& state = icon_reading();
    if (state.reading.valid() || state.image) return;
    // QImage, unlike QPixmap, may be made on any thread.
    state.reading = std::async(std::launch::async, [] {
#ifndef Q_OS_WIN
        // The window's first text waits on the database's lock until fontconfig filled it.
        // Not on Windows: there the database filled on this thread crashes later drawing.
        QFontDatabase::families();
#endif
        return read_icon();
    });
}

QIcon application_icon() {
    IconReading& state = icon_reading();
    if (!state.image) state.image = state.reading.valid() ? state.reading.get() : read_icon();
    return QIcon(QPixmap::fromImage(*state.image));
}

}  // namespace velt
