/*
 * Compares a settings backup with what the modules hold now and writes chosen differences back. A
 * backup is read on a loader thread, _backup_read puts its modules into the upper model and _read
 * starts a job whose signals update the rows as answers arrive. _show_fields copies the selected
 * row into the field table, where the operator ticks differences; _apply turns the ticks into a
 * plan, runs it as a job and _restore_ended records the outcome. Jobs go through the session's
 * controller, one at a time, and _jobs_busy, _loader and _job together decide which buttons work.
 */
#include "DriftDialog.h"

#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "jobs/JobController.h"
#include "model/DeviceRegistry.h"
#include "restore/BackupLoadJob.h"
#include "restore/RestoreJobs.h"
#include "util/OperationError.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStringListModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>

namespace velt {

DriftDialog::DriftDialog(Session& session, Prompts& prompts, QWidget* parent)
    : QDialog(parent), _session(session), _prompts(prompts) {
    setWindowTitle(tr("Settings drift"));
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);

    auto* file_row = new QHBoxLayout();
    _open_button = new QPushButton(tr("Open backup..."), this);
    _refresh_button = new QPushButton(tr("Read modules again"), this);
    _file_label = new PlainLabel(tr("No backup opened"), this);
    file_row->addWidget(_open_button);
    file_row->addWidget(_refresh_button);
    file_row->addWidget(_file_label, 1);
    layout->addLayout(file_row);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    _module_model = new DriftModuleModel(this);
    _field_model = new DriftFieldModel(this);
    _module_table = new QTableView(splitter);
    _module_table->setModel(_module_model);
    _module_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _module_table->setSelectionMode(QAbstractItemView::SingleSelection);
    _module_table->horizontalHeader()->setStretchLastSection(true);
    _module_table->verticalHeader()->hide();
    _module_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _field_table = new QTableView(splitter);
    _field_table->setModel(_field_model);
    _field_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _field_table->horizontalHeader()->setStretchLastSection(true);
    // Columns follow their contents, but one long alias or table must not push the rest out of view.
    _field_table->horizontalHeader()->setMaximumSectionSize(320);
    _field_table->verticalHeader()->hide();
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    auto* onto_row = new QHBoxLayout();
    _record_combo = new QComboBox(this);
    // Every entry is an address: measuring hundreds of thousands of them would stall the window.
    _record_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _record_combo->setMinimumContentsLength(8);
    _records = new QStringListModel(this);
    _record_combo->setModel(_records);
    _target_edit = new QLineEdit(this);
    _target_edit->setPlaceholderText(tr("target address"));
    _target_edit->setMaxLength(8);
    _onto_button = new QPushButton(tr("Restore onto another module..."), this);
    onto_row->addWidget(new PlainLabel(tr("Backup record:"), this));
    onto_row->addWidget(_record_combo);
    onto_row->addWidget(new PlainLabel(tr("onto module:"), this));
    onto_row->addWidget(_target_edit);
    onto_row->addWidget(_onto_button);
    onto_row->addStretch(1);
    layout->addLayout(onto_row);

    auto* action_row = new QHBoxLayout();
    _apply_button = new QPushButton(tr("Apply"), this);
    _cancel_button = new QPushButton(tr("Cancel"), this);
    _cancel_button->setEnabled(false);
    _status_label = new PlainLabel(this);
    _status_label->setWordWrap(true);
    action_row->addWidget(_apply_button);
    action_row->addWidget(_cancel_button);
    action_row->addWidget(_status_label, 1);
    layout->addLayout(action_row);

    connect(_open_button, &QPushButton::clicked, this, [this] { _open_backup(); });
    connect(_refresh_button, &QPushButton::clicked, this, [this] { _refresh(); });
    connect(_apply_button, &QPushButton::clicked, this, [this] { _apply(); });
    connect(_onto_button, &QPushButton::clicked, this, [this] { _restore_onto_another(); });
    connect(_cancel_button, &QPushButton::clicked, this, [this] { _cancel(); });
    // Every change of row goes through _show_fields, which keeps _shown_module in step with the
    // selection.
    connect(_module_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { _show_fields(); });
    connect(&_session.jobs(), &JobController::busy_changed, this, &DriftDialog::_set_busy);
    // A job may already be running when the dialog opens, and busy_changed reports only later
    // changes, so the state is read once here.
    _set_busy(_session.jobs().running());
}

// Both threads are children of the dialog and get deleted with it, and a QThread must not be
// destroyed while it runs. The loader is disconnected first so that its finished signal can't
// reach a dialog that is being torn down.
DriftDialog::~DriftDialog() {
    if (_loader) {
        _loader->disconnect(this);
        _loader->wait();
    }
    if (_disposal) _disposal->wait();
}

// Shows a message and also logs it. Passing steps such as "Opening..." or a restore's stages are
// set on the label directly to keep them out of the log; an empty text only clears the label.
void DriftDialog::_status(const QString& text) {
    _status_label->setText(text);
    if (!text.isEmpty()) _session.log(text);
}

void DriftDialog::_set_busy(bool busy) {
    _jobs_busy = busy;
    _update_buttons();
}

void DriftDialog::_update_buttons() {
    // A running loader blocks new actions just as a job does, although the job controller knows
    // nothing of it.
    const bool idle = !_jobs_busy && !_loader;
    for (QPushButton* button : {_open_button, _refresh_button, _apply_button, _onto_button}) button->setEnabled(idle);
    // Cancel needs a job of this dialog: while a job from elsewhere runs and _job is null, all
    // five buttons are disabled.
    _cancel_button->setEnabled(_jobs_busy && !_job.isNull());
}

// The check before a job is created, telling the operator why when it refuses. A running job is
// reported before a missing connection.
bool DriftDialog::_may_start() {
    if (_session.jobs().running()) {
        _prompts.information(this, tr("Operation running"),
                                       tr("Another operation is running; wait until it has finished."));
        return false;
    }
    if (!_session.connected()) {
        _prompts.warning(this, tr("Not connected"), tr("Connect to VELT first."));
        return false;
    }
    return true;
}

void DriftDialog::_open_backup() {
    const QString path =
        _prompts.open_file_name(this, tr("Open settings backup"), QString(),
                                          tr("ORVANE VELT settings backup (*.json);;All files (*)"));
    if (!path.isEmpty()) _load_backup(path);
}

void DriftDialog::_load_backup(const QString& path) {
    // One load at a time: a second call while a file is being read is dropped without a message.
    if (_loader) return;
    // The dialog's child, so it is never left behind; the destructor waits for its thread.
    _loader = new BackupLoadJob(path, this);
    connect(_loader, &QThread::finished, this, &DriftDialog::_backup_read);
    _status_label->setText(tr("Opening %1...").arg(path));
    _update_buttons();
    _loader->start();
}

// Runs in the dialog's thread once the loader has finished. The path and the result are taken out
// before the loader is deleted.
void DriftDialog::_backup_read() {
    if (!_loader) return;
    // The finished signal is sent just before the thread really ends, so the wait has to come
    // before the delete.
    _loader->wait();
    const QString path = _loader->path();
    BackupLoadJob::Result result = _loader->take_result();
    delete _loader;
    // Cleared before _update_buttons, which would otherwise still see a loader and leave the
    // buttons disabled.
    _loader = nullptr;
    _status_label->clear();
    _update_buttons();
    // After a failure the models are untouched, so a backup opened earlier stays on view and
    // usable.
    if (!result.ok) {
        _prompts.warning(this, tr("Cannot open settings backup"), result.error);
        emit backup_loaded(false);
        return;
    }
    // Forgets the old row number. If row 0 was shown before and row 0 of the new backup is
    // selected, _show_fields would otherwise take the two for the same module.
    _shown_module = -1;
    _records->setStringList(result.comparable);
    // set_modules hands back the previous rows. The shared pointer is moved into the thread below,
    // which drops the last reference there, so freeing a large backup does not hold up the window.
    auto before = std::make_shared<std::vector<DriftModule>>(_module_model->set_modules(std::move(result.modules)));
    // Only one disposal thread is kept; an earlier one has to end before it can be deleted and its
    // pointer reused.
    if (_disposal) {
        _disposal->wait();
        delete _disposal;
    }
    _disposal = QThread::create([before = std::move(before)]() mutable { before.reset(); });
    _disposal->setParent(this);
    _disposal->start();
    _file_label->setText(tr("%1 · created %2").arg(path, result.created_at));
    if (_module_model->rowCount() > 0) select_module(0);
    // Called even though selecting a row does so too: a backup without modules selects nothing,
    // and the field table still has to be emptied.
    _show_fields();
    // The records read completely are the targets, each once (the file lists none twice).
    if (!result.comparable.isEmpty()) _read(result.comparable);
    emit backup_loaded(true);
}

// Reads the targets of all comparable rows again. Two records may be compared with the same target
// after _restore_onto_another, so a target listed twice is read once; its answer still reaches
// both rows, since _read changes rows by target.
void DriftDialog::_refresh() {
    QStringList addresses;
    QSet<QString> listed;
    for (const DriftModule& module : modules()) {
        if (!module.comparable() || listed.contains(module.target())) continue;
        listed.insert(module.target());
        addresses << module.target();
    }
    if (!addresses.isEmpty()) _read(addresses);
}

// Starts one job that reads the given addresses. Its signals carry an address rather than a row,
// because rows can share a target.
void DriftDialog::_read(const QStringList& addresses) {
    if (!_may_start()) return;
    auto* job = new DriftReadJob(_session.config(), addresses,
                                 _session.settings_factory());
    // Applies a change to the rows with this target and redraws the field table only if the shown
    // row is among them, so answers for other modules leave it alone.
    const auto each = [this](const QString& address, const std::function<void(DriftModule&)>& change) {
        const std::vector<int> rows = _module_model->change_target(address, change);
        if (std::find(rows.begin(), rows.end(), _shown_module) != rows.end()) _show_fields();
    };
    connect(job, &DriftReadJob::target_started, this,
            [each](const QString& address, int, int) { each(address, [](DriftModule& module) { module.reading(); }); });
    connect(job, &DriftReadJob::module_read, this, [each](const QString& address, const Json& tables) {
        each(address, [&](DriftModule& module) { module.read(tables); });
    });
    connect(job, &DriftReadJob::target_failed, this, [this, each](const QString& address, const QString& message) {
        each(address, [&](DriftModule& module) { module.read_failed(message); });
        _session.log(QStringLiteral("Settings read error on %1: %2").arg(address, message));
    });
    _job = job;
    _status(QStringLiteral("Reading %1 module(s)...").arg(addresses.size()));
    // The controller belongs to the session and may outlive the dialog, so the end callback holds
    // a guarded pointer and does nothing once the dialog is gone.
    _session.jobs().start(
        job, JobController::Kind::Batch, QString(), JobOperation::Drift, [job] { job->cancel(); },
        [self = QPointer<DriftDialog>(this), job] {
            if (self)
                self->_status(job->cancelled() ? QStringLiteral("Reading cancelled.")
                                               : QStringLiteral("Modules read."));
        });
    _set_busy(true);
}

// Adds a row that compares one module's backup record with a different module, then reads that
// module. Nothing is written here; the differences are ticked and applied like those of any other
// row.
void DriftDialog::_restore_onto_another() {
    const QString source = _record_combo->currentText();
    // Lower case before the comparisons below, so "00AB12CD" typed in capitals is looked up as
    // "00ab12cd".
    const QString target = _target_edit->text().trimmed().toLower();
    const std::vector<DriftModule>& shown = modules();
    std::optional<BackupRecord> record;
    for (const DriftModule& module : shown) {
        // Copied, since the record is moved into the new row. Records that were not read
        // completely are passed over, as there is nothing reliable to compare.
        if (module.record().address == source && module.comparable()) record = module.record();
    }
    if (!record) {
        _prompts.information(this, tr("No backup record"),
                                       tr("Open a backup with a module that was read completely."));
        return;
    }
    if (!is_velt_address(target)) {
        _prompts.warning(this, tr("Invalid address"),
                                   tr("Enter exactly eight hexadecimal characters."));
        return;
    }
    if (target == source) {
        _prompts.information(
            this, tr("Same module"),
            tr("Module %1 is the backup's own module; it is listed above.").arg(source));
        return;
    }
    // The same pair of source and target reuses its row, so asking twice selects and reads it
    // again instead of listing it twice.
    int index = -1;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].record().address == source && shown[i].target() == target) index = static_cast<int>(i);
    }
    if (index < 0) index = _module_model->append(DriftModule(std::move(*record), target));
    select_module(index);
    // The row is already in place when _read makes its checks, so it stays listed even if reading
    // can't start now; "Read modules again" picks it up later.
    _read({target});
}

// Restores the ticked fields of the selected module. Each step can still end it without anything
// being sent: no ticks, no free connection, a declined address change, a plan that can't be built,
// or No to the final question.
void DriftDialog::_apply() {
    const int index = selected_module();
    if (index < 0) return;
    // The ticks belong to the module in the field table; if another row is selected they count as
    // none, so they can't be applied to the wrong module.
    const std::vector<DriftField> ticked = index == _shown_module ? _field_model->ticked() : std::vector<DriftField>{};
    if (ticked.empty()) {
        _prompts.information(this, tr("Nothing to restore"),
                                       tr("Tick the differences to restore first."));
        return;
    }
    if (!_may_start()) return;
    const DriftModule& module = modules()[static_cast<std::size_t>(index)];
    bool address_confirmed = false;
    // A warning comes back only when the ticked fields call for one. The answer is passed on to
    // plan(), and Cancel is the default button, so pressing Enter changes no address.
    if (const auto warning = module.address_warning(ticked)) {
        const auto answer =
            _prompts.warning_question(this, tr("Change device address"), *warning,
                                                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Yes) return;
        address_confirmed = true;
    }
    RestorePlan plan;
    try {
        plan = module.plan(ticked, address_confirmed);
    } catch (const OperationError& error) {
        _prompts.warning(this, tr("Cannot restore"), error.message());
        return;
    }
    const auto answer =
        _prompts.question(this, tr("Restore settings"), DriftModule::restore_question(plan),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;

    auto* job = new RestoreApplyJob(_session.config(), plan, module.record().tables,
                                    _session.settings_factory());
    connect(job, &SettingsJob::stage_changed, this, [this](const QString& address, const QString& stage) {
        _status_label->setText(address + QStringLiteral(" · ") + stage);
    });
    _job = job;
    // The commands are logged before the job starts, so the log tells what was to be sent even if
    // the restore fails midway.
    for (const Json& command : plan.commands) {
        _session.log(QStringLiteral("Restore to %1: %2").arg(plan.target, to_q(to_compact_json(command))));
    }
    // The title is copied into the end callback, where _restore_ended uses it to find the row
    // again instead of relying on a row number.
    const QString title = module.title();
    const bool started = _session.jobs().start(
        job, JobController::Kind::Batch, QString(), JobOperation::Restore, [job] { job->cancel(); },
        [self = QPointer<DriftDialog>(this), job, title] {
            if (self) self->_restore_ended(*job, title);
        });
    // _job is set by now, so this also enables Cancel.
    if (started) _set_busy(true);
}

// Records the outcome of a restore. On an error the rows are left as they were; otherwise the rows
// with this title take over the checks and the values read back, so the differences shown follow
// what the module reported.
void DriftDialog::_restore_ended(const RestoreApplyJob& job, const QString& title) {
    const RestorePlan& plan = job.plan();
    if (job.error()) {
        _status(QStringLiteral("Restore failed on %1: %2").arg(plan.target, *job.error()));
    } else {
        for (int row = 0; row < _module_model->rowCount(); ++row) {
            if (modules()[static_cast<std::size_t>(row)].title() != title) continue;
            _module_model->change(
                row, [&](DriftModule& module) { module.restored(plan, job.checks(), job.read_back()); });
        }
        // Sent and confirmed are counted apart: three checks of which two are confirmed give "2 of
        // 3 setting(s) confirmed".
        const auto confirmed = std::count_if(job.checks().begin(), job.checks().end(),
                                             [](const FieldCheck& check) { return check.confirmed; });
        _status(QStringLiteral("Restore on %1: %2 of %3 setting(s) confirmed.")
                    .arg(plan.target)
                    .arg(confirmed)
                    .arg(job.checks().size()));
    }
    _show_fields();
    // A restart-flagged setting that went out takes effect only with one, confirmed or not.
    if (job.sent() && plan.needs_restart) {
        // Asked over the window, like the tabs' offers.
        offer_restart(_session, _prompts, parentWidget(), plan.read_back_address(), tr("Settings restored"),
                      tr("Some restored settings take effect only after a restart."));
    }
}

void DriftDialog::_cancel() {
    // Without a job of its own the dialog cancels nothing, as the controller's cancel is not tied
    // to who started the job.
    if (!_job.isNull()) _session.jobs().cancel();
}

// Gives -1 without a selection or when the selected row is past the end of the model. Callers use
// any other result as an index into modules() without a further check.
int DriftDialog::selected_module() const {
    const QModelIndexList selected = _module_table->selectionModel()->selectedRows();
    if (selected.isEmpty()) return -1;
    const int row = selected.first().row();
    return row < _module_model->rowCount() ? row : -1;
}

void DriftDialog::select_module(int index) { _module_table->selectRow(index); }

void DriftDialog::set_ticked(int row, bool ticked) { _field_model->set_ticked(row, ticked); }

// Fills the field table from the selected module, or empties it with a null pointer when none is
// selected. The flag tells the field model whether this is the module it showed last, which
// separates an update of the same row from a switch to another.
void DriftDialog::_show_fields() {
    const int index = selected_module();
    const bool same = index == _shown_module;
    _shown_module = index;
    _field_model->show(index < 0 ? nullptr : &modules()[static_cast<std::size_t>(index)], same);
    // Contents decide the widths (the header looks at a bounded number of rows).
    _field_table->resizeColumnsToContents();
}

}  // namespace velt
