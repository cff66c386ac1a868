#include "BatchDialog.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velt {

BatchSelectionItem::BatchSelectionItem(const QString& address) {
    setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    setCheckState(Qt::Unchecked);
    setData(Qt::UserRole, address);
}

QString BatchSelectionItem::address() const { return data(Qt::UserRole).toString(); }

bool BatchSelectionItem::operator<(const QTableWidgetItem& other) const {
    if (const auto* selection = dynamic_cast<const BatchSelectionItem*>(&other)) {
        return checkState() < selection->checkState();
    }
    return QTableWidgetItem::operator<(other);
}

BatchDialog::BatchDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Batch operations"));
    resize(900, 650);
    auto* layout = new QVBoxLayout(this);

    _table = new QTableWidget(0, ColumnCount, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("Use"), QStringLiteral("Module"), QStringLiteral("Alias"),
                                       QStringLiteral("Running firmware"), QStringLiteral("Batch status")});
    _table->setColumnWidth(UseColumn, 50);
    _table->setColumnWidth(ModuleColumn, 120);
    _table->setColumnWidth(AliasColumn, 150);
    _table->setColumnWidth(FirmwareColumn, 220);
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->verticalHeader()->setVisible(false);
    _table->setAlternatingRowColors(true);
    _table->setSortingEnabled(true);
    layout->addWidget(_table);
}

}  // namespace velt
