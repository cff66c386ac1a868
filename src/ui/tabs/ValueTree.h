#pragma once
// How module values appear as tree items in the Sensors and SCD4x tabs.

#include "json/Json.h"

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <Qt>

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

class QTreeView;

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

// A tree of module values (the Sensors and SCD4x tabs): two columns, name and
// value. Each update compares the new values with the items shown and signals only
// what changed (a changed text, items inserted or removed), so a view keeps its
// selection, expansion and scroll position. Objects show an empty value and their
// members as children in ascending name order; every other value (lists included)
// shows its display text. The item at `path` carries it in TREE_PATH_ROLE.
class ValueTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // One top-level item: its name and its value (nullptr: no item).
    struct Top {
        QString name;
        const Json* value;
    };

    explicit ValueTreeModel(QStringList headers, QObject* parent = nullptr);
    ~ValueTreeModel() override;

    // The tree becomes these top-level items in this order, at most MAX_TREE_ITEMS in all.
    void update(const std::vector<Top>& tops);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Node;
    struct Entry;
    Node* _node(const QModelIndex& index) const;
    QModelIndex _index_of(Node* node, int column) const;
    // Makes `node`'s children the entries, in order; `left` counts down the items allowed.
    void _sync_children(Node* node, const std::vector<Entry>& entries, int depth, int& left);
    void _sync_node(Node* node, const Json& value, int depth, int& left);
    void _remove_rows(Node* node, int first, int last);

    QStringList _headers;
    std::unique_ptr<Node> _root;
};

// The path an item carries (empty for an invalid index).
QStringList tree_item_path(const QModelIndex& index);

// Every item added to `view`'s model from now on is shown expanded, like the
// items there at the start; what the operator collapses stays collapsed.
void expand_new_items(QTreeView* view);

// Members of an object in plain character-code order of their names; with a limit,
// only the first `limit` of that order. Empty for anything but an object.
std::vector<Json::const_iterator> sorted_members(const Json& object,
                                                 std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace velt
