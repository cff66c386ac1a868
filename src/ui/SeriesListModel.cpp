#include "SeriesListModel.h"

namespace velt {

void SeriesListModel::update(const ValueHistory& history) {
    if (history.series_count() == _ids.size()) return;
    std::vector<SeriesId> all = history.series();
    // Both lists are in the same order and the new one holds every old value: each
    // run of new values goes in at the place where it appears in the new list.
    if (all.size() < _ids.size()) return _reset(std::move(all));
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
        const int first = static_cast<int>(old);
        const auto count = static_cast<std::ptrdiff_t>(end - i);
        beginInsertRows({}, first, first + static_cast<int>(count) - 1);
        _ids.insert(_ids.begin() + first, all.begin() + static_cast<std::ptrdiff_t>(i),
                    all.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<QString> names;
        names.reserve(static_cast<std::size_t>(count));
        for (std::size_t k = i; k < end; ++k) names.push_back(all[k].name());
        _names.insert(_names.begin() + first, names.begin(), names.end());
        endInsertRows();
        old += static_cast<std::size_t>(count);
        i = end;
    }
    // A history that forgot a value (not done today) is taken over whole.
    if (old != _ids.size() || _ids.size() != all.size()) _reset(std::move(all));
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
