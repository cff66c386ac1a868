#pragma once
// The drift view: a settings backup beside what the modules hold now, the ticked
// differences restored and read back, and a record taken over by a replacement
// module. It shows DriftModule rows through its models and asks; a backup is read on
// a thread of its own, module reads and restores run through the job controller.

#include "DriftModels.h"
#include "config/AppConfig.h"
#include "restore/BackupFile.h"
#include "restore/DriftView.h"
#include "settings/SettingsTransport.h"

#include <QDialog>
#include <QPointer>
#include <QThread>

#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QTableView;

namespace velt {

class BackupLoadJob;
class JobController;
class RestoreApplyJob;
class PlainLabel;
class Prompts;
class Session;

class DriftDialog : public QDialog {
    Q_OBJECT
public:
    using FieldColumn = DriftFieldModel::Column;
    static constexpr FieldColumn RestoreColumn = DriftFieldModel::RestoreColumn;
    static constexpr FieldColumn TableColumn = DriftFieldModel::TableColumn;
    static constexpr FieldColumn FieldNameColumn = DriftFieldModel::FieldNameColumn;
    static constexpr FieldColumn BackupColumn = DriftFieldModel::BackupColumn;
    static constexpr FieldColumn CurrentColumn = DriftFieldModel::CurrentColumn;
    static constexpr FieldColumn ResultColumn = DriftFieldModel::ResultColumn;

    // Reads and restores run on the session's connection, as its one job.
    DriftDialog(Session& session, Prompts& prompts, QWidget* parent = nullptr);
    // Waits for a backup being read (bounded by the file size limit).
    ~DriftDialog() override;

    bool loading() const { return _loader != nullptr; }

    const std::vector<DriftModule>& modules() const { return _module_model->modules(); }
    int selected_module() const;
    void select_module(int index);
    // Ticks the restorable field at `row` of the field table.
    void set_ticked(int row, bool ticked);

    QTableView* module_table() const { return _module_table; }
    QTableView* field_table() const { return _field_table; }
    DriftModuleModel* module_model() const { return _module_model; }
    DriftFieldModel* field_model() const { return _field_model; }
    QPushButton* apply_button() const { return _apply_button; }
    QComboBox* record_combo() const { return _record_combo; }
    QLineEdit* target_edit() const { return _target_edit; }
    PlainLabel* status_label() const { return _status_label; }
    PlainLabel* file_label() const { return _file_label; }
    bool job_running() const { return !_job.isNull(); }

signals:
    // A backup was read and shown, or refused (after its warning).
    void backup_loaded(bool ok);

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    // Asks for a file, loads it and reads the modules it lists.
    void _open_backup();
    // Starts reading the file on its own thread; the tables change once it was read.
    // Ignored while another file is being read.
    void _load_backup(const QString& path);
    // Reads again every module shown.
    void _refresh();
    // Restores the ticked fields of the selected module.
    void _apply();
    // Compares the chosen record with the module at the typed address.
    void _restore_onto_another();
    void _cancel();

    // On the dialog's thread, when the loader's thread has finished.
    void _backup_read();
    void _update_buttons();
    bool _may_start();
    void _restore_ended(const RestoreApplyJob& job, const QString& title);
    void _read(const QStringList& addresses);
    // The field table shows the selected module again; ticks stay when it is the module shown.
    void _show_fields();
    void _set_busy(bool busy);
    void _status(const QString& text);

    Session& _session;
    Prompts& _prompts;
    QPointer<QThread> _job;
    BackupLoadJob* _loader = nullptr;
    // Frees the document shown before: at the size limit that takes a fifth of a second.
    QThread* _disposal = nullptr;
    bool _jobs_busy = false;
    DriftModuleModel* _module_model = nullptr;
    DriftFieldModel* _field_model = nullptr;
    // The module the field table shows.
    int _shown_module = -1;

    PlainLabel* _file_label = nullptr;
    QPushButton* _open_button = nullptr;
    QPushButton* _refresh_button = nullptr;
    QTableView* _module_table = nullptr;
    QTableView* _field_table = nullptr;
    QPushButton* _apply_button = nullptr;
    QComboBox* _record_combo = nullptr;
    QStringListModel* _records = nullptr;
    QLineEdit* _target_edit = nullptr;
    QPushButton* _onto_button = nullptr;
    QPushButton* _cancel_button = nullptr;
    PlainLabel* _status_label = nullptr;
};

}  // namespace velt
