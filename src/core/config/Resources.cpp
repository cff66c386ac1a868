/*
 * Finds the directory that holds the application's files and derives the icon and licence paths
 * from it. application_root passes the program's own directory and the two build constants to
 * resolve_application_root, and the path functions append to its answer. Nothing is cached, so
 * each call resolves the root afresh.
 */
#include "config/Resources.h"

#include "config/BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace velt {

namespace {

const QString ICON_RELATIVE_PATH = QStringLiteral("assets/velt-ui.png");

QString under_root(const QString& relative) {
    const QString root = application_root();
    // An empty root must stay empty, because QDir takes an empty path as the working directory.
    return root.isEmpty() ? QString() : QDir(root).filePath(relative);
}

}  // namespace

QString resolve_application_root(const QString& executable_dir, const QString& installed_root,
                                 const QString& source_root) {
    QString installed;
    if (!executable_dir.isEmpty()) {
        // From "/opt/bin", "../share/velt-ui" becomes "/opt/share/velt-ui"; an absolute
        // installed_root would be kept as it is.
        installed = QDir::cleanPath(QDir(executable_dir).absoluteFilePath(installed_root));
        if (QFileInfo(QDir(installed).filePath(ICON_RELATIVE_PATH)).isFile()) return installed;
    }
    if (!source_root.isEmpty()) return QDir::cleanPath(source_root);
    return installed;
}

QString application_root() {
    // applicationDirPath needs the application object; before it exists only a source root is known.
    const QString executable_dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return resolve_application_root(executable_dir, QString::fromUtf8(build::INSTALLED_ROOT),
                                    QString::fromUtf8(build::SOURCE_ROOT));
}

QString application_icon_path() { return under_root(ICON_RELATIVE_PATH); }

QString application_licenses_path() { return under_root(QStringLiteral("licenses")); }

}  // namespace velt
