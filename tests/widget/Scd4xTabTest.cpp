// SCD4x command composition with its number checks, and the result tree.
#include "support/RecordingTabHost.h"
#include "tabs/Scd4xTab.h"
#include "tabs/ValueTree.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include "support/TreeItems.h"
#include "support/QStringPrinter.h"

#include <QTreeView>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for Qt texts.

namespace velt::test {
namespace {

const QString SCD4X_ADDR = QStringLiteral("0000000b");

// One operator action and its expected outcome: the three inputs go into the spin box, the combo
// box and the line edit, and payload is compared as exact JSON text. A null payload selects the
// refusal branch of the loop, where nothing may be sent.
struct CommandCase {
    int index;
    const char* command;
    const char* value_text;
    const char* payload;  // nullptr: refused with the warning
};

// The rows fall into three groups. Commands without a value ignore the text, so "not a number"
// still sends get_serial_number. The temperature offset is read as a finite real, so 4 goes out as
// 4.0 while nan, inf and 1e400 are refused. Altitude and pressure accept whole numbers only: +350
// becomes 350, but 350.0 and 3e2 are refused although they are whole in value.
TEST(Scd4xTab, ComposesCommandsAndChecksNumbers) {
    const CommandCase cases[] = {
        {0, "get_serial_number", "", R"({"scd4x":{"0":{"cmd":"get_serial_number"}}})"},
        {0, "get_serial_number", "not a number", R"({"scd4x":{"0":{"cmd":"get_serial_number"}}})"},
        {31, "persist_settings", "", R"({"scd4x":{"31":{"cmd":"persist_settings"}}})"},
        {2, "set_temperature_offset", "4", R"({"scd4x":{"2":{"cmd":"set_temperature_offset","value":4.0}}})"},
        {2, "set_temperature_offset", " -1.25 ", R"({"scd4x":{"2":{"cmd":"set_temperature_offset","value":-1.25}}})"},
        {2, "set_temperature_offset", "1e-5", R"({"scd4x":{"2":{"cmd":"set_temperature_offset","value":1e-05}}})"},
        {2, "set_temperature_offset", "nan", nullptr},
        {2, "set_temperature_offset", "inf", nullptr},
        {2, "set_temperature_offset", "1e400", nullptr},
        {2, "set_temperature_offset", "", nullptr},
        {0, "set_sensor_altitude", " 350 ", R"({"scd4x":{"0":{"cmd":"set_sensor_altitude","value":350}}})"},
        {0, "set_sensor_altitude", "+350", R"({"scd4x":{"0":{"cmd":"set_sensor_altitude","value":350}}})"},
        {0, "set_sensor_altitude", "-20", R"({"scd4x":{"0":{"cmd":"set_sensor_altitude","value":-20}}})"},
        {0, "set_sensor_altitude", "350.5", nullptr},
        {0, "set_sensor_altitude", "350.0", nullptr},
        {0, "set_sensor_altitude", "3e2", nullptr},
        {0, "set_sensor_altitude", "true", nullptr},
        {0, "set_sensor_altitude", "99999999999999999999999", nullptr},
        {5, "set_ambient_pressure", "101325", R"({"scd4x":{"5":{"cmd":"set_ambient_pressure","value":101325}}})"},
        {5, "set_ambient_pressure", "--1", nullptr},
        {5, "set_ambient_pressure", "+-5", nullptr},
        {5, "set_ambient_pressure", "-+5", nullptr},
        {2, "set_temperature_offset", "+-5", nullptr},
        {5, "set_ambient_pressure", "", nullptr},
    };
    // Declared before the tab so that it is destroyed after it, since the tab is built on a
    // reference to it.
    RecordingTabHost host;
    host.select(SCD4X_ADDR);
    Scd4xTab tab(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " [" + c.value_text + "]");
        // One tab and one host serve the whole table, and both logs accumulate. Without clearing
        // them a row would be compared with the messages and prompts of the rows before it.
        host.sent.clear();
        host.scripted.calls.clear();
        tab.sensor_index()->setValue(c.index);
        tab.command_combo()->setCurrentText(c.command);
        // A combo box that is not editable ignores setCurrentText for an unknown text and keeps
        // its old choice. This check stops a misspelt table row from quietly testing the previous
        // command.
        ASSERT_EQ(tab.command_combo()->currentText(), c.command);
        tab.value_edit()->setText(c.value_text);
        emit tab.send_button()->clicked();
        if (c.payload) {
            // The comparison is on the text, not on the parsed value, so key order and number form
            // count too: 1e-5 has to come out as 1e-05.
            EXPECT_EQ(host.sent, QStringList{c.payload});
            EXPECT_TRUE(host.scripted.calls.isEmpty());
        } else {
            EXPECT_TRUE(host.sent.isEmpty());
            EXPECT_EQ(host.prompt_log(), QStringList{"warning|Invalid value|Enter a numeric value for this command."});
        }
        // The field keeps what was typed, surrounding spaces included, whether the command was
        // sent or refused, so the operator can correct or repeat it.
        EXPECT_EQ(tab.value_edit()->text(), c.value_text);
    }
}

// No module is selected on this host, so the click at the end has to stop at the information
// prompt before anything is sent.
TEST(Scd4xTab, OffersTheCommandsInOrderAndSendsNothingWithoutModule) {
    RecordingTabHost host;
    Scd4xTab tab(host);
    QStringList offered;
    for (int i = 0; i < tab.command_combo()->count(); ++i) offered.append(tab.command_combo()->itemText(i));
    EXPECT_EQ(offered, (QStringList{"get_serial_number", "get_sensor_variant", "get_temperature_offset",
                                    "set_temperature_offset", "get_sensor_altitude", "set_sensor_altitude",
                                    "get_ambient_pressure", "set_ambient_pressure", "persist_settings"}));
    EXPECT_EQ(tab.sensor_index()->minimum(), 0);
    EXPECT_EQ(tab.sensor_index()->maximum(), 31);
    emit tab.send_button()->clicked();
    EXPECT_TRUE(host.sent.isEmpty());
    EXPECT_EQ(host.prompt_log(), QStringList{"information|No module selected|Select a module first."});
}

// Flattens the top rows to "name=value" for comparison in display order. A sensor that is an
// object has no text of its own and therefore ends in a bare equals sign, as in "Sensor 0=".
QStringList top_level(QTreeView* tree) {
    QStringList out;
    for (int i = 0; i < top_level_count(tree); ++i) {
        out.append(top_level_item(tree, i)->text(0) + '=' + top_level_item(tree, i)->text(1));
    }
    return out;
}

struct TreeCase {
    const char* scd4x;  // JSON text of the module's scd4x value, nullptr: absent
    QStringList rows;
};

// Keys are ordered as text, not as numbers, which the sensors 2 and 10 show: "10" comes first
// because "1" sorts before "2". A scd4x value that is absent or not an object gives an empty tree,
// while a sensor whose value is a plain number or text shows it in the second column.
TEST(Scd4xTab, ResultTreeSortsSensorsByKeyText) {
    const TreeCase cases[] = {
        {nullptr, {}},
        {R"("offline")", {}},
        {"[1,2]", {}},
        {R"({"1":{"co2":400},"10":{"co2":500},"0":{"co2":600}})", {"Sensor 0=", "Sensor 1=", "Sensor 10="}},
        {R"({"2":{},"10":{}})", {"Sensor 10=", "Sensor 2="}},
        {R"({"0":812,"1":"no answer"})", {"Sensor 0=812", "Sensor 1=no answer"}},
    };
    RecordingTabHost host;
    Scd4xTab tab(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scd4x ? c.scd4x : "absent");
        DeviceState& device = host.select(SCD4X_ADDR);
        // Replacing the whole object removes the scd4x value of the previous row, so every case
        // starts from a module that has reported nothing.
        device.values = Json::object();
        if (c.scd4x) device.values["scd4x"] = Json::parse(c.scd4x);
        tab.show_device(device, false, DisplayStep::Scd4x);
        EXPECT_EQ(top_level(tab.result_tree()), c.rows);
    }
}

TEST(Scd4xTab, SensorObjectsExpandIntoSortedFields) {
    RecordingTabHost host;
    Scd4xTab tab(host);
    DeviceState& device = host.select(SCD4X_ADDR);
    // The device reference taken above is shown after this call, so the received values have to
    // arrive in that same object.
    host.receive(SCD4X_ADDR, "scd4x/0", R"({"serial":"a1b2","co2":812,"result":{"ok":true,"cmd":"persist_settings"}})");
    tab.show_device(device, false, DisplayStep::Scd4x);
    QTreeView* tree = tab.result_tree();
    ASSERT_EQ(top_level_count(tree), 1);
    TreeItem sensor = top_level_item(tree, 0);
    QStringList fields;
    for (int i = 0; i < sensor->childCount(); ++i) fields.append(sensor->child(i)->text(0) + '=' + sensor->child(i)->text(1));
    // Sorted by name, unlike the payload, which has serial first. The nested result object shows
    // an empty value here and carries its members as children.
    EXPECT_EQ(fields, (QStringList{"co2=812", "result=", "serial=a1b2"}));
    // Child 1 is result only because of the sorting just checked: co2, result, serial.
    TreeItem result = sensor->child(1);
    ASSERT_EQ(result->childCount(), 2);
    EXPECT_EQ(result->child(0)->text(0) + '=' + result->child(0)->text(1), "cmd=persist_settings");
    EXPECT_EQ(result->child(1)->text(0) + '=' + result->child(1)->text(1), "ok=True");
    EXPECT_TRUE(result->isExpanded());
    // The next pass rebuilds rather than appends.
    tab.show_device(device, false, DisplayStep::Scd4x);
    // The module has one sensor and has now been shown three times over in neither rows nor names:
    // a second pass that appended would give 2 here.
    EXPECT_EQ(top_level_count(tree), 1);
}

TEST(Scd4xTab, ManySensorsAreCapped) {
    RecordingTabHost host;
    Scd4xTab tab(host);
    DeviceState& device = host.select(SCD4X_ADDR);
    Json many = Json::object();
    // Plain numbers keep each sensor to a single row without children, so the number of top rows
    // can be compared with the cap directly.
    for (int i = 0; i < 3 * MAX_TREE_ITEMS; ++i) many[std::to_string(i)] = i;
    device.values["scd4x"] = many;
    tab.show_device(device, false, DisplayStep::Scd4x);
    EXPECT_EQ(top_level_count(tab.result_tree()), MAX_TREE_ITEMS);
    // The rows that survive the cap are the first in key order. After 0 and 1 comes 10 rather than
    // 2, so the sorting is done before the cut.
    EXPECT_EQ(top_level_item(tab.result_tree(), 0)->text(0), "Sensor 0");
    EXPECT_EQ(top_level_item(tab.result_tree(), 1)->text(0), "Sensor 1");
    EXPECT_EQ(top_level_item(tab.result_tree(), 2)->text(0), "Sensor 10");
}

}  // namespace
}  // namespace velt::test
