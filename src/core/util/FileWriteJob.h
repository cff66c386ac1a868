#pragma once
// Writes one file through write_file_replacing on a thread of its own, so that no
// write or fsync holds up the owner's thread. The job holds its own copy of what it
// writes (or of what it renders the text from); the owner takes the outcome once
// finished() arrived, on its own thread.

#include "util/AtomicFile.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <functional>
#include <mutex>

namespace velt {

class FileWriteJob : public QThread {
    Q_OBJECT
public:
    // `render` runs on the job's thread; it must use only what it holds itself.
    FileWriteJob(QString path, std::function<QByteArray()> render, FileAccess access, QObject* parent = nullptr);

    const QString& path() const { return _path; }
    // After finished(): empty when the file was written, else the reason.
    QString error() const;

protected:
    void run() override;

private:
    const QString _path;
    const std::function<QByteArray()> _render;
    const FileAccess _access;
    // The outcome, between the worker that sets it and the owner that reads it.
    mutable std::mutex _lock;
    QString _error;
};

}  // namespace velt
