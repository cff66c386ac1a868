/*
 * Takes the modules one at a time through a pair of transports and reports the results as signals.
 * run() picks the next address; _roll_out() builds and starts both transports, lets RolloutModule
 * do the work and turns its outcome or exception into a signal and a Result, from which run()
 * decides whether the canary failed. cancel() comes from another thread and meets the worker
 * through the _cancelled event and the two transport holders, _firmware and _settings.
 */
#include "firmware/RolloutJob.h"

#include "settings/SettingsClient.h"
#include "util/OperationError.h"
#include "util/StdoutLine.h"

#include <utility>

namespace velt {

namespace {

const QString FIRMWARE_STOP_FAILED = QStringLiteral("Stopping the firmware transport failed: ");
const QString SETTINGS_STOP_FAILED = QStringLiteral("Stopping the settings transport failed: ");

// A given timing is taken whole, its identify_wait included; otherwise the configured wait joins
// the defaults of one second between polls and five attempts.
RolloutTiming timing_for(const AppConfig& config, const std::optional<RolloutTiming>& timing) {
    if (timing) return *timing;
    RolloutTiming result;
    result.identify_wait = config.firmware_identify_wait;
    return result;
}

}  // namespace

RolloutJob::RolloutJob(AppConfig config, QStringList addresses, QString archive, bool canary,
                       FirmwareTransportFactory firmware_factory, SettingsTransportFactory settings_factory,
                       std::optional<RolloutTiming> timing, QObject* parent)
    : QThread(parent),
      _config(std::move(config)),
      _addresses(std::move(addresses)),
      _archive(std::move(archive)),
      _canary(canary),
      _firmware_factory(std::move(firmware_factory)),
      _settings_factory(std::move(settings_factory)),
      _timing(timing_for(_config, timing)) {
    // The signals carry Json, and Qt can queue an argument to another thread only when its type is
    // registered.
    register_job_metatypes();
}

RolloutJob::~RolloutJob() {
    // Deleting a running QThread aborts the program; a late owner gets a prompt end instead.
    cancel();
    wait();
}

void RolloutJob::cancel() {
    // The flag goes first: a transport call that fails because of the cancel below then finds it
    // set and is reported as a cancellation, not as a module fault.
    _cancelled.set();
    requestInterruption();
    _firmware.cancel();
    _settings.cancel();
}

RolloutJob::Result RolloutJob::_roll_out(const QString& address) {
    const auto stopping = [this] { return _cancelled.is_set() || isInterruptionRequested(); };
    FirmwareTransportPtr firmware;
    SettingsTransportPtr settings;
    Result result = Result::Failed;
    try {
        // Checked anew for every module, like an upload: a changed file stops here.
        const ArchiveInfo archive = validate_archive(_archive);
        firmware = _firmware_factory ? _firmware_factory(address) : make_mqtt_firmware_transport(_config, address);
        if (!firmware) throw OperationError(OperationError::Kind::Unavailable, QStringLiteral("no firmware transport for %1").arg(address));
        // Handed over before start, so that cancel() can reach a transport that is blocked in it.
        _firmware.set(firmware);
        settings = _settings_factory ? _settings_factory(address)
                                     : std::make_shared<SettingsClient>(nullptr, _config, address,
                                                                        IDENTIFY_RESPONSE_TIMEOUT, 1);
        if (!settings) throw OperationError(OperationError::Kind::Unavailable, QStringLiteral("no settings transport for %1").arg(address));
        _settings.set(settings);
        // A cancel between the check in run and now found no transport to cancel.
        if (stopping()) {
            firmware->cancel();
            settings->cancel();
        }
        firmware->start(FirmwareTransport::DEFAULT_START_TIMEOUT);
        try {
            settings->start(SettingsTransport::DEFAULT_START_TIMEOUT);
        } catch (const OperationError& error) {
            // The settings client words its cancellation for backups.
            if (stopping()) throw OperationError(OperationError::Kind::Cancelled, "firmware operation cancelled");
            throw;
        } catch (const std::exception& error) {
            if (stopping()) throw OperationError(OperationError::Kind::Cancelled, "firmware operation cancelled");
            throw OperationError(OperationError::Kind::Unavailable, QString::fromUtf8(error.what()));
        }
        RolloutModule module(
            archive, *firmware, *settings, _cancelled, _timing,
            [this, &address](const QString& stage) { emit stage_changed(address, stage); },
            [this, &address](qint64 offset, qint64 size) {
                emit progress_changed(address, static_cast<int>(offset), static_cast<int>(size));
            });
        const RolloutOutcome outcome = module.run();
        const QString running = QString::fromStdString(outcome.running);
        switch (outcome.kind) {
            case RolloutOutcome::Kind::UpToDate:
                emit target_succeeded(address, Json{{"state", "up_to_date"}, {"version", outcome.running}});
                result = Result::UpToDate;
                break;
            case RolloutOutcome::Kind::Verified:
                emit target_succeeded(address, Json{{"state", "verified"}, {"version", outcome.running}});
                result = Result::Verified;
                break;
            // result stays Failed here, so a module that came back with other firmware also counts
            // as a failed canary.
            case RolloutOutcome::Kind::NotVerified:
                write_stdout_line(QStringLiteral("Roll-out not verified on %1: running %2").arg(address, running));
                emit target_not_verified(address, running);
                break;
        }
    } catch (...) {
        // Everything is caught, since an exception that left QThread::run() would end the whole
        // program.
        const auto [message, description] = describe_failure(std::current_exception());
        write_stdout_line(QStringLiteral("Roll-out failed on %1: %2").arg(address, description));
        emit target_failed(address, message);
    }
    // Runs after success and failure alike; a pointer is still null when its factory was not
    // reached or threw.
    _settings.release(settings, SETTINGS_STOP_FAILED);
    _firmware.release(firmware, FIRMWARE_STOP_FAILED);
    return result;
}

void RolloutJob::run() {
    const int total = static_cast<int>(_addresses.size());
    const auto stopping = [this] { return _cancelled.is_set() || isInterruptionRequested(); };
    // Modules that were up to date prove nothing about the archive: the canary is
    // the first one that gets it.
    bool canary_pending = _canary;
    for (int index = 0; index < total; ++index) {
        if (stopping()) break;
        const QString& address = _addresses[index];
        emit target_started(address, index, total);
        const Result result = _roll_out(address);
        // Asked again before the result is judged: a cancelled module returns Failed too, and that
        // says nothing about the canary.
        if (stopping()) break;
        if (result == Result::Verified) canary_pending = false;
        if (result == Result::Failed && canary_pending) {
            // With three modules, the first up to date and the second failing, index is 1 and 2 <
            // 3 sets the flag. If the last module fails, nothing was left out and it stays false.
            _canary_failed = index + 1 < total;
            break;
        }
    }
    // An interruption requested on the thread directly did not set the event; this makes
    // cancelled() report it as well.
    if (stopping()) _cancelled.set();
}

}  // namespace velt
