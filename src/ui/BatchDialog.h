#pragma once
// The batch operations window: the table of target modules.

#include <QDialog>
#include <QTableWidgetItem>

class QTableWidget;

namespace velt {

// The check box cell of a module row; carries the module address as its data.
// Against another selection cell it orders by check state.
class BatchSelectionItem : public QTableWidgetItem {
public:
    explicit BatchSelectionItem(const QString& address);
    QString address() const;
    bool operator<(const QTableWidgetItem& other) const override;
};

class BatchDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { UseColumn = 0, ModuleColumn, AliasColumn, FirmwareColumn, StatusColumn, ColumnCount };

    explicit BatchDialog(QWidget* parent = nullptr);

    QTableWidget* table() const { return _table; }

private:
    QTableWidget* _table = nullptr;
};

}  // namespace velt
