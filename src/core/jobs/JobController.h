#pragma once
// The one running background job (a single-module firmware job or a batch), the
// busy state it implies, its cancellation and the wait for it at shutdown. The
// firmware tab and the batch dialog both start their jobs here, so at most one
// job exists and every control that could start another knows it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include "util/JobOperation.h"

#include <functional>
#include <optional>

namespace velt {

// Whether a job of `operation` has modules write firmware into place (Install,
// and the roll-out, which installs): cutting one short leaves nobody to hear how
// the module came out of it.
bool job_writes_installation(JobOperation operation);

class JobController : public QObject {
    Q_OBJECT
public:
    enum class Kind { None, Firmware, Batch };
    Q_ENUM(Kind)

    // Shutdown waits: first for the cancelled job, then after a forced end.
    static constexpr unsigned long CANCEL_WAIT_MS = 3000;
    static constexpr unsigned long TERMINATE_WAIT_MS = 1000;

    explicit JobController(QObject* parent = nullptr);
    ~JobController() override;

    // Takes the job (it is deleted later, once it finished) and starts it. `address`
    // is the module of a single job; `operation` is what the job does.
    // `ended` runs once the job's thread ended, after the controller let the job go
    // and the busy state went off, while the job object still exists (its results
    // can be read). Refused (false, the job untouched) while another job exists.
    bool start(QThread* job, Kind kind, const QString& address, JobOperation operation,
               std::function<void()> cancel, std::function<void()> ended = {});

    bool running() const { return !_job.isNull(); }
    Kind kind() const { return running() ? _kind : Kind::None; }
    // The single job's module; empty otherwise.
    QString single_address() const { return kind() == Kind::Firmware ? _address : QString(); }
    // The batch's operation; none without a batch.
    std::optional<JobOperation> batch_operation() const {
        return kind() == Kind::Batch ? std::optional<JobOperation>(_operation) : std::nullopt;
    }
    // The module whose turn it is in the batch; empty before the first one starts.
    QString batch_current_address() const { return kind() == Kind::Batch ? _address : QString(); }
    void set_batch_current_address(const QString& address);
    // The single job's module, else the batch's current module, else empty.
    QString active_address() const;

    // The running single job's or batch's operation; none without a job.
    std::optional<JobOperation> operation() const {
        return running() ? std::optional<JobOperation>(_operation) : std::nullopt;
    }

    // Asks the running job to stop; nothing happens without one.
    void cancel();
    // Whether cancel() was called for the running job: its failures that follow are
    // the cancellation the user asked for, not faults.
    bool cancel_requested() const { return running() && _cancel_requested; }
    // Cancels and waits for the job (CANCEL_WAIT_MS), then ends it by force
    // (TERMINATE_WAIT_MS). Afterwards no job exists and none starts any more.
    void shutdown();
    // Once shutdown began; what a job still reports then is no news for anyone.
    bool shutting_down() const { return _shutting_down; }

    // Whether the module is writing firmware into place for the running job (its
    // install request is out): cancelling then would leave nobody to hear how it
    // came out, so a cancel waits for the answer instead.
    bool module_writing() const { return running() && _module_writing; }
    void set_module_writing(bool writing) { _module_writing = running() && writing; }
    // A cancel the user asked for while the module writes: the job runs to its answer.
    void defer_cancel() { _cancel_deferred = running(); }
    bool cancel_deferred() const { return running() && _cancel_deferred; }
    // Whether closing the window now would cut an installation short: the module
    // writes, or a batch whose operation installs is running.
    bool installation_at_stake() const;

signals:
    void busy_changed(bool busy);
    // After the job's thread ended and the controller let it go.
    void job_ended(velt::JobController::Kind kind, const QString& address);

private:
    void _finished(QThread* job);
    void _forget();

    QPointer<QThread> _job;
    Kind _kind = Kind::None;
    QString _address;
    JobOperation _operation = JobOperation::Status;
    std::function<void()> _cancel;
    std::function<void()> _ended;
    bool _cancel_requested = false;
    bool _cancel_deferred = false;
    bool _module_writing = false;
    bool _shutting_down = false;
};

}  // namespace velt
