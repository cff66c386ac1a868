/*
 * Filters and sorts the module table for the module list. set_search stores the trimmed text and
 * has Qt ask filterAcceptsRow about the rows again, while set_order picks the column whose
 * SortRole values decide the order. With dynamic sorting on, rows are also filtered and placed
 * again when the source reports changed data.
 */
#include "ModuleListProxy.h"

#include "ModuleTableModel.h"

namespace velt {

ModuleListProxy::ModuleListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(ModuleTableModel::SortRole);
    setDynamicSortFilter(true);
}

void ModuleListProxy::set_search(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == _search) return;
    _search = trimmed;
    invalidateRowsFilter();
}

void ModuleListProxy::set_order(ModuleOrder order) {
    _order = order;
    switch (order) {
        // Column -1 turns sorting off and brings back the row order of the source.
        case ModuleOrder::FirstSeen: sort(-1); break;
        case ModuleOrder::Address: sort(ModuleTableModel::ModuleColumn, Qt::AscendingOrder); break;
        case ModuleOrder::Alias: sort(ModuleTableModel::AliasColumn, Qt::AscendingOrder); break;
        // The module heard from last on top.
        case ModuleOrder::LastSeen: sort(ModuleTableModel::LastSeenColumn, Qt::DescendingOrder); break;
    }
}

bool ModuleListProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (_search.isEmpty()) return true;
    const QAbstractItemModel* source = sourceModel();
    for (int column : {ModuleTableModel::ModuleColumn, ModuleTableModel::AliasColumn, ModuleTableModel::HardwareColumn,
                       ModuleTableModel::FirmwareColumn}) {
        // The bare address is searched, not the display text, which starts with the online marker.
        QString text = source->index(source_row, column, source_parent).data(ModuleTableModel::AddressRole).toString();
        if (column != ModuleTableModel::ModuleColumn) {
            text = source->index(source_row, column, source_parent).data(Qt::DisplayRole).toString();
            // "-" and "unknown" stand for nothing; they match no search.
            if (text == QLatin1String("-") || text == QLatin1String("unknown")) continue;
        }
        if (text.contains(_search, Qt::CaseInsensitive)) return true;
    }
    return false;
}

}  // namespace velt
