#include "tabs/PortsTab.h"

#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "model/DeviceRegistry.h"
#include "model/DeviceState.h"
#include "tabs/ValueTree.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velt {

PortsTab::PortsTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent) { _build_ui(); }

void PortsTab::_build_ui() {
    auto* page = new QVBoxLayout(this);

    auto* hint = new PlainLabel(QStringLiteral("Apply replaces the complete port mapping. Sensor autodetect leaves the "
                                           "port available for sensor detection. Restart after changes."),
                            this);
    hint->setWordWrap(true);
    page->addWidget(hint);

    _status = new PlainLabel(this);
    _status->setWordWrap(true);
    page->addWidget(_status);
    _set_port_status(QStringLiteral("No module selected."), NEUTRAL);

    auto* form = new QFormLayout();
    for (const QString& port : PORT_NAMES) {
        auto* combo = new QComboBox(this);
        combo->setEditable(false);
        combo->addItems(port_choices(port));
        combo->setCurrentIndex(0);
        port_combos[port] = combo;
        add_plain_row(form, QStringLiteral("Port %1").arg(port), combo);
        connect(combo, &QComboBox::currentTextChanged, this, &PortsTab::_port_mapping_changed);
    }
    page->addLayout(form);

    auto* buttons = new QHBoxLayout();
    _read_button = new QPushButton(QStringLiteral("Read"), this);
    _apply_button = new QPushButton(QStringLiteral("Apply"), this);
    _reset_button = new QPushButton(QStringLiteral("Reset all"), this);
    buttons->addWidget(_read_button);
    buttons->addWidget(_apply_button);
    buttons->addWidget(_reset_button);
    buttons->addStretch();
    page->addLayout(buttons);
    page->addStretch();

    connect(_read_button, &QPushButton::clicked, this, [this] { _read_ports(); });
    connect(_apply_button, &QPushButton::clicked, this, [this] { _apply_ports(); });
    connect(_reset_button, &QPushButton::clicked, this, [this] { _reset_ports(); });
}

QComboBox* PortsTab::port_combo(const QString& port) const {
    const auto it = port_combos.find(port);
    return it == port_combos.end() ? nullptr : it->second;
}

void PortsTab::_set_port_status(const QString& text, const QString& color) {
    _status->setText(text);
    _status->setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(color));
}

void PortsTab::_port_mapping_changed(const QString&) { port_dirty = true; }

void PortsTab::_no_module_selected() {
    _host.prompts().information(_host.dialog_parent(), QStringLiteral("No module selected"),
                                QStringLiteral("Select a module first."));
}

void PortsTab::_clear_read_pending(const QString& address) {
    if (port_read_pending == address) port_read_pending.clear();
}

void PortsTab::show_device(DeviceState& device, bool, DisplayStep step) {
    if (step == DisplayStep::Ports) _load_ports(device);
}

// ---- load ----

void PortsTab::_load_ports(DeviceState& device, bool force) {
    const QString address = device.address;
    static const Json NO_PORTS = Json::object();
    const Json* raw = device.value({"port"});
    const bool loaded = raw != nullptr;
    const Json& values = loaded && raw->is_object() ? *raw : NO_PORTS;
    if (address != port_device) port_mapping_loaded = false;
    if (loaded) port_mapping_loaded = true;

    if (!loaded) {
        if (port_read_pending == address) {
            _set_port_status(QStringLiteral("Waiting for the current port configuration from the module…"), WAITING);
        } else {
            _set_port_status(QStringLiteral("Current port configuration is not loaded. Click Read before relying on "
                                            "the values below."),
                             PROBLEM);
        }
    } else {
        _clear_read_pending(address);
        if (is_port_table_marker(*raw)) {
            _set_port_status(QStringLiteral("Current configuration loaded: all ports use sensor-autodetect."),
                             CONFIRMED);
        } else if (raw->is_object()) {
            _set_port_status(QStringLiteral("Current port configuration loaded from the module."), CONFIRMED);
        } else {
            _set_port_status(
                QStringLiteral("The module returned an unexpected port response: %1").arg(shown_value_text(*raw)),
                PROBLEM);
        }
    }

    std::optional<std::string> snapshot;
    if (loaded) snapshot = port_key(values);
    if (force || address != port_device || (!port_dirty && snapshot != port_snapshot)) {
        for (const auto& [port, combo] : port_combos) {
            QString mode = SENSOR_AUTODETECT;
            const auto it = values.find(to_std(port));
            if (it != values.end() && it->is_string()) {
                const QString reported = to_q(it->get_ref<const std::string&>());
                if (PORT_MODES.contains(reported)) mode = reported;
            }
            // A known mode this port does not offer leaves the choice as it is.
            const int index = combo->findText(mode);
            if (index >= 0) {
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(index);
            }
        }
        port_device = address;
        port_snapshot = snapshot;
        port_dirty = false;
    }

    _port_apply_response_received(device);
}

// ---- confirmation ----

void PortsTab::_port_apply_response_received(DeviceState& device) {
    const QString address = device.address;
    const PortApplyTracker::Step step = port_apply_pending.check(
        device, [this](const QString& address, const Json& payload) { return _host.session().send_to(address, payload); });
    const bool selected = _host.selected_address() == address;
    // The status line shows the selected module only.
    const auto status = [&](const QString& text, const QString& color) {
        if (selected) _set_port_status(text, color);
    };
    using Step = PortApplyTracker::Step;
    switch (step) {
        case Step::Nothing: return;
        case Step::WaitingForCompleteWrite:
            status(QStringLiteral("Waiting for the module to confirm the complete saved port configuration…"),
                   WAITING);
            return;
        case Step::ReadBackRequested:
            port_read_pending = address;
            status(QStringLiteral("Saved configuration confirmed. Reading it back from the module…"), WAITING);
            return;
        case Step::ReadBackRefused:
            // The read was to be this module's.
            port_read_pending.clear();
            status(QStringLiteral("Could not request the saved port configuration from the module."), PROBLEM);
            return;
        case Step::ReadingBack:
            port_read_pending = address;
            status(QStringLiteral("Reading the complete saved port configuration from the module…"), WAITING);
            return;
        case Step::Confirmed:
            _clear_read_pending(address);
            if (selected) {
                if (const std::optional<PortMapping> actual = port_mapping_response(device.value({"port"}))) {
                    port_snapshot = port_key(*actual);
                }
                port_dirty = false;
            }
            _host.offer_restart(address, QStringLiteral("Port configuration saved"),
                                QStringLiteral("The saved port configuration was read back successfully."));
            return;
        case Step::Mismatch:
            _clear_read_pending(address);
            status(QStringLiteral("The port configuration read back from the module does not match the saved values."),
                   PROBLEM);
            _host.prompts().warning(
                _host.dialog_parent(), QStringLiteral("Port configuration mismatch"),
                QStringLiteral("Module %1 returned different port settings. Restart was not offered.").arg(address));
            return;
    }
}

// ---- buttons ----

void PortsTab::_apply_ports() {
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _no_module_selected();
        return;
    }
    PortMapping expected;
    for (const QString& port : PORT_NAMES) {
        const QString mode = port_combos.at(port)->currentText();
        if (mode != SENSOR_AUTODETECT) expected[port] = mode;
    }
    if ((port_device != address || !port_mapping_loaded) && !_confirm_unread_replacement(address, expected)) return;
    port_apply_pending.begin(address, expected);

    for (const Json& command : port_apply_commands(expected)) {
        if (!_host.send(command)) {
            port_apply_pending.drop(address);
            return;
        }
    }
    // Only answers arriving from now on are compared.
    if (DeviceState* device = _host.registry().find(address)) device->remove_value("port");
    _set_port_status(QStringLiteral("Waiting for the module to confirm the saved port configuration…"), WAITING);
}

bool PortsTab::_confirm_unread_replacement(const QString& address, const PortMapping& mapping) {
    QStringList lines;
    for (const QString& port : PORT_NAMES) {
        const auto it = mapping.find(port);
        lines << QStringLiteral("Port %1: %2").arg(port, it == mapping.end() ? SENSOR_AUTODETECT : it->second);
    }
    const auto answer = _host.prompts().warning_question(
        _host.dialog_parent(), QStringLiteral("Replace port configuration"),
        QStringLiteral("The port configuration of module %1 has not been read since it was selected. Apply replaces "
                       "whatever the module holds with this mapping:\n\n%2\n\nClick Read first to see what it holds.")
            .arg(address, lines.join(QLatin1Char('\n'))),
        QMessageBox::Apply | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Apply;
}

void PortsTab::_read_ports() {
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _no_module_selected();
        return;
    }
    port_apply_pending.drop(address);
    if (!_host.send(port_command("get"))) return;
    DeviceState* device = _host.registry().find(address);
    if (!device) return;
    device->remove_value("port");
    port_read_pending = address;
    _load_ports(*device, true);
}

void PortsTab::_reset_ports() {
    const QString address = _host.selected_address();
    if (!address.isEmpty()) port_apply_pending.drop(address);
    if (!_host.send(port_command("reset"))) return;
    DeviceState* device = _host.registry().find(address);
    if (!device) return;
    device->set_path({"port"}, Json::object());
    _load_ports(*device, true);
}

}  // namespace velt
