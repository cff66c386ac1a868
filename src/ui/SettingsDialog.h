#pragma once
// The connection settings: MQTT gateway or local RS-485 adapter, and the fields of
// the configuration record.

#include "config/AppConfig.h"
#include "connection/SerialPort.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace velt {

using SerialPortEntry = SerialPortInfo;

// Lists the serial ports; throws std::exception when the platform cannot.
using SerialPortLister = std::function<QList<SerialPortEntry>()>;

// Asks for a TLS file: the chosen path, or an empty text when the operator cancels.
using TlsFileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& current)>;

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
    // The file dialog behind the TLS "Browse" buttons; empty restores the platform's.
    static void set_tls_file_chooser(TlsFileChooser chooser);

    QComboBox* mode_combo() const { return _mode; }
    QLineEdit* hostname_edit() const { return _hostname; }
    QSpinBox* port_spin() const { return _port; }
    QLineEdit* username_edit() const { return _username; }
    QLineEdit* password_edit() const { return _password; }
    QLineEdit* prefix_edit() const { return _prefix; }
    QCheckBox* tls_check() const { return _tls; }
    QLineEdit* tls_ca_edit() const { return _tls_ca; }
    QLineEdit* tls_cert_edit() const { return _tls_cert; }
    QLineEdit* tls_key_edit() const { return _tls_key; }
    QPushButton* tls_ca_button() const { return _tls_ca_browse; }
    QPushButton* tls_cert_button() const { return _tls_cert_browse; }
    QPushButton* tls_key_button() const { return _tls_key_browse; }
    QCheckBox* tls_verify_check() const { return _tls_verify; }
    QComboBox* serial_combo() const { return _serial; }
    QPushButton* refresh_button() const { return _refresh; }
    QLabel* serial_status_label() const { return _status; }
    QComboBox* baud_combo() const { return _baud; }
    QDoubleSpinBox* delay_spin() const { return _delay; }
    QDialogButtonBox* button_box() const { return _buttons; }

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    QString _serial_device_name() const;
    void _select_serial_port(int index);
    void _refresh_serial_ports();
    void _update_enabled_fields();

    void _update_status_visibility();
    bool _direct_mode() const;
    // A path field with its "Browse" button, as one form row.
    QLineEdit* _add_file_row(QFormLayout* form, const QString& caption, const QString& path,
                             const QString& placeholder, QPushButton*& button);

    SerialPortLister _lister;
    // Fields the form does not edit keep the values they came with.
    const AppConfig _initial;
    QComboBox* _mode = nullptr;
    QLineEdit* _hostname = nullptr;
    QSpinBox* _port = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _prefix = nullptr;
    QCheckBox* _tls = nullptr;
    QLineEdit* _tls_ca = nullptr;
    QPushButton* _tls_ca_browse = nullptr;
    QLineEdit* _tls_cert = nullptr;
    QPushButton* _tls_cert_browse = nullptr;
    QLineEdit* _tls_key = nullptr;
    QPushButton* _tls_key_browse = nullptr;
    QCheckBox* _tls_verify = nullptr;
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
