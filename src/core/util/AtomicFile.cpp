#include "util/AtomicFile.h"

#include "util/Platform.h"
#include "util/RandomId.h"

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

namespace {

void make_directory_of(const QFileInfo& info) {
    if (!QDir().mkpath(info.absolutePath())) {
        throw FileError(QStringLiteral("Cannot create directory %1").arg(info.absolutePath()).toStdString());
    }
}

// Fresh names are drawn until one is free; a taken one is never touched.
constexpr int NAME_TRIES = 16;

}  // namespace

void write_file_atomically(const QString& target, const QByteArray& data, bool owner_only) {
    const QFileInfo info(target);
    make_directory_of(info);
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

void write_file_replacing(const QString& target, const QByteArray& data) {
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
        written = platform::write_exclusive_file(tmp, data, &created, &taken, &error);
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
