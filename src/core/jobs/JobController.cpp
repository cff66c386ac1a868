/*
 * Carries one background thread from start to release. start() records the job and its callbacks,
 * the thread's finished signal leads to _finished(), and shutdown() ends the job by request or by
 * force. The job's fields count only while _job is set, and both ways out clear them through
 * _forget().
 */
#include "jobs/JobController.h"

#include "util/StdoutLine.h"

namespace velt {

bool job_writes_installation(JobOperation operation) {
    return operation == JobOperation::Install || operation == JobOperation::Rollout;
}

JobController::JobController(QObject* parent) : QObject(parent) {}

JobController::~JobController() { shutdown(); }

bool JobController::start(QThread* job, Kind kind, const QString& address, JobOperation operation,
                          std::function<void()> cancel, std::function<void()> ended) {
    if (!job || running() || kind == Kind::None || _shutting_down) return false;
    _job = job;
    _kind = kind;
    _address = address;
    _operation = operation;
    _cancel = std::move(cancel);
    _ended = std::move(ended);
    _cancel_requested = false;
    _cancel_deferred = false;
    _module_writing = false;
    // Connected before the caller's own handlers can run: they see the job gone.
    connect(job, &QThread::finished, this, [this, job] { _finished(job); });
    emit busy_changed(true);
    job->start();
    return true;
}

void JobController::set_batch_current_address(const QString& address) {
    // Ignored without a running batch, so a late report cannot overwrite a single job's module.
    if (kind() == Kind::Batch) _address = address;
}

QString JobController::active_address() const { return running() ? _address : QString(); }

void JobController::cancel() {
    if (!running()) return;
    // Set before the callback, so failures that it provokes already count as requested.
    _cancel_requested = true;
    if (_cancel) _cancel();
}

void JobController::_forget() {
    // _operation needs no reset, since its readers check running() or kind() first.
    _job.clear();
    _kind = Kind::None;
    _address.clear();
    _cancel = nullptr;
    _ended = nullptr;
    _cancel_requested = false;
    _cancel_deferred = false;
    _module_writing = false;
}

bool JobController::installation_at_stake() const {
    // A batch's modules are not followed request by request here.
    return module_writing() || (kind() == Kind::Batch && job_writes_installation(_operation));
}

void JobController::_finished(QThread* job) {
    // A finished signal queued before shutdown() let the job go can still arrive; it is dropped
    // here.
    if (_job != job) return;
    // Copied out before _forget() clears them. The callback may start another job, and job_ended
    // must still describe the old one.
    const Kind kind = _kind;
    const QString address = _address;
    const std::function<void()> ended = std::move(_ended);
    _forget();
    job->deleteLater();
    emit busy_changed(false);
    if (ended) ended();
    emit job_ended(kind, address);
}

void JobController::shutdown() {
    _shutting_down = true;
    QPointer<QThread> job = _job;
    if (job.isNull()) return;
    cancel();
    if (!job->wait(CANCEL_WAIT_MS)) {
        write_stdout_line(std::string_view("Background worker did not stop after SIGINT; terminating it"));
        job->terminate();
        job->wait(TERMINATE_WAIT_MS);
    }
    // Let go at once: the finished signal may never be delivered now.
    if (_job == job) {
        disconnect(job, &QThread::finished, this, nullptr);
        _forget();
        // Destroying a QThread that still runs aborts the program, so such a thread is left
        // undeleted.
        if (job->isFinished()) job->deleteLater();
    }
}

}  // namespace velt
