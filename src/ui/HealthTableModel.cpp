/*
 * Keeps a table of texts in step with successive snapshots while telling views as little as
 * possible. set_table() resets the model only when the columns differ; otherwise it trims surplus
 * rows, overwrites the rows that changed and appends new ones, in that order. Rows are compared by
 * position, so a row inserted at the front shows up as changes to the rows after it.
 */
#include "HealthTableModel.h"

#include <algorithm>

namespace velt {

void HealthTableModel::set_table(HealthTable table) {
    if (table.columns != _table.columns) {
        beginResetModel();
        _table = std::move(table);
        endResetModel();
        return;
    }
    const int old_rows = rowCount();
    const int new_rows = static_cast<int>(table.rows.size());
    // Trimming first makes every remaining old row have a counterpart at the same position in the
    // new table.
    if (new_rows < old_rows) {
        beginRemoveRows({}, new_rows, old_rows - 1);
        _table.rows.resize(static_cast<size_t>(new_rows));
        endRemoveRows();
    }
    // Changed rows next to each other are one signal.
    int first_changed = -1;
    // `end` is exclusive. If rows 2 and 3 changed and row 4 did not, announce(4) emits one signal
    // for rows 2 to 3 and clears the run; with no open run it emits nothing.
    const auto announce = [&](int end) {
        if (first_changed >= 0) emit dataChanged(index(first_changed, 0), index(end - 1, columnCount() - 1));
        first_changed = -1;
    };
    const int kept = std::min(old_rows, new_rows);
    for (int r = 0; r < kept; ++r) {
        QStringList& row = _table.rows[static_cast<size_t>(r)];
        if (row != table.rows[static_cast<size_t>(r)]) {
            row = std::move(table.rows[static_cast<size_t>(r)]);
            if (first_changed < 0) first_changed = r;
        } else {
            announce(r);
        }
    }
    // Closes a run that reaches the last compared row, which no unchanged row has ended.
    announce(kept);
    if (new_rows > old_rows) {
        beginInsertRows({}, old_rows, new_rows - 1);
        for (int r = old_rows; r < new_rows; ++r) _table.rows.push_back(std::move(table.rows[static_cast<size_t>(r)]));
        endInsertRows();
    }
}

int HealthTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_table.rows.size());
}

int HealthTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_table.columns.size());
}

QVariant HealthTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(index.column() == 0 ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                       : (Qt::AlignRight | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole) return {};
    const QStringList& row = _table.rows[static_cast<size_t>(index.row())];
    // A row with fewer cells than there are columns shows blanks at its end.
    return index.column() < row.size() ? row[index.column()] : QString();
}

QVariant HealthTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < _table.columns.size()) {
        return _table.columns[section];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace velt
