#pragma once
// The drift view's two tables as models: the modules of an opened backup with their
// drift, and the fields of the module shown. A read of one module announces that
// module's row alone; the field table holds its own copy of the rows it shows, with
// the ticks the operator set, so nothing it draws can change under it unannounced.

#include "restore/DriftView.h"

#include <QAbstractTableModel>
#include <QHash>

#include <functional>
#include <vector>

namespace velt {

class DriftModuleModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ModuleColumn = 0, DriftColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Returns the modules shown before (for the caller to free where it suits).
    std::vector<DriftModule> set_modules(std::vector<DriftModule> modules);
    // Returns the new row.
    int append(DriftModule module);
    const std::vector<DriftModule>& modules() const { return _modules; }
    // Changes the module at `row` and announces its row.
    void change(int row, const std::function<void(DriftModule&)>& change);
    // Changes every module read from `address` (its own record and replacements onto it);
    // returns their rows.
    std::vector<int> change_target(const QString& address, const std::function<void(DriftModule&)>& change);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void _announce(int row);

    std::vector<DriftModule> _modules;
    // The rows of the comparable modules by target, so that each read event of a backup
    // of hundreds of thousands of records costs one look-up; rebuilt when a target changed.
    QHash<QString, std::vector<int>> _by_target;
    bool _index_valid = false;
};

class DriftFieldModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { RestoreColumn = 0, TableColumn, FieldNameColumn, BackupColumn, CurrentColumn, ResultColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Shows the fields of `module` (none for nullptr); `keep_ticks`: the same module
    // redrawn, so fields ticked before stay ticked.
    void show(const DriftModule* module, bool keep_ticks);
    std::vector<DriftField> ticked() const;
    // Ticks a restorable field; others stay as they are.
    void set_ticked(int row, bool ticked);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        DriftField field;
        QString table;
        QString name;
        QString backup;
        QString current;
        QString result;
        bool restorable = false;
        bool ticked = false;
    };
    std::vector<Row> _rows;
};

}  // namespace velt
