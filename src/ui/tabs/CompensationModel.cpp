/*
 * Holds the compensation rows in a vector and serves them to views as a flat table. Rows change by
 * two routes: setData takes a correction typed into a cell and emits edited, while replace,
 * append, remove and set_current change rows without that signal. Both routes announce the change
 * as Qt's model contract asks, so attached views stay in step with the vector.
 */
#include "tabs/CompensationModel.h"

#include "tabs/ValueTree.h"

#include <utility>

namespace velt {

int CompensationModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table, so the count for it is
    // zero.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int CompensationModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CompensationModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    // The path also goes out as a list, since the joined text is ambiguous: "a", "b/c" and "a/b",
    // "c" both display as a/b/c.
    if (role == TREE_PATH_ROLE && index.column() == MeasurementColumn) return row.path;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    switch (index.column()) {
        case MeasurementColumn: return row.path.join(QLatin1Char('/'));
        case CurrentValueColumn: return row.current;
        case CorrectionColumn: return row.correction;
        default: return {};
    }
}

QVariant CompensationModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    switch (section) {
        case MeasurementColumn: return tr("Measurement");
        case CurrentValueColumn: return tr("Current value");
        case CorrectionColumn: return tr("Compensation");
        default: return {};
    }
}

Qt::ItemFlags CompensationModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags out = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == CorrectionColumn) out |= Qt::ItemIsEditable;
    return out;
}

bool CompensationModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The column is checked here as well as in flags, because code can call setData on a cell that
    // views treat as read-only.
    if (!index.isValid() || index.row() >= rowCount() || index.column() != CorrectionColumn ||
        (role != Qt::EditRole && role != Qt::DisplayRole)) {
        return false;
    }
    QString& correction = _rows[static_cast<std::size_t>(index.row())].correction;
    const QString text = value.toString();
    // Unchanged text is accepted without a signal, so closing an editor with the same text does
    // not count as an edit.
    if (text == correction) return true;
    correction = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    emit edited(index.row());
    return true;
}

int CompensationModel::find(const QStringList& path) const {
    for (std::size_t row = 0; row < _rows.size(); ++row) {
        if (_rows[row].path == path) return static_cast<int>(row);
    }
    return -1;
}

void CompensationModel::replace(std::vector<Row> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

int CompensationModel::append(Row row) {
    // The old count is the new row's index: with 3 rows, row 3 is announced before the vector
    // grows.
    const int at = rowCount();
    beginInsertRows({}, at, at);
    _rows.push_back(std::move(row));
    endInsertRows();
    return at;
}

void CompensationModel::remove(int row) {
    // An index out of range is ignored, which covers the -1 that find returns for an unknown path.
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    _rows.erase(_rows.begin() + row);
    endRemoveRows();
}

void CompensationModel::set_current(int row, const QString& text) {
    if (row < 0 || row >= rowCount()) return;
    QString& current = _rows[static_cast<std::size_t>(row)].current;
    if (current == text) return;
    current = text;
    const QModelIndex cell = index(row, CurrentValueColumn);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

}  // namespace velt
