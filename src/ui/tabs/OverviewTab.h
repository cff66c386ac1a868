/*
 * Declares a tab that shows one module's identity as captioned labels and offers editors for seven
 * of its settings. Device data comes in through show_device, and changes go out through private
 * handlers, with _request_overview_settings for those answered by a fresh settings read. Each
 * editor is paired with an OperatorEdit that holds its unsent value, while a single
 * SettingsReadTracker serves the whole tab. The accessors hand out the live widgets, so a caller
 * can change what is on screen.
 */
#pragma once
// Identity and device settings of the selected module.

#include "json/Json.h"
#include "tabs/DeviceTab.h"
#include "tabs/OperatorEdit.h"
#include "tabs/SettingsReadTracker.h"

#include <QHash>
#include <QString>

#include <vector>

// Only pointers to these are used here, so the declarations suffice. Code that calls methods on a
// widget from the accessors must include its Qt header.
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace velt {

// _set_interval takes a vector of these by reference, so the type may stay incomplete here; code
// that reads the elements needs the full definition.
struct SettingOption;

class OverviewTab : public DeviceTab {
    Q_OBJECT
public:
    // Captions of the identity rows, top to bottom.
    static const QStringList IDENTITY_ROWS;

    explicit OverviewTab(TabHost& host, QWidget* parent = nullptr);

    void show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step) override;

    // Widgets.
    QLabel* identity_label(const QString& caption) const { return _identity_labels.value(caption, nullptr); }
    QLabel* settings_status_label() const { return _settings_status; }
    QPushButton* identify_button() const { return _identify_button; }
    QPushButton* read_settings_button() const { return _read_settings_button; }
    QLineEdit* address_edit() const { return _address_edit; }
    QLineEdit* alias_edit() const { return _alias_edit; }
    QComboBox* baud_combo() const { return _baud_combo; }
    QComboBox* identify_combo() const { return _identify_combo; }
    QComboBox* state_combo() const { return _state_combo; }
    QComboBox* bus_mode_combo() const { return _bus_mode_combo; }
    QSpinBox* modbus_spin() const { return _modbus_spin; }
    QPushButton* set_address_button() const { return _set_address_button; }
    QPushButton* set_alias_button() const { return _set_alias_button; }
    QPushButton* set_baud_button() const { return _set_baud_button; }
    QPushButton* set_identify_button() const { return _set_identify_button; }
    QPushButton* set_state_button() const { return _set_state_button; }
    QPushButton* set_bus_mode_button() const { return _set_bus_mode_button; }
    QPushButton* restart_button() const { return _restart_button; }
    QPushButton* factory_reset_button() const { return _factory_reset_button; }

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    void _identify_selected();
    void _restart_selected();
    void _set_address();
    void _set_alias();
    void _set_baud();
    // Key, command and edit state are arguments, so one routine can serve several combo boxes. The
    // combo is only read; input is the part that may be changed.
    void _set_interval(const QComboBox* combo, const std::vector<SettingOption>& options, const char* key,
                       const char* command, OperatorEdit<int>& input);
    void _set_bus_mode();
    void _read_overview_settings();
    void _factory_reset();
    bool _confirm_risky_change(const QString& title, const QString& question, const QString& final_warning);
    // Sends a request whose answer is a fresh settings read; `provisional` (an object)
    // holds the values the editors show until it arrives.
    bool _request_overview_settings(const QString& address, const Json& payload,
                                    const Json& provisional = Json::object());
    void _invalidate_overview_settings(const QString& address);

    void _build_ui();
    void _show_overview(DeviceState& device, bool sync_settings_controls);
    void _display_pass(DeviceState& device);
    bool _is_selected(const QString& address) const;
    void _no_module_selected();
    bool _warn_yes_cancel(const QString& title, const QString& text);
    void _set_identity(const QString& caption, const QString& text);
    QString _last_seen_text(const DeviceState& device) const;

    SettingsReadTracker _tracker;

    // The editors' unsent values: display passes leave them alone (combo boxes by index).
    OperatorEdit<QString> _address_input;
    OperatorEdit<QString> _alias_input;
    // An index has meaning only for one order of the combo's entries: 2 is the third entry, so
    // reordering the list changes what a held value stands for.
    OperatorEdit<int> _baud_input;
    OperatorEdit<int> _identify_input;
    OperatorEdit<int> _state_input;
    OperatorEdit<int> _bus_mode_input;
    OperatorEdit<int> _modbus_input;

    // Keyed by the exact caption; identity_label returns null for any other text. A QHash keeps no
    // order, so the row order has to come from IDENTITY_ROWS.
    QHash<QString, QLabel*> _identity_labels;
    // These raw pointers are null until assigned, and destroying them deletes no widget.
    QLabel* _settings_status = nullptr;
    QPushButton* _identify_button = nullptr;
    QPushButton* _read_settings_button = nullptr;
    QLineEdit* _address_edit = nullptr;
    QLineEdit* _alias_edit = nullptr;
    QComboBox* _baud_combo = nullptr;
    QComboBox* _identify_combo = nullptr;
    QComboBox* _state_combo = nullptr;
    QComboBox* _bus_mode_combo = nullptr;
    QSpinBox* _modbus_spin = nullptr;
    QPushButton* _set_address_button = nullptr;
    QPushButton* _set_alias_button = nullptr;
    QPushButton* _set_baud_button = nullptr;
    QPushButton* _set_identify_button = nullptr;
    QPushButton* _set_state_button = nullptr;
    QPushButton* _set_bus_mode_button = nullptr;
    QPushButton* _restart_button = nullptr;
    QPushButton* _factory_reset_button = nullptr;
};

}  // namespace velt
