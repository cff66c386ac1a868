#pragma once
// Sensor values and their compensation.

#include "json/Json.h"
#include "model/ValueHistory.h"
#include "tabs/CompensationTracker.h"
#include "tabs/DeviceTab.h"
#include "tabs/ValueTree.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QPushButton;
class QModelIndex;
class QTreeView;

namespace velt {

class CompensationModel;
class CompensationView;

// Top-level values shown in the sensor tree, in this order.
inline const QStringList SENSOR_TREE_ROOTS = {
    QStringLiteral("u"),     QStringLiteral("ds"),    QStringLiteral("sht3x"),
    QStringLiteral("scd4x"), QStringLiteral("input"), QStringLiteral("impulse_counter"),
    QStringLiteral("pwm"),   QStringLiteral("output"), QStringLiteral("adc")};
inline const QStringList COMPENSATABLE_SENSOR_ROOTS = {QStringLiteral("ds"), QStringLiteral("sht3x"),
                                                       QStringLiteral("scd4x")};
inline const QStringList COMPENSATABLE_QUANTITIES = {QStringLiteral("tmp"), QStringLiteral("hum"),
                                                     QStringLiteral("co2")};

// More rows than any module has sensors; keeps a hostile table from freezing the window.
inline constexpr int MAX_COMPENSATION_ROWS = 1000;

// One correction of a compensation object: root, sensor, quantity.
struct CompensationRow {
    QStringList path;
    Json correction;
};

class SensorsTab : public DeviceTab {
    Q_OBJECT
public:
    explicit SensorsTab(TabHost& host, QWidget* parent = nullptr);

    // SensorTree and Compensation steps of the display pass.
    void show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step) override;

    QTreeView* sensor_tree() const { return _tree; }
    ValueTreeModel* sensor_model() const { return _model; }
    CompensationView* compensation_table() const { return _table; }
    CompensationModel* compensation_model() const { return _compensation; }
    QPushButton* read_measurements_button() const { return _read_measurements_button; }
    QPushButton* read_compensation_button() const { return _read_compensation_button; }
    QPushButton* apply_button() const { return _apply_button; }
    QPushButton* remove_button() const { return _remove_button; }
    QPushButton* reset_button() const { return _reset_button; }

signals:
    // "Add to plot" from the tree's context menu, or a double click on a number.
    void add_to_plot_requested(const velt::SeriesId& id);

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    void _rebuild_sensor_tree(const DeviceState& device);
    void _measurement_clicked(const QModelIndex& item);
    // The selected module's value behind a tree item when it is a number (booleans
    // are not), else nothing.
    std::optional<SeriesId> _plottable(const QModelIndex& item) const;
    // The tree's context menu for an item: "Add to plot" for numbers; nullptr when it
    // would be empty. The caller owns the menu.
    QMenu* _tree_menu(const QModelIndex& item);
    // Row of the path, added when missing. `measured` may be nullptr.
    int _add_compensation_row(const QStringList& path, const Json* measured, const Json& correction);
    // Rows of a compensation object, in ascending name order at every level.
    static std::vector<CompensationRow> _compensation_rows(const Json& value, const QStringList& prefix = {});
    void _load_compensation(const DeviceState& device, bool force = false);
    void _refresh_compensation_measurements(const DeviceState& device);
    void _apply_compensation();
    void _read_compensation();
    void _reset_compensation();
    void _remove_compensation_row();
    // The operator changed a correction.
    void _compensation_item_changed(int row);

    void _store_empty_compensation(DeviceState& device);

    CompensationTracker _tracker;
    QTreeView* _tree = nullptr;
    ValueTreeModel* _model = nullptr;
    CompensationView* _table = nullptr;
    CompensationModel* _compensation = nullptr;
    QPushButton* _read_measurements_button = nullptr;
    QPushButton* _read_compensation_button = nullptr;
    QPushButton* _apply_button = nullptr;
    QPushButton* _remove_button = nullptr;
    QPushButton* _reset_button = nullptr;
};

}  // namespace velt
