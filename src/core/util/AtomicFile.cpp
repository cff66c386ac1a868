#include "util/AtomicFile.h"

#include "util/Platform.h"
#include "util/RandomId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velt {

namespace {

void make_directory_of(const QFileInfo& info) {
    if (!QDir().mkpath(info.absolutePath())) {
        throw FileError(QStringLiteral("Cannot create directory %1").arg(info.absolutePath()).toStdString());
    }
}

// Fresh names are drawn until one is free; a taken one is never touched.
constexpr int NAME_TRIES = 16;

}  // namespace

void write_file_replacing(const QString& target, const QByteArray& data, FileAccess access) {
    const QFileInfo info(target);
    make_directory_of(info);
    const QDir dir = info.absoluteDir();
    QString tmp;
    QString error;
    bool written = false;
    for (int i = 0; i < NAME_TRIES; ++i) {
        tmp = dir.filePath(QLatin1Char('.') + info.fileName() + QLatin1Char('.') + random_hex_id() +
                           QStringLiteral(".tmp"));
        bool created = false;
        bool taken = false;
        written = platform::write_exclusive_file(tmp, data, access == FileAccess::OwnerOnly, &created, &taken, &error);
        if (written) break;
        if (created) QFile::remove(tmp);
        if (!taken) throw FileError(error.toStdString());
    }
    if (!written) throw FileError(error.toStdString());
    if (!platform::replace_file(tmp, info.absoluteFilePath(), &error)) {
        QFile::remove(tmp);
        throw FileError(error.toStdString());
    }
    // The new content is in place; only its survival of a power loss is at stake now.
    if (!platform::sync_directory(dir.absolutePath(), &error)) throw FileError(error.toStdString());
}

}  // namespace velt
