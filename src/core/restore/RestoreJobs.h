#pragma once
// The two background jobs of the drift view: reading what modules hold now, and
// restoring settings onto one module and reading them back. Both build one
// transport per module through the factory (either road), report only through
// their signals and let nothing escape `run`.

#include "config/AppConfig.h"
#include "connection/ThreadEvent.h"
#include "jobs/CurrentTransport.h"
#include "jobs/JobSupport.h"
#include "json/Json.h"
#include "restore/RestorePlan.h"
#include "settings/SettingsTransport.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <optional>
#include <vector>

namespace velt {

class SettingsJob : public QThread {
    Q_OBJECT
public:
    ~SettingsJob() override;

    bool cancelled() const { return _cancelled.is_set(); }
    // GUI thread: stops the job at the next step and cancels the transport in use.
    void cancel();

signals:
    void stage_changed(const QString& address, const QString& stage);

protected:
    // Without a factory the jobs use an MQTT transport on `config`.
    SettingsJob(AppConfig config, SettingsTransportFactory factory, QObject* parent);

    bool _stopping() const { return _cancelled.is_set() || isInterruptionRequested(); }
    // Creates and starts a transport for `address`, runs `work` on it and stops it
    // in every case. Throws what failed.
    void _with_transport(const QString& address, const std::function<void(SettingsTransport&)>& work);
    // Identify and the compared tables, as an object holding them by name.
    Json _read_tables(SettingsTransport& transport, const QString& address);

    const AppConfig _config;
    const SettingsTransportFactory _factory;
    CurrentTransport<SettingsTransport> _current;
    ThreadEvent _cancelled;
};

// Reads the tables of each module in turn; a module that does not answer is reported and skipped.
class DriftReadJob final : public SettingsJob {
    Q_OBJECT
public:
    DriftReadJob(AppConfig config, QStringList addresses, SettingsTransportFactory factory = {},
                 QObject* parent = nullptr);
    ~DriftReadJob() override;

    const QStringList& addresses() const { return _addresses; }

signals:
    void target_started(const QString& address, int index, int total);
    void module_read(const QString& address, const velt::Json& tables);
    void target_failed(const QString& address, const QString& message);

protected:
    void run() override;

private:
    const QStringList _addresses;
};

// Sends a plan's commands, then reads the module's tables back until every
// restored field holds its backup value or the rounds are used up.
class RestoreApplyJob final : public SettingsJob {
    Q_OBJECT
public:
    static constexpr int READ_BACK_ROUNDS = 3;
    // Answers to the restore's own commands may still arrive during the first read-back.
    static constexpr double READ_BACK_PAUSE = 1.0;

    RestoreApplyJob(AppConfig config, RestorePlan plan, Json backup, SettingsTransportFactory factory = {},
                    QObject* parent = nullptr);
    ~RestoreApplyJob() override;

    const RestorePlan& plan() const { return _plan; }
    // Read after the thread finished: the failure, else the checks and the tables read back.
    const std::optional<QString>& error() const { return _error; }
    const std::vector<FieldCheck>& checks() const { return _checks; }
    const Json& read_back() const { return _read_back; }
    // Whether the commands all went out (a restart is only offered then).
    bool sent() const { return _sent; }

signals:
    void restore_failed(const QString& address, const QString& message);
    void restore_checked(const QString& address);

protected:
    void run() override;

private:
    const RestorePlan _plan;
    const Json _backup;
    std::optional<QString> _error;
    std::vector<FieldCheck> _checks;
    Json _read_back;
    bool _sent = false;
};

}  // namespace velt
