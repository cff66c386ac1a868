/*
 * Declares a tab with two halves: a form that composes a command for one sensor index, and a tree
 * of what the module reported. The display pass drives the tree through show_device, while the
 * Send button drives the form.
 */
#pragma once
// SCD4x carbon-dioxide sensor commands and results.

#include "tabs/DeviceTab.h"
#include "tabs/ValueTree.h"

#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeView;

namespace velt {

// Commands offered, in this order; the "set_" ones carry a value.
inline const QStringList SCD_COMMANDS = {
    QStringLiteral("get_serial_number"),      QStringLiteral("get_sensor_variant"),
    QStringLiteral("get_temperature_offset"), QStringLiteral("set_temperature_offset"),
    QStringLiteral("get_sensor_altitude"),    QStringLiteral("set_sensor_altitude"),
    QStringLiteral("get_ambient_pressure"),   QStringLiteral("set_ambient_pressure"),
    QStringLiteral("persist_settings")};

class Scd4xTab : public DeviceTab {
    Q_OBJECT
public:
    explicit Scd4xTab(TabHost& host, QWidget* parent = nullptr);

    // Scd4x step of the display pass.
    void show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step) override;

    QSpinBox* sensor_index() const { return _sensor_index; }
    QComboBox* command_combo() const { return _command; }
    QLineEdit* value_edit() const { return _value; }
    QPushButton* send_button() const { return _send_button; }
    QTreeView* result_tree() const { return _tree; }
    ValueTreeModel* result_model() const { return _model; }

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    // Does nothing but warn when a set command has no usable number.
    void _send_scd_command();
    // Brings the tree in line with the device's current "scd4x" value; an absent one empties it.
    void _rebuild_scd_tree(const DeviceState& device);

    // The widgets and the model are created in the constructor and owned by their Qt parents, so
    // these pointers are not deleted here.
    QSpinBox* _sensor_index = nullptr;
    QComboBox* _command = nullptr;
    QLineEdit* _value = nullptr;
    QPushButton* _send_button = nullptr;
    QTreeView* _tree = nullptr;
    ValueTreeModel* _model = nullptr;
};

}  // namespace velt
