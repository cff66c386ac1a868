/*
 * Shows the module's measurements as a tree and lets the operator keep a table of corrections for
 * some of them. Display passes carry data from DeviceState into both views, while _tracker decides
 * whether stored corrections may replace the rows on screen. Clicking a suitable number adds a
 * row; Apply turns the rows into one nested object, sends it, and records it in the device state
 * once the send is accepted. Measurements and corrections share the same kind of path,
 * root/sensor/quantity, which links a tree item, a table row and a JSON value.
 */
#include "tabs/SensorsTab.h"

#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "model/DeviceState.h"
#include "model/ModuleCommands.h"
#include "tabs/CompensationModel.h"
#include "tabs/NumberText.h"
#include "tabs/ValueTree.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace velt {
namespace {

constexpr int CORRECTION_COLUMN = CompensationModel::CorrectionColumn;

std::vector<std::string> to_path(const QStringList& path) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(path.size()));
    for (const QString& segment : path) out.push_back(to_std(segment));
    return out;
}

// Null pointers, booleans and texts all fail this test, even a text made of digits.
bool is_plain_number(const Json* value) { return value && value->is_number(); }

QString measured_text(const Json* measured) {
    return measured && !measured->is_null() ? shown_value_text(*measured) : QStringLiteral("-");
}

// Walks the object depth first and carries the names passed so far in prefix. For {"ds": {"1":
// {"tmp": 0.5}}} it reaches 0.5 with the prefix ds, 1, tmp and adds one row; a number at a
// shallower level is ignored.
void collect_rows(const Json& value, const QStringList& prefix, std::vector<CompensationRow>& rows) {
    if (value.is_object()) {
        // A correction sits exactly three levels deep; nothing below can yield a row.
        if (prefix.size() >= 3) return;
        for (const auto& member : sorted_members(value)) {
            // Checked before each member at every level, so a full list also ends the loops of the
            // outer calls.
            if (rows.size() >= static_cast<size_t>(MAX_COMPENSATION_ROWS)) return;
            QStringList path = prefix;
            path.append(to_q(member.key()));
            collect_rows(member.value(), path, rows);
        }
        return;
    }
    if (prefix.size() == 3 && value.is_number()) rows.push_back({prefix, value});
}

}  // namespace

SensorsTab::SensorsTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent) {
    auto* layout = new QVBoxLayout(this);

    auto* read_row = new QHBoxLayout();
    _read_measurements_button = new QPushButton(tr("Read measurements"), this);
    _read_compensation_button = new QPushButton(tr("Read compensation"), this);
    read_row->addWidget(_read_measurements_button);
    read_row->addWidget(_read_compensation_button);
    read_row->addStretch(1);
    layout->addLayout(read_row);

    auto* note = new PlainLabel(
        tr("Impulse counters are stored only in RAM and count from zero after each boot."), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    _tree = new QTreeView(this);
    _model = new ValueTreeModel({tr("Path"), tr("Value")}, _tree);
    _tree->setModel(_model);
    _tree->setUniformRowHeights(true);
    expand_new_items(_tree);
    _tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(_tree, 1);

    layout->addWidget(new PlainLabel(tr("Compensation - click a measured value above to add a row"), this));

    _table = new CompensationView(this);
    _compensation = new CompensationModel(_table);
    _table->setModel(_compensation);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(_table, 1);

    auto* edit_row = new QHBoxLayout();
    _apply_button = new QPushButton(tr("Apply compensation"), this);
    _remove_button = new QPushButton(tr("Remove selected row"), this);
    _reset_button = new QPushButton(tr("Reset compensation"), this);
    edit_row->addWidget(_apply_button);
    edit_row->addWidget(_remove_button);
    edit_row->addWidget(_reset_button);
    edit_row->addStretch(1);
    layout->addLayout(edit_row);

    connect(_read_measurements_button, &QPushButton::clicked, this, [this] { _host.send(Json{{"g", "a"}}); });
    connect(_read_compensation_button, &QPushButton::clicked, this, [this] { _read_compensation(); });
    connect(_apply_button, &QPushButton::clicked, this, [this] { _apply_compensation(); });
    connect(_remove_button, &QPushButton::clicked, this, [this] { _remove_compensation_row(); });
    connect(_reset_button, &QPushButton::clicked, this, [this] { _reset_compensation(); });
    connect(_tree, &QTreeView::clicked, this, [this](const QModelIndex& item) { _measurement_clicked(item); });
    connect(_tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& item) {
        // The id is resolved at the moment of the click, so an item whose value is no longer a
        // number emits nothing.
        if (const auto id = _plottable(item)) emit add_to_plot_requested(*id);
    });
    connect(_tree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = _tree_menu(_tree->indexAt(pos));
        if (!menu) return;
        menu->exec(_tree->viewport()->mapToGlobal(pos));
        // exec returns after the menu has closed and the chosen action has run. Without this
        // delete each menu would stay a child of the tree until the tab goes.
        delete menu;
    });
    connect(_compensation, &CompensationModel::edited, this, &SensorsTab::_compensation_item_changed);
}

void SensorsTab::show_device(DeviceState& device, bool, DisplayStep step) {
    if (step == DisplayStep::SensorTree) {
        _rebuild_sensor_tree(device);
    } else if (step == DisplayStep::Compensation) {
        // Loading comes first because it may replace the rows; the refresh then fills the measured
        // column of whichever rows are in the table, including ones the operator added.
        _load_compensation(device);
        _refresh_compensation_measurements(device);
    }
}

void SensorsTab::_rebuild_sensor_tree(const DeviceState& device) {
    std::vector<ValueTreeModel::Top> tops;
    // A root the module has not reported gives a null pointer, which update skips, so it gets no
    // empty item.
    for (const QString& root : SENSOR_TREE_ROOTS) tops.push_back({root, device.value({to_std(root)})});
    _model->update(tops);
}

void SensorsTab::_measurement_clicked(const QModelIndex& item) {
    const QStringList path = tree_item_path(item);
    // The middle segment, the sensor's name, is free; the root and the quantity must both be in
    // their lists. ds/1/tmp passes, while pwm/B/1 does not.
    if (path.size() != 3 || !COMPENSATABLE_SENSOR_ROOTS.contains(path[0]) ||
        !COMPENSATABLE_QUANTITIES.contains(path[2])) {
        return;
    }
    DeviceState* device = _host.selected_device();
    if (!device) return;
    // The tree holds display text, so the number itself is looked up again in the device state.
    const Json* measured = device->value_at(to_path(path));
    if (!is_plain_number(measured)) return;
    // A new row starts with a correction of 0. If the path already has a row, that row is returned
    // with its correction untouched and just opened for editing.
    const int row = _add_compensation_row(path, measured, Json(0.0));
    if (row < 0) return;
    // Marks the table as changed even before a number is typed, so the tracker knows of the new
    // row when the next display pass asks to load.
    _tracker.edited();
    const QModelIndex cell = _compensation->index(row, CORRECTION_COLUMN);
    _table->setCurrentIndex(cell);
    _table->edit(cell);
}

std::optional<SeriesId> SensorsTab::_plottable(const QModelIndex& item) const {
    if (!item.isValid()) return std::nullopt;
    const QStringList path = tree_item_path(item);
    DeviceState* device = _host.selected_device();
    if (!device || path.isEmpty() || !is_plain_number(device->value_at(to_path(path)))) return std::nullopt;
    return SeriesId{device->address, path};
}

QMenu* SensorsTab::_tree_menu(const QModelIndex& item) {
    const auto id = _plottable(item);
    if (!id) return nullptr;
    auto* menu = new QMenu(_tree);
    connect(menu->addAction(tr("Add to plot")), &QAction::triggered, this,
            [this, id = *id] { emit add_to_plot_requested(id); });
    return menu;
}

// Returns -1 when the path is new and the table is full; callers must check this before using the
// row as an index.
int SensorsTab::_add_compensation_row(const QStringList& path, const Json* measured, const Json& correction) {
    if (const int row = _compensation->find(path); row >= 0) return row;
    if (_compensation->rowCount() >= MAX_COMPENSATION_ROWS) return -1;
    return _compensation->append({path, measured_text(measured), shown_value_text(correction)});
}

std::vector<CompensationRow> SensorsTab::_compensation_rows(const Json& value, const QStringList& prefix) {
    std::vector<CompensationRow> rows;
    collect_rows(value, prefix, rows);
    return rows;
}

void SensorsTab::_load_compensation(const DeviceState& device, bool force) {
    const Json* stored = device.value({"compensation"});
    // An absent or malformed value counts as an empty object, so the tracker gets an object in
    // either case.
    const Json compensation = stored && stored->is_object() ? *stored : Json::object();
    // A correction being typed counts as an edit: an answer must not close its editor.
    if (!_tracker.load(device.address, compensation, force, _table->editing())) return;

    std::vector<CompensationModel::Row> rows;
    for (const CompensationRow& row : _compensation_rows(compensation)) {
        // Paths of one object are distinct, so no search for an existing row.
        rows.push_back({row.path, measured_text(device.value_at(to_path(row.path))), shown_value_text(row.correction)});
    }
    // Swaps the whole table at once; this point is reached when the tracker allowed the load, so
    // rows it protects are not lost.
    _compensation->replace(std::move(rows));
    _table->resizeColumnsToContents();
}

void SensorsTab::_refresh_compensation_measurements(const DeviceState& device) {
    const auto& rows = _compensation->rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // value_at is asked for full root/sensor/quantity paths; a row of another length keeps its
        // measured text.
        if (rows[row].path.size() != 3) continue;
        _compensation->set_current(static_cast<int>(row), measured_text(device.value_at(to_path(rows[row].path))));
    }
}

void SensorsTab::_apply_compensation() {
    // Starts from the groups the tracker supplies and writes the table's rows over them, so a
    // group may be sent although no row names it.
    Json compensation = _tracker.groups_to_send();
    for (const CompensationModel::Row& row : _compensation->rows()) {
        const QStringList& path = row.path;
        if (path.size() != 3) continue;
        const std::optional<double> correction = parse_finite_real(row.correction);
        // One bad row stops the whole Apply before anything is sent or stored, and the warning
        // names its path.
        if (!correction) {
            _host.prompts().warning(
                _host.dialog_parent(), tr("Invalid compensation"),
                tr("Enter a finite numeric compensation for %1.").arg(path.join(QLatin1Char('/'))));
            return;
        }
        // Indexing creates missing levels: ds/1/tmp with 0.5 in an empty object gives {"ds": {"1":
        // {"tmp": 0.5}}}.
        compensation[to_std(path[0])][to_std(path[1])][to_std(path[2])] = *correction;
    }
    if (compensation.empty()) {
        _host.prompts().information(
            _host.dialog_parent(), tr("No compensation rows"),
            tr("Click a measured value to add compensation, or use Reset compensation."));
        return;
    }
    // The send comes first: when it is refused, the device state and the tracker keep what they
    // had and the rows stay open to another Apply.
    if (!_host.send(compensation_command(compensation))) return;
    if (DeviceState* device = _host.selected_device()) device->set_path({"compensation"}, compensation);
    _tracker.applied(compensation);
}

void SensorsTab::_store_empty_compensation(DeviceState& device) {
    device.set_path({"compensation"}, Json::object());
    // Forced, because emptying the stored object must clear the table even if it holds edits.
    _load_compensation(device, true);
}

void SensorsTab::_read_compensation() {
    DeviceState* device = _host.selected_device();
    if (!device) {
        _host.prompts().information(_host.dialog_parent(), tr("No module selected"),
                                    tr("Select a module first."));
        return;
    }
    _store_empty_compensation(*device);
    _host.send(Json{{"compensation", "get"}});
}

void SensorsTab::_reset_compensation() {
    // The stored corrections and the rows are cleared after the send is accepted; a refused reset
    // leaves both as they were.
    if (!_host.send(Json{{"compensation", "reset"}})) return;
    if (DeviceState* device = _host.selected_device()) _store_empty_compensation(*device);
}

void SensorsTab::_remove_compensation_row() {
    const int row = _table->currentIndex().row();
    // Without a current cell the index is invalid and its row is -1.
    if (row < 0) return;
    _compensation->remove(row);
    _tracker.edited();
}

void SensorsTab::_compensation_item_changed(int) { _tracker.edited(); }

}  // namespace velt
