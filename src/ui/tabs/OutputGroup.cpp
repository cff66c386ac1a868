#include "tabs/OutputGroup.h"

#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "model/DeviceState.h"
#include "tabs/ValueTree.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cstdint>

namespace velt {

OutputGroup::OutputGroup(TabHost& host, OutputGroupTexts texts, QWidget* parent)
    : QGroupBox(texts.title, parent), _host(host), _texts(std::move(texts)) {
    auto* layout = new QVBoxLayout(this);

    auto* hint = new PlainLabel(_texts.hint, this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* port_row = new QHBoxLayout();
    port_row->addWidget(new PlainLabel(tr("Port"), this));
    _port_combo = new QComboBox(this);
    _port_combo->addItems(_texts.ports);
    port_row->addWidget(_port_combo);
    port_row->addStretch(1);
    layout->addLayout(port_row);

    _status_label = new PlainLabel(tr("No module selected."), this);
    _status_label->setWordWrap(true);
    layout->addWidget(_status_label);

    auto* editor_box = new QGroupBox(_texts.editor_box_title, this);
    _editor_form = new QFormLayout(editor_box);
    layout->addWidget(editor_box);

    auto* button_row = new QHBoxLayout();
    _read_button = new QPushButton(tr("Read"), this);
    _apply_button = new QPushButton(tr("Apply all pins"), this);
    button_row->addWidget(_read_button);
    button_row->addWidget(_apply_button);
    button_row->addStretch(1);
    layout->addLayout(button_row);

    connect(_port_combo, &QComboBox::currentTextChanged, this, [this](const QString& port) { _port_changed(port); });
    connect(_read_button, &QPushButton::clicked, this, [this] { _read(); });
    connect(_apply_button, &QPushButton::clicked, this, [this] { _apply(); });
}

void OutputGroup::_add_pin_editor(int pin, QWidget* editor) {
    _editors[static_cast<size_t>(pin)] = editor;
    add_plain_row(_editor_form, tr("Pin %1").arg(pin), editor);
}

PinValues OutputGroup::_editor_values() const {
    PinValues values{};
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) values[static_cast<size_t>(pin)] = _editor_value(pin);
    return values;
}

QString OutputGroup::_fill(QString text, const ControlPair& pair) const {
    return text.replace(QStringLiteral("{address}"), pair.first).replace(QStringLiteral("{port}"), pair.second);
}

// Has three outcomes: values for all pins, an error text, or neither when nothing is known about
// the port. One bad pin discards the whole reading, so callers never see a partly filled set.
PinReading OutputGroup::_values(const DeviceState& device, const QString& port_name) const {
    const Json* state = device.value({_texts.state_key});
    if (!state || !state->is_object()) return {};
    const auto error = state->find("error");
    // An error sits beside the ports, not inside one, so it overrides the values of every port; a
    // null error counts as none.
    if (error != state->end() && !error->is_null()) return {std::nullopt, shown_value_text(*error)};
    const auto port = state->find(to_std(port_name));
    if (port == state->end() || !port->is_object()) return {};
    PinValues values{};
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) {
        const auto found = port->find(std::to_string(pin));
        // Booleans and reals (50.0 too) are no pin values.
        if (found == port->end() || !found->is_number_integer()) return {std::nullopt, _texts.invalid_state};
        // Unsigned numbers are compared as unsigned, because one above the signed 64-bit range
        // could turn negative in a signed comparison. With a maximum of 1, both 2 and -1 fail
        // here, which also keeps the later cast to int lossless.
        const bool in_range = found->is_number_unsigned()
                                  ? found->get<std::uint64_t>() <= static_cast<std::uint64_t>(_texts.max_value)
                                  : found->get<std::int64_t>() >= 0 && found->get<std::int64_t>() <= _texts.max_value;
        if (!in_range) return {std::nullopt, _texts.out_of_range};
        values[static_cast<size_t>(pin)] = static_cast<int>(found->get<std::int64_t>());
    }
    return {values, std::nullopt};
}

void OutputGroup::load(DeviceState& device, bool force) {
    const ControlPair pair{device.address, _port_combo->currentText()};
    const PinReading reading = _values(device, pair.second);
    const OutputShown shown = _tracker.load(pair, reading, force);
    _show_status(shown.status, reading, pair);
    if (!shown.reload) return;
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) {
        QSignalBlocker block(_editors[static_cast<size_t>(pin)]);
        _set_editor_value(pin, shown.values[static_cast<size_t>(pin)]);
    }
}

void OutputGroup::_show_status(OutputStatus status, const PinReading& reading, const ControlPair& pair) {
    struct Shown {
        const QString* text;
        const QString* color;
    };
    const QString error = reading.error.value_or(QString());
    const Shown shown = [&]() -> Shown {
        switch (status) {
            case OutputStatus::ModuleError: return {&error, &STATUS_PROBLEM};
            case OutputStatus::NotApplied: return {&_texts.not_applied, &STATUS_WAITING};
            case OutputStatus::Loaded: return {&_texts.loaded, &STATUS_OK};
            case OutputStatus::Confirmed: return {&_texts.confirmed, &STATUS_OK};
            case OutputStatus::Different: return {&_texts.different, &STATUS_PROBLEM};
            case OutputStatus::WaitingApply: return {&_texts.waiting_apply, &STATUS_WAITING};
            case OutputStatus::WaitingRead: return {&_texts.waiting_read, &STATUS_WAITING};
            case OutputStatus::NotLoaded: break;
        }
        return {&_texts.not_loaded, &STATUS_PROBLEM};
    }();
    _set_status(_fill(*shown.text, pair), *shown.color);
}

void OutputGroup::_read() {
    if (!_host.selected_device()) {
        _host.prompts().information(_host.dialog_parent(), tr("No module selected"),
                                    tr("Select a module first."));
        return;
    }
    if (!_host.send(Json{{_texts.state_key, "get"}})) return;
    // Look the module up again: sending may have let the window drop it.
    DeviceState* device = _host.selected_device();
    if (!device) return;
    const ControlPair pair{device->address, _port_combo->currentText()};
    _tracker.read_sent(pair, _editor_values());
    _remove_port_state(*device, pair.second);
    load(*device, true);
}

void OutputGroup::_apply() {
    if (!_host.selected_device()) {
        _host.prompts().information(_host.dialog_parent(), tr("No module selected"),
                                    tr("Select a module first."));
        return;
    }
    const QString port = _port_combo->currentText();
    const PinValues values = _editor_values();
    Json pins = Json::object();
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) pins[std::to_string(pin)] = values[static_cast<size_t>(pin)];
    Json command = Json::object();
    command[to_std(port)] = std::move(pins);
    if (!_host.send(Json{{_texts.state_key, std::move(command)}})) return;
    DeviceState* device = _host.selected_device();
    if (!device) return;
    _tracker.apply_sent({device->address, port}, values);
    _remove_port_state(*device, port);
    load(*device, true);
}

void OutputGroup::_port_changed(const QString&) {
    _tracker.port_changed();
    if (DeviceState* device = _host.selected_device()) load(*device, true);
}

void OutputGroup::_value_changed() {
    _tracker.edited();
    _set_status(_texts.not_applied, STATUS_WAITING);
}

// The error is removed with the port, since _values looks at it first and would report the old one
// again.
void OutputGroup::_remove_port_state(DeviceState& device, const QString& port_name) {
    const auto state = device.values.find(_texts.state_key);
    if (state == device.values.end() || !state->is_object()) return;
    state->erase(to_std(port_name));
    state->erase("error");
}

void OutputGroup::_set_status(const QString& text, const QString& color) {
    _status_label->setText(text);
    _status_label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(color));
}

}  // namespace velt
