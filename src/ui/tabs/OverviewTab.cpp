/*
 * Shows the identity and settings of a module and sends the operator's changes to it. A display
 * pass ends in _show_overview, which writes the labels and offers values to the editors through
 * one OperatorEdit per editor. A button handler goes the other way: it reads its editor, checks
 * the value, asks first where the change is risky, and sends. Most settings commands run through
 * _request_overview_settings, which drops the stored settings before sending and puts them back
 * when the send is refused. The stored settings, _tracker and the edit trackers have to change
 * together.
 */
#include "tabs/OverviewTab.h"

#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "model/DeviceRegistry.h"
#include "model/DeviceState.h"
#include "model/ModuleCommands.h"
#include "model/WallClock.h"
#include "tabs/OverviewSettings.h"
#include "tabs/ValueTree.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace velt {

namespace {

const QString NOT_SHOWN = QStringLiteral("-");
// Accepts lower case only, because _set_address lowers the text before matching: "00AB12CD" is
// checked and sent as "00ab12cd".
const QRegularExpression LOWER_ADDRESS_RE(QStringLiteral("^[0-9a-f]{8}$"));
// Counted in UTF-8 bytes, while the line edit's length limit counts UTF-16 units. Forty "é" fit
// the editor but take 80 bytes, so _set_alias has to measure again.
constexpr int ALIAS_MAX_BYTES = 64;

// Item data of a settings combo box: the option's index; none on the "Unknown" item.
void fill_combo(QComboBox* combo, const std::vector<SettingOption>& options) {
    // This item comes first and carries no data, so option i sits at item i + 1. offer_option
    // depends on that shift.
    combo->addItem(OverviewTab::tr("Unknown - select a value"));
    for (std::size_t i = 0; i < options.size(); ++i) combo->addItem(options[i].label, static_cast<int>(i));
}

// Returns null on the "Unknown" item. The result points into `options`, so the list must outlive
// it; the lists used in this tab are function statics.
const SettingOption* chosen_option(const QComboBox* combo, const std::vector<SettingOption>& options) {
    const QVariant data = combo->currentData();
    if (!data.isValid()) return nullptr;
    const int index = data.toInt();
    if (index < 0 || static_cast<std::size_t>(index) >= options.size()) return nullptr;
    return &options[static_cast<std::size_t>(index)];
}

// The display pass's value for a combo box: the option's item, or "Unknown".
void offer_option(QComboBox* combo, OperatorEdit<int>& input, const std::vector<SettingOption>& options,
                  const Json* value) {
    // A reported baud rate of 9600 has option index 3 and becomes item 4; an absent or unlisted
    // value becomes item 0, "Unknown". When offer returns nothing, the combo box is left as it is.
    const auto index = option_index(options, value);
    if (const auto shown = input.offer(index ? static_cast<int>(*index) + 1 : 0)) combo->setCurrentIndex(*shown);
}

// The comparison uses the text cut to the field's maximum length, since the field cuts it too.
// Otherwise a longer value would look different on each pass and be set again and again.
void offer_text(QLineEdit* edit, OperatorEdit<QString>& input, const QString& value) {
    const auto shown = input.offer(value);
    // Setting the same text again would still move the cursor and drop a selection.
    if (shown && edit->text() != shown->left(edit->maxLength())) edit->setText(*shown);
}

// Gives null for a missing member and also when `object` is no object at all. The pointer refers
// into `object` and must not be used after that value is changed or removed.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool has_control_character(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

}  // namespace

// The captions are also the labels' keys; they are shown through tr() where the rows are built.
const QStringList OverviewTab::IDENTITY_ROWS = {
    QStringLiteral(QT_TR_NOOP("Address")),
    QStringLiteral(QT_TR_NOOP("Alias")),
    QStringLiteral(QT_TR_NOOP("Hardware")),
    QStringLiteral(QT_TR_NOOP("Software")),
    QStringLiteral(QT_TR_NOOP("Firmware source")),
    QStringLiteral(QT_TR_NOOP("Configured baud rate")),
    QStringLiteral(QT_TR_NOOP("Automatic identify")),
    QStringLiteral(QT_TR_NOOP("Automatic state broadcast")),
    QStringLiteral(QT_TR_NOOP("Configured bus mode")),
    QStringLiteral(QT_TR_NOOP("Active bus mode")),
    QStringLiteral(QT_TR_NOOP("Modbus address")),
    QStringLiteral(QT_TR_NOOP("Uptime")),
    QStringLiteral(QT_TR_NOOP("Last seen")),
};

OverviewTab::OverviewTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent) { _build_ui(); }


// Initial values are put into the editors before their change signals are connected, so building
// the page does not count as an operator's edit.
void OverviewTab::_build_ui() {
    auto* page = new QVBoxLayout(this);

    auto* identity = new QGroupBox(tr("Identity"), this);
    auto* identity_row = new QHBoxLayout(identity);
    auto* form = new QFormLayout();
    for (const QString& caption : IDENTITY_ROWS) {
        // "Last seen" ages every second, also when nothing else changes; a module
        // goes offline before its age needs more than "120.0 s ago".
        PlainLabel* label = caption == QStringLiteral("Last seen")
                                ? new SteadyLabel(NOT_SHOWN, QStringLiteral("000.0 s ago"), identity)
                                : new PlainLabel(NOT_SHOWN, identity);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Keyed by the untranslated caption, so _set_identity finds the label whatever language is
        // shown.
        _identity_labels.insert(caption, label);
        add_plain_row(form, tr(caption.toUtf8().constData()), label);
    }
    identity_row->addLayout(form, 1);
    _identify_button = new QPushButton(tr("Identify selected"), identity);
    identity_row->addWidget(_identify_button, 0, Qt::AlignTop);
    page->addWidget(identity);

    auto* status_row = new QHBoxLayout();
    _settings_status = new PlainLabel(tr("Settings have not been read from the module."), this);
    _settings_status->setWordWrap(true);
    status_row->addWidget(_settings_status);
    status_row->addStretch();
    _read_settings_button = new QPushButton(tr("Read settings"), this);
    status_row->addWidget(_read_settings_button);
    page->addLayout(status_row);

    auto* configuration = new QGroupBox(tr("Device configuration"), this);
    auto* grid = new QGridLayout(configuration);
    const auto add_row = [&](int row, const QString& caption, QWidget* editor, QPushButton* button) {
        grid->addWidget(new PlainLabel(caption, configuration), row, 0);
        grid->addWidget(editor, row, 1);
        if (button) grid->addWidget(button, row, 2);
    };
    _address_edit = new QLineEdit(configuration);
    _address_edit->setMaxLength(8);
    // textEdited reports typing only and stays silent on setText, so values written by offer_text
    // do not come back as edits.
    connect(_address_edit, &QLineEdit::textEdited, this, [this](const QString& text) { _address_input.changed(text); });
    _set_address_button = new QPushButton(tr("Set address"), configuration);
    add_row(0, tr("New address"), _address_edit, _set_address_button);

    _alias_edit = new QLineEdit(configuration);
    _alias_edit->setMaxLength(ALIAS_MAX_BYTES);
    _alias_edit->setPlaceholderText(tr("Empty value clears the alias"));
    connect(_alias_edit, &QLineEdit::textEdited, this, [this](const QString& text) { _alias_input.changed(text); });
    _set_alias_button = new QPushButton(tr("Set alias"), configuration);
    add_row(1, tr("Module alias"), _alias_edit, _set_alias_button);

    const auto add_combo_row = [&](int row, const QString& caption, const std::vector<SettingOption>& options,
                                   const QString& button_text, QComboBox*& combo, QPushButton*& button,
                                   OperatorEdit<int>& input) {
        combo = new QComboBox(configuration);
        // Adding the first item to an empty combo box makes it current and emits
        // currentIndexChanged. Filling before the connect below keeps that away from the edit
        // tracker.
        fill_combo(combo, options);
        button = new QPushButton(button_text, configuration);
        // The signal that normally switches the button is not connected yet, so its state for the
        // "Unknown" item is set by hand.
        button->setEnabled(false);
        // Enabled exactly while the combo box holds a value to send.
        QPushButton* target = button;
        // The handler outlives this helper, so it captures plain pointers by value instead of the
        // helper's own parameters.
        QComboBox* source = combo;
        OperatorEdit<int>* tracked = &input;
        // Unlike textEdited, this signal also fires when the program sets the index, so the
        // tracker hears changes made by offer_option too. The button needs that as well: it must
        // follow the combo box whoever moved it.
        connect(combo, &QComboBox::currentIndexChanged, target, [target, source, tracked](int index) {
            target->setEnabled(source->currentData().isValid());
            tracked->changed(index);
        });
        add_row(row, caption, combo, button);
    };
    add_combo_row(2, tr("Baud rate after restart"), baud_rate_options(), tr("Set baud rate"),
                  _baud_combo, _set_baud_button, _baud_input);
    add_combo_row(3, tr("Automatic identify after inactivity"), identify_interval_options(),
                  tr("Set identify interval"), _identify_combo, _set_identify_button, _identify_input);
    add_combo_row(4, tr("Automatic state broadcast"), state_interval_options(),
                  tr("Set state interval"), _state_combo, _set_state_button, _state_input);
    add_combo_row(5, tr("Bus mode after restart"), bus_mode_options(), tr("Set bus mode"),
                  _bus_mode_combo, _set_bus_mode_button, _bus_mode_input);

    _modbus_spin = new QSpinBox(configuration);
    _modbus_spin->setRange(MODBUS_ADDRESS_MIN, MODBUS_ADDRESS_MAX);
    _modbus_spin->setValue(MODBUS_ADDRESS_MIN);
    // valueChanged also reports setValue calls from the display pass. Range and start value are
    // set above, before the tracker listens.
    connect(_modbus_spin, &QSpinBox::valueChanged, this, [this](int value) { _modbus_input.changed(value); });
    // The address has no button of its own; it goes out together with the bus mode.
    add_row(6, tr("Modbus RTU address"), _modbus_spin, nullptr);
    page->addWidget(configuration);

    auto* actions = new QHBoxLayout();
    _restart_button = new QPushButton(tr("Restart"), this);
    _factory_reset_button = new QPushButton(tr("Factory reset"), this);
    actions->addWidget(_restart_button);
    actions->addWidget(_factory_reset_button);
    actions->addStretch();
    page->addLayout(actions);
    page->addStretch();

    connect(_identify_button, &QPushButton::clicked, this, [this] { _identify_selected(); });
    connect(_read_settings_button, &QPushButton::clicked, this, [this] { _read_overview_settings(); });
    connect(_set_address_button, &QPushButton::clicked, this, [this] { _set_address(); });
    connect(_set_alias_button, &QPushButton::clicked, this, [this] { _set_alias(); });
    connect(_set_baud_button, &QPushButton::clicked, this, [this] { _set_baud(); });
    connect(_set_identify_button, &QPushButton::clicked, this, [this] {
        _set_interval(_identify_combo, identify_interval_options(), "identify_interval", "set_identify_interval",
                      _identify_input);
    });
    connect(_set_state_button, &QPushButton::clicked, this, [this] {
        _set_interval(_state_combo, state_interval_options(), "state_interval", "set_state_interval", _state_input);
    });
    connect(_set_bus_mode_button, &QPushButton::clicked, this, [this] { _set_bus_mode(); });
    connect(_restart_button, &QPushButton::clicked, this, [this] { _restart_selected(); });
    connect(_factory_reset_button, &QPushButton::clicked, this, [this] { _factory_reset(); });
}

// ---- helpers ----

bool OverviewTab::_is_selected(const QString& address) const {
    // The empty check matters when nothing is selected: two empty addresses would otherwise
    // compare equal.
    return !address.isEmpty() && _host.selected_address() == address;
}

void OverviewTab::_display_pass(DeviceState& device) {
    // When the host's display_pass returns false, this tab draws itself directly, without asking
    // for the settings editors to be synchronised.
    if (!_host.display_pass(device, false)) _show_overview(device, false);
}

void OverviewTab::_no_module_selected() {
    _host.prompts().information(_host.dialog_parent(), tr("No module selected"),
                                tr("Select a module first."));
}

bool OverviewTab::_warn_yes_cancel(const QString& title, const QString& text) {
    // Standard buttons: Esc and the title-bar close answer Cancel.
    return _host.prompts().warning_question(_host.dialog_parent(), title, text, QMessageBox::Yes | QMessageBox::Cancel,
                                            QMessageBox::Cancel) == QMessageBox::Yes;
}

void OverviewTab::_set_identity(const QString& caption, const QString& text) {
    // An unknown caption yields null, fails both branches and changes nothing. A SteadyLabel has
    // its own setter, so it is tried first.
    QLabel* label = _identity_labels.value(caption, nullptr);
    if (auto* steady = qobject_cast<SteadyLabel*>(label)) {
        steady->set_steady_text(text);
    } else if (label) {
        label->setText(text);
    }
}

// ---- commands ----

void OverviewTab::_identify_selected() { _host.send(device_command("identify")); }

void OverviewTab::_restart_selected() { _host.send(device_command("restart")); }

// The format is checked before the selection, and both before the two questions, so the operator
// is not asked to confirm something that cannot be sent.
void OverviewTab::_set_address() {
    const QString address = _address_edit->text().trimmed().toLower();
    if (!LOWER_ADDRESS_RE.match(address).hasMatch()) {
        _host.prompts().warning(_host.dialog_parent(), tr("Invalid address"),
                                tr("Enter exactly eight hexadecimal characters."));
        return;
    }
    const QString current = _host.selected_address();
    if (current.isEmpty()) {
        _no_module_selected();
        return;
    }
    if (!_confirm_risky_change(tr("Change device address"),
                               tr("Change the address of %1 to %2?").arg(current, address),
                               tr("This is the final confirmation. An incorrect address may make the "
                                  "module unreachable and require physical access."))) {
        return;
    }
    _invalidate_overview_settings(current);
    // The edit is marked as sent only when the host accepted the command; after a refusal the
    // typed address still counts as unsent.
    if (_host.send(device_setting("set_device_address", to_std(address)))) _address_input.sent();
}

void OverviewTab::_set_alias() {
    // An empty text is allowed and passes both checks below, since sending it is how the alias is
    // cleared.
    const QString alias = _alias_edit->text().trimmed();
    if (alias.toUtf8().size() > ALIAS_MAX_BYTES) {
        _host.prompts().warning(_host.dialog_parent(), tr("Invalid alias"),
                                tr("The alias may contain at most 64 UTF-8 bytes."));
        return;
    }
    if (has_control_character(alias)) {
        _host.prompts().warning(_host.dialog_parent(), tr("Invalid alias"),
                                tr("The alias must not contain control characters."));
        return;
    }
    const QString current = _host.selected_address();
    // The stored settings may hold an alias too, and _show_overview prefers that one to the
    // module's own "alias" value. Left in place, it would go on showing the old name.
    if (!current.isEmpty()) _invalidate_overview_settings(current);
    if (_host.send(device_setting("set_alias", to_std(alias)))) _alias_input.sent();
}

void OverviewTab::_set_baud() {
    const SettingOption* option = chosen_option(_baud_combo, baud_rate_options());
    // "Unknown" has nothing to send. The button is disabled on that item, and this check keeps the
    // handler correct without relying on it.
    if (!option) return;
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _no_module_selected();
        return;
    }
    if (!_confirm_risky_change(tr("Change baud rate"),
                               tr("Set %1 to %2 baud after restart?").arg(address, option->label),
                               tr("This is the final confirmation. The controller must use the same baud "
                                  "rate or the complete VELT network may become unreachable."))) {
        return;
    }
    // What the editors may show until the module answers. The member names must be those of
    // device_settings, because _show_overview looks them up in either object.
    Json provisional = Json::object();
    provisional["velt_baudrate"] = option->value;
    if (_request_overview_settings(address, device_setting("set_velt_baudrate", option->value), provisional)) {
        _baud_input.sent();
    }
}

// The two interval settings differ only in their names.
void OverviewTab::_set_interval(const QComboBox* combo, const std::vector<SettingOption>& options, const char* key,
                                const char* command, OperatorEdit<int>& input) {
    const SettingOption* option = chosen_option(combo, options);
    if (!option) return;
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _no_module_selected();
        return;
    }
    Json provisional = Json::object();
    // `key` is the member name in the settings and `command` the name sent to the module, for
    // example "identify_interval" and "set_identify_interval". Mixing them up would leave the
    // combo box without its provisional value.
    provisional[key] = option->value;
    if (_request_overview_settings(address, device_setting(command, option->value), provisional)) input.sent();
}

void OverviewTab::_set_bus_mode() {
    const SettingOption* option = chosen_option(_bus_mode_combo, bus_mode_options());
    if (!option) return;
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _no_module_selected();
        return;
    }
    const Json mode = option->value;
    // Taken before the questions, because a box runs the event loop and a display pass in the
    // meantime could move the spin box. The same number then goes into the provisional settings
    // and the command.
    const int modbus_address = _modbus_spin->value();
    const QString mode_name = mode == "modbus" ? tr("Modbus RTU") : tr("VELT");
    if (!_confirm_risky_change(tr("Change bus mode"),
                               tr("Set %1 to %2 after restart?").arg(address, mode_name),
                               tr("This is the final confirmation. The module will require matching bus "
                                  "settings after restart. Use the debug DIP switch or factory reset "
                                  "for recovery."))) {
        return;
    }
    Json provisional = Json::object();
    provisional["bus_mode"] = mode;
    provisional["modbus_address"] = modbus_address;
    // One command is built from both editors, so both are marked as sent together, or neither when
    // the host refuses it.
    if (_request_overview_settings(address, bus_mode_command(mode, modbus_address), provisional)) {
        _bus_mode_input.sent();
        _modbus_input.sent();
    }
}

void OverviewTab::_read_overview_settings() {
    const QString address = _host.selected_address();
    if (address.isEmpty()) {
        _no_module_selected();
        return;
    }
    // A plain read takes the same path as a change: the stored settings go first, so what appears
    // afterwards comes from a new answer, or from the restore after a refused send.
    _request_overview_settings(address, device_command("get_settings"));
}

void OverviewTab::_factory_reset() {
    const QString address = _host.selected_address();
    if (address.isEmpty()) return;
    if (!_warn_yes_cancel(tr("Factory reset"),
                          tr("Erase configuration and filesystem firmware on %1?").arg(address))) {
        return;
    }
    _host.send(device_command("factory_reset"));
}

bool OverviewTab::_confirm_risky_change(const QString& title, const QString& question, const QString& final_warning) {
    // Both questions need a Yes, and Cancel at the first skips the second. The second title is
    // made from the first: "Change baud rate" gives "Confirm change baud rate".
    if (!_warn_yes_cancel(title, question)) return false;
    return _warn_yes_cancel(tr("Confirm %1").arg(title.toLower()), final_warning);
}

// ---- settings requests ----

bool OverviewTab::_request_overview_settings(const QString& address, const Json& payload, const Json& provisional) {
    std::optional<Json> previous;
    if (DeviceState* device = _host.registry().find(address)) {
        // Only an object is kept for restoring. A value of another kind is removed below and does
        // not come back after a refused send.
        if (const Json* settings = device->value({"device_settings"}); settings && settings->is_object()) {
            previous = *settings;
        }
        // Only a fresh answer may complete the settings from now on.
        device->remove_value("device_settings");
    }
    // Recorded before the send, so that an answer handled while the send runs the event loop
    // already finds the request. `previous` is a local, so the pointer passed here is good only
    // until this function moves from it or returns.
    _tracker.requested(address, previous ? &*previous : nullptr, provisional);
    // Redrawn before sending: with the stored settings gone, the configured values in the identity
    // box read "-" from now on.
    if (DeviceState* device = _host.registry().find(address); device && _is_selected(address)) {
        _display_pass(*device);
    }

    if (_host.send(payload)) return true;

    // The tracker takes the request back before the old settings return and the tab is redrawn, so
    // that pass no longer sees it as outstanding.
    _tracker.refused();
    // Looked up again: the send may have shown a box, and the event loop ran meanwhile.
    if (DeviceState* device = _host.registry().find(address)) {
        // Moved only here, after the tracker's last use of it. If the module has left the registry
        // in the meantime, there is nothing to restore into.
        if (previous) device->put_value("device_settings", std::move(*previous));
        if (_is_selected(address)) _display_pass(*device);
    }
    return false;
}

// For changes sent without a settings request, the address and the alias. The old settings are
// dropped for good: unlike in _request_overview_settings, a refused send does not bring them back.
// The tracker is told even when the registry does not know the module.
void OverviewTab::_invalidate_overview_settings(const QString& address) {
    DeviceState* device = _host.registry().find(address);
    if (device) device->remove_value("device_settings");
    _tracker.invalidated(address);
    if (device && _is_selected(address)) _display_pass(*device);
}

// ---- display ----

void OverviewTab::show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step) {
    if (step == DisplayStep::Overview) _show_overview(device, sync_settings_controls);
}

void OverviewTab::_show_overview(DeviceState& device, bool sync_settings_controls) {
    const QString& address = device.address;
    static const Json NO_SETTINGS = Json::object();
    const Json* reported = device.value({"device_settings"});
    // Anything but an object is treated as empty settings, so the lookups below need no checks of
    // their own and end in "-".
    const Json& settings = reported && reported->is_object() ? *reported : NO_SETTINGS;
    // One missing required field makes the settings incomplete. The fields that did arrive are
    // still shown in the labels, but the status line does not call them loaded.
    const bool complete = std::all_of(DEVICE_SETTINGS_REQUIRED_FIELDS.begin(), DEVICE_SETTINGS_REQUIRED_FIELDS.end(),
                                      [&](std::string_view field) { return settings.contains(field); });
    const SettingsShown read = _tracker.shown(address, complete);
    // Must come before the first offer below. An edit still held for the previous module could
    // otherwise keep this module's values out of the editors.
    if (read.device_changed) {
        // Unsent values belong to the module they were typed for.
        for (OperatorEdit<QString>* input : {&_address_input, &_alias_input}) input->reset();
        for (OperatorEdit<int>* input :
             {&_baud_input, &_identify_input, &_state_input, &_bus_mode_input, &_modbus_input}) {
            input->reset();
        }
    }

    _set_identity(QStringLiteral("Address"), address);
    offer_text(_address_edit, _address_input, address);

    // Completeness is tested first, so finished settings are reported as loaded even if the
    // tracker still says waiting.
    if (complete) {
        _settings_status->setText(tr("Current settings loaded from the module."));
    } else if (read.waiting) {
        _settings_status->setText(tr("Waiting for the module to return its settings..."));
    } else {
        _settings_status->setText(tr("Settings have not been read from the module."));
    }

    QString alias;
    // The alias in the settings wins even when it is empty; the module's own "alias" value is used
    // only when the settings have no such member.
    if (const Json* value = member(settings, "alias")) {
        alias = shown_value_text(*value);
    } else if (const Json* own = device.value({"alias"})) {
        alias = shown_value_text(*own);
    }
    // The dash is for the label only. The editor is offered the empty text, since a "-" there
    // could be sent as a real alias.
    _set_identity(QStringLiteral("Alias"), alias.isEmpty() ? NOT_SHOWN : alias);
    offer_text(_alias_edit, _alias_input, alias);

    const auto shown_or_dash = [&](std::string_view name) {
        const Json* value = device.value({name});
        return value ? shown_value_text(*value) : NOT_SHOWN;
    };
    _set_identity(QStringLiteral("Hardware"), shown_or_dash("hw"));
    _set_identity(QStringLiteral("Software"), shown_or_dash("sw"));
    _set_identity(QStringLiteral("Firmware source"), shown_or_dash("sw_source"));

    // Provisional values reach the editors only; the labels below read `settings`. After sending
    // 19200 baud the combo box can show 19200 while the label stays at "-" until the module
    // reports it.
    const Json& displayed = read.provisional ? *read.provisional : settings;
    // The combo boxes and the spin box are offered values only on these three occasions. On other
    // passes they stay as they are, while the labels are rewritten each time.
    const bool resync = read.completed_now || read.device_changed || sync_settings_controls;

    _set_identity(QStringLiteral("Configured baud rate"), baud_rate_text(member(settings, "velt_baudrate")));
    _set_identity(QStringLiteral("Automatic identify"), identify_interval_text(member(settings, "identify_interval")));
    _set_identity(QStringLiteral("Automatic state broadcast"), state_interval_text(member(settings, "state_interval")));
    _set_identity(QStringLiteral("Configured bus mode"), bus_mode_text(member(settings, "bus_mode")));
    _set_identity(QStringLiteral("Active bus mode"), bus_mode_text(member(settings, "active_bus_mode")));
    _set_identity(QStringLiteral("Modbus address"), modbus_address_text(member(settings, "modbus_address")));

    // Even then a choice the operator has not sent stays.
    if (resync) {
        offer_option(_baud_combo, _baud_input, baud_rate_options(), member(displayed, "velt_baudrate"));
        offer_option(_identify_combo, _identify_input, identify_interval_options(),
                     member(displayed, "identify_interval"));
        offer_option(_state_combo, _state_input, state_interval_options(), member(displayed, "state_interval"));
        offer_option(_bus_mode_combo, _bus_mode_input, bus_mode_options(), member(displayed, "bus_mode"));
        // The spin box has no "Unknown" state, so a missing or invalid address, such as 0 or 300,
        // leaves its number alone. The combo boxes are offered "Unknown" in that case.
        if (const auto modbus_address = modbus_address_of(member(displayed, "modbus_address"))) {
            if (const auto shown = _modbus_input.offer(*modbus_address)) _modbus_spin->setValue(*shown);
        }
    }

    const Json* uptime = device.value({"u"});
    _set_identity(QStringLiteral("Uptime"), uptime ? shown_value_text(*uptime) + tr(" s") : NOT_SHOWN);
    _set_identity(QStringLiteral("Last seen"), _last_seen_text(device));
}

QString OverviewTab::_last_seen_text(const DeviceState& device) const {
    if (device.online()) {
        // Both times must come from the device's own clock. With now at 105.26 and last_seen at
        // 103.0 the text is "2.3 s ago"; a last_seen ahead of the clock is shown as 0.0.
        const double age = std::max(0.0, device.clock()->now() - device.last_seen);
        return tr("%1 s ago").arg(age, 0, 'f', 1);
    }
    // Offline, the wall-clock time is shown instead of an age. The prefix tells a module known
    // only from the cache from one that was really heard, and without a stored time the dash
    // remains.
    if (device.last_seen_wall) {
        const QString prefix = device.cached_only() ? tr("Cached identify") : tr("Last seen");
        return prefix + QStringLiteral(": ") + format_local_time(*device.last_seen_wall);
    }
    return NOT_SHOWN;
}

}  // namespace velt
