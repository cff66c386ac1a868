#include "util/AtomicFile.h"

#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velt {

QString temporary_path_for(const QString& target) {
    const QFileInfo info(target);
    const QString base = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    // completeBaseName keeps "a.b" of "a.b.json"; only the last extension is replaced.
    return info.dir().filePath(base + QStringLiteral(".tmp"));
}

void write_file_atomically(const QString& target, const QByteArray& data, bool owner_only) {
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath())) {
        throw FileError(QStringLiteral("Cannot create directory %1").arg(info.absolutePath()).toStdString());
    }
    const QString tmp = temporary_path_for(target);
    QString error;
    if (!platform::write_new_file(tmp, data, owner_only, &error)) {
        QFile::remove(tmp);
        throw FileError(error.toStdString());
    }
    if (!platform::replace_file(tmp, target, &error)) {
        QFile::remove(tmp);
        throw FileError(error.toStdString());
    }
}

}  // namespace velt
