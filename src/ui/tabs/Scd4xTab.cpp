/*
 * Builds one SCD4x command from three inputs, sends it through the host, and shows the module's
 * "scd4x" object as a tree. Sending and showing are separate paths: _send_scd_command writes
 * nothing into the tree, which changes when a display pass reaches the Scd4x step and reads the
 * device state again.
 */
#include "tabs/Scd4xTab.h"

#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "model/DeviceState.h"
#include "tabs/NumberText.h"
#include "tabs/ValueTree.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

namespace velt {

Scd4xTab::Scd4xTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent) {
    auto* layout = new QVBoxLayout(this);

    auto* command_box = new QGroupBox(tr("Command"), this);
    auto* form = new QFormLayout(command_box);
    _sensor_index = new QSpinBox(command_box);
    _sensor_index->setRange(0, 31);
    add_plain_row(form, tr("Sensor index"), _sensor_index);
    _command = new QComboBox(command_box);
    _command->addItems(SCD_COMMANDS);
    add_plain_row(form, tr("Command"), _command);
    _value = new QLineEdit(command_box);
    _value->setPlaceholderText(tr("Required only for set commands"));
    add_plain_row(form, tr("Value"), _value);
    auto* button_row = new QHBoxLayout();
    _send_button = new QPushButton(tr("Send command"), command_box);
    button_row->addWidget(_send_button);
    form->addRow(button_row);
    layout->addWidget(command_box);

    auto* result_box = new QGroupBox(tr("SCD4x state and command results"), this);
    auto* result_layout = new QVBoxLayout(result_box);
    _tree = new QTreeView(result_box);
    _model = new ValueTreeModel({tr("Sensor / field"), tr("Value")}, _tree);
    _tree->setModel(_model);
    _tree->setUniformRowHeights(true);
    expand_new_items(_tree);
    _tree->header()->setStretchLastSection(true);
    result_layout->addWidget(_tree);
    layout->addWidget(result_box, 1);

    connect(_send_button, &QPushButton::clicked, this, [this] { _send_scd_command(); });
}

// The tab reacts to its own step and ignores the others, so the tree is rebuilt once for each
// Scd4x step.
void Scd4xTab::show_device(DeviceState& device, bool, DisplayStep step) {
    if (step == DisplayStep::Scd4x) _rebuild_scd_tree(device);
}

void Scd4xTab::_send_scd_command() {
    const QString command = _command->currentText();
    Json request = Json::object();
    request["cmd"] = to_std(command);
    if (command.startsWith(QStringLiteral("set_"))) {
        // Stays null when the text does not parse, which the check below takes as invalid input.
        // The temperature offset may be a fraction; the other set commands need a whole number.
        Json value;
        if (command == QStringLiteral("set_temperature_offset")) {
            if (const auto real = parse_finite_real(_value->text())) value = *real;
        } else if (const auto whole = parse_whole_number(_value->text())) {
            value = *whole;
        }
        if (value.is_null()) {
            _host.prompts().warning(_host.dialog_parent(), tr("Invalid value"),
                                    tr("Enter a numeric value for this command."));
            return;
        }
        request["value"] = std::move(value);
    }
    Json sensors = Json::object();
    // The sensor index becomes a text key: index 3 with set_sensor_altitude and 250 sends
    // {"scd4x": {"3": {"cmd": "set_sensor_altitude", "value": 250}}}.
    sensors[std::to_string(_sensor_index->value())] = std::move(request);
    _host.send(Json{{"scd4x", std::move(sensors)}});
}

void Scd4xTab::_rebuild_scd_tree(const DeviceState& device) {
    std::vector<ValueTreeModel::Top> tops;
    // Without an object here the list stays empty and update removes the rows shown before.
    const Json* sensors = device.value({"scd4x"});
    if (sensors && sensors->is_object()) {
        for (const auto& member : sorted_members(*sensors, static_cast<size_t>(MAX_TREE_ITEMS))) {
            // Points into the device state instead of copying; update turns the values into text
            // before it returns, so the pointers need not live longer.
            tops.push_back({tr("Sensor %1").arg(to_q(member.key())), &member.value()});
        }
    }
    _model->update(tops);
}

}  // namespace velt
