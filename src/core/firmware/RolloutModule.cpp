/*
 * Brings one module to the archive's firmware and confirms it by asking the module what it runs.
 * run() reads the status and identify answers and stops if the archive already runs; else it
 * uploads, installs and restarts, and _await_archive() polls until the module shows the archive,
 * reports a rollback or the time is up. Both phases share one FirmwareUploader, while identify
 * requests use the settings transport. _last_identify_error carries the latest identify failure
 * into the message of _identify_before().
 */
#include "firmware/RolloutModule.h"

#include "util/Clock.h"
#include "util/OperationError.h"

#include <algorithm>
#include <utility>

namespace velt {

namespace {

const char* const CANCELLED = "firmware operation cancelled";

std::string text_member(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// With a version in the archive the status is ignored. Without one, a status that says installed
// with version 1.5 while the module identifies as 1.4 gives false: the transfer matches, but other
// firmware is running.
bool runs_archive(const ArchiveInfo& archive, const Json& status, const std::string& running) {
    if (archive.version) return running == *archive.version;
    if (text_member(status, "state") != "installed" || text_member(status, "id") != archive.transfer_id()) return false;
    const std::string installed = text_member(status, "version");
    return installed.empty() || installed == running;
}

bool rolled_back(const Json& status) { return text_member(status, "state") == "rolled_back"; }

RolloutModule::RolloutModule(ArchiveInfo archive, FirmwareTransport& firmware, SettingsTransport& settings,
                             const ThreadEvent& cancelled, RolloutTiming timing, StageFunction stage,
                             FirmwareUploader::ProgressFunction progress)
    : _archive(std::move(archive)),
      _firmware(firmware),
      _settings(settings),
      _cancelled(cancelled),
      _timing(timing),
      _stage_function(std::move(stage)),
      _progress(std::move(progress)) {}

void RolloutModule::_stage(const QString& text) {
    if (_stage_function) _stage_function(text);
}

void RolloutModule::_check_cancelled() const {
    if (_cancelled.is_set()) throw OperationError(OperationError::Kind::Cancelled, CANCELLED);
}

// An empty result means that this try failed and may be repeated; a cancellation is thrown
// instead, so the loops calling this end at once.
std::optional<std::string> RolloutModule::_identify_once() {
    _check_cancelled();
    try {
        const Json identify = _settings.request(QStringLiteral("identify"), Json{{"device", "identify"}});
        // The transport hands over only identify answers with a text "sw".
        return text_member(identify, "sw");
    } catch (const OperationError& error) {
        // The settings transport words its cancellation for backups.
        _check_cancelled();
        _last_identify_error = error.message();
        return std::nullopt;
    }
}

std::string RolloutModule::_identify_before() {
    // At least one try is made even for a count of 0, so the error text below is filled when the
    // loop runs out.
    for (int attempt = 0; attempt < std::max(1, _timing.identify_attempts); ++attempt) {
        if (auto running = _identify_once()) return *running;
    }
    throw OperationError(OperationError::Kind::TimedOut, QStringLiteral("module did not identify: ") + _last_identify_error);
}

RolloutOutcome RolloutModule::run() {
    FirmwareUploader uploader([this](const Json& request) { return _firmware.request(request); }, _progress);
    _stage(QStringLiteral("Checking firmware…"));
    const Json status = uploader.status();
    const std::string running = _identify_before();
    if (runs_archive(_archive, status, running)) return {RolloutOutcome::Kind::UpToDate, running};

    _stage(QStringLiteral("Uploading archive…"));
    uploader.upload(_archive.path);
    _stage(QStringLiteral("Installing archive…"));
    uploader.install();
    _stage(QStringLiteral("Restarting…"));
    // No answer is read here; whether the restart worked shows only in the polling that follows.
    _firmware.send_device_payload(Json{{"device", "restart"}});
    _stage(QStringLiteral("Waiting for the module to identify again…"));
    return _await_archive(uploader);
}

// Polls at least once, even with a wait of 0. With 0.4 s remaining and a poll interval of 1 s it
// waits 0.4 s and asks one last time, so the end can lie past the deadline by the length of those
// requests.
RolloutOutcome RolloutModule::_await_archive(FirmwareUploader& uploader) {
    const double deadline = monotonic_now() + _timing.identify_wait;
    std::optional<std::string> last;
    for (;;) {
        // An answer right after the restart command may still come from the old
        // firmware: an identify that does not show the archive only means "not yet".
        if (const auto running = _identify_once()) {
            last = running;
            // A matching version settles it without a status request; with another version the
            // status is still read, as a rollback ends the wait early.
            if (_archive.version && *running == *_archive.version) return {RolloutOutcome::Kind::Verified, *running};
            try {
                const Json status = uploader.status();
                if (runs_archive(_archive, status, *running)) return {RolloutOutcome::Kind::Verified, *running};
                if (rolled_back(status)) return {RolloutOutcome::Kind::NotVerified, *running};
            } catch (const OperationError&) {
                // A module still starting up may miss a status request; the wait goes on.
                _check_cancelled();
            }
        }
        const double remaining = deadline - monotonic_now();
        if (remaining <= 0) break;
        if (_cancelled.wait(std::min(remaining, _timing.poll_interval))) _check_cancelled();
    }
    // One identify answer during the wait is enough for a NotVerified result with the latest
    // firmware seen; only silence throughout is an error.
    if (last) return {RolloutOutcome::Kind::NotVerified, *last};
    throw OperationError(OperationError::Kind::TimedOut, QStringLiteral("module did not identify again within %1 s")
                            .arg(QString::number(_timing.identify_wait, 'g', 6)));
}

}  // namespace velt
