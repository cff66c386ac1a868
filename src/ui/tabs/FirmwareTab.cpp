#include "tabs/FirmwareTab.h"

#include "ArchiveChooser.h"
#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "firmware/Archive.h"
#include "firmware/FirmwareJob.h"
#include "jobs/JobController.h"
#include "model/DeviceState.h"
#include "tabs/ValueTree.h"
#include "util/OperationError.h"
#include "util/StdoutLine.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velt {

FirmwareTab::FirmwareTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent), _jobs(host.session().jobs()) {
    auto* layout = new QVBoxLayout(this);

    auto* target = new QGroupBox(tr("Target module"), this);
    auto* target_form = new QFormLayout(target);
    _address_label = new PlainLabel(tr("No module selected"), target);
    _running_label = new PlainLabel(QStringLiteral("-"), target);
    add_plain_row(target_form, tr("Address"), _address_label);
    add_plain_row(target_form, tr("Running firmware"), _running_label);
    layout->addWidget(target);

    auto* archive = new QGroupBox(tr("Firmware archive"), this);
    auto* archive_layout = new QVBoxLayout(archive);
    auto* archive_row = new QHBoxLayout();
    _archive_edit = new QLineEdit(archive);
    _archive_edit->setReadOnly(true);
    _choose_button = new QPushButton(tr("Choose .vlp…"), archive);
    archive_row->addWidget(_archive_edit, 1);
    archive_row->addWidget(_choose_button);
    archive_layout->addLayout(archive_row);
    _archive_label = new PlainLabel(tr("No archive selected"), archive);
    _archive_label->setWordWrap(true);
    archive_layout->addWidget(_archive_label);
    layout->addWidget(archive);

    auto* transfer = new QGroupBox(tr("Transfer"), this);
    auto* transfer_layout = new QVBoxLayout(transfer);
    _operation_label = new PlainLabel(QString(), transfer);
    _operation_label->setWordWrap(true);
    _operation_label->hide();
    transfer_layout->addWidget(_operation_label);
    _status_label = new PlainLabel(FirmwareViewState().status, transfer);
    _status_label->setWordWrap(true);
    transfer_layout->addWidget(_status_label);
    _progress = new QProgressBar(transfer);
    _progress->setRange(0, 1000);
    _progress->setValue(0);
    _progress->setFormat(QStringLiteral("%p%"));
    transfer_layout->addWidget(_progress);
    auto* buttons = new QHBoxLayout();
    _upload_button = new QPushButton(tr("Upload archive"), transfer);
    _status_button = new QPushButton(tr("Refresh status"), transfer);
    _install_button = new QPushButton(tr("Install ready archive"), transfer);
    _abort_button = new QPushButton(tr("Remove pending archive"), transfer);
    _cancel_button = new QPushButton(tr("Cancel"), transfer);
    _cancel_button->setEnabled(false);
    _cancel_button->setToolTip(
        tr("Stops the running operation. A cancelled upload resumes where it stopped the next time; "
           "an installation the module is writing is left to finish."));
    for (QPushButton* button : {_upload_button, _status_button, _install_button, _abort_button, _cancel_button}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    transfer_layout->addLayout(buttons);
    layout->addWidget(transfer);

    auto* hint = new PlainLabel(tr("Upload is resumable. Installation validates and extracts the archive on the "
                                           "module. Restart the module after a successful installation."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch(1);

    connect(_choose_button, &QPushButton::clicked, this, [this] { _choose_archive(); });
    connect(_upload_button, &QPushButton::clicked, this, [this] { _start_firmware_job(JobOperation::Upload); });
    connect(_status_button, &QPushButton::clicked, this, [this] { _start_firmware_job(JobOperation::Status); });
    connect(_install_button, &QPushButton::clicked, this, [this] { _install_ready_archive(); });
    connect(_abort_button, &QPushButton::clicked, this, [this] { _remove_pending_archive(); });
    connect(_cancel_button, &QPushButton::clicked, this, [this] { _cancel_firmware_job(); });
    // A job's end hides the operation label of whatever module is shown.
    connect(&_jobs, &JobController::job_ended, this, [this] {
        const QString selected = _host.selected_address();
        if (!selected.isEmpty()) render_firmware_state(selected);
    });
}


void FirmwareTab::show_device(DeviceState& device, bool, DisplayStep step) {
    if (step != DisplayStep::Firmware) return;
    QString address_text = device.address;
    const Json* alias = device.value({"alias"});
    if (alias && alias->is_string() && !alias->get_ref<const std::string&>().empty()) {
        address_text += QStringLiteral(" · ") + shown_value_text(*alias);
    }
    _address_label->setText(address_text);
    const Json* sw = device.value({"sw"});
    const Json* source = device.value({"sw_source"});
    _running_label->setText((sw ? shown_value_text(*sw) : QStringLiteral("-")) + QStringLiteral(" (") +
                            (source ? shown_value_text(*source) : tr("unknown source")) +
                            QLatin1Char(')'));
    render_firmware_state(device.address);
}

void FirmwareTab::render_firmware_state(const QString& address) {
    const FirmwareViewState& state = _states.state(address);
    _status_label->setText(state.status);
    _progress->setRange(state.progress_minimum, state.progress_maximum);
    _progress->setValue(state.progress_value);
    _progress->setFormat(state.progress_format);

    const OperationLabel label = firmware_operation_label(
        address, _jobs.active_address(), _jobs.batch_operation() == JobOperation::Backup);
    _operation_label->setVisible(label.visible());
    if (!label.visible()) return;
    _operation_label->setText(label.text);
    _operation_label->setStyleSheet(label.style);
}

void FirmwareTab::set_busy(bool busy) {
    for (QPushButton* button : {_choose_button, _upload_button, _status_button, _install_button, _abort_button}) {
        button->setEnabled(!busy);
    }
    // A batch has its own Cancel in the batch dialog.
    _cancel_button->setEnabled(busy && _jobs.kind() == JobController::Kind::Firmware);
}

void FirmwareTab::_cancel_firmware_job() {
    if (_jobs.kind() != JobController::Kind::Firmware || _jobs.cancel_requested() || _jobs.cancel_deferred()) return;
    const QString address = _jobs.single_address();
    FirmwareViewState& state = _states.state(address);
    _cancel_button->setEnabled(false);
    if (_jobs.module_writing()) {
        // Stopping now would leave nobody to hear how the installation came out.
        state.status = tr("Cancel requested: the module is writing the firmware. Waiting for its "
                          "answer before stopping…");
        _jobs.defer_cancel();
    } else {
        state.status = tr("Cancelling…");
        _jobs.cancel();
    }
    render_if_selected(address);
}

void FirmwareTab::render_if_selected(const QString& address) {
    if (!address.isEmpty() && _host.selected_address() == address) render_firmware_state(address);
}

void FirmwareTab::render_selected() {
    const QString selected = _host.selected_address();
    if (!selected.isEmpty()) render_firmware_state(selected);
}

QString FirmwareTab::chosen_archive() const { return _archive_edit->text(); }

QString FirmwareTab::_require_selected() {
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _host.prompts().information(_host.dialog_parent(), tr("No module selected"), tr("Select a module first."));
    }
    return address;
}

void FirmwareTab::_choose_archive() {
    const auto info =
        choose_firmware_archive(_host.prompts(), _host.dialog_parent(), tr("Choose firmware archive"));
    if (!info) return;
    _archive_edit->setText(info->path);
    _archive_label->setText(archive_summary(*info));
}

void FirmwareTab::_install_ready_archive() {
    const QString address = _require_selected();
    if (address.isEmpty()) return;
    const auto answer = _host.prompts().question(_host.dialog_parent(), tr("Install firmware"),
                                                 tr("Install the ready firmware archive on %1?").arg(address),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) _start_firmware_job(JobOperation::Install);
}

void FirmwareTab::_remove_pending_archive() {
    const QString address = _require_selected();
    if (address.isEmpty()) return;
    const auto answer = _host.prompts().warning_question(
        _host.dialog_parent(), tr("Remove pending firmware"),
        tr("Remove the unfinished or ready firmware archive from %1?").arg(address),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) _start_firmware_job(JobOperation::Abort);
}

void FirmwareTab::_start_firmware_job(JobOperation operation) {
    if (_jobs.running()) {
        const QString active = _jobs.active_address();
        _host.prompts().information(
            _host.dialog_parent(), tr("Firmware operation running"),
            tr("A firmware operation is already running on module %1.")
                .arg(active.isEmpty() ? tr("unknown") : active));
        return;
    }
    const QString address = _require_selected();
    if (address.isEmpty()) return;
    if (!_host.session().connected()) {
        _host.prompts().warning(_host.dialog_parent(), tr("Not connected"),
                                tr("Connect to VELT first."));
        return;
    }
    std::optional<QString> archive;
    if (operation == JobOperation::Upload) {
        if (_archive_edit->text().isEmpty()) {
            _host.prompts().information(_host.dialog_parent(), tr("No archive selected"),
                                        tr("Choose an .vlp archive first."));
            return;
        }
        archive = _archive_edit->text();  // validated again by the job, right before the upload
    }

    firmware_view_started(_states.state(address), operation);
    _meter.begin();
    FirmwareTransportFactory factory = _host.session().firmware_factory();
    auto* job = new FirmwareJob(operation, _host.config(), address, archive, std::move(factory));
    connect(job, &FirmwareJob::progress_changed, this,
            [this, address](int offset, int size) { _on_progress(address, offset, size); });
    connect(job, &FirmwareJob::succeeded, this, [this, address](JobOperation op, const Json& result) {
        _on_succeeded(address, op, result);
    });
    connect(job, &FirmwareJob::attempt_started, this,
            [this, address, operation](const QString& command, int attempt, int attempts) {
                _on_attempt(address, operation, command, attempt, attempts);
            });
    connect(job, &FirmwareJob::failed, this,
            [this, address, operation](const QString& message) { _on_failed(address, operation, message); });
    _jobs.start(job, JobController::Kind::Firmware, address, operation, [job] { job->cancel(); });
    render_firmware_state(address);
}

void FirmwareTab::_on_progress(const QString& address, int offset, int size) {
    if (address.isEmpty() || size <= 0) return;
    FirmwareViewState& state = _states.state(address);
    _meter.progress(offset, size);
    firmware_view_progress(state, offset, size);
    if (!_jobs.cancel_requested() && !_jobs.cancel_deferred()) {
        state.status = firmware_activity_text(JobOperation::Upload, _meter);
    }
    render_if_selected(address);
}

void FirmwareTab::_on_attempt(const QString& address, JobOperation operation, const QString& command, int attempt,
                              int attempts) {
    _meter.attempt(attempt, attempts);
    // From the install request on the module writes; a cancel then waits for its answer.
    _jobs.set_module_writing(command == QLatin1String("install"));
    // A cancel's own text stays.
    if (_jobs.cancel_requested() || _jobs.cancel_deferred()) return;
    FirmwareViewState& state = _states.state(address);
    state.status = firmware_activity_text(operation, _meter);
    render_if_selected(address);
}

void FirmwareTab::_on_succeeded(const QString& address, JobOperation operation, const Json& result) {
    FirmwareViewState& state = _states.state(address);
    const QString text = firmware_view_succeeded(state, operation, result);
    render_if_selected(address);
    if (!result.is_object()) return;
    const QString line = QStringLiteral("Firmware %1 on %2: %3").arg(job_operation_key(operation), address, text);
    _host.log(line);
    write_stdout_line(line);
    if (operation == JobOperation::Install) {
        _host.offer_restart(address, tr("Firmware installed"),
                            tr("Firmware was installed successfully and will be activated after "
                               "restart."));
    }
}

void FirmwareTab::_on_failed(const QString& address, JobOperation operation, const QString& message) {
    FirmwareViewState& state = _states.state(address);
    // Asked for by the user (or by the program closing): no fault, no box.
    if (_jobs.cancel_requested() || _jobs.shutting_down()) {
        firmware_view_failed(state, message);
        state.status = firmware_cancelled_text(operation, _meter);
        render_if_selected(address);
        _host.log(QStringLiteral("Firmware %1 on %2: %3").arg(job_operation_key(operation), address, state.status));
        return;
    }
    firmware_view_failed(state, message);
    const QString hint = firmware_failure_hint(operation, _meter);
    if (!hint.isEmpty()) state.status += QStringLiteral(" · ") + hint;
    render_if_selected(address);
    _host.log(QStringLiteral("Firmware error on %1: %2").arg(address, message));
    QString text = tr("Module %1: %2").arg(address, message);
    if (!hint.isEmpty()) {
        QString sentence = hint;
        sentence[0] = sentence[0].toUpper();
        text += QStringLiteral("\n\n") + sentence + QLatin1Char('.');
    }
    _host.prompts().critical(_host.dialog_parent(), tr("Firmware operation failed"), text);
}

}  // namespace velt
