#pragma once
// The bookkeeping of one batch run, without widgets: the operations and their
// texts, the module being worked on, the counters, each target's status text, the
// status line, the overall progress, the log lines and the summary. The batch
// dialog renders what it returns; firmware runs also write the targets' firmware
// view states, backups do not.

#include "jobs/FirmwareViewState.h"
#include "json/Json.h"
#include "util/JobOperation.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velt {

struct BatchOperation {
    JobOperation operation;
    QString button;        // "Upload archive", ...
    QString display_name;  // used in titles and status texts; empty for "backup"
    QString result_label;  // the status cell of a module that succeeded
};

// In button order.
const std::vector<BatchOperation>& batch_operations();
// Nullptr for an operation that is no batch button (the roll-out has its own).
const BatchOperation* find_batch_operation(JobOperation operation);

// The confirmation question of a firmware operation: its line(s), a blank line and
// the targets joined by ", ". Nullopt for Status, which asks nothing.
// `archive_version` is the upload archive's version (none for a protected archive).
std::optional<QString> batch_confirmation_text(JobOperation operation, const QStringList& targets,
                                               const std::optional<QString>& archive_version = std::nullopt);

// "velt-settings-backup-2024-05-01.json"
QString default_backup_file_name(const QDate& date);
// The chosen name with ".json" appended unless it ends in it (any letter case).
QString with_backup_extension(const QString& path);

struct BatchProgress {
    int value = 0;  // of 1000
    QString format = QStringLiteral("%p%");
    bool operator==(const BatchProgress&) const = default;
};

// What one job signal changes.
struct BatchUpdate {
    QString address;                      // the module concerned
    std::optional<QString> cell;          // its new status text
    std::optional<QString> status_line;
    std::optional<BatchProgress> progress;
    QString log;                          // for the window log; empty: none
    bool log_to_stdout = false;
    bool firmware_view_changed = false;   // the module's firmware view state was written
    bool started = false;                 // the job began work on the module
    bool failed = false;                  // the module failed
};

struct BatchSummary {
    enum class Box { None, Information, Warning, Critical };
    QString status_line;  // also the log line
    Box box = Box::None;
    QString title;
    QStringList not_started;  // targets whose status becomes not_started_text
    QString not_started_text;
};

class BatchRun {
public:
    static inline const QString QUEUED_TEXT = QStringLiteral("Queued");
    static inline const QString NOT_STARTED_TEXT = QStringLiteral("Not started · cancelled");

    // `views`: the firmware view states that firmware runs write; may be null.
    // `output_path`: the backup document of a backup run.
    BatchRun(JobOperation operation, QStringList targets, FirmwareViewStates* views = nullptr, QString output_path = {});
    virtual ~BatchRun() = default;

    JobOperation operation() const { return _operation; }
    const QStringList& targets() const { return _targets; }
    bool is_backup() const { return _operation == JobOperation::Backup; }

    const QString& current_address() const { return _current_address; }
    int current_index() const { return _current_index; }
    int target_count() const { return _target_count; }
    int success_count() const { return _successes; }
    int failure_count() const { return _failures; }
    // The targets that failed so far, in the order they failed.
    const QStringList& failed_targets() const { return _failed_targets; }
    // The last status text given to a target; empty for other modules.
    QString status_of(const QString& address) const { return _status.value(address); }

    // Before the job starts: every target "Queued", the bar reset, the first status line.
    virtual BatchUpdate starting();
    virtual BatchUpdate target_started(const QString& address, int index, int total);
    BatchUpdate stage_changed(const QString& address, const QString& stage);
    // "Module {i}/{n}: {address} · {what}" for the module being worked on.
    QString module_line(const QString& address, const QString& what) const;
    // Upload progress; nullopt for a size of 0 or less.
    std::optional<BatchUpdate> progress_changed(const QString& address, long long offset, long long size);
    virtual BatchUpdate target_succeeded(const QString& address, const Json& result);
    virtual BatchUpdate target_failed(const QString& address, const QString& message);
    // After the job's thread ended. `output_error`: a backup document that could not be written.
    virtual BatchSummary finished(bool cancelled, const std::optional<QString>& output_error);

protected:
    BatchProgress _advance();
    FirmwareViewState* _view(const QString& address);
    QString _set_status(const QString& address, const QString& text);
    // A module that failed: counted, its cell, the bar, its firmware view status.
    BatchUpdate _failed(const QString& address, const QString& cell, const QString& view_status);
    // Targets still "Queued", in run order.
    QStringList _queued() const;

    const JobOperation _operation;
    const QStringList _targets;
    FirmwareViewStates* const _views;
    const QString _output_path;
    QString _current_address;
    int _current_index = 0;
    int _target_count = 0;
    int _successes = 0;
    int _failures = 0;
    QHash<QString, QString> _status;
    QStringList _failed_targets;
};

// " Failed: 0000000b, 0000000c." naming at most `shown` modules ("… and 12 more");
// empty when none failed.
QString failed_modules_text(const QStringList& failed, int shown = 10);

}  // namespace velt
