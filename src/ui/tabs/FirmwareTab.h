#pragma once
// Firmware archive upload and installation on the selected module. The tab only
// renders and asks: validation, transports and jobs live in the core, the running
// job in the window's job controller.

#include "FirmwareViews.h"
#include "jobs/FirmwareViewState.h"
#include "jobs/TransferMeter.h"
#include "json/Json.h"
#include "tabs/DeviceTab.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velt {

class JobController;

class FirmwareTab : public DeviceTab, public FirmwareViews {
    Q_OBJECT
public:
    // Its jobs run in the session's job controller.
    explicit FirmwareTab(TabHost& host, QWidget* parent = nullptr);

    void show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step) override;

    // The per-module view states; the batch dialog writes into them too.
    FirmwareViewStates& view_states() override { return _states; }
    // Shows a module's view state and the operation label.
    void render_firmware_state(const QString& address);
    // The same, only when `address` is the selected module.
    void render_if_selected(const QString& address) override;
    void render_selected() override;
    // The archive the operator chose here, offered to batches.
    QString chosen_archive() const override;
    // Enables or disables every control of this tab that could start an operation.
    void set_busy(bool busy);

    // The running single job's rate, time left and attempts.
    const TransferMeter& meter() const { return _meter; }
    void set_clock(const Clock& clock) { _meter.set_clock(clock); }

    QLabel* address_label() const { return _address_label; }
    QLabel* running_firmware_label() const { return _running_label; }
    QLineEdit* archive_edit() const { return _archive_edit; }
    QPushButton* choose_button() const { return _choose_button; }
    QLabel* archive_label() const { return _archive_label; }
    QLabel* operation_label() const { return _operation_label; }
    QLabel* status_label() const { return _status_label; }
    QProgressBar* progress_bar() const { return _progress; }
    QPushButton* upload_button() const { return _upload_button; }
    QPushButton* status_button() const { return _status_button; }
    QPushButton* install_button() const { return _install_button; }
    QPushButton* abort_button() const { return _abort_button; }
    QPushButton* cancel_button() const { return _cancel_button; }

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    FirmwareViewState& _firmware_state(const QString& address) { return _states.state(address); }
    void _choose_archive();
    void _start_firmware_job(JobOperation operation);
    void _install_ready_archive();
    void _remove_pending_archive();
    // Stops the running single operation; an installation is left to finish.
    void _cancel_firmware_job();

    void _on_progress(const QString& address, int offset, int size);
    void _on_succeeded(const QString& address, JobOperation operation, const Json& result);
    void _on_attempt(const QString& address, JobOperation operation, const QString& command, int attempt,
                     int attempts);
    void _on_failed(const QString& address, JobOperation operation, const QString& message);
    // The selected module's address, or empty with the information box shown.
    QString _require_selected();

    JobController& _jobs;
    FirmwareViewStates _states;
    TransferMeter _meter;

    QLabel* _address_label = nullptr;
    QLabel* _running_label = nullptr;
    QLineEdit* _archive_edit = nullptr;
    QPushButton* _choose_button = nullptr;
    QLabel* _archive_label = nullptr;
    QLabel* _operation_label = nullptr;
    QLabel* _status_label = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _upload_button = nullptr;
    QPushButton* _status_button = nullptr;
    QPushButton* _install_button = nullptr;
    QPushButton* _abort_button = nullptr;
    QPushButton* _cancel_button = nullptr;
};

}  // namespace velt
