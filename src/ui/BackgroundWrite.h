#pragma once
// One file write at a time for a window or tab: the write runs on a FileWriteJob, the
// button that asked for it stays disabled meanwhile, and the outcome reaches the owner
// on its own thread.

#include "util/AtomicFile.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace velt {

class FileWriteJob;

class BackgroundWrite {
public:
    // `error` is empty when the file was written.
    using Done = std::function<void(const QString& path, const QString& error)>;

    // `owner` is the context `done` runs in; it and `button` outlive this object.
    BackgroundWrite(QObject* owner, QWidget* button, Done done);
    // Waits for a write still running; its outcome is not reported.
    ~BackgroundWrite();
    BackgroundWrite(const BackgroundWrite&) = delete;
    BackgroundWrite& operator=(const BackgroundWrite&) = delete;

    bool running() const { return _job != nullptr; }
    // Starts writing what `render` returns (on the job's thread, with what it holds
    // itself); false, and nothing started, while a write runs.
    bool start(QString path, std::function<QByteArray()> render, FileAccess access);

private:
    void _finished();

    QObject* const _owner;
    QWidget* const _button;
    const Done _done;
    FileWriteJob* _job = nullptr;
};

}  // namespace velt
