#pragma once
// The bus health figures as a table model: each refresh hands over the whole
// table, and only the cells whose texts changed are announced (rows come and go
// at the end), so a view of thousands of modules redraws what moved.

#include "model/HealthReport.h"

#include <QAbstractTableModel>

namespace velt {

class HealthTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_table(HealthTable table);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    HealthTable _table;
};

}  // namespace velt
