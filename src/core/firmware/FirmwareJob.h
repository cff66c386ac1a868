#pragma once
// Firmware operations on worker threads: one operation on one module, or one
// operation on a list of modules one after the other. They report only through
// their signals; nothing escapes `run`.

#include "config/AppConfig.h"
#include "connection/ThreadEvent.h"
#include "firmware/FirmwareTransport.h"
#include "jobs/CurrentTransport.h"
#include "jobs/JobSupport.h"
#include "json/Json.h"
#include "util/JobOperation.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

namespace velt {

// Registers Json for queued signal arguments (register_job_metatypes). Idempotent
// and thread-safe; the job constructors call it too.
void register_firmware_metatypes();

class FirmwareJob : public QThread {
    Q_OBJECT
public:
    // `operation`: Upload, Status, Install or Abort (any other fails once the
    // transport started); `archive` is needed for Upload. Without a factory the job
    // builds an MQTT transport on `config`.
    FirmwareJob(JobOperation operation, AppConfig config, QString address, std::optional<QString> archive = std::nullopt,
                FirmwareTransportFactory factory = {}, QObject* parent = nullptr);
    ~FirmwareJob() override;

    JobOperation operation() const { return _operation; }
    const QString& address() const { return _address; }

    // GUI thread: ask the thread to stop and cancel the transport in use.
    void cancel();

signals:
    void progress_changed(int offset, int size);
    // Before every send of a request: its command, the attempt (from 1) and how many there are.
    void attempt_started(const QString& command, int attempt, int attempts);
    void succeeded(velt::JobOperation operation, const velt::Json& result);
    void failed(const QString& message);

protected:
    void run() override;

private:
    const JobOperation _operation;
    const AppConfig _config;
    const QString _address;
    const std::optional<QString> _archive;
    const FirmwareTransportFactory _factory;
    CurrentTransport<FirmwareTransport> _current;
    // QThread drops an interruption request made before the thread runs; this one is kept.
    ThreadEvent _cancel_requested;
};

class BatchFirmwareJob : public QThread {
    Q_OBJECT
public:
    // `operation`: Upload, Status, Install, Abort or Restart (any other fails on
    // every module).
    BatchFirmwareJob(AppConfig config, QStringList addresses, JobOperation operation,
                     std::optional<QString> archive = std::nullopt, FirmwareTransportFactory factory = {},
                     QObject* parent = nullptr);
    ~BatchFirmwareJob() override;

    const QStringList& addresses() const { return _addresses; }
    JobOperation operation() const { return _operation; }
    bool cancelled() const { return _cancelled.is_set(); }

    // GUI thread: set the cancelled flag, ask the thread to stop and cancel the
    // transport in use.
    void cancel();

signals:
    void target_started(const QString& address, int index, int total);
    void stage_changed(const QString& address, const QString& stage);
    void progress_changed(const QString& address, int offset, int size);
    void attempt_started(const QString& address, const QString& command, int attempt, int attempts);
    void target_succeeded(const QString& address, const velt::Json& result);
    void target_failed(const QString& address, const QString& message);

protected:
    void run() override;

private:
    const AppConfig _config;
    const QStringList _addresses;
    const JobOperation _operation;
    const std::optional<QString> _archive;
    const FirmwareTransportFactory _factory;
    CurrentTransport<FirmwareTransport> _current;
    ThreadEvent _cancelled;
};

}  // namespace velt
