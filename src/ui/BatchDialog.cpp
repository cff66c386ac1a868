/*
 * Runs one operation over the checked modules as a job of the session's JobController. A start
 * method checks the preconditions, gathers targets and input, and then _begin records the run and
 * _launch hands over the job. Job signals go to _run, which answers with BatchUpdate values that
 * _apply spreads over table, status line, progress bar and log. The end callback closes the run in
 * _sum_up, though a rollout may launch a second job first. _run is kept afterwards, so its failed
 * modules can be selected again.
 */
#include "BatchDialog.h"

#include "ArchiveChooser.h"
#include "PlainText.h"
#include "FirmwareViews.h"
#include "Prompts.h"
#include "firmware/FirmwareJob.h"
#include "firmware/RolloutJob.h"
#include "jobs/JobController.h"
#include "session/Session.h"
#include "settings/BatchSettingsBackupJob.h"
#include "util/StdoutLine.h"

#include <QDate>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace velt {

namespace {

// The widgets may arrive without a parent; they get one here, which then owns them. The returned
// layout has no parent yet and must be added to another layout. The stretch at the end takes the
// spare width, so the buttons keep to the left.
QHBoxLayout* left_aligned_row(QWidget* parent, const QList<QWidget*>& widgets) {
    auto* row = new QHBoxLayout();
    for (QWidget* widget : widgets) {
        widget->setParent(parent);
        row->addWidget(widget);
    }
    row->addStretch(1);
    return row;
}

}  // namespace

// The signals both kinds of batch job have.
template <typename Job>
void BatchDialog::_follow(Job* job) {
    // The meter is told how many modules follow this one: index 0 of 5 leaves 4, index 4 leaves 0.
    // The stage is cleared so that the previous module's text is not shown for the new one.
    connect(job, &Job::target_started, this, [this](const QString& address, int index, int total) {
        _meter.begin(total - index - 1);
        _stage.clear();
        _apply(_run->target_started(address, index, total));
        _session.jobs().set_batch_current_address(address);
        _firmware.render_selected();
    });
    // The stage is also remembered here, because _show_activity later rebuilds the status line
    // from it whenever an attempt or a progress report arrives.
    connect(job, &Job::stage_changed, this, [this](const QString& address, const QString& stage) {
        _stage = stage;
        _apply(_run->stage_changed(address, stage));
    });
    connect(job, &Job::target_succeeded, this,
            [this](const QString& address, const Json& result) { _apply(_run->target_succeeded(address, result)); });
    connect(job, &Job::target_failed, this,
            [this](const QString& address, const QString& message) { _apply(_run->target_failed(address, message)); });
}

// The session, prompts, module model and firmware views are held by reference, so they must
// outlive the dialog. Since checks and batch texts are written to the shared model, they do not
// belong to this dialog's table alone.
BatchDialog::BatchDialog(Session& session, Prompts& prompts, ModuleTableModel& modules, FirmwareViews& firmware,
                         QWidget* parent)
    : QDialog(parent), _session(session), _prompts(prompts), _modules(modules), _firmware(firmware) {
    setWindowTitle(tr("Batch operations"));
    resize(900, 650);
    auto* layout = new QVBoxLayout(this);

    auto* archive_group = new QGroupBox(tr("Firmware archive"), this);
    auto* archive_layout = new QVBoxLayout(archive_group);
    _archive_edit = new QLineEdit(archive_group);
    _archive_edit->setReadOnly(true);
    _choose_button = new QPushButton(tr("Choose .vlp…"), archive_group);
    auto* archive_row = new QHBoxLayout();
    archive_row->addWidget(_archive_edit);
    archive_row->addWidget(_choose_button);
    archive_layout->addLayout(archive_row);
    _archive_label = new PlainLabel(tr("No archive selected"), archive_group);
    _archive_label->setWordWrap(true);
    archive_layout->addWidget(_archive_label);
    _tab_archive = new QPushButton(tr("Use the Firmware tab's archive"), archive_group);
    // Hidden until _update_offers finds that the Firmware tab has an archive other than the one
    // chosen here.
    _tab_archive->setVisible(false);
    archive_layout->addLayout(left_aligned_row(archive_group, {_tab_archive}));
    layout->addWidget(archive_group);

    auto* targets_group = new QGroupBox(tr("Target modules"), this);
    auto* targets_layout = new QVBoxLayout(targets_group);
    _select_all = new QPushButton(tr("Select all"));
    _deselect_all = new QPushButton(tr("Deselect all"));
    _select_failed = new QPushButton(tr("Select failed"));
    _select_failed->setEnabled(false);
    _select_failed->setToolTip(tr("Check only the modules that failed in the last run"));
    targets_layout->addLayout(left_aligned_row(targets_group, {_select_all, _deselect_all, _select_failed}));
    // Sorting happens in the proxy and leaves the module model's order alone. Row numbers of the
    // table are therefore proxy rows and need mapToSource before they are used with _modules.
    _proxy = new QSortFilterProxyModel(this);
    _proxy->setSortRole(ModuleTableModel::SortRole);
    _proxy->setDynamicSortFilter(true);
    _table = new QTableView(targets_group);
    _table->setModel(_proxy);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->verticalHeader()->setVisible(false);
    // Rows of one line each: thousands of them cost no measuring.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->setWordWrap(false);
    _table->setAlternatingRowColors(true);
    _table->horizontalHeader()->setStretchLastSection(true);
    // Unsorted (the order modules appeared in) until a header is clicked.
    _table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    _table->setSortingEnabled(true);
    targets_layout->addWidget(_table);
    layout->addWidget(targets_group, 1);

    auto* run_group = new QGroupBox(tr("Batch operation"), this);
    auto* run_layout = new QVBoxLayout(run_group);
    _status_label = new PlainLabel(tr("No batch operation started"), run_group);
    _status_label->setWordWrap(true);
    run_layout->addWidget(_status_label);
    _progress = new QProgressBar(run_group);
    // A thousand steps let the bar move by tenths of a percent: a value of 255 fills 25.5% of it.
    _progress->setRange(0, 1000);
    _progress->setValue(0);
    _progress->setFormat(QStringLiteral("%p%"));
    run_layout->addWidget(_progress);
    QList<QWidget*> buttons;
    for (const BatchOperation& operation : batch_operations()) {
        auto* button = new QPushButton(operation.button);
        // The key stored in this property is what operation_button searches for, so a button added
        // without it cannot be found that way.
        button->setProperty("operation", job_operation_key(operation.operation));
        _operation_buttons << button;
        buttons << button;
        // The operation is copied into the handler, because the loop's reference is gone by the
        // time the button is clicked.
        connect(button, &QPushButton::clicked, this, [this, kind = operation.operation] {
            if (kind == JobOperation::Backup) {
                _start_batch_settings_backup();
            } else {
                _start_batch_firmware(kind);
            }
        });
    }
    // Rollout is not part of batch_operations(), so its button is made separately, but it joins
    // the same list and is enabled and disabled with the others.
    auto* rollout = new QPushButton(rollout_operation().button);
    rollout->setProperty("operation", job_operation_key(JobOperation::Rollout));
    _operation_buttons << rollout;
    buttons << rollout;
    connect(rollout, &QPushButton::clicked, this, [this] { _start_batch_rollout(); });
    _cancel = new QPushButton(tr("Cancel"));
    _cancel->setEnabled(false);
    buttons << _cancel;
    run_layout->addLayout(left_aligned_row(run_group, buttons));
    layout->addWidget(run_group);

    auto* note = new PlainLabel(
        tr("Each button runs only the selected operation. Modules are processed strictly one at a time; "
           "a failure skips that module and continues with the rest. Upload, installation, restart and "
           "settings backup are separate."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(_choose_button, &QPushButton::clicked, this, [this] { _choose_batch_firmware_archive(); });
    connect(_select_all, &QPushButton::clicked, this, [this] { _set_all_batch_targets(Qt::Checked); });
    connect(_deselect_all, &QPushButton::clicked, this, [this] { _set_all_batch_targets(Qt::Unchecked); });
    connect(_select_failed, &QPushButton::clicked, this, [this] { _select_failed_batch_targets(); });
    connect(_tab_archive, &QPushButton::clicked, this, [this] { _use_firmware_tab_archive(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { _cancel_batch_firmware(); });

    // The model comes before the column settings: the header has no sections to hide or resize
    // until the model supplies columns.
    _proxy->setSourceModel(&_modules);
    _table->setColumnHidden(ModuleTableModel::LastSeenColumn, true);
    _table->setColumnHidden(ModuleTableModel::EntryColumn, true);
    _table->setColumnWidth(UseColumn, 50);
    _table->setColumnWidth(ModuleColumn, 120);
    _table->setColumnWidth(AliasColumn, 150);
    _table->setColumnWidth(HardwareColumn, 130);
    _table->setColumnWidth(FirmwareColumn, 220);
    connect(&_session.jobs(), &JobController::busy_changed, this, &BatchDialog::_set_busy);
    // The signal reports later changes only, so the state at construction is set by hand; a job
    // may already be running when the dialog is created.
    _set_busy(_session.jobs().running());
}

// Returns null when no button carries the key, so the caller has to check.
QPushButton* BatchDialog::operation_button(const QString& key) const {
    for (QPushButton* button : _operation_buttons) {
        if (button->property("operation").toString() == key) return button;
    }
    return nullptr;
}

// Follows the controller's busy state, whichever kind of job causes it. A job started elsewhere
// therefore locks the choices here as well, while Cancel depends on a batch job running.
void BatchDialog::_set_busy(bool busy) {
    _choose_button->setEnabled(!busy);
    _select_all->setEnabled(!busy);
    _deselect_all->setEnabled(!busy);
    // The table stays enabled, so its texts stay readable; only its marks are fixed.
    _modules.set_checks_locked(busy);
    if (!busy) _modules.set_current(QString());
    for (QPushButton* button : _operation_buttons) button->setEnabled(!busy);
    _cancel->setEnabled(batch_job_running());
    _update_offers();
}

// Brings the two conditional buttons in line with the current state; call it whenever the run, the
// chosen archive or the busy state changes. Selecting failed modules needs a run with at least one
// failure. The tab's archive is offered only if its path differs from the one shown here, so
// taking it over hides the button.
void BatchDialog::_update_offers() {
    const bool busy = _session.jobs().running();
    _select_failed->setEnabled(!busy && _run && !_run->failed_targets().isEmpty());
    const QString tab_archive = _firmware.chosen_archive();
    _tab_archive->setVisible(!tab_archive.isEmpty() && tab_archive != _archive_edit->text());
    _tab_archive->setEnabled(!busy);
    _tab_archive->setToolTip(plain_tooltip(tab_archive));
}

// Runs at every showing, so an archive chosen in the tab while this dialog was closed is picked
// up. If the check rejects it, the field stays empty and the next showing tries again.
void BatchDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Nothing chosen here yet: the Firmware tab's choice is the likely one.
    if (_archive_edit->text().isEmpty() && !_firmware.chosen_archive().isEmpty() && !(_session.jobs().running())) {
        _use_firmware_tab_archive();
    }
    _update_offers();
}

// The text of the edit field is the only place where the dialog keeps the chosen path.
// _chosen_archive and _update_offers read it back, so it must hold the bare path and no
// decoration.
void BatchDialog::_take_archive(const ArchiveInfo& info) {
    _archive_edit->setText(info.path);
    _archive_label->setText(archive_summary(info));
    _update_offers();
}

// An archive that fails the check leaves the earlier choice and its summary in place.
void BatchDialog::_use_firmware_tab_archive() {
    const QString path = _firmware.chosen_archive();
    if (path.isEmpty()) return;
    // Checked again: it may have changed on disk since the tab chose it.
    if (const auto info = revalidate_firmware_archive(_prompts, this, path)) _take_archive(*info);
    _update_offers();
}

void BatchDialog::_choose_batch_firmware_archive() {
    const auto info = choose_firmware_archive(_prompts, this,
                                              tr("Choose firmware archive for batch operation"));
    if (!info) return;
    _take_archive(*info);
}

void BatchDialog::_set_all_batch_targets(Qt::CheckState state) {
    _modules.set_all_checked(state == Qt::Checked);
}

// Replaces the current checks with the failures of the latest run. Before the first run there is
// none, and the checks stay as they are.
void BatchDialog::_select_failed_batch_targets() {
    if (_run) _modules.check_only(_run->failed_targets());
}

// Walks the proxy rather than the model, so the addresses come in the order on screen. With rows
// sorted as C, A, B and A unchecked, the result is C, B, and the job receives its targets in that
// order.
QStringList BatchDialog::_selected_batch_addresses() const {
    QStringList addresses;
    for (int row = 0; row < _proxy->rowCount(); ++row) {
        const QModelIndex source = _proxy->mapToSource(_proxy->index(row, UseColumn));
        const QString address = _modules.address_at(source.row());
        if (_modules.checked(address)) addresses << address;
    }
    return addresses;
}

// The gate that all three start methods pass before they ask for anything else. A running job is
// reported before a missing connection. The text must contain %1, which takes the active address,
// or "unknown" when the controller has none.
bool BatchDialog::_may_start(const QString& running_title, const QString& running_text) {
    Prompts& prompts = _prompts;
    if (_session.jobs().running()) {
        const QString active = _session.jobs().active_address();
        prompts.information(this, running_title, running_text.arg(active.isEmpty() ? tr("unknown") : active));
        return false;
    }
    if (!_session.connected()) {
        prompts.warning(this, tr("Not connected"), tr("Connect to VELT first."));
        return false;
    }
    return true;
}

void BatchDialog::_refuse_without_targets() {
    _prompts.information(this, tr("No modules selected"),
                                   tr("Select at least one target module."));
}

// Nothing is returned both when no archive is chosen and when the check fails. The operator has
// been told in either case, so callers just return.
std::optional<ArchiveInfo> BatchDialog::_chosen_archive() {
    if (_archive_edit->text().isEmpty()) {
        _prompts.information(this, tr("No archive selected"),
                                       tr("Choose an .vlp archive first."));
        return std::nullopt;
    }
    // It may have changed on disk since it was chosen.
    return revalidate_firmware_archive(_prompts, this, _archive_edit->text());
}

// Starts a single firmware operation. Until the job is created, each early return leaves the
// previous run and its table texts untouched.
void BatchDialog::_start_batch_firmware(JobOperation operation) {
    Prompts& prompts = _prompts;
    const BatchOperation* known = find_batch_operation(operation);
    // Backup is refused here because it needs an output file and another transport;
    // _start_batch_settings_backup handles it.
    if (!known || operation == JobOperation::Backup) return;
    if (!_may_start(tr("Firmware operation running"),
                    tr("A firmware operation is already running on module %1.")))
        return;
    // Both stay empty for operations other than Upload, which therefore start without a chosen
    // archive.
    std::optional<QString> archive;
    std::optional<QString> version;
    if (operation == JobOperation::Upload) {
        const auto info = _chosen_archive();
        if (!info) return;
        archive = info->path;
        if (info->version) version = QString::fromStdString(*info->version);
    }
    const QStringList targets = _selected_batch_addresses();
    if (targets.isEmpty()) return _refuse_without_targets();
    // An operation for which no confirmation text is returned starts at once. Otherwise Cancel is
    // the default, and any answer but Yes stops here.
    if (const auto question = batch_confirmation_text(operation, targets, version)) {
        const auto answer = prompts.warning_question(this, tr("Batch %1").arg(known->display_name), *question,
                                                     QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Yes) return;
    }

    FirmwareTransportFactory factory = _session.firmware_factory();
    // The job has no parent. The controller takes it over when the start succeeds; when it is
    // refused, _launch deletes it.
    auto* job = new BatchFirmwareJob(_session.config(), targets, operation, archive, std::move(factory));
    connect(job, &BatchFirmwareJob::progress_changed, this, [this](const QString& address, int offset, int size) {
        const auto update = _run->progress_changed(address, offset, size);
        // Without an update the report is dropped whole, and the meter is not fed either.
        if (!update) return;
        _meter.progress(offset, size);
        _apply(*update);
        // Comes after _apply, because it replaces the status line with one that adds the attempt
        // or the rate to the stage.
        _show_activity(address);
    });
    connect(job, &BatchFirmwareJob::attempt_started, this,
            [this](const QString& address, const QString&, int attempt, int attempts) {
                _meter.attempt(attempt, attempts);
                // Before the first stage arrives there is no text to attach the attempt to. The
                // meter has stored it, so the next progress report can show it.
                if (!_stage.isEmpty()) _show_activity(address);
            });
    _follow(job);
    // The run has to exist before the job is launched, since the signal handlers use _run without
    // checking it.
    _begin(std::make_unique<BatchRun>(operation, targets, &_firmware.view_states()), job);
    _launch(job, operation, [job] { job->cancel(); },
            [this, job] { _finished(job, job->cancelled(), std::nullopt); });
}

// Targets are checked before the file dialog opens, so the operator is not asked for a name in
// vain. Cancelling that dialog ends the attempt with nothing changed.
void BatchDialog::_start_batch_settings_backup() {
    Prompts& prompts = _prompts;
    if (!_may_start(tr("Batch operation running"),
                    tr("A batch or firmware operation is already running on module %1.")))
        return;
    const QStringList targets = _selected_batch_addresses();
    if (targets.isEmpty()) return _refuse_without_targets();
    QString path = prompts.save_file_name(this, tr("Save settings backup"),
                                          default_backup_file_name(QDate::currentDate()),
                                          tr("ORVANE VELT settings backup (*.json);;All files (*)"));
    if (path.isEmpty()) return;
    path = with_backup_extension(path);

    SettingsTransportFactory factory = _session.settings_factory();
    auto* job = new BatchSettingsBackupJob(_session.config(), targets, path, std::move(factory));
    _follow(job);
    // A backup passes no firmware view states, and gives the run the output path instead.
    _begin(std::make_unique<BatchRun>(JobOperation::Backup, targets, nullptr, path), job);
    _launch(job, JobOperation::Backup, [job] { job->cancel(); },
            [this, job] { _finished(job, job->cancelled(), job->output_error()); });
}

// Starts a rollout, which runs as one job or two under the same RolloutRun: a first launch in
// canary mode and, if the operator agrees, a second for the remaining modules.
void BatchDialog::_start_batch_rollout() {
    Prompts& prompts = _prompts;
    if (!_may_start(tr("Firmware operation running"),
                    tr("A firmware operation is already running on module %1.")))
        return;
    const auto info = _chosen_archive();
    if (!info) return;
    std::optional<QString> version;
    if (info->version) version = QString::fromStdString(*info->version);
    const QStringList targets = _selected_batch_addresses();
    if (targets.isEmpty()) return _refuse_without_targets();
    const auto answer = prompts.warning_question(
        this, tr("Batch %1").arg(rollout_operation().display_name),
        rollout_confirmation_text(targets, version, _session.config().firmware_identify_wait),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) return;

    // Kept in a member because the second launch happens long after this method has returned.
    _rollout_archive = info->path;
    // The job comes with the first of possibly two launches.
    _begin(std::make_unique<RolloutRun>(targets, &_firmware.view_states(), version), nullptr);
    _launch_rollout(targets, true);
}

// Creates a fresh job for each phase while _run carries on, so the results of both phases add up
// in one summary. Returns false if the controller refused the job, which is then already deleted.
bool BatchDialog::_launch_rollout(const QStringList& targets, bool canary) {
    FirmwareTransportFactory firmware = _session.firmware_factory();
    SettingsTransportFactory identify = _session.identify_factory();
    auto* job = new RolloutJob(_session.config(), targets, _rollout_archive, canary, std::move(firmware),
                               std::move(identify));
    connect(job, &RolloutJob::progress_changed, this, [this](const QString& address, int offset, int size) {
        if (const auto update = _run->progress_changed(address, offset, size)) _apply(*update);
    });
    connect(job, &RolloutJob::target_not_verified, this, [this](const QString& address, const QString& running) {
        // The cast holds because _start_batch_rollout puts a RolloutRun into _run before it
        // launches this kind of job.
        _apply(static_cast<RolloutRun&>(*_run).target_not_verified(address, running));
    });
    _follow(job);
    // The second phase does not go through _begin, so the current job is recorded here. Without
    // this, _rollout_ended would take the new job for a stale one and ignore its end.
    _job = job;
    return _launch(job, JobOperation::Rollout, [job] { job->cancel(); }, [this, job] { _rollout_ended(job); });
}

// Called at the end of each phase. The end of a job that is no longer the current one is ignored.
// If the run has no question to ask, the rollout is summed up right away.
void BatchDialog::_rollout_ended(RolloutJob* job) {
    if (_job != job || !_run) return;
    auto* run = static_cast<RolloutRun*>(_run.get());
    if (const auto question = run->canary_question(job->canary_failed(), job->cancelled())) {
        // The job only stopped; going on is the operator's decision.
        const auto answer = _prompts.warning_question(this, question->title, question->text,
                                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            _apply(run->continuing());
            // A successful launch leaves the run open, and the next job's end comes back to this
            // method. After a refused launch control falls through, and the first phase is summed
            // up as the result.
            if (_launch_rollout(run->remaining(), false)) return;
        }
    }
    _job.clear();
    _cancel->setEnabled(false);
    _sum_up(job->cancelled(), std::nullopt);
}

// Replaces the previous run and resets the targets to queued and not failed. Modules outside the
// new run keep their earlier texts and marks. The job may be null, as for a rollout, which sets it
// at launch.
void BatchDialog::_begin(std::unique_ptr<BatchRun> run, QThread* job) {
    _run = std::move(run);
    _job = job;
    const BatchUpdate update = _run->starting();
    for (const QString& address : _run->targets()) {
        _modules.set_batch_status(address, BatchRun::QUEUED_TEXT);
        _modules.set_failed(address, false);
    }
    _apply(update);
}

bool BatchDialog::_launch(QThread* job, JobOperation operation, std::function<void()> cancel,
                          std::function<void()> ended) {
    // The address is empty because a batch has no single module; the target_started handler
    // supplies the current one as the job advances.
    if (_session.jobs().start(job, JobController::Kind::Batch, QString(), operation, std::move(cancel),
                              std::move(ended)))
        return true;
    // Only possible if a job appeared since the check at the start; nothing ran.
    _job.clear();
    delete job;
    return false;
}

// Writes the parts of an update that are present and leaves the rest of the display alone. An
// update with only a cell text, for example, changes one table cell and keeps the status line and
// the bar.
void BatchDialog::_apply(const BatchUpdate& update) {
    if (update.cell) _modules.set_batch_status(update.address, *update.cell);
    if (update.failed) _modules.set_failed(update.address, true);
    if (update.started) _modules.set_current(update.address);
    if (update.status_line) _status_label->setText(*update.status_line);
    if (update.progress) {
        _progress->setRange(0, 1000);
        _progress->setValue(update.progress->value);
        _progress->setFormat(update.progress->format);
    }
    if (!update.log.isEmpty()) {
        _session.log(update.log);
        // Standard output gets a line only if the log gets it too; an empty log text skips both.
        if (update.log_to_stdout) write_stdout_line(update.log);
    }
    if (update.firmware_view_changed) _firmware.render_if_selected(update.address);
}

// Attempt text takes precedence over the transfer rate. A stage "A" with extra text "B" gives "A ·
// B", and with no extra text just "A". Once cancelling is requested it writes nothing, so a late
// progress report cannot replace the cancelling message this way.
void BatchDialog::_show_activity(const QString& address) {
    if (!_run || _job.isNull() || _session.jobs().cancel_requested()) return;
    QString extra = _meter.attempt_text();
    if (extra.isEmpty()) extra = _meter.batch_rate_text();
    _status_label->setText(_run->module_line(address, extra.isEmpty() ? _stage : _stage + QStringLiteral(" · ") + extra));
}

// Only requests the stop. The run stays open until the job's end callback arrives, and the
// disabled button prevents a second request meanwhile.
void BatchDialog::_cancel_batch_firmware() {
    if (_job.isNull()) return;
    _status_label->setText(tr("Cancelling after the current request is interrupted…"));
    _cancel->setEnabled(false);
    _session.jobs().cancel();
}

// The common end of firmware and backup jobs. The job is cleared before the summary, so the dialog
// no longer counts it as current while a message box is open.
void BatchDialog::_finished(QThread* job, bool cancelled, const std::optional<QString>& output_error) {
    if (_job != job || !_run) return;
    _job.clear();
    _cancel->setEnabled(false);
    _sum_up(cancelled, output_error);
}

// Closes the run and reports it. Modules the job never reached would otherwise keep their queued
// text, so they get the summary's text instead. The box comes last: table, status line and log
// already show the outcome while the operator reads it.
void BatchDialog::_sum_up(bool cancelled, const std::optional<QString>& output_error) {
    const BatchSummary summary = _run->finished(cancelled, output_error);
    _firmware.render_selected();
    for (const QString& address : summary.not_started) {
        _modules.set_batch_status(address, summary.not_started_text);
    }
    _modules.set_current(QString());
    _update_offers();
    _status_label->setText(summary.status_line);
    _session.log(summary.status_line);
    Prompts& prompts = _prompts;
    switch (summary.box) {
        case BatchSummary::Box::None: break;
        case BatchSummary::Box::Information: prompts.information(this, summary.title, summary.status_line); break;
        case BatchSummary::Box::Warning: prompts.warning(this, summary.title, summary.status_line); break;
        case BatchSummary::Box::Critical: prompts.critical(this, summary.title, summary.status_line); break;
    }
}

}  // namespace velt
