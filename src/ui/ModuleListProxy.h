#pragma once
// The module list's view of the module table: the modules whose address, alias,
// hardware or firmware contains the search text, in the chosen order.

#include <QSortFilterProxyModel>
#include <QString>

#include <array>

namespace velt {

enum class ModuleOrder { FirstSeen, Address, Alias, LastSeen };

struct ModuleOrderInfo {
    ModuleOrder order;
    const char* label;
};

// The choices in the order they are offered.
inline constexpr std::array<ModuleOrderInfo, 4> MODULE_ORDERS = {{
    {ModuleOrder::FirstSeen, "First seen"},
    {ModuleOrder::Address, "Address"},
    {ModuleOrder::Alias, "Alias"},
    {ModuleOrder::LastSeen, "Last seen"},
}};

class ModuleListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ModuleListProxy(QObject* parent = nullptr);

    // Case-insensitive; empty shows every module.
    void set_search(const QString& text);
    const QString& search() const { return _search; }
    void set_order(ModuleOrder order);
    ModuleOrder order() const { return _order; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QString _search;
    ModuleOrder _order = ModuleOrder::FirstSeen;
};

}  // namespace velt
