/*
 * Turns an opened backup's modules and one module's fields into table rows. DriftModuleModel owns
 * the module list: edits go through its change methods, which announce the rows they touched, and
 * a hash from target address to rows is rebuilt on demand once it was marked stale.
 * DriftFieldModel takes copies of one module's fields in show(), with their texts already formed,
 * so data() only picks a stored value. Ticks live in those rows; they are set through setData(),
 * carried over by show() when asked, and read back with ticked().
 */
#include "DriftModels.h"

#include <QColor>

#include <set>
#include <utility>

namespace velt {

namespace {

const QColor DIFFERENCE_BACKGROUND(0xff, 0xf0, 0xc0);
const QColor CONFIRMED_TEXT(0x16, 0x80, 0x3c);
const QColor PROBLEM_TEXT(0xaa, 0x33, 0x33);

}  // namespace

// The swap leaves the former list in the parameter, which is then returned, so destroying a large
// backup happens wherever the caller drops the result and not inside the reset.
std::vector<DriftModule> DriftModuleModel::set_modules(std::vector<DriftModule> modules) {
    beginResetModel();
    std::swap(_modules, modules);
    _index_valid = false;
    endResetModel();
    return modules;
}

// The new row number equals the old size, and beginInsertRows() has to name it before the vector
// grows. With 3 modules the new one becomes row 3.
int DriftModuleModel::append(DriftModule module) {
    const int row = static_cast<int>(_modules.size());
    beginInsertRows({}, row, row);
    _modules.push_back(std::move(module));
    _index_valid = false;
    endInsertRows();
    return row;
}

// The target is copied before the callback runs, because the callback may rewrite the module in
// place. Only a differing target makes the address index stale; other edits keep it usable. A row
// outside the list is ignored without calling the callback.
void DriftModuleModel::change(int row, const std::function<void(DriftModule&)>& change) {
    if (row < 0 || row >= rowCount()) return;
    DriftModule& module = _modules[static_cast<std::size_t>(row)];
    const QString target = module.target();
    change(module);
    if (module.target() != target) _index_valid = false;
    _announce(row);
}

// The first call after a list or target change walks all modules once to rebuild the index; later
// calls cost one hash look-up. Several rows can share a target: if rows 0 and 4 are both compared
// with the same address, one call changes both and returns {0, 4}. An address without comparable
// modules gives an empty list.
std::vector<int> DriftModuleModel::change_target(const QString& address,
                                                 const std::function<void(DriftModule&)>& change) {
    if (!_index_valid) {
        _by_target.clear();
        _by_target.reserve(static_cast<qsizetype>(_modules.size()));
        for (std::size_t i = 0; i < _modules.size(); ++i) {
            if (_modules[i].comparable()) _by_target[_modules[i].target()].push_back(static_cast<int>(i));
        }
        _index_valid = true;
    }
    const auto found = _by_target.constFind(address);
    if (found == _by_target.constEnd()) return {};
    // The row list is copied out of the hash, so the loop does not depend on an entry that a slot
    // answering dataChanged could cause to be rebuilt.
    const std::vector<int> rows = *found;
    for (const int row : rows) {
        change(_modules[static_cast<std::size_t>(row)]);
        _announce(row);
    }
    return rows;
}

void DriftModuleModel::_announce(int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); }

int DriftModuleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_modules.size());
}

int DriftModuleModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant DriftModuleModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DriftModule& module = _modules[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == ModuleColumn ? module.title() : module.status_text();
    case Qt::BackgroundRole:
        if (index.column() == DriftColumn && module.difference_count() > 0) return DIFFERENCE_BACKGROUND;
        return {};
    default:
        return {};
    }
}

QVariant DriftModuleModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case ModuleColumn: return tr("Module");
    case DriftColumn: return tr("Drift");
    default: return {};
    }
}

// Ticks are remembered by table and path, not by row number, so they find their field again even
// if the order or number of fields differs. Without `keep_ticks` the set stays empty and every row
// starts unticked.
void DriftFieldModel::show(const DriftModule* module, bool keep_ticks) {
    std::set<std::pair<std::string, std::vector<std::string>>> ticked;
    if (keep_ticks) {
        for (const Row& row : _rows) {
            if (row.ticked) ticked.emplace(row.field.table, row.field.path);
        }
    }
    std::vector<Row> rows;
    if (module) {
        rows.reserve(module->fields().size());
        for (const DriftField& field : module->fields()) {
            Row row;
            row.field = field;
            row.table = to_q(field.table);
            row.name = field.name();
            row.backup = drift_value_text(field.backup);
            row.current = drift_value_text(field.current);
            row.result = module->check_text(field);
            row.restorable = module->restorable(field);
            // A remembered tick is dropped when the field can no longer be restored, so ticked()
            // returns restorable fields only.
            row.ticked = row.restorable && ticked.count({field.table, field.path}) > 0;
            rows.push_back(std::move(row));
        }
    }
    // The sizes are compared first because std::equal reads as many elements from `_rows` as the
    // new list has.
    const bool same_rows = keep_ticks && rows.size() == _rows.size() &&
                           std::equal(rows.begin(), rows.end(), _rows.begin(),
                                      [](const Row& a, const Row& b) { return a.field.same_field(b.field); });
    // When the same fields stand in the same order, announcing changed data lets the view keep its
    // selection and scroll position, which a model reset would discard. An empty table has no
    // valid index to announce.
    if (same_rows) {
        _rows = std::move(rows);
        if (!_rows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

std::vector<DriftField> DriftFieldModel::ticked() const {
    std::vector<DriftField> ticked;
    for (const Row& row : _rows) {
        if (row.ticked) ticked.push_back(row.field);
    }
    return ticked;
}

void DriftFieldModel::set_ticked(int row, bool ticked) {
    // Going through setData() shares its checks and its signal: a row out of range yields an
    // invalid index, which is rejected there.
    setData(index(row, RestoreColumn), ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

int DriftFieldModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int DriftFieldModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant DriftFieldModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case RestoreColumn: return row.field.kind == DriftKind::Equal ? QString() : drift_kind_text(row.field.kind);
        case TableColumn: return row.table;
        case FieldNameColumn: return row.name;
        case BackupColumn: return row.backup;
        case CurrentColumn: return row.current;
        case ResultColumn: return row.result;
        default: return {};
        }
    case Qt::CheckStateRole:
        // Returning no check state at all, instead of Unchecked, keeps the view from drawing a box
        // on rows that cannot be restored.
        if (index.column() == RestoreColumn && row.restorable) return row.ticked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::BackgroundRole:
        if (row.field.kind != DriftKind::Equal) return DIFFERENCE_BACKGROUND;
        return {};
    case Qt::ForegroundRole:
        // The colour depends on the exact text "confirmed" stored by show(); any other non-empty
        // result is drawn as a problem.
        if (index.column() == ResultColumn && !row.result.isEmpty())
            return row.result == QLatin1String("confirmed") ? CONFIRMED_TEXT : PROBLEM_TEXT;
        return {};
    default:
        return {};
    }
}

bool DriftFieldModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount() || index.column() != RestoreColumn ||
        role != Qt::CheckStateRole)
        return false;
    Row& row = _rows[static_cast<std::size_t>(index.row())];
    if (!row.restorable) return false;
    row.ticked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags DriftFieldModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // The flag lets the user toggle the box; setData() tests `restorable` again, since it can also
    // be called from code.
    if (index.column() == RestoreColumn && _rows[static_cast<std::size_t>(index.row())].restorable)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant DriftFieldModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case RestoreColumn: return tr("Restore");
    case TableColumn: return tr("Table");
    case FieldNameColumn: return tr("Field");
    case BackupColumn: return tr("Backup");
    case CurrentColumn: return tr("Current");
    case ResultColumn: return tr("Result");
    default: return {};
    }
}

}  // namespace velt
