/*
 * Keeps the books of a firmware roll-out that can pause after a failed module and go on with the
 * rest. Each event updates the counters and status texts inherited from BatchRun and returns a
 * BatchUpdate for the caller to show. After a stop, canary_question() supplies the question, and
 * continuing() must run before the next stretch reports its modules, because it sets the offset
 * that keeps the numbering going. finished() closes the run and turns the counters into one
 * summary.
 */
#include "jobs/RolloutRun.h"

namespace velt {

const BatchOperation& rollout_operation() {
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const BatchOperation operation{JobOperation::Rollout, QStringLiteral("Verified roll-out"),
                                          QStringLiteral("verified roll-out"), QStringLiteral("Verified")};
    return operation;
}

namespace {

QString firmware_text(const std::optional<QString>& version) {
    return version ? QStringLiteral("firmware ") + *version : QStringLiteral("the encrypted firmware archive");
}

}  // namespace

QString rollout_confirmation_text(const QStringList& targets, const std::optional<QString>& archive_version,
                                  double identify_wait) {
    // Format 'g' drops trailing zeros: a wait of 90.0 reads "90 s" and 2.5 reads "2.5 s".
    return QStringLiteral("Roll out %1 to %2 module(s)?\n\nModules that already run it are skipped. The first module "
                          "that gets it is a canary: if it fails, the roll-out stops and asks before going on. "
                          "Every updated module is restarted and must identify with the new firmware within %3 s."
                          "\n\n%4")
        .arg(firmware_text(archive_version))
        .arg(targets.size())
        .arg(QString::number(identify_wait, 'g', 6), targets.join(QStringLiteral(", ")));
}

RolloutRun::RolloutRun(QStringList targets, FirmwareViewStates* views, std::optional<QString> archive_version)
    : BatchRun(JobOperation::Rollout, std::move(targets), views), _archive_version(std::move(archive_version)) {}

QString RolloutRun::_firmware() const { return firmware_text(_archive_version); }

BatchUpdate RolloutRun::starting() {
    BatchUpdate update = BatchRun::starting();
    update.status_line =
        QStringLiteral("Starting verified roll-out of %1 to %2 module(s)…").arg(_firmware()).arg(_target_count);
    return update;
}

BatchUpdate RolloutRun::target_started(const QString& address, int index, int total) {
    // A continued stretch counts only its own modules. With one of five done the offset is 1, so a
    // total of 4 becomes 5 again and the index moves up by one.
    return BatchRun::target_started(address, _offset + index, _offset + total);
}

BatchUpdate RolloutRun::target_succeeded(const QString& address, const Json& result) {
    // The base's version is not called, so the success is counted here; _successes grows together
    // with one of the two finer counters below.
    ++_successes;
    // The object check comes first because value() throws on any other JSON type.
    const bool up_to_date = result.is_object() && result.value("state", "") == "up_to_date";
    ++(up_to_date ? _up_to_date : _verified);
    const QString running = result.is_object() ? QString::fromStdString(result.value("version", "")) : QString();
    BatchUpdate update;
    update.address = address;
    update.cell = _set_status(address, (up_to_date ? QStringLiteral("Up to date · running ")
                                                   : QStringLiteral("Verified · running ")) +
                                           running);
    update.progress = _advance();
    const QString outcome = up_to_date ? QStringLiteral("up to date") : QStringLiteral("verified");
    // Null when there is no view state to write; the cell, the bar and the log are updated
    // regardless.
    if (FirmwareViewState* view = _view(address)) {
        view->status = QStringLiteral("Roll-out: %1, running %2").arg(outcome, running);
        // One of one fills the bar to 1000 but also sets a "1/1 bytes" text, so the plain
        // percentage format has to be restored afterwards.
        firmware_view_progress(*view, 1, 1);
        view->progress_format = QStringLiteral("%p%");
        update.firmware_view_changed = true;
    }
    update.log = QStringLiteral("Roll-out on %1: %2, running %3").arg(address, outcome, running);
    update.log_to_stdout = true;
    return update;
}

BatchUpdate RolloutRun::target_not_verified(const QString& address, const QString& running) {
    // Remembered for canary_question(), which names this module together with its status text.
    _canary_address = address;
    BatchUpdate update = _failed(address, QStringLiteral("Not verified: running ") + running,
                                 QStringLiteral("Roll-out: not verified, running ") + running);
    update.log = QStringLiteral("Roll-out on %1: not verified, running %2").arg(address, running);
    return update;
}

BatchUpdate RolloutRun::target_failed(const QString& address, const QString& message) {
    _canary_address = address;
    BatchUpdate update = BatchRun::target_failed(address, message);
    // Replaces only the log text; the rest of the base's update is passed on as it is.
    update.log = QStringLiteral("Roll-out error on %1: %2").arg(address, message);
    return update;
}

std::optional<RolloutQuestion> RolloutRun::canary_question(bool canary_failed, bool cancelled) const {
    const QStringList rest = remaining();
    // There is nothing to ask if the canary did not fail, if the user cancelled, or if no module
    // is left to continue with.
    if (!canary_failed || cancelled || rest.isEmpty()) return std::nullopt;
    return RolloutQuestion{
        QStringLiteral("Canary module failed"),
        QStringLiteral("The roll-out stopped after its first module %1: %2\n\nContinue with the remaining %3 "
                       "module(s)?\n\n%4")
            .arg(_canary_address, status_of(_canary_address))
            .arg(rest.size())
            .arg(rest.join(QStringLiteral(", "))),
    };
}

BatchUpdate RolloutRun::continuing() {
    const int left = static_cast<int>(remaining().size());
    // Counts all modules already dealt with, not just the failed one: of six targets with four
    // left, the offset is 2, and the next stretch of four is again shown as out of six.
    _offset = _target_count - left;
    BatchUpdate update;
    update.status_line = QStringLiteral("Continuing the roll-out with %1 module(s)…").arg(left);
    return update;
}

BatchSummary RolloutRun::finished(bool cancelled, const std::optional<QString>&) {
    _current_address.clear();
    BatchSummary summary;
    // Taken before the loop below, which overwrites the "Queued" texts by which _queued() finds
    // these modules.
    summary.not_started = _queued();
    summary.not_started_text = cancelled ? NOT_STARTED_TEXT : CANARY_NOT_STARTED_TEXT;
    for (const QString& address : summary.not_started) _set_status(address, summary.not_started_text);
    // Five targets could give "2 verified, 1 up to date, 1 failed, 1 not started.", followed by
    // the address of the failed module.
    const QString counts = QStringLiteral("%1 verified, %2 up to date, %3 failed, %4 not started.")
                               .arg(_verified)
                               .arg(_up_to_date)
                               .arg(_failures)
                               .arg(summary.not_started.size()) +
                         failed_modules_text(_failed_targets);
    if (cancelled) {
        summary.status_line = QStringLiteral("Roll-out cancelled: ") + counts;
        // A cancelled run keeps Box::None and an empty title, so only the status line reports it.
        return summary;
    }
    summary.status_line = QStringLiteral("Roll-out finished: ") + counts;
    // One failed or one unstarted module is enough for a warning; Information needs both counts at
    // zero.
    summary.box = _failures > 0 || !summary.not_started.isEmpty() ? BatchSummary::Box::Warning
                                                                  : BatchSummary::Box::Information;
    summary.title = QStringLiteral("Firmware roll-out finished");
    return summary;
}

}  // namespace velt
