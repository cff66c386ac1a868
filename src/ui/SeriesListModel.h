#pragma once
// The values a history has recorded, as a list model in the history's order
// (module address, then path). Values only ever come, so an update inserts the new
// ones where they belong and announces just those rows (or, for new values all over
// the list, one layout change): selection and scroll position in a list of many
// thousand values stay where they are.

#include "model/ValueHistory.h"

#include <QAbstractListModel>

#include <vector>

namespace velt {

class SeriesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // More runs of new values than this between two updates come as one layout change.
    static constexpr std::size_t MAX_INSERTS_PER_UPDATE = 8;

    using QAbstractListModel::QAbstractListModel;

    // Takes in the values recorded since the last update (nothing to do when the count is unchanged).
    void update(const ValueHistory& history);
    const SeriesId& id(int row) const { return _ids[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void _reset(std::vector<SeriesId> ids);

    std::vector<SeriesId> _ids;
    std::vector<QString> _names;
};

}  // namespace velt
