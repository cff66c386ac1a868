#pragma once
// The drift view: a settings backup beside what the modules hold now, the ticked
// differences restored and read back, and a record taken over by a replacement
// module. It renders DriftModule rows and asks; jobs run through the job controller.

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
class QTableWidget;

namespace velt {

class JobController;
class RestoreApplyJob;
class PlainLabel;
class Prompts;

class DriftDialog : public QDialog {
    Q_OBJECT
public:
    enum FieldColumn {
        RestoreColumn = 0,
        TableColumn,
        FieldNameColumn,
        BackupColumn,
        CurrentColumn,
        ResultColumn,
        FieldColumnCount
    };

    // What the dialog needs of the window.
    struct Services {
        JobController* jobs = nullptr;
        Prompts* prompts = nullptr;
        std::function<bool()> connected;
        std::function<AppConfig()> config;
        std::function<SettingsTransportFactory()> settings_factory;
        std::function<void(const QString&)> log;
        // The restart offer of the Overview tab: address, title, message.
        std::function<void(const QString&, const QString&, const QString&)> offer_restart;
    };

    explicit DriftDialog(Services services, QWidget* parent = nullptr);

    // Asks for a file, loads it and reads the modules it lists.
    void _open_backup();
    void _load_backup(const QString& path);
    // Reads again every module shown.
    void _refresh();
    // Restores the ticked fields of the selected module.
    void _apply();
    // Compares the chosen record with the module at the typed address.
    void _restore_onto_another();
    void _cancel();

    const std::vector<DriftModule>& modules() const { return _modules; }
    int selected_module() const;
    void select_module(int index);
    // Ticks the restorable field at `row` of the field table.
    void set_ticked(int row, bool ticked);

    QTableWidget* module_table() const { return _module_table; }
    QTableWidget* field_table() const { return _field_table; }
    QPushButton* apply_button() const { return _apply_button; }
    QComboBox* record_combo() const { return _record_combo; }
    QLineEdit* target_edit() const { return _target_edit; }
    PlainLabel* status_label() const { return _status_label; }
    bool job_running() const { return !_job.isNull(); }

private:
    bool _may_start();
    void _restore_ended(const RestoreApplyJob& job, const QString& title);
    void _read(const QStringList& addresses);
    void _render_modules();
    void _render_fields();
    std::vector<DriftField> _ticked() const;
    void _set_busy(bool busy);
    void _status(const QString& text);

    Services _services;
    std::vector<DriftModule> _modules;
    QPointer<QThread> _job;
    // The module the field table shows, and its rows as indexes into that module's fields.
    int _shown_module = -1;
    std::vector<std::size_t> _field_rows;

    PlainLabel* _file_label = nullptr;
    QPushButton* _open_button = nullptr;
    QPushButton* _refresh_button = nullptr;
    QTableWidget* _module_table = nullptr;
    QTableWidget* _field_table = nullptr;
    QPushButton* _apply_button = nullptr;
    QComboBox* _record_combo = nullptr;
    QLineEdit* _target_edit = nullptr;
    QPushButton* _onto_button = nullptr;
    QPushButton* _cancel_button = nullptr;
    PlainLabel* _status_label = nullptr;
};

}  // namespace velt
