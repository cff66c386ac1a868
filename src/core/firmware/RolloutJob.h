#pragma once
// A verified firmware roll-out over a list of modules, one after the other, on a
// worker thread. Modules that already run the archive are left alone; the others
// are updated, restarted and checked (RolloutModule). The first module that gets
// the archive is a canary: when it fails the job ends there and says so; whether
// the rest follows is for the operator, through a second job.

#include "config/AppConfig.h"
#include "connection/ThreadEvent.h"
#include "firmware/FirmwareTransport.h"
#include "firmware/RolloutModule.h"
#include "jobs/CurrentTransport.h"
#include "jobs/JobSupport.h"
#include "json/Json.h"
#include "settings/SettingsTransport.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>

namespace velt {

class RolloutJob : public QThread {
    Q_OBJECT
public:
    // Each identify request of the roll-out waits this long, once, so the wait
    // for a restarted module stays close to its bound.
    static constexpr double IDENTIFY_RESPONSE_TIMEOUT = 3.0;

    // `canary`: stop after the first module that was to get the archive when it
    // failed. Without factories the job builds MQTT transports on `config`. The
    // wait for a restarted module is the configuration's identify wait unless
    // `timing` is given.
    RolloutJob(AppConfig config, QStringList addresses, QString archive, bool canary,
               FirmwareTransportFactory firmware_factory = {}, SettingsTransportFactory settings_factory = {},
               std::optional<RolloutTiming> timing = std::nullopt, QObject* parent = nullptr);
    ~RolloutJob() override;

    const QStringList& addresses() const { return _addresses; }
    bool cancelled() const { return _cancelled.is_set(); }
    // After the thread ended: the canary failed and the modules after it were left.
    bool canary_failed() const { return _canary_failed.load(); }

    // GUI thread: set the cancelled flag, ask the thread to stop and cancel the
    // transports in use.
    void cancel();

signals:
    void target_started(const QString& address, int index, int total);
    void stage_changed(const QString& address, const QString& stage);
    void progress_changed(const QString& address, int offset, int size);
    // {"state":"verified"|"up_to_date","version":running firmware}
    void target_succeeded(const QString& address, const velt::Json& result);
    // Restarted, but it runs `running` and not the archive.
    void target_not_verified(const QString& address, const QString& running);
    void target_failed(const QString& address, const QString& message);

protected:
    void run() override;

private:
    enum class Result { UpToDate, Verified, Failed };
    Result _roll_out(const QString& address);

    const AppConfig _config;
    const QStringList _addresses;
    const QString _archive;
    const bool _canary;
    const FirmwareTransportFactory _firmware_factory;
    const SettingsTransportFactory _settings_factory;
    const RolloutTiming _timing;
    CurrentTransport<FirmwareTransport> _firmware;
    CurrentTransport<SettingsTransport> _settings;
    ThreadEvent _cancelled;
    std::atomic<bool> _canary_failed{false};
};

}  // namespace velt
