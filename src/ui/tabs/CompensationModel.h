#pragma once
// The compensation editor's rows as a table model: measurement, current value and
// correction per row. Only the operator's edits of a correction go through setData;
// the tab's own changes (loads, measured values) never count as edits.

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QTableView>

#include <vector>

namespace velt {

class CompensationModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { MeasurementColumn, CurrentValueColumn, CorrectionColumn, ColumnCount };

    struct Row {
        QStringList path;  // root, sensor, quantity
        QString current;
        QString correction;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The operator's edit of a correction; emits `edited` when the text changes.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    const std::vector<Row>& rows() const { return _rows; }
    // Row of the path, or -1.
    int find(const QStringList& path) const;

    void replace(std::vector<Row> rows);
    // Index of the new last row.
    int append(Row row);
    void remove(int row);
    // Signals the row's current-value cell only when its text changes.
    void set_current(int row, const QString& text);

signals:
    void edited(int row);

private:
    std::vector<Row> _rows;
};

// The table the tab shows; says whether the operator has an editor open, which counts
// as an edit that is not applied yet.
class CompensationView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    bool editing() const { return state() == QAbstractItemView::EditingState; }
};

}  // namespace velt
