/*
 * Shows a module's port modes in one combo box per port and handles reading, applying and
 * resetting them. The stored "port" value flows from DeviceState into _load_ports, which asks the
 * tracker whether the combo boxes may be overwritten, sets the status line and then lets an apply
 * in progress advance. The button handlers change the stored value only after their sends succeed,
 * so a refused send leaves it in place. Edits, reads and applies all have to be reported to the
 * same tracker, because its answers decide what the next display does.
 */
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

    auto* hint = new PlainLabel(tr("Apply replaces the complete port mapping. Sensor autodetect leaves the "
                                           "port available for sensor detection. Restart after changes."),
                            this);
    hint->setWordWrap(true);
    page->addWidget(hint);

    _status = new PlainLabel(this);
    _status->setWordWrap(true);
    page->addWidget(_status);
    // The status label must exist by now, since _set_port_status writes to it without a null
    // check.
    _set_port_status(tr("No module selected."), NEUTRAL);

    auto* form = new QFormLayout();
    for (const QString& port : PORT_NAMES) {
        auto* combo = new QComboBox(this);
        combo->setEditable(false);
        combo->addItems(port_choices(port));
        combo->setCurrentIndex(0);
        _combos[port] = combo;
        add_plain_row(form, tr("Port %1").arg(port), combo);
        // Connected only after the list is filled: adding items to an empty combo box changes its
        // current text, and that would be reported to the tracker as an operator's edit.
        connect(combo, &QComboBox::currentTextChanged, this, &PortsTab::_port_mapping_changed);
    }
    page->addLayout(form);

    auto* buttons = new QHBoxLayout();
    _read_button = new QPushButton(tr("Read"), this);
    _apply_button = new QPushButton(tr("Apply"), this);
    _reset_button = new QPushButton(tr("Reset all"), this);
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
    // Looks up without inserting, so an unknown port name gives null and does not add an empty
    // entry that the loop in _load_ports would dereference.
    const auto it = _combos.find(port);
    return it == _combos.end() ? nullptr : it->second;
}

void PortsTab::_set_port_status(const QString& text, const QString& color) {
    _status->setText(text);
    _status->setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(color));
}

void PortsTab::_port_mapping_changed(const QString&) { _tracker.edited(); }

void PortsTab::_no_module_selected() {
    _host.prompts().information(_host.dialog_parent(), tr("No module selected"),
                                tr("Select a module first."));
}

void PortsTab::show_device(DeviceState& device, bool, DisplayStep step) {
    // A display pass calls in with various steps; only the Ports step touches this tab, and the
    // settings flag is ignored.
    if (step == DisplayStep::Ports) _load_ports(device);
}

// ---- load ----

void PortsTab::_load_ports(DeviceState& device, bool force) {
    const QString address = device.address;
    static const Json NO_PORTS = Json::object();
    const Json* raw = device.value({"port"});
    // Loaded means that some value is stored, whatever its type. A value that is not an object
    // still counts, but is read below as an empty table, so its key is that of no ports.
    const bool loaded = raw != nullptr;
    const Json& values = loaded && raw->is_object() ? *raw : NO_PORTS;
    std::optional<std::string> snapshot;
    if (loaded) snapshot = port_key(values);
    // Must come before the status and the combo boxes are set: the tracker compares with the
    // module and key it last accepted, then records the new ones. With force, unsent edits are
    // given up.
    const PortsShown shown = _tracker.load(address, snapshot, force);

    if (!loaded) {
        if (shown.read_outstanding) {
            _set_port_status(tr("Waiting for the current port configuration from the module…"), WAITING);
        } else {
            _set_port_status(tr("Current port configuration is not loaded. Click Read before relying on "
                                "the values below."),
                             PROBLEM);
        }
    } else {
        if (is_port_table_marker(*raw)) {
            _set_port_status(tr("Current configuration loaded: all ports use sensor-autodetect."),
                             CONFIRMED);
        } else if (raw->is_object()) {
            _set_port_status(tr("Current port configuration loaded from the module."), CONFIRMED);
        } else {
            _set_port_status(
                tr("The module returned an unexpected port response: %1").arg(shown_value_text(*raw)),
                PROBLEM);
        }
    }

    if (shown.reload) {
        for (const auto& [port, combo] : _combos) {
            // The fallback for a port that is missing, not a string or set to a mode outside
            // PORT_MODES. If only port A is reported with a known mode, B and C are therefore set
            // to autodetect.
            QString mode = SENSOR_AUTODETECT;
            const auto it = values.find(to_std(port));
            if (it != values.end() && it->is_string()) {
                const QString reported = to_q(it->get_ref<const std::string&>());
                if (PORT_MODES.contains(reported)) mode = reported;
            }
            // A known mode this port does not offer leaves the choice as it is.
            const int index = combo->findText(mode);
            if (index >= 0) {
                // Without the blocker this change would reach _port_mapping_changed and count as
                // an operator's edit, and later values from the module could be kept off the
                // screen.
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(index);
            }
        }
    }

    // Runs last so that the progress of an apply replaces the general status text set above; when
    // there is nothing to report, that text stays.
    _port_apply_response_received(device);
}

// ---- confirmation ----

void PortsTab::_port_apply_response_received(DeviceState& device) {
    const QString address = device.address;
    const auto is_selected = [&] { return _host.selected_address() == address; };
    // The tracker sends the read-back through the session by address, because the module being
    // confirmed need not be the selected one.
    const PortApplyTracker::Step step = _tracker.check(
        device, [this](const QString& address, const Json& payload) { return _host.session().send_to(address, payload); },
        is_selected);
    // Asked again after the check, so the status line follows the selection as it stands now. The
    // restart offer and the mismatch warning below do not depend on it and name their module by
    // address.
    const bool selected = is_selected();
    // The status line shows the selected module only.
    const auto status = [&](const QString& text, const QString& color) {
        if (selected) _set_port_status(text, color);
    };
    using Step = PortApplyTracker::Step;
    switch (step) {
        case Step::Nothing: return;
        case Step::WaitingForCompleteWrite:
            status(tr("Waiting for the module to confirm the complete saved port configuration…"),
                   WAITING);
            return;
        case Step::ReadBackRequested:
            status(tr("Saved configuration confirmed. Reading it back from the module…"), WAITING);
            return;
        case Step::ReadBackRefused:
            status(tr("Could not request the saved port configuration from the module."), PROBLEM);
            return;
        case Step::ReadingBack:
            status(tr("Reading the complete saved port configuration from the module…"), WAITING);
            return;
        case Step::Confirmed:
            _host.offer_restart(address, tr("Port configuration saved"),
                                tr("The saved port configuration was read back successfully."));
            return;
        case Step::Mismatch:
            status(tr("The port configuration read back from the module does not match the saved values."),
                   PROBLEM);
            _host.prompts().warning(
                _host.dialog_parent(), tr("Port configuration mismatch"),
                tr("Module %1 returned different port settings. Restart was not offered.").arg(address));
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
        const QString mode = _combos.at(port)->currentText();
        // Autodetect is expressed by absence: with a mode chosen for A only, the mapping has one
        // entry, and with autodetect everywhere it is empty.
        if (mode != SENSOR_AUTODETECT) expected[port] = mode;
    }
    // Asked before apply_begin, so that cancelling leaves the tracker and the module untouched.
    if (_tracker.apply_unread(address) && !_confirm_unread_replacement(address, expected)) return;
    _tracker.apply_begin(address, expected);

    for (const Json& command : port_apply_commands(expected)) {
        if (!_host.send(command)) {
            // One refused command ends the whole apply, so no confirmation is awaited for a partly
            // sent mapping. Commands sent before it are not recalled.
            _tracker.apply_drop(address);
            return;
        }
    }
    // Only answers arriving from now on are compared.
    if (DeviceState* device = _host.registry().find(address)) device->remove_value("port");
    _set_port_status(tr("Waiting for the module to confirm the saved port configuration…"), WAITING);
}

bool PortsTab::_confirm_unread_replacement(const QString& address, const PortMapping& mapping) {
    QStringList lines;
    for (const QString& port : PORT_NAMES) {
        const auto it = mapping.find(port);
        // A port absent from the mapping is listed as autodetect, matching how _apply_ports builds
        // it.
        lines << tr("Port %1: %2").arg(port, it == mapping.end() ? SENSOR_AUTODETECT : it->second);
    }
    const auto answer = _host.prompts().warning_question(
        _host.dialog_parent(), tr("Replace port configuration"),
        tr("The port configuration of module %1 has not been read since it was selected. Apply replaces "
           "whatever the module holds with this mapping:\n\n%2\n\nClick Read first to see what it holds.")
            .arg(address, lines.join(QLatin1Char('\n'))),
        QMessageBox::Apply | QMessageBox::Cancel, QMessageBox::Cancel);
    // Cancel is the default button, and any answer other than Apply stops the replacement.
    return answer == QMessageBox::Apply;
}

void PortsTab::_read_ports() {
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _no_module_selected();
        return;
    }
    // An apply still waiting is given up first, so the answer to this read is not judged as its
    // read-back. This holds even if the send below is refused.
    _tracker.apply_drop(address);
    if (!_host.send(port_command("get"))) return;
    DeviceState* device = _host.registry().find(address);
    if (!device) return;
    device->remove_value("port");
    // Recorded before _load_ports, which with the value removed shows either the waiting text or
    // the request to click Read, depending on the tracker.
    _tracker.read_sent(address);
    _load_ports(*device, true);
}

void PortsTab::_reset_ports() {
    const QString address = _host.selected_address();
    // Only the drop depends on a selection; without one the method still goes on to send and stops
    // there if that returns false.
    if (!address.isEmpty()) _tracker.apply_drop(address);
    if (!_host.send(port_command("reset"))) return;
    DeviceState* device = _host.registry().find(address);
    if (!device) return;
    // Stores an empty table at once instead of waiting for an answer, so the forced load puts the
    // ports back to autodetect and discards unsent edits.
    device->set_path({"port"}, Json::object());
    _load_ports(*device, true);
}

}  // namespace velt
