/*
 * Turns the events of a batch job into texts and progress values for the caller to show, and keeps
 * the tally behind them. starting() marks the targets as queued; target_started() then sets the
 * current module, on which stage_changed() and progress_changed() base their numbers,
 * target_succeeded() or target_failed() counts it, and finished() builds the summary. _status
 * holds the latest text per address and is read back to find modules that were not begun. For
 * firmware operations the module's entry in _views is updated as well.
 */
#include "jobs/BatchRun.h"

#include <algorithm>

namespace velt {

const std::vector<BatchOperation>& batch_operations() {
    // Built on first use and unchanged afterwards, so pointers handed out by
    // find_batch_operation() stay valid. The backup row leaves one text empty; starting() words
    // its backup line without this table.
    static const std::vector<BatchOperation> operations = {
        {JobOperation::Upload, QStringLiteral("Upload archive"), QStringLiteral("upload"),
         QStringLiteral("Upload complete")},
        {JobOperation::Status, QStringLiteral("Refresh status"), QStringLiteral("status refresh"),
         QStringLiteral("Status refreshed")},
        {JobOperation::Install, QStringLiteral("Install ready archive"), QStringLiteral("installation"),
         QStringLiteral("Installed")},
        {JobOperation::Abort, QStringLiteral("Remove pending archive"), QStringLiteral("pending archive removal"),
         QStringLiteral("Pending archive removed")},
        {JobOperation::Restart, QStringLiteral("Restart modules"), QStringLiteral("restart"),
         QStringLiteral("Restart sent")},
        {JobOperation::Backup, QStringLiteral("Backup settings"), QString(), QStringLiteral("Settings backed up")},
    };
    return operations;
}

// Gives null for an operation without a row; the callers in this class then fall back to
// job_operation_key().
const BatchOperation* find_batch_operation(JobOperation wanted) {
    const auto& operations = batch_operations();
    const auto it = std::find_if(operations.begin(), operations.end(),
                                 [&](const BatchOperation& operation) { return operation.operation == wanted; });
    return it == operations.end() ? nullptr : &*it;
}

// Operations without a question here, such as Status and Backup, give an empty result. A missing
// archive version is worded as an encrypted archive instead of leaving a gap.
std::optional<QString> batch_confirmation_text(JobOperation operation, const QStringList& targets,
                                               const std::optional<QString>& archive_version) {
    const qsizetype n = targets.size();
    QString line;
    if (operation == JobOperation::Upload) {
        const QString firmware = archive_version ? QStringLiteral("firmware ") + *archive_version
                                                 : QStringLiteral("the encrypted firmware archive");
        line = QStringLiteral("Upload %1 to %2 module(s)?").arg(firmware).arg(n);
    } else if (operation == JobOperation::Install) {
        line = QStringLiteral("Install the ready firmware archive on %1 module(s)?\n\nThe modules will not be "
                              "restarted automatically.")
                   .arg(n);
    } else if (operation == JobOperation::Abort) {
        line = QStringLiteral("Remove unfinished or ready firmware archives from %1 module(s)?").arg(n);
    } else if (operation == JobOperation::Restart) {
        line = QStringLiteral("Restart %1 module(s)?").arg(n);
    } else {
        return std::nullopt;
    }
    return line + QStringLiteral("\n\n") + targets.join(QStringLiteral(", "));
}

QString default_backup_file_name(const QDate& date) {
    return QStringLiteral("velt-settings-backup-%1.json").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

// The check ignores case: a.JSON stays as it is, while a.txt becomes a.txt.json.
QString with_backup_extension(const QString& path) {
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".json");
}

BatchRun::BatchRun(JobOperation operation, QStringList targets, FirmwareViewStates* views, QString output_path)
    : _operation(operation),
      _targets(std::move(targets)),
      _views(views),
      _output_path(std::move(output_path)),
      _target_count(static_cast<int>(_targets.size())) {}

// Null for a backup, which leaves the firmware view alone, and when no views were given; callers
// test the pointer before writing.
FirmwareViewState* BatchRun::_view(const QString& address) {
    return (_views && !is_backup()) ? &_views->state(address) : nullptr;
}

// Records the text and returns it, so that the cell shown and the status kept cannot differ.
QString BatchRun::_set_status(const QString& address, const QString& text) {
    _status.insert(address, text);
    return text;
}

// Recognises untouched modules by their text alone: starting() sets QUEUED_TEXT and
// target_started() overwrites it, so what still carries it was not begun. The order of the targets
// is kept.
QStringList BatchRun::_queued() const {
    QStringList queued;
    for (const QString& address : _targets) {
        if (_status.value(address) == QUEUED_TEXT) queued << address;
    }
    return queued;
}

BatchUpdate BatchRun::starting() {
    BatchUpdate update;
    for (const QString& address : _targets) _set_status(address, QUEUED_TEXT);
    update.progress = BatchProgress{};
    if (is_backup()) {
        update.status_line =
            QStringLiteral("Starting settings backup for %1 module(s) to %2...").arg(_target_count).arg(_output_path);
    } else {
        const BatchOperation* operation = find_batch_operation(_operation);
        update.status_line = QStringLiteral("Starting batch %1 for %2 module(s)…")
                                 .arg(operation ? operation->display_name : job_operation_key(_operation))
                                 .arg(_target_count);
    }
    return update;
}

BatchUpdate BatchRun::target_started(const QString& address, int index, int total) {
    // Has to come before the other events of a module, as their lines and bar values use this
    // index. It counts from 0 and is shown from 1; total replaces the count taken from the target
    // list.
    _current_address = address;
    _current_index = index;
    _target_count = total;
    BatchUpdate update;
    update.address = address;
    update.cell = _set_status(address, QStringLiteral("Connecting…"));
    update.started = true;
    update.status_line = QStringLiteral("Module %1/%2: %3 · connecting…").arg(index + 1).arg(total).arg(address);
    return update;
}

BatchUpdate BatchRun::stage_changed(const QString& address, const QString& stage) {
    BatchUpdate update;
    update.address = address;
    update.cell = _set_status(address, stage);
    update.status_line = module_line(address, stage);
    if (FirmwareViewState* view = _view(address)) {
        view->status = QStringLiteral("Batch: ") + stage;
        update.firmware_view_changed = true;
    }
    return update;
}

QString BatchRun::module_line(const QString& address, const QString& what) const {
    // Address and text go in through one arg() call, so a percent marker inside the address is not
    // replaced by the text.
    return QStringLiteral("Module %1/%2: %3 · %4").arg(_current_index + 1).arg(_target_count).arg(address, what);
}

std::optional<BatchUpdate> BatchRun::progress_changed(const QString& address, long long offset, long long size) {
    // No share can be worked out without a size, so such an event changes nothing, not even the
    // stored status.
    if (size <= 0) return std::nullopt;
    const int share = progress_thousandths(offset, size);
    BatchUpdate update;
    update.address = address;
    update.progress = BatchProgress{
        (_current_index * 1000 + share) / std::max(1, _target_count),
        QStringLiteral("%p% · %1 · %2/%3 bytes").arg(address).arg(offset).arg(size),
    };
    update.cell = _set_status(address, QStringLiteral("Uploading · %1/%2 bytes").arg(offset).arg(size));
    if (FirmwareViewState* view = _view(address)) {
        firmware_view_progress(*view, offset, size);
        update.firmware_view_changed = true;
    }
    return update;
}

BatchProgress BatchRun::_advance() {
    const int done = _successes + _failures;
    // Failures count as done, so the tally must be raised before this call. One success and one
    // failure of 3 modules give 2 * 1000 / 3 = 666; the lower bound of 1 avoids a division by
    // zero.
    return BatchProgress{done * 1000 / std::max(1, _target_count),
                         QStringLiteral("%p% · %1/%2 modules").arg(done).arg(_target_count)};
}

BatchUpdate BatchRun::target_succeeded(const QString& address, const Json& result) {
    ++_successes;
    const BatchOperation* operation = find_batch_operation(_operation);
    const QString label = operation ? operation->result_label : job_operation_key(_operation);
    const QString details = firmware_result_text(result, QStringLiteral(" · "));
    BatchUpdate update;
    update.address = address;
    update.cell = _set_status(address, details.isEmpty() ? label : label + QStringLiteral(" · ") + details);
    update.progress = _advance();
    // A backup has no firmware view to update, so it ends here with its own log text.
    if (is_backup()) {
        update.log = QStringLiteral("Settings backup completed on %1").arg(address);
        return update;
    }
    if (FirmwareViewState* view = _view(address); view && result.is_object()) {
        view->status = QStringLiteral("Batch %1: %2").arg(job_operation_key(_operation), details.isEmpty() ? label : details);
        firmware_view_result_progress(*view, _operation, result);
        update.firmware_view_changed = true;
    }
    update.log = QStringLiteral("Batch firmware %1 completed on %2: %3").arg(job_operation_key(_operation), address, details);
    update.log_to_stdout = true;
    return update;
}

// Shared bookkeeping of a failure; the cell and the view get separate texts. The address is kept
// in order of failure for the list in the summary.
BatchUpdate BatchRun::_failed(const QString& address, const QString& cell, const QString& view_status) {
    ++_failures;
    _failed_targets << address;
    BatchUpdate update;
    update.address = address;
    update.failed = true;
    update.cell = _set_status(address, cell);
    update.progress = _advance();
    if (FirmwareViewState* view = _view(address)) {
        view->status = view_status;
        update.firmware_view_changed = true;
    }
    return update;
}

BatchUpdate BatchRun::target_failed(const QString& address, const QString& message) {
    BatchUpdate update =
        _failed(address, QStringLiteral("Error: ") + message, QStringLiteral("Batch error: ") + message);
    update.log = is_backup() ? QStringLiteral("Settings backup error on %1: %2").arg(address, message)
                             : QStringLiteral("Batch firmware error on %1: %2").arg(address, message);
    return update;
}

BatchSummary BatchRun::finished(bool cancelled, const std::optional<QString>& output_error) {
    _current_address.clear();
    const int done = _successes + _failures;
    BatchSummary summary;
    // An output file error outranks everything else in a backup, a cancellation included, and the
    // per-module counts are left out of the message.
    if (is_backup() && output_error) {
        summary.status_line = QStringLiteral("Settings backup file failed: ") + *output_error;
        summary.box = BatchSummary::Box::Critical;
        summary.title = QStringLiteral("Settings backup failed");
        return summary;
    }
    const BatchSummary::Box outcome = _failures > 0 ? BatchSummary::Box::Warning : BatchSummary::Box::Information;
    if (cancelled) {
        // Collected before the loop overwrites the texts that identify these modules. With 5
        // targets of which the first 3 were begun, the last 2 are listed. Box and title are not
        // set for a cancelled batch.
        summary.not_started = _queued();
        summary.not_started_text = NOT_STARTED_TEXT;
        for (const QString& address : summary.not_started) _set_status(address, NOT_STARTED_TEXT);
        summary.status_line = QStringLiteral("Batch %1 cancelled after %2/%3 module(s): %4 succeeded, %5 failed.")
                                  .arg(job_operation_key(_operation))
                                  .arg(done)
                                  .arg(_target_count)
                                  .arg(_successes)
                                  .arg(_failures) +
                              failed_modules_text(_failed_targets);
    } else if (is_backup()) {
        // The path goes in last, so a percent marker in it is not taken for one of the numbers.
        summary.status_line = QStringLiteral("Settings backup finished: %1 succeeded, %2 failed. File: %3")
                                  .arg(_successes)
                                  .arg(_failures)
                                  .arg(_output_path) +
                              failed_modules_text(_failed_targets);
        summary.box = outcome;
        summary.title = QStringLiteral("Settings backup finished");
    } else {
        summary.status_line = QStringLiteral("Batch %1 finished: %2 succeeded, %3 failed.")
                                  .arg(job_operation_key(_operation))
                                  .arg(_successes)
                                  .arg(_failures) +
                              failed_modules_text(_failed_targets);
        summary.box = outcome;
        summary.title = QStringLiteral("Batch firmware finished");
    }
    return summary;
}

}  // namespace velt

namespace velt {

// The text starts with a space because it is appended to a finished sentence, and is empty without
// failures. With 5 failed modules and shown at 3 it names the first three and ends with "and 2
// more."
QString failed_modules_text(const QStringList& failed, int shown) {
    if (failed.isEmpty()) return {};
    QString text = QStringLiteral(" Failed: ") + failed.mid(0, shown).join(QStringLiteral(", "));
    if (failed.size() > shown) text += QStringLiteral(" and %1 more").arg(failed.size() - shown);
    return text + QLatin1Char('.');
}

}  // namespace velt
