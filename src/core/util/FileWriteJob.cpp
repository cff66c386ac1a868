/*
 * Runs render and the file write on the job's own thread and keeps any standard exception as text
 * for error(), where an empty text means success.
 */
#include "util/FileWriteJob.h"

#include <exception>
#include <new>

namespace velt {

FileWriteJob::FileWriteJob(QString path, std::function<QByteArray()> render, FileAccess access, QObject* parent)
    : QThread(parent), _path(std::move(path)), _render(std::move(render)), _access(access) {
    setObjectName(QStringLiteral("velt-file-write"));
}

void FileWriteJob::run() {
    QString error;
    try {
        write_file_replacing(_path, _render(), _access);
    } catch (const std::bad_alloc&) {
        // Nothing may leave a thread's run().
        error = QStringLiteral("not enough memory to write the file");
    } catch (const std::exception& e) {
        // FileError texts are UTF-8 (made from QStrings).
        error = QString::fromUtf8(e.what());
    }
    // Held only for the assignment, so error() does not wait for the write; before this point it
    // returns an empty text even if the write fails.
    const std::lock_guard guard(_lock);
    _error = error;
}

QString FileWriteJob::error() const {
    const std::lock_guard guard(_lock);
    return _error;
}

}  // namespace velt
