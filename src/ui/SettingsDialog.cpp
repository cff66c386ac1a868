/*
 * Fills a form from an AppConfig and, in value(), reads it back into a new one. MQTT and direct
 * serial mode share the form: _update_enabled_fields() greys out what does not apply, but the
 * contents of greyed fields are still returned. The serial box shows labels and carries device
 * names as item data, and _serial_device_name() turns its text back into a name. Listing ports,
 * picking TLS files and running the dialog each go through a replaceable function kept in a
 * function-local static, so a replacement holds for the whole process until it is set again.
 */
#include "SettingsDialog.h"

#include "PlainText.h"
#include "config/Config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <exception>

namespace velt {

namespace {

// These keys are the item data of the mode box, and _direct_mode() compares against them, so the
// translated labels can change freely.
const QString MODE_MQTT = connection_mode_key(ConnectionMode::Mqtt);
const QString MODE_DIRECT = connection_mode_key(ConnectionMode::Direct);

// Returned by reference so the setter can assign through it. It starts out empty, which the
// constructor takes as a sign to use the system's ports.
SerialPortLister& default_lister() {
    static SerialPortLister lister;
    return lister;
}

TlsFileChooser& tls_file_chooser() {
    static TlsFileChooser chooser;
    return chooser;
}

// An installed chooser replaces the file dialog entirely. Otherwise the dialog opens in the folder
// of the current file: /etc/ssl/ca.pem gives /etc/ssl, and an empty path leaves the folder to Qt.
QString choose_tls_file(QWidget* parent, const QString& caption, const QString& current) {
    if (const auto& chooser = tls_file_chooser()) return chooser(parent, caption, current);
    const QString folder = current.isEmpty() ? QString() : QFileInfo(current).path();
    const QString filter = SettingsDialog::tr("Certificates and keys (*.pem *.crt *.cer *.key);;All files (*)");
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

SettingsDialogRunner& dialog_runner() {
    static SettingsDialogRunner runner;
    return runner;
}

// COM9 before COM10: runs of digits compare by value.
bool natural_less(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            while (i + 1 < ei && a[i] == QLatin1Char('0')) ++i;
            while (j + 1 < ej && b[j] == QLatin1Char('0')) ++j;
            // The run without its leading zeros. The loops above stop before the last digit, so
            // 000 becomes 0 and not an empty text.
            const QString da = a.mid(i, ei - i);
            const QString db = b.mid(j, ej - j);
            // Without leading zeros the longer run is the larger number: 9 has one digit and 10
            // has two, so COM9 comes first. No conversion is made, so a run of any length works.
            if (da.size() != db.size()) return da.size() < db.size();
            if (da != db) return da < db;
            // Equal values: both positions jump behind their runs, which may differ in length, as
            // with 01 and 1.
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one text is used up here, and the one with less left comes first. COM01 and COM1
    // are still tied, and the plain comparison puts COM01 first, so only identical names count as
    // equal.
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;
}

// Takes slashes off both ends and leaves inner ones: /velt/main/ becomes velt/main, and a text of
// slashes alone becomes empty.
QString strip_slashes(QString text) {
    while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

}  // namespace

QList<SerialPortEntry> SettingsDialog::system_serial_ports() { return available_serial_ports(); }

// Affects dialogs built afterwards; an open one keeps the lister it copied in its constructor.
void SettingsDialog::set_default_port_lister(SerialPortLister lister) { default_lister() = std::move(lister); }

void SettingsDialog::set_tls_file_chooser(TlsFileChooser chooser) { tls_file_chooser() = std::move(chooser); }

// Hands the browse button back through the reference parameter, because _update_enabled_fields()
// has to switch it together with the edit field.
QLineEdit* SettingsDialog::_add_file_row(QFormLayout* form, const QString& caption, const QString& path,
                                         const QString& placeholder, QPushButton*& button) {
    auto* edit = new QLineEdit(path, this);
    edit->setPlaceholderText(placeholder);
    button = new QPushButton(tr("Browse..."), this);
    // The caption is captured by value, as the reference parameter is gone by the time the button
    // is clicked.
    connect(button, &QPushButton::clicked, this, [this, edit, caption] {
        const QString chosen = choose_tls_file(this, caption, edit->text().trimmed());
        // A cancelled dialog gives an empty name and must not wipe the path already there.
        if (!chosen.isEmpty()) edit->setText(chosen);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(button);
    add_plain_row(form, caption, row);
    return edit;
}

// The lister is the argument if given, else the process-wide default, else the system's. The whole
// config is kept in _initial so that value() can return settings the form has no field for
// unchanged.
SettingsDialog::SettingsDialog(const AppConfig& config, QWidget* parent, SerialPortLister lister)
    : QDialog(parent), _lister(lister ? std::move(lister) : default_lister()), _initial(config) {
    if (!_lister) _lister = &SettingsDialog::system_serial_ports;
    setWindowTitle(tr("Connection settings"));
    auto* form = new QFormLayout(this);

    _mode = new QComboBox(this);
    _mode->addItem(tr("MQTT through veltd"), MODE_MQTT);
    _mode->addItem(tr("Direct local RS-485"), MODE_DIRECT);
    // findData() gives -1 for a key that is not in the box; max() turns that into row 0, the MQTT
    // entry.
    _mode->setCurrentIndex(std::max(0, _mode->findData(connection_mode_key(config.connection_mode))));
    add_plain_row(form, tr("Connection"), _mode);

    _hostname = new QLineEdit(config.hostname, this);
    add_plain_row(form, tr("MQTT hostname"), _hostname);
    _port = new QSpinBox(this);
    // The range must come before the value: a spin box starts with a maximum of 99, and a port of
    // 1883 would be cut down to it.
    _port->setRange(1, 65535);
    _port->setValue(config.port);
    add_plain_row(form, tr("MQTT port"), _port);
    _username = new QLineEdit(config.username, this);
    add_plain_row(form, tr("MQTT username"), _username);
    _password = new QLineEdit(config.password, this);
    _password->setEchoMode(QLineEdit::Password);
    add_plain_row(form, tr("MQTT password"), _password);
    _prefix = new QLineEdit(config.prefix, this);
    add_plain_row(form, tr("MQTT topic prefix"), _prefix);

    _tls = new QCheckBox(tr("Encrypt the connection to the broker"), this);
    _tls->setChecked(config.mqtt_tls);
    add_plain_row(form, tr("MQTT over TLS"), _tls);
    _tls_ca = _add_file_row(form, tr("TLS CA file"), config.mqtt_tls_ca_file,
                            tr("System certificate store"), _tls_ca_browse);
    _tls_cert = _add_file_row(form, tr("TLS client certificate"), config.mqtt_tls_cert_file,
                              tr("None"), _tls_cert_browse);
    _tls_key = _add_file_row(form, tr("TLS client key"), config.mqtt_tls_key_file,
                             tr("None"), _tls_key_browse);
    _tls_verify = new QCheckBox(tr("Verify server certificate"), this);
    _tls_verify->setChecked(config.mqtt_tls_verify);
    _tls_verify->setToolTip(tr(
        "Checks that the broker's certificate is signed by the CA and names the host. Turn it off only for a "
        "test broker: without it anyone on the way can pose as the broker."));
    add_plain_row(form, QString(), _tls_verify);

    _serial = new QComboBox(this);
    _serial->setEditable(true);
    _serial->setInsertPolicy(QComboBox::NoInsert);
    _serial->setMinimumContentsLength(28);
    _serial->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _serial->lineEdit()->setPlaceholderText(tr("Select a port or enter its name"));
    // Put in before the list is filled: the refresh at the end of the constructor reads this text
    // and carries the configured device over.
    _serial->setEditText(config.serial_device);
    _refresh = new QPushButton(tr("Refresh"), this);
    _refresh->setToolTip(tr("Refresh the list after connecting a USB adapter"));
    auto* serial_row = new QHBoxLayout;
    serial_row->addWidget(_serial, 1);
    serial_row->addWidget(_refresh);
    add_plain_row(form, tr("Serial device"), serial_row);

    _status = new PlainLabel(this);
    _status->setWordWrap(true);
    form->addRow(QString(), _status);

    _baud = new QComboBox(this);
    for (const int rate : SERIAL_BAUD_RATES) _baud->addItem(QString::number(rate), rate);
    // A configured rate that is not offered falls back to the first one in the list.
    _baud->setCurrentIndex(std::max(0, _baud->findData(config.serial_baudrate)));
    add_plain_row(form, tr("Serial baud rate"), _baud);

    _delay = new QDoubleSpinBox(this);
    _delay->setRange(0.0, 10.0);
    // Set before the value, because the box rounds to its decimals: with the default of two, a
    // delay of 0.125 s would lose its last digit.
    _delay->setDecimals(3);
    _delay->setSingleStep(0.05);
    _delay->setSuffix(tr(" s"));
    _delay->setValue(config.firmware_packet_delay);
    _delay->setToolTip(tr(
        "Delay after a firmware or settings response. In direct mode it is enforced on the shared serial bus; "
        "in MQTT mode veltd also enforces its own bus-wide minimum."));
    add_plain_row(form, tr("Client packet delay"), _delay);

    _buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    form->addRow(_buttons);

    connect(_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_mode, &QComboBox::currentIndexChanged, this, [this] { _update_enabled_fields(); });
    connect(_tls, &QCheckBox::toggled, this, [this] { _update_enabled_fields(); });
    // activated fires only when the user picks an entry, so the index changes made during a
    // refresh do not end up here.
    connect(_serial, &QComboBox::activated, this, [this](int index) { _select_serial_port(index); });
    connect(_refresh, &QPushButton::clicked, this, [this] { _refresh_serial_ports(); });

    // Comes last because it needs the status label and the mode box as well as the serial box.
    _refresh_serial_ports();
    _update_enabled_fields();
}

bool SettingsDialog::_direct_mode() const { return _mode->currentData().toString() == MODE_DIRECT; }

// Starts from the initial config and overwrites what the form edits. Text fields are trimmed
// except the password, where a space at either end may belong to it. The check runs last, on the
// cleaned values.
AppConfig SettingsDialog::value() const {
    AppConfig config = _initial;
    config.hostname = _hostname->text().trimmed();
    config.port = _port->value();
    config.username = _username->text().trimmed();
    config.password = _password->text();
    // Trimmed first, as a space after the last slash would otherwise keep that slash in place.
    config.prefix = strip_slashes(_prefix->text().trimmed());
    config.firmware_packet_delay = _delay->value();
    config.connection_mode = _direct_mode() ? ConnectionMode::Direct : ConnectionMode::Mqtt;
    config.serial_device = _serial_device_name();
    config.serial_baudrate = _baud->currentData().toInt();
    config.mqtt_tls = _tls->isChecked();
    config.mqtt_tls_ca_file = _tls_ca->text().trimmed();
    config.mqtt_tls_cert_file = _tls_cert->text().trimmed();
    config.mqtt_tls_key_file = _tls_key->text().trimmed();
    config.mqtt_tls_verify = _tls_verify->isChecked();
    validate_config(config);
    return config;
}

// A text equal to an entry's label, such as COM3 - USB Serial, gives the device stored with it,
// COM3. Any other text counts as typed by hand and is normalized.
QString SettingsDialog::_serial_device_name() const {
    const QString text = _serial->currentText().trimmed();
    for (int i = 0; i < _serial->count(); ++i) {
        if (_serial->itemText(i).trimmed() == text) return _serial->itemData(i).toString();
    }
    return normalize_serial_device(text);
}

void SettingsDialog::_select_serial_port(int index) {
    if (index < 0 || index >= _serial->count()) return;
    // Replaces the label that the box has just put into its edit field with the bare device name.
    _serial->setEditText(_serial->itemData(index).toString());
}

// Lists the ports anew without losing the user's device, whether it was picked or typed. The name
// has to be read before clear(), while the labels can still be matched to their devices.
void SettingsDialog::_refresh_serial_ports() {
    const QString remembered = _serial_device_name();
    _serial->clear();
    QString status;
    QString tooltip;
    try {
        QList<SerialPortEntry> ports = _lister();
        // Stable, so entries with the same device name keep the lister's order.
        std::stable_sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
            return natural_less(a.device, b.device);
        });
        for (const SerialPortEntry& port : ports) {
            const QString description = port.description.trimmed();
            QString label = port.device;
            // The description is added only when it says something new: COM3 with USB Serial
            // becomes COM3 - USB Serial, but with n/a or COM3 the label stays COM3.
            if (!description.isEmpty() && description != QStringLiteral("n/a") && description != port.device) {
                // Both texts go in with one arg() call, so a percent sign and digit inside the
                // device name are not taken for a placeholder.
                label = QStringLiteral("%1 - %2").arg(port.device, description);
            }
            _serial->addItem(label, port.device);
        }
        if (ports.isEmpty()) status = tr("No ports found. Connect an adapter and click Refresh.");
    } catch (const std::exception& error) {
        // Drops entries added before the exception, so the list is either complete or empty.
        _serial->clear();
        status = tr("Could not list ports. Enter the port name manually.");
        tooltip = QString::fromStdString(error.what());
    }
    // Also runs after a success, when both texts may be empty, and so removes the message of an
    // earlier failure.
    _status->setText(status);
    _status->setToolTip(plain_tooltip(tooltip));

    const int index = _serial->findData(remembered);
    // If the device is no longer listed the index is -1, which clears the edit field; the next
    // line therefore has to come after it. An unplugged COM7 stays in the field as COM7.
    _serial->setCurrentIndex(index);
    _serial->setEditText(index >= 0 ? _serial->itemData(index).toString() : remembered);
    _update_status_visibility();
}

// Needs both conditions, so it is called after a change of the mode as well as after a change of
// the text.
void SettingsDialog::_update_status_visibility() { _status->setVisible(_direct_mode() && !_status->text().isEmpty()); }

void SettingsDialog::_update_enabled_fields() {
    const bool direct = _direct_mode();
    for (QWidget* field :
         {static_cast<QWidget*>(_hostname), static_cast<QWidget*>(_port), static_cast<QWidget*>(_username),
          static_cast<QWidget*>(_password), static_cast<QWidget*>(_prefix)}) {
        field->setEnabled(!direct);
    }
    _tls->setEnabled(!direct);
    // The certificate fields need MQTT mode and the TLS box ticked. A tick left over from MQTT
    // mode does not enable them in direct mode.
    const bool tls = !direct && _tls->isChecked();
    for (QWidget* field : {static_cast<QWidget*>(_tls_ca), static_cast<QWidget*>(_tls_ca_browse),
                           static_cast<QWidget*>(_tls_cert), static_cast<QWidget*>(_tls_cert_browse),
                           static_cast<QWidget*>(_tls_key), static_cast<QWidget*>(_tls_key_browse),
                           static_cast<QWidget*>(_tls_verify)}) {
        field->setEnabled(tls);
    }
    _serial->setEnabled(direct);
    _refresh->setEnabled(direct);
    _baud->setEnabled(direct);
    _update_status_visibility();
}

void set_settings_dialog_runner(SettingsDialogRunner runner) { dialog_runner() = std::move(runner); }

// An installed runner takes the place of exec(), and its result is returned as the dialog's.
int run_settings_dialog(SettingsDialog& dialog) {
    if (const auto& runner = dialog_runner()) return runner(dialog);
    return dialog.exec();
}

}  // namespace velt
