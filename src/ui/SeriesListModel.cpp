#include "SeriesListModel.h"

namespace velt {

void SeriesListModel::update(const ValueHistory& history) {
    if (history.series_count() == _ids.size()) return;
    std::vector<SeriesId> all = history.series();
    // Both lists are in the same order and the new one holds every old value: each
    // run of new values goes in before the old row where it appears in the new list.
    if (all.size() < _ids.size()) return _reset(std::move(all));
    struct Run {
        std::size_t before_old, first, end;  // new values all[first, end)
    };
    std::vector<Run> runs;
    std::size_t old = 0;
    std::size_t i = 0;
    while (i < all.size()) {
        if (old < _ids.size() && all[i] == _ids[old]) {
            ++old;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < all.size() && !(old < _ids.size() && all[end] == _ids[old])) ++end;
        runs.push_back({old, i, end});
        i = end;
    }
    // A history that forgot a value (not done today) is taken over whole.
    if (old != _ids.size()) return _reset(std::move(all));
    if (runs.size() <= MAX_INSERTS_PER_UPDATE) {
        std::size_t inserted = 0;
        for (const Run& run : runs) {
            const int first = static_cast<int>(run.before_old + inserted);
            const auto count = static_cast<std::ptrdiff_t>(run.end - run.first);
            beginInsertRows({}, first, first + static_cast<int>(count) - 1);
            _ids.insert(_ids.begin() + first, all.begin() + static_cast<std::ptrdiff_t>(run.first),
                        all.begin() + static_cast<std::ptrdiff_t>(run.end));
            std::vector<QString> names;
            names.reserve(static_cast<std::size_t>(count));
            for (std::size_t k = run.first; k < run.end; ++k) names.push_back(all[k].name());
            _names.insert(_names.begin() + first, names.begin(), names.end());
            endInsertRows();
            inserted += static_cast<std::size_t>(count);
        }
        return;
    }
    // New values spread over the list (every module found a new one): one pass over
    // it instead of an insert, and a view layout, per run. Rows, and so selection and
    // current row, move with their values.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> moved_to(_ids.size());
    std::vector<QString> names;
    names.reserve(all.size());
    std::size_t next_old = 0;
    for (const Run& run : runs) {
        for (; next_old < run.before_old; ++next_old) {
            moved_to[next_old] = static_cast<int>(names.size());
            names.push_back(std::move(_names[next_old]));
        }
        for (std::size_t k = run.first; k < run.end; ++k) names.push_back(all[k].name());
    }
    for (; next_old < _ids.size(); ++next_old) {
        moved_to[next_old] = static_cast<int>(names.size());
        names.push_back(std::move(_names[next_old]));
    }
    _ids = std::move(all);
    _names = std::move(names);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) to.append(this->index(moved_to[static_cast<std::size_t>(index.row())], 0));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void SeriesListModel::_reset(std::vector<SeriesId> ids) {
    beginResetModel();
    _ids = std::move(ids);
    _names.clear();
    _names.reserve(_ids.size());
    for (const SeriesId& id : _ids) _names.push_back(id.name());
    endResetModel();
}

int SeriesListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_ids.size());
}

QVariant SeriesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    return _names[static_cast<std::size_t>(index.row())];
}

}  // namespace velt
