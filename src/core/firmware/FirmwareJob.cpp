#include "firmware/FirmwareJob.h"

#include "firmware/FirmwareUploader.h"
#include "util/OperationError.h"
#include "util/StdoutLine.h"

#include <utility>

namespace velt {

namespace {

const QString STOP_FAILED = QStringLiteral("Stopping the firmware transport failed: ");

QString stage_text(JobOperation operation) {
    switch (operation) {
        case JobOperation::Upload: return QStringLiteral("Uploading archive\u2026");
        case JobOperation::Status: return QStringLiteral("Refreshing status\u2026");
        case JobOperation::Install: return QStringLiteral("Installing ready archive\u2026");
        case JobOperation::Abort: return QStringLiteral("Removing pending archive\u2026");
        default: return QStringLiteral("Sending restart\u2026");
    }
}

void require_archive(JobOperation operation, const std::optional<QString>& archive) {
    if (operation == JobOperation::Upload && !archive) throw OperationError(OperationError::Kind::InvalidInput, "no firmware archive selected");
}

FirmwareTransportPtr create_transport(const FirmwareTransportFactory& factory, const AppConfig& config,
                                      const QString& address) {
    FirmwareTransportPtr transport = factory ? factory(address) : make_mqtt_firmware_transport(config, address);
    if (!transport) throw OperationError(OperationError::Kind::Unavailable, QStringLiteral("no firmware transport for %1").arg(address));
    return transport;
}

// One of the four uploader operations; the archive was checked by require_archive.
Json perform(FirmwareTransport& transport, JobOperation operation, const std::optional<QString>& archive,
             FirmwareUploader::ProgressFunction progress) {
    FirmwareUploader uploader([&transport](const Json& request) { return transport.request(request); },
                              std::move(progress));
    if (operation == JobOperation::Upload) {
        const ArchiveInfo info = uploader.upload(*archive);
        Json result = Json::object();
        result["state"] = uploader.last_state().value_or(std::string());
        result["id"] = info.transfer_id();
        result["offset"] = info.size;
        result["size"] = info.size;
        result["sha256"] = info.sha256;
        if (info.version) result["version"] = *info.version;
        return result;
    }
    if (operation == JobOperation::Status) return uploader.status();
    if (operation == JobOperation::Install) return uploader.install();
    return uploader.abort();
}

}  // namespace

void register_firmware_metatypes() { register_job_metatypes(); }

FirmwareJob::FirmwareJob(JobOperation operation, AppConfig config, QString address, std::optional<QString> archive,
                         FirmwareTransportFactory factory, QObject* parent)
    : QThread(parent),
      _operation(operation),
      _config(std::move(config)),
      _address(std::move(address)),
      _archive(std::move(archive)),
      _factory(std::move(factory)) {
    register_firmware_metatypes();
}

FirmwareJob::~FirmwareJob() {
    // Deleting a running QThread aborts the program; a late owner gets a prompt end instead.
    cancel();
    wait();
}

void FirmwareJob::cancel() {
    _cancel_requested.set();
    requestInterruption();
    _current.cancel();
}

void FirmwareJob::run() {
    FirmwareTransportPtr transport;
    try {
        transport = create_transport(_factory, _config, _address);
        transport->set_attempt_observer([this](const QString& command, int attempt, int attempts) {
            emit attempt_started(command, attempt, attempts);
        });
        _current.set(transport);
        // A cancel that found no transport yet left its flags; honour them now.
        if (_cancel_requested.is_set() || isInterruptionRequested()) transport->cancel();
        transport->start(FirmwareTransport::DEFAULT_START_TIMEOUT);
        if (!is_uploader_operation(_operation)) {
            throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("unknown firmware operation: ") + job_operation_key(_operation));
        }
        require_archive(_operation, _archive);
        const Json result = perform(*transport, _operation, _archive, [this](qint64 offset, qint64 size) {
            emit progress_changed(static_cast<int>(offset), static_cast<int>(size));
        });
        emit succeeded(_operation, result);
    } catch (...) {
        const auto [message, description] = describe_failure(std::current_exception());
        write_stdout_line(QStringLiteral("Firmware operation failed: ") + description);
        emit failed(message);
    }
    _current.release(transport, STOP_FAILED);
}

BatchFirmwareJob::BatchFirmwareJob(AppConfig config, QStringList addresses, JobOperation operation,
                                   std::optional<QString> archive, FirmwareTransportFactory factory, QObject* parent)
    : QThread(parent),
      _config(std::move(config)),
      _addresses(std::move(addresses)),
      _operation(operation),
      _archive(std::move(archive)),
      _factory(std::move(factory)) {
    register_firmware_metatypes();
}

BatchFirmwareJob::~BatchFirmwareJob() {
    cancel();
    wait();
}

void BatchFirmwareJob::cancel() {
    _cancelled.set();
    requestInterruption();
    _current.cancel();
}

void BatchFirmwareJob::run() {
    const int total = static_cast<int>(_addresses.size());
    const auto stopping = [this] { return _cancelled.is_set() || isInterruptionRequested(); };
    for (int index = 0; index < total; ++index) {
        if (stopping()) break;
        const QString& address = _addresses[index];
        emit target_started(address, index, total);
        FirmwareTransportPtr transport;
        bool leave = false;
        try {
            transport = create_transport(_factory, _config, address);
            transport->set_attempt_observer([this, &address](const QString& command, int attempt, int attempts) {
                emit attempt_started(address, command, attempt, attempts);
            });
            _current.set(transport);
            // A cancel between the check above and now found no transport to cancel.
            if (stopping()) transport->cancel();
            transport->start(FirmwareTransport::DEFAULT_START_TIMEOUT);
            Json result;
            if (_operation == JobOperation::Restart) {
                emit stage_changed(address, stage_text(_operation));
                transport->send_device_payload(Json{{"device", "restart"}});
                result = Json{{"state", "restart_sent"}};
            } else if (is_uploader_operation(_operation)) {
                require_archive(_operation, _archive);
                emit stage_changed(address, stage_text(_operation));
                result = perform(*transport, _operation, _archive, [this, &address](qint64 offset, qint64 size) {
                    emit progress_changed(address, static_cast<int>(offset), static_cast<int>(size));
                });
            } else {
                throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("unknown batch firmware operation: ") + job_operation_key(_operation));
            }
            emit target_succeeded(address, result);
        } catch (...) {
            const auto [message, description] = describe_failure(std::current_exception());
            write_stdout_line(QStringLiteral("Batch firmware operation failed on %1: %2").arg(address, description));
            emit target_failed(address, message);
            leave = stopping();
        }
        _current.release(transport, STOP_FAILED);
        if (leave) break;
    }
}

}  // namespace velt
