/*
 * Walks the addresses on its own thread, opening one transport per module, reading the snapshots
 * into that module's record and saving the whole document after it. The document belongs to the
 * worker while run is active; other threads reach in through the cancelled flag, the interruption
 * request, the shared current transport and the locked error text. A failing module is recorded
 * and the next one follows, while a failing save or a cancel ends the loop.
 */
#include "settings/BatchSettingsBackupJob.h"

#include "settings/BackupDocument.h"
#include "settings/Snapshot.h"
#include "util/OperationError.h"
#include "util/StdoutLine.h"

#include <QDateTime>

#include <utility>

namespace velt {

namespace {

const QString STOP_FAILED = QStringLiteral("Stopping the settings transport failed: ");

}  // namespace

BatchSettingsBackupJob::BatchSettingsBackupJob(AppConfig config, QStringList addresses, QString output_path,
                                               SettingsTransportFactory factory, QObject* parent)
    : QThread(parent),
      _config(std::move(config)),
      _addresses(std::move(addresses)),
      _output_path(std::move(output_path)),
      _factory(std::move(factory)),
      _document(new_backup_document(_addresses, QDateTime::currentDateTimeUtc())) {
    register_job_metatypes();
}

BatchSettingsBackupJob::~BatchSettingsBackupJob() {
    // Deleting a running QThread aborts the program; a late owner gets a prompt end instead.
    cancel();
    // The members must outlive run, which uses them up to its last save.
    wait();
}

std::optional<QString> BatchSettingsBackupJob::output_error() const {
    const std::lock_guard lock(_error_lock);
    return _output_error;
}

void BatchSettingsBackupJob::cancel() {
    // The flag goes up before the transport is cancelled. run publishes its transport first and
    // checks the flag afterwards, so a cancel that comes too early to find the transport is still
    // noticed there.
    _cancelled.set();
    requestInterruption();
    _current.cancel();
}

SettingsTransportPtr BatchSettingsBackupJob::_create_transport(const QString& address) const {
    SettingsTransportPtr transport = _factory ? _factory(address) : make_mqtt_settings_transport(_config, address);
    if (!transport) throw OperationError(OperationError::Kind::Unavailable, QStringLiteral("no settings transport for %1").arg(address));
    return transport;
}

bool BatchSettingsBackupJob::_save() {
    try {
        save_backup_document(_output_path, _document);
        return true;
    } catch (...) {
        const QString message = describe_failure(std::current_exception()).first;
        {
            const std::lock_guard lock(_error_lock);
            // A later successful save does not clear this text.
            _output_error = message;
        }
        write_stdout_line(QStringLiteral("Settings backup output failed: ") + message);
        return false;
    }
}

void BatchSettingsBackupJob::run() {
    const auto stopping = [this] { return _cancelled.is_set() || isInterruptionRequested(); };
    // Without a first file nothing is contacted: a backup that cannot be kept is no backup.
    if (!_save()) return;

    const int total = static_cast<int>(_addresses.size());
    for (int index = 0; index < total; ++index) {
        if (stopping()) break;
        const QString& address = _addresses[index];
        emit target_started(address, index, total);
        // The reference stays valid through the loop because the modules array neither grows nor
        // shrinks after construction.
        Json& record = _document["modules"][static_cast<size_t>(index)];
        SettingsTransportPtr transport;
        bool leave = false;
        try {
            emit stage_changed(address, QStringLiteral("Connecting..."));
            transport = _create_transport(address);
            _current.set(transport);
            // A cancel between the check above and now found no transport to cancel.
            if (stopping()) transport->cancel();
            transport->start(SettingsTransport::DEFAULT_START_TIMEOUT);
            for (const SnapshotRead& read : SNAPSHOT_READS) {
                emit stage_changed(address, QString::fromUtf8(read.stage));
                // Each table is stored as it arrives, so a failure at "port" leaves "identify" and
                // "device_settings" in a record whose status is "error".
                record[read.name] = transport->request(QString::fromUtf8(read.name), Json::parse(read.command));
            }
            // An existing member keeps its place: "status" stays second.
            record["status"] = "ok";
            emit target_succeeded(address, record);
        } catch (...) {
            const QString message = describe_failure(std::current_exception()).first;
            record["status"] = "error";
            record["error"] = message.toStdString();
            write_stdout_line(QStringLiteral("Settings backup failed on %1: %2").arg(address, message));
            emit target_failed(address, message);
            // A cancel during a read surfaces here as an ordinary failure, so the module in
            // progress ends as "error". Leaving skips the save below; the final one after the loop
            // writes this record.
            leave = stopping();
        }
        // Reached after success and failure alike, so the transport is given up before the next
        // module gets its own.
        _current.release(transport, STOP_FAILED);
        if (leave) break;
        if (!_save()) {
            // Going on would contact modules whose settings cannot be kept.
            cancel();
            break;
        }
    }

    const bool cancelled = stopping();
    // An interruption requested directly on the thread has not set the flag; this makes
    // cancelled() agree with the document.
    if (cancelled) _cancelled.set();
    _document["cancelled"] = cancelled;
    // With three modules and a cancel that fails the second, the statuses end as "ok", "error" and
    // "not_started".
    for (Json& record : _document["modules"]) {
        if (record["status"] == "pending") record["status"] = "not_started";
    }
    _document["completed_at"] = backup_time_text(QDateTime::currentDateTimeUtc()).toStdString();
    // Also runs after a failed save in the loop, giving the file one more chance to hold what was
    // read.
    _save();
}

}  // namespace velt
