#pragma once
// The one running background job (a single-module firmware job or a batch), the
// busy state it implies, its cancellation and the wait for it at shutdown. The
// firmware tab and the batch dialog both start their jobs here, so at most one
// job exists and every control that could start another knows it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>

namespace velt {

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
    // is the module of a single job; `operation` names a batch's operation.
    // `ended` runs once the job's thread ended, after the controller let the job go
    // and the busy state went off, while the job object still exists (its results
    // can be read). Refused (false, the job untouched) while another job exists.
    bool start(QThread* job, Kind kind, const QString& address, const QString& operation,
               std::function<void()> cancel, std::function<void()> ended = {});

    bool running() const { return !_job.isNull(); }
    Kind kind() const { return running() ? _kind : Kind::None; }
    // The single job's module; empty otherwise.
    QString single_address() const { return kind() == Kind::Firmware ? _address : QString(); }
    // The batch's operation ("upload", ..., "backup"); empty without a batch.
    QString batch_operation() const { return kind() == Kind::Batch ? _operation : QString(); }
    // The module whose turn it is in the batch; empty before the first one starts.
    QString batch_current_address() const { return kind() == Kind::Batch ? _address : QString(); }
    void set_batch_current_address(const QString& address);
    // The single job's module, else the batch's current module, else empty.
    QString active_address() const;

    // Asks the running job to stop; nothing happens without one.
    void cancel();
    // Cancels and waits for the job (CANCEL_WAIT_MS), then ends it by force
    // (TERMINATE_WAIT_MS). Afterwards no job exists.
    void shutdown();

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
    QString _operation;
    std::function<void()> _cancel;
    std::function<void()> _ended;
};

}  // namespace velt
