#pragma once
// Reads the settings of a list of modules one after the other into one backup
// document, saved atomically before the first module, after every module and at
// the end. Reports only through its signals; nothing escapes `run`.

#include "config/AppConfig.h"
#include "connection/ThreadEvent.h"
#include "jobs/CurrentTransport.h"
#include "jobs/JobSupport.h"
#include "json/Json.h"
#include "settings/SettingsTransport.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <optional>

namespace velt {

class BatchSettingsBackupJob : public QThread {
    Q_OBJECT
public:
    // Without a factory the job builds an MQTT transport on `config`. The document
    // is created here (every module "pending", "created_at" now).
    BatchSettingsBackupJob(AppConfig config, QStringList addresses, QString output_path,
                           SettingsTransportFactory factory = {}, QObject* parent = nullptr);
    ~BatchSettingsBackupJob() override;

    const QStringList& addresses() const { return _addresses; }
    const QString& output_path() const { return _output_path; }
    bool cancelled() const { return _cancelled.is_set(); }
    // The message of the last failed save; read after the thread finished.
    std::optional<QString> output_error() const;
    // The document as the job left it; read after the thread finished.
    const Json& document() const { return _document; }

    // GUI thread: set the cancelled flag, ask the thread to stop and cancel the
    // transport in use.
    void cancel();

signals:
    void target_started(const QString& address, int index, int total);
    void stage_changed(const QString& address, const QString& stage);
    void target_succeeded(const QString& address, const velt::Json& record);
    void target_failed(const QString& address, const QString& message);

protected:
    void run() override;

private:
    // Saves the document; on failure records output_error, writes it to standard
    // output and returns false.
    bool _save();
    SettingsTransportPtr _create_transport(const QString& address) const;

    const AppConfig _config;
    const QStringList _addresses;
    const QString _output_path;
    const SettingsTransportFactory _factory;
    Json _document;
    CurrentTransport<SettingsTransport> _current;
    ThreadEvent _cancelled;
    mutable std::mutex _error_lock;
    std::optional<QString> _output_error;
};

}  // namespace velt
