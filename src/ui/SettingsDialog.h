#pragma once
// The connection settings: MQTT gateway or local RS-485 adapter, and the fields of
// the configuration record.

#include "config/AppConfig.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace velt {

struct SerialPortEntry {
    QString device;       // e.g. COM3 or /dev/ttyUSB0
    QString description;  // may be empty
};

// Lists the serial ports; throws std::exception when the platform cannot.
using SerialPortLister = std::function<QList<SerialPortEntry>()>;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `lister` enumerates the ports; the default lister when empty.
    explicit SettingsDialog(const AppConfig& config, QWidget* parent = nullptr, SerialPortLister lister = {});

    // The record the form describes; throws ConfigError when it is not valid.
    AppConfig value() const;

    // The platform's ports.
    static QList<SerialPortEntry> system_serial_ports();
    // The lister dialogs use when given none; empty restores the platform's.
    static void set_default_port_lister(SerialPortLister lister);

    QString _serial_device_name() const;
    void _select_serial_port(int index);
    void _refresh_serial_ports();
    void _update_enabled_fields();

    QComboBox* mode_combo() const { return _mode; }
    QLineEdit* hostname_edit() const { return _hostname; }
    QSpinBox* port_spin() const { return _port; }
    QLineEdit* username_edit() const { return _username; }
    QLineEdit* password_edit() const { return _password; }
    QLineEdit* prefix_edit() const { return _prefix; }
    QComboBox* serial_combo() const { return _serial; }
    QPushButton* refresh_button() const { return _refresh; }
    QLabel* serial_status_label() const { return _status; }
    QComboBox* baud_combo() const { return _baud; }
    QDoubleSpinBox* delay_spin() const { return _delay; }
    QDialogButtonBox* button_box() const { return _buttons; }

private:
    void _update_status_visibility();
    bool _direct_mode() const;

    SerialPortLister _lister;
    // What the dialog does not edit is kept as it came.
    AppConfig _initial;
    QComboBox* _mode = nullptr;
    QLineEdit* _hostname = nullptr;
    QSpinBox* _port = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _prefix = nullptr;
    QComboBox* _serial = nullptr;
    QPushButton* _refresh = nullptr;
    QLabel* _status = nullptr;
    QComboBox* _baud = nullptr;
    QDoubleSpinBox* _delay = nullptr;
    QDialogButtonBox* _buttons = nullptr;
};

// How the main window runs the dialog: exec() unless a test puts a script here.
using SettingsDialogRunner = std::function<int(SettingsDialog&)>;
void set_settings_dialog_runner(SettingsDialogRunner runner);
int run_settings_dialog(SettingsDialog& dialog);

}  // namespace velt
