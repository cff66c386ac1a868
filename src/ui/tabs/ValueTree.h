#pragma once
// How module values appear as tree items in the Sensors and SCD4x tabs.

#include "json/Json.h"

#include <QString>
#include <QStringList>
#include <Qt>

#include <cstddef>
#include <limits>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace velt {

// Item data role that carries an item's path (a QStringList).
inline constexpr int TREE_PATH_ROLE = Qt::UserRole;

// Limits that keep a huge or deeply nested module value from building enormous
// widgets in every display pass.
inline constexpr int MAX_TREE_ITEMS = 2000;
inline constexpr int MAX_TREE_DEPTH = 64;
inline constexpr int MAX_VALUE_TEXT = 1000;

// Display text of a value, cut after MAX_VALUE_TEXT characters (then ending in "…").
QString shown_value_text(const Json& value);

// Items left to create in one rebuild of a tree.
struct TreeBudget {
    int items_left = MAX_TREE_ITEMS;
};

// Adds `value` as an item named `name`: as the tree's last top-level item without a
// parent, else as the parent's last child. The item's path is `prefix` plus `name`.
// Objects show an empty value and get their members as children in ascending name
// order; every other value (lists included) shows its display text. Returns the item,
// or nullptr once the budget is used up.
QTreeWidgetItem* append_tree_value(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& name,
                                   const Json& value, const QStringList& prefix, TreeBudget& budget);

// The path an item carries (empty for items without one).
QStringList tree_item_path(const QTreeWidgetItem* item);

// Members of an object in plain character-code order of their names; with a limit,
// only the first `limit` of that order. Empty for anything but an object.
std::vector<Json::const_iterator> sorted_members(const Json& object,
                                                 std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace velt
