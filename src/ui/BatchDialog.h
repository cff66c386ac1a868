#pragma once
// The batch operations window: one operation over the checked modules, one module
// after the other. It chooses the targets, asks, starts the job through the job
// controller and renders what the run's bookkeeping (BatchRun) says.

#include "firmware/Archive.h"
#include "jobs/BatchRun.h"
#include "jobs/RolloutRun.h"
#include "jobs/TransferMeter.h"
#include "json/Json.h"

#include <QDialog>
#include "ModuleTableModel.h"

#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace velt {

class FirmwareViews;
class RolloutJob;
class Prompts;
class Session;

class BatchDialog : public QDialog {
    Q_OBJECT
public:
    // The table's columns: those of the module model it shows.
    enum Column {
        UseColumn = ModuleTableModel::UseColumn,
        ModuleColumn = ModuleTableModel::ModuleColumn,
        AliasColumn = ModuleTableModel::AliasColumn,
        HardwareColumn = ModuleTableModel::HardwareColumn,
        FirmwareColumn = ModuleTableModel::FirmwareColumn,
        StatusColumn = ModuleTableModel::StatusColumn,
    };

    // Jobs start on the session's connection; the table shows `modules` (the module
    // list's model) and the firmware views are shared with the Firmware tab.
    BatchDialog(Session& session, Prompts& prompts, ModuleTableModel& modules, FirmwareViews& firmware,
                QWidget* parent = nullptr);

    // The clock of upload rates and times left.
    void set_clock(const Clock& clock) { _meter.set_clock(clock); }

    // The run in progress or the last one; none before the first start.
    const BatchRun* run() const { return _run.get(); }
    bool batch_job_running() const { return !_job.isNull(); }

    QTableView* table() const { return _table; }
    QSortFilterProxyModel* table_proxy() const { return _proxy; }
    QLineEdit* archive_edit() const { return _archive_edit; }
    QPushButton* choose_button() const { return _choose_button; }
    QLabel* archive_label() const { return _archive_label; }
    QPushButton* select_all_button() const { return _select_all; }
    QPushButton* deselect_all_button() const { return _deselect_all; }
    QPushButton* select_failed_button() const { return _select_failed; }
    QPushButton* firmware_tab_archive_button() const { return _tab_archive; }
    QLabel* status_label() const { return _status_label; }
    QProgressBar* progress_bar() const { return _progress; }
    // By operation key (job_operation_key: "upload", ..., "backup", "rollout").
    QPushButton* operation_button(const QString& key) const;
    QPushButton* cancel_button() const { return _cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    void _choose_batch_firmware_archive();
    // "checked" or "unchecked" for every row.
    void _set_all_batch_targets(Qt::CheckState state);
    // Checks the modules that failed in the last run, and only them.
    void _select_failed_batch_targets();
    // Takes over the archive chosen on the Firmware tab.
    void _use_firmware_tab_archive();
    // Checked rows, top to bottom in the table's current order.
    QStringList _selected_batch_addresses() const;
    // Upload, Status, Install, Abort or Restart.
    void _start_batch_firmware(JobOperation operation);
    void _start_batch_settings_backup();
    // The verified roll-out of the chosen archive.
    void _start_batch_rollout();
    void _cancel_batch_firmware();

    void _set_busy(bool busy);
    void _update_offers();
    void _take_archive(const ArchiveInfo& info);
    // The checks every start makes first: no other job (else the box with
    // `running_text`, its %1 the busy module) and a connection.
    bool _may_start(const QString& running_title, const QString& running_text);
    void _refuse_without_targets();
    // The chosen archive checked again; none (after telling why) without a valid one.
    std::optional<ArchiveInfo> _chosen_archive();
    template <typename Job>
    void _follow(Job* job);
    void _begin(std::unique_ptr<BatchRun> run, QThread* job);
    bool _launch(QThread* job, JobOperation operation, std::function<void()> cancel, std::function<void()> ended);
    void _apply(const BatchUpdate& update);
    void _finished(QThread* job, bool cancelled, const std::optional<QString>& output_error);
    void _sum_up(bool cancelled, const std::optional<QString>& output_error);
    // One job of a roll-out: all its targets behind a canary, or the rest after one.
    bool _launch_rollout(const QStringList& targets, bool canary);
    void _rollout_ended(RolloutJob* job);

    // The status line of an upload: what the module is doing, its rate and the batch's time left.
    void _show_activity(const QString& address);

    Session& _session;
    Prompts& _prompts;
    ModuleTableModel& _modules;
    FirmwareViews& _firmware;
    std::unique_ptr<BatchRun> _run;
    TransferMeter _meter;
    QString _stage;
    QPointer<QThread> _job;
    QString _rollout_archive;

    QLineEdit* _archive_edit = nullptr;
    QPushButton* _choose_button = nullptr;
    QLabel* _archive_label = nullptr;
    QPushButton* _select_all = nullptr;
    QPushButton* _deselect_all = nullptr;
    QPushButton* _select_failed = nullptr;
    QPushButton* _tab_archive = nullptr;
    QTableView* _table = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
    QLabel* _status_label = nullptr;
    QProgressBar* _progress = nullptr;
    QList<QPushButton*> _operation_buttons;
    QPushButton* _cancel = nullptr;
};

}  // namespace velt
