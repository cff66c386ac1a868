/*
 * Runs a write on a job thread and reports its end to the owner; a non-null _job marks the write
 * as running.
 */
#include "BackgroundWrite.h"

#include "util/FileWriteJob.h"

#include <QWidget>

namespace velt {

BackgroundWrite::BackgroundWrite(QObject* owner, QWidget* button, Done done)
    : _owner(owner), _button(button), _done(std::move(done)) {}

BackgroundWrite::~BackgroundWrite() {
    if (!_job) return;
    // The finished handler captures this object, so the connection is cut before waiting.
    _job->disconnect();
    _job->wait();
    delete _job;
}

bool BackgroundWrite::start(QString path, std::function<QByteArray()> render, FileAccess access) {
    if (_job) return false;
    _job = new FileWriteJob(std::move(path), std::move(render), access);
    QObject::connect(_job, &QThread::finished, _owner, [this] { _finished(); });
    _button->setEnabled(false);
    _job->start();
    return true;
}

void BackgroundWrite::_finished() {
    if (!_job) return;
    _job->wait();
    const QString path = _job->path();
    const QString error = _job->error();
    delete _job;
    // Cleared before the callback, so that _done may start the next write.
    _job = nullptr;
    _button->setEnabled(true);
    _done(path, error);
}

}  // namespace velt
