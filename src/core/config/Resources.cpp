#include "config/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace velt {

namespace {
const QString ICON_RELATIVE_PATH = QStringLiteral("assets/velt-ui.png");
}

QString find_application_root(const QString& start_dir, const QString& fallback) {
    if (start_dir.isEmpty()) return fallback;
    QDir dir(QFileInfo(start_dir).absoluteFilePath());
    while (true) {
        if (QFileInfo(dir.filePath(ICON_RELATIVE_PATH)).isFile()) return dir.absolutePath();
        const QString before = dir.absolutePath();
        if (dir.isRoot() || !dir.cdUp() || dir.absolutePath() == before) return fallback;
    }
}

QString application_root() {
    // applicationDirPath needs the application object; before it exists only the fallback is known.
    const QString start = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return find_application_root(start, QStringLiteral(VELT_SOURCE_ROOT));
}

QString application_icon_path() { return QDir(application_root()).filePath(ICON_RELATIVE_PATH); }

QString application_licenses_path() { return QDir(application_root()).filePath(QStringLiteral("licenses")); }

}  // namespace velt
