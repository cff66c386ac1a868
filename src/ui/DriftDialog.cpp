#include "DriftDialog.h"

#include "PlainText.h"
#include "Prompts.h"
#include "jobs/JobController.h"
#include "model/DeviceRegistry.h"
#include "util/OperationError.h"
#include "restore/RestoreJobs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velt {

namespace {

const QColor DIFFERENCE_BACKGROUND(0xff, 0xf0, 0xc0);
const QColor CONFIRMED_TEXT(0x16, 0x80, 0x3c);
const QColor PROBLEM_TEXT(0xaa, 0x33, 0x33);

QTableWidgetItem* fixed_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

DriftDialog::DriftDialog(Services services, QWidget* parent) : QDialog(parent), _services(std::move(services)) {
    setWindowTitle(QStringLiteral("Settings drift"));
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);

    auto* file_row = new QHBoxLayout();
    _open_button = new QPushButton(QStringLiteral("Open backup..."), this);
    _refresh_button = new QPushButton(QStringLiteral("Read modules again"), this);
    _file_label = new PlainLabel(QStringLiteral("No backup opened"), this);
    file_row->addWidget(_open_button);
    file_row->addWidget(_refresh_button);
    file_row->addWidget(_file_label, 1);
    layout->addLayout(file_row);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    _module_table = new QTableWidget(0, 2, splitter);
    _module_table->setHorizontalHeaderLabels({QStringLiteral("Module"), QStringLiteral("Drift")});
    _module_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _module_table->setSelectionMode(QAbstractItemView::SingleSelection);
    _module_table->horizontalHeader()->setStretchLastSection(true);
    _module_table->verticalHeader()->hide();
    _field_table = new QTableWidget(0, FieldColumnCount, splitter);
    _field_table->setHorizontalHeaderLabels({QStringLiteral("Restore"), QStringLiteral("Table"),
                                             QStringLiteral("Field"), QStringLiteral("Backup"),
                                             QStringLiteral("Current"), QStringLiteral("Result")});
    _field_table->horizontalHeader()->setStretchLastSection(true);
    // Columns follow their contents, but one long alias or table must not push the rest out of view.
    _field_table->horizontalHeader()->setMaximumSectionSize(320);
    _field_table->verticalHeader()->hide();
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    auto* onto_row = new QHBoxLayout();
    _record_combo = new QComboBox(this);
    _record_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _target_edit = new QLineEdit(this);
    _target_edit->setPlaceholderText(QStringLiteral("target address"));
    _target_edit->setMaxLength(8);
    _onto_button = new QPushButton(QStringLiteral("Restore onto another module..."), this);
    onto_row->addWidget(new PlainLabel(QStringLiteral("Backup record:"), this));
    onto_row->addWidget(_record_combo);
    onto_row->addWidget(new PlainLabel(QStringLiteral("onto module:"), this));
    onto_row->addWidget(_target_edit);
    onto_row->addWidget(_onto_button);
    onto_row->addStretch(1);
    layout->addLayout(onto_row);

    auto* action_row = new QHBoxLayout();
    _apply_button = new QPushButton(QStringLiteral("Apply"), this);
    _cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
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
    connect(_module_table, &QTableWidget::itemSelectionChanged, this, [this] { _render_fields(); });
    if (_services.jobs) connect(_services.jobs, &JobController::busy_changed, this, &DriftDialog::_set_busy);
    _set_busy(_services.jobs && _services.jobs->running());
}

void DriftDialog::_status(const QString& text) {
    _status_label->setText(text);
    if (_services.log && !text.isEmpty()) _services.log(text);
}

void DriftDialog::_set_busy(bool busy) {
    for (QPushButton* button : {_open_button, _refresh_button, _apply_button, _onto_button}) button->setEnabled(!busy);
    _cancel_button->setEnabled(busy && !_job.isNull());
}

bool DriftDialog::_may_start() {
    if (_services.jobs->running()) {
        _services.prompts->information(this, QStringLiteral("Operation running"),
                                       QStringLiteral("Another operation is running; wait until it has finished."));
        return false;
    }
    if (!_services.connected()) {
        _services.prompts->warning(this, QStringLiteral("Not connected"), QStringLiteral("Connect to VELT first."));
        return false;
    }
    return true;
}

void DriftDialog::_open_backup() {
    const QString path =
        _services.prompts->open_file_name(this, QStringLiteral("Open settings backup"), QString(),
                                          QStringLiteral("ORVANE VELT settings backup (*.json);;All files (*)"));
    if (!path.isEmpty()) _load_backup(path);
}

void DriftDialog::_load_backup(const QString& path) {
    LoadedBackup backup;
    try {
        backup = load_backup_file(path);
    } catch (const OperationError& error) {
        _services.prompts->warning(this, QStringLiteral("Cannot open settings backup"), error.message());
        return;
    }
    _modules.clear();
    _shown_module = -1;
    _record_combo->clear();
    for (const BackupRecord& record : backup.records) {
        if (record.comparable()) _record_combo->addItem(record.address);
        _modules.emplace_back(record);
    }
    _file_label->setText(QStringLiteral("%1 · created %2").arg(path, backup.created_at));
    _render_modules();
    if (!_modules.empty()) select_module(0);
    _refresh();
}

void DriftDialog::_refresh() {
    QStringList addresses;
    QSet<QString> listed;
    for (const DriftModule& module : _modules) {
        if (!module.comparable() || listed.contains(module.target())) continue;
        listed.insert(module.target());
        addresses << module.target();
    }
    if (!addresses.isEmpty()) _read(addresses);
}

void DriftDialog::_read(const QStringList& addresses) {
    if (!_may_start()) return;
    auto* job = new DriftReadJob(_services.config(), addresses,
                                 _services.settings_factory ? _services.settings_factory() : nullptr);
    const auto each = [this](const QString& address, const std::function<void(DriftModule&)>& change) {
        for (DriftModule& module : _modules) {
            if (module.comparable() && module.target() == address) change(module);
        }
        _render_modules();
        _render_fields();
    };
    connect(job, &DriftReadJob::target_started, this,
            [each](const QString& address, int, int) { each(address, [](DriftModule& module) { module.reading(); }); });
    connect(job, &DriftReadJob::module_read, this, [each](const QString& address, const Json& tables) {
        each(address, [&](DriftModule& module) { module.read(tables); });
    });
    connect(job, &DriftReadJob::target_failed, this, [this, each](const QString& address, const QString& message) {
        each(address, [&](DriftModule& module) { module.read_failed(message); });
        if (_services.log) _services.log(QStringLiteral("Settings read error on %1: %2").arg(address, message));
    });
    _job = job;
    _status(QStringLiteral("Reading %1 module(s)...").arg(addresses.size()));
    _services.jobs->start(
        job, JobController::Kind::Batch, QString(), QStringLiteral("drift"), [job] { job->cancel(); },
        [self = QPointer<DriftDialog>(this), job] {
            if (self)
                self->_status(job->cancelled() ? QStringLiteral("Reading cancelled.")
                                               : QStringLiteral("Modules read."));
        });
    _set_busy(true);
}

void DriftDialog::_restore_onto_another() {
    const QString source = _record_combo->currentText();
    const QString target = _target_edit->text().trimmed().toLower();
    const BackupRecord* record = nullptr;
    for (const DriftModule& module : _modules) {
        if (module.record().address == source && module.comparable()) record = &module.record();
    }
    if (!record) {
        _services.prompts->information(this, QStringLiteral("No backup record"),
                                       QStringLiteral("Open a backup with a module that was read completely."));
        return;
    }
    if (!is_velt_address(target)) {
        _services.prompts->warning(this, QStringLiteral("Invalid address"),
                                   QStringLiteral("Enter exactly eight hexadecimal characters."));
        return;
    }
    if (target == source) {
        _services.prompts->information(
            this, QStringLiteral("Same module"),
            QStringLiteral("Module %1 is the backup's own module; it is listed above.").arg(source));
        return;
    }
    int index = -1;
    for (std::size_t i = 0; i < _modules.size(); ++i) {
        if (_modules[i].record().address == source && _modules[i].target() == target) index = static_cast<int>(i);
    }
    if (index < 0) {
        _modules.emplace_back(*record, target);
        index = static_cast<int>(_modules.size()) - 1;
    }
    _render_modules();
    select_module(index);
    _read({target});
}

std::vector<DriftField> DriftDialog::_ticked() const {
    std::vector<DriftField> ticked;
    if (_shown_module < 0 || _shown_module >= static_cast<int>(_modules.size())) return ticked;
    const DriftModule& module = _modules[static_cast<std::size_t>(_shown_module)];
    for (int row = 0; row < _field_table->rowCount(); ++row) {
        const QTableWidgetItem* box = _field_table->item(row, RestoreColumn);
        if (box && (box->flags() & Qt::ItemIsUserCheckable) && box->checkState() == Qt::Checked) {
            ticked.push_back(module.fields()[_field_rows[static_cast<std::size_t>(row)]]);
        }
    }
    return ticked;
}

void DriftDialog::_apply() {
    const int index = selected_module();
    if (index < 0) return;
    const std::vector<DriftField> ticked = _ticked();
    if (ticked.empty()) {
        _services.prompts->information(this, QStringLiteral("Nothing to restore"),
                                       QStringLiteral("Tick the differences to restore first."));
        return;
    }
    if (!_may_start()) return;
    DriftModule& module = _modules[static_cast<std::size_t>(index)];
    bool address_confirmed = false;
    if (const auto warning = module.address_warning(ticked)) {
        const auto answer =
            _services.prompts->warning_question(this, QStringLiteral("Change device address"), *warning,
                                                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Yes) return;
        address_confirmed = true;
    }
    RestorePlan plan;
    try {
        plan = module.plan(ticked, address_confirmed);
    } catch (const OperationError& error) {
        _services.prompts->warning(this, QStringLiteral("Cannot restore"), error.message());
        return;
    }
    const auto answer =
        _services.prompts->question(this, QStringLiteral("Restore settings"), DriftModule::restore_question(plan),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;

    auto* job = new RestoreApplyJob(_services.config(), plan, module.record().tables,
                                    _services.settings_factory ? _services.settings_factory() : nullptr);
    connect(job, &SettingsJob::stage_changed, this, [this](const QString& address, const QString& stage) {
        _status_label->setText(address + QStringLiteral(" · ") + stage);
    });
    _job = job;
    for (const Json& command : plan.commands) {
        if (_services.log)
            _services.log(QStringLiteral("Restore to %1: %2").arg(plan.target, to_q(to_compact_json(command))));
    }
    const QString title = module.title();
    const bool started = _services.jobs->start(
        job, JobController::Kind::Batch, QString(), QStringLiteral("restore"), [job] { job->cancel(); },
        [self = QPointer<DriftDialog>(this), job, title] {
            if (self) self->_restore_ended(*job, title);
        });
    if (started) _set_busy(true);
}

void DriftDialog::_restore_ended(const RestoreApplyJob& job, const QString& title) {
    const RestorePlan& plan = job.plan();
    if (job.error()) {
        _status(QStringLiteral("Restore failed on %1: %2").arg(plan.target, *job.error()));
    } else {
        for (DriftModule& module : _modules) {
            if (module.title() == title) module.restored(plan, job.checks(), job.read_back());
        }
        const auto confirmed = std::count_if(job.checks().begin(), job.checks().end(),
                                             [](const FieldCheck& check) { return check.confirmed; });
        _status(QStringLiteral("Restore on %1: %2 of %3 setting(s) confirmed.")
                    .arg(plan.target)
                    .arg(confirmed)
                    .arg(job.checks().size()));
    }
    _render_modules();
    _render_fields();
    // A restart-flagged setting that went out takes effect only with one, confirmed or not.
    if (job.sent() && plan.needs_restart && _services.offer_restart) {
        _services.offer_restart(plan.read_back_address(), QStringLiteral("Settings restored"),
                                QStringLiteral("Some restored settings take effect only after a restart."));
    }
}

void DriftDialog::_cancel() {
    if (!_job.isNull() && _services.jobs) _services.jobs->cancel();
}

int DriftDialog::selected_module() const {
    const QList<QTableWidgetItem*> selected = _module_table->selectedItems();
    if (selected.isEmpty()) return -1;
    const int row = selected.first()->row();
    return row < static_cast<int>(_modules.size()) ? row : -1;
}

void DriftDialog::select_module(int index) { _module_table->selectRow(index); }

void DriftDialog::set_ticked(int row, bool ticked) {
    QTableWidgetItem* box = _field_table->item(row, RestoreColumn);
    if (box && (box->flags() & Qt::ItemIsUserCheckable)) box->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void DriftDialog::_render_modules() {
    const int selected = selected_module();
    const QSignalBlocker blocker(_module_table);
    _module_table->setRowCount(static_cast<int>(_modules.size()));
    for (std::size_t i = 0; i < _modules.size(); ++i) {
        const DriftModule& module = _modules[i];
        const int row = static_cast<int>(i);
        _module_table->setItem(row, 0, fixed_item(module.title()));
        auto* status = fixed_item(module.status_text());
        if (module.difference_count() > 0) status->setBackground(DIFFERENCE_BACKGROUND);
        _module_table->setItem(row, 1, status);
    }
    if (selected >= 0) _module_table->selectRow(selected);
}

void DriftDialog::_render_fields() {
    // Ticks survive a redraw of the same module.
    const int index = selected_module();
    const std::vector<DriftField> ticked = index == _shown_module ? _ticked() : std::vector<DriftField>{};
    _shown_module = index;
    _field_rows.clear();
    _field_table->setRowCount(0);
    if (index < 0) return;
    const DriftModule& module = _modules[static_cast<std::size_t>(index)];
    const std::vector<DriftField>& fields = module.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const DriftField& field = fields[i];
        const int row = _field_table->rowCount();
        _field_table->insertRow(row);
        _field_rows.push_back(i);
        auto* box = fixed_item(field.kind == DriftKind::Equal ? QString() : drift_kind_text(field.kind));
        box->setFlags(box->flags() & ~Qt::ItemIsUserCheckable);
        if (module.restorable(field)) {
            box->setFlags(box->flags() | Qt::ItemIsUserCheckable);
            const bool was =
                std::any_of(ticked.begin(), ticked.end(), [&](const DriftField& t) { return t.same_field(field); });
            box->setCheckState(was ? Qt::Checked : Qt::Unchecked);
        }
        _field_table->setItem(row, RestoreColumn, box);
        _field_table->setItem(row, TableColumn, fixed_item(to_q(field.table)));
        _field_table->setItem(row, FieldNameColumn, fixed_item(field.name()));
        _field_table->setItem(row, BackupColumn, fixed_item(drift_value_text(field.backup)));
        _field_table->setItem(row, CurrentColumn, fixed_item(drift_value_text(field.current)));
        const QString result = module.check_text(field);
        auto* result_item = fixed_item(result);
        if (!result.isEmpty())
            result_item->setForeground(result == QLatin1String("confirmed") ? CONFIRMED_TEXT : PROBLEM_TEXT);
        _field_table->setItem(row, ResultColumn, result_item);
        if (field.kind != DriftKind::Equal) {
            for (int column = 0; column < FieldColumnCount; ++column) {
                _field_table->item(row, column)->setBackground(DIFFERENCE_BACKGROUND);
            }
        }
    }
    _field_table->resizeColumnsToContents();
}

}  // namespace velt
