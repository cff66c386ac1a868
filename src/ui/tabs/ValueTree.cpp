/*
 * Turns JSON values into bounded display text and keeps a two-column tree model in step with them.
 * update compares the new values with the existing nodes and reports just the rows and texts that
 * differ, so a view can keep its selection and expansion across refreshes. _sync_children handles
 * the rows of one parent and _sync_node one row, and they call each other down the levels. Depth,
 * number of items and text length all have limits, which bounds the work for a large value. Nodes
 * hold copies of names and texts, not references to the JSON.
 */
#include "tabs/ValueTree.h"

#include <QSet>
#include <QTreeView>

#include <algorithm>

namespace velt {
namespace {

// Longest prefix of at most `max_bytes` bytes that does not split a UTF-8 sequence.
std::string utf8_prefix(const std::string& s, size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // Steps back over continuation bytes until the cut falls before the start of a character. "aé"
    // takes three bytes; cut to two, the end moves from 2 to 1 and "a" is returned.
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// Display text (same form as display_text) that stops growing once `limit` bytes are written.
void append_bounded(std::string& out, const Json& v, bool nested, size_t limit, int depth) {
    // Ends the recursion once the limit is passed. Brackets already opened are still closed, so
    // the result can run slightly past the limit.
    if (out.size() > limit) return;
    switch (v.type()) {
        case Json::value_t::string: {
            std::string piece = utf8_prefix(v.get_ref<const std::string&>(), limit + 1);
            if (nested) {
                // Inside a container a text is shown as display_text writes a list member: it is
                // wrapped in a one-element array and the outer brackets are cut off. A text at the
                // top level stays bare.
                piece = display_text(Json::array({piece}));
                piece = piece.substr(1, piece.size() - 2);
            }
            out += piece;
            return;
        }
        case Json::value_t::array:
        case Json::value_t::object: {
            const bool is_object = v.is_object();
            out += is_object ? '{' : '[';
            // Keeps the recursion bounded for deeply nested input; a list at this depth reads
            // "[...]".
            if (depth >= MAX_TREE_DEPTH) {
                out += "...";
            } else {
                bool first = true;
                for (auto it = v.begin(); it != v.end() && out.size() <= limit; ++it) {
                    if (!first) out += ", ";
                    first = false;
                    if (is_object) {
                        out += display_text(Json::array({utf8_prefix(it.key(), limit + 1)})).substr(1);
                        out.pop_back();
                        out += ": ";
                    }
                    append_bounded(out, it.value(), true, limit, depth + 1);
                }
            }
            out += is_object ? '}' : ']';
            return;
        }
        default:
            out += display_text(v);
            return;
    }
}

}  // namespace

QString shown_value_text(const Json& value) {
    // Bytes bound the work; characters bound what is shown.
    std::string text;
    // Four bytes per character is enough for any UTF-8 text, so the byte limit does not cut off
    // characters that would still fit.
    append_bounded(text, value, false, static_cast<size_t>(MAX_VALUE_TEXT) * 4, 0);
    QString shown = QString::fromStdString(text);
    if (shown.size() > MAX_VALUE_TEXT) {
        qsizetype cut = MAX_VALUE_TEXT;
        // A character outside the basic plane takes two QChars; cutting between them would leave
        // half a pair, so the whole pair goes.
        if (shown.at(cut - 1).isHighSurrogate()) --cut;
        shown = shown.left(cut) + QStringLiteral("…");
    }
    return shown;
}

// Returns iterators into the object, which must outlive them and stay unchanged. Names compare
// byte by byte, so "10" comes before "2". A value that is not an object gives an empty list.
std::vector<Json::const_iterator> sorted_members(const Json& object, std::size_t limit) {
    std::vector<Json::const_iterator> members;
    if (!object.is_object()) return members;
    members.reserve(object.size());
    for (auto it = object.cbegin(); it != object.cend(); ++it) members.push_back(it);
    const auto by_name = [](const Json::const_iterator& a, const Json::const_iterator& b) {
        return a.key() < b.key();
    };
    // With a limit below the size, just the first names in order are sorted and kept, which saves
    // sorting a huge object in full.
    if (limit < members.size()) {
        std::partial_sort(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(limit), members.end(),
                          by_name);
        members.resize(limit);
    } else {
        std::sort(members.begin(), members.end(), by_name);
    }
    return members;
}

namespace {

// What an item at `depth` shows for `value`; objects within the depth limit show nothing.
QString item_text(const Json& value, int depth) {
    if (!value.is_object()) return shown_value_text(value);
    return depth < MAX_TREE_DEPTH ? QString() : QStringLiteral("{...}");
}

}  // namespace

struct ValueTreeModel::Node {
    QString name;
    QString text;
    QStringList path;
    // Not owning; the parent owns this node through its children. Each node has its own
    // allocation, so its address survives changes to the vector and can serve as an index's
    // internal pointer.
    Node* parent = nullptr;
    // Must equal the position in the parent's children, since _index_of builds indexes from it.
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
};

struct ValueTreeModel::Entry {
    QString name;
    const Json* value;
};

ValueTreeModel::ValueTreeModel(QStringList headers, QObject* parent)
    : QAbstractItemModel(parent), _headers(std::move(headers)), _root(std::make_unique<Node>()) {}

// Defined here, where Node is complete, because destroying the unique_ptr needs the full type.
ValueTreeModel::~ValueTreeModel() = default;

void ValueTreeModel::update(const std::vector<Top>& tops) {
    std::vector<Entry> entries;
    entries.reserve(tops.size());
    for (const Top& top : tops) {
        if (top.value) entries.push_back({top.name, top.value});
    }
    // One budget for the whole tree, spent depth first. With 3 left, {a: {x, y}, b} shows a, x and
    // y, and b is left out.
    int left = MAX_TREE_ITEMS;
    _sync_children(_root.get(), entries, 0, left);
}

// Old rows a, b, d and new entries a, c, d: a matches, b is removed as unwanted, c is inserted at
// row 1, and d matches at row 2. Nodes a and d survive.
void ValueTreeModel::_sync_children(Node* node, const std::vector<Entry>& entries, int depth, int& left) {
    QSet<QString> wanted;
    wanted.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry& entry : entries) wanted.insert(entry.name);
    // Both sides are in display order: walk them together, dropping the items that
    // went and inserting the ones that came.
    int k = 0;
    for (const Entry& entry : entries) {
        if (left <= 0) break;
        // Passes over the run of rows whose names are gone, to remove them with one notification.
        int gone = k;
        while (gone < static_cast<int>(node->children.size()) && !wanted.contains(node->children[gone]->name)) ++gone;
        if (gone > k) _remove_rows(node, k, gone - 1);
        --left;
        if (k >= static_cast<int>(node->children.size()) || node->children[k]->name != entry.name) {
            auto added = std::make_unique<Node>();
            added->name = entry.name;
            added->path = node->path;
            added->path.append(entry.name);
            added->parent = node;
            // Filled before it is announced: a view sees it whole, with no change after.
            added->text = item_text(*entry.value, depth);
            beginInsertRows(_index_of(node, 0), k, k);
            node->children.insert(node->children.begin() + k, std::move(added));
            // Rows behind the insertion moved by one and are renumbered before endInsertRows, when
            // views start asking for indexes again.
            for (int r = k; r < static_cast<int>(node->children.size()); ++r) node->children[r]->row = r;
            endInsertRows();
        }
        _sync_node(node->children[k].get(), *entry.value, depth, left);
        ++k;
    }
    // Whatever lies past the last entry handled goes, including rows whose entry no longer fits
    // the budget.
    if (k < static_cast<int>(node->children.size())) _remove_rows(node, k, static_cast<int>(node->children.size()) - 1);
}

void ValueTreeModel::_sync_node(Node* node, const Json& value, int depth, int& left) {
    QString text = item_text(value, depth);
    const bool expands = value.is_object() && depth < MAX_TREE_DEPTH;
    // A value that was an object and is now a number or text loses its children first.
    if (!expands && !node->children.empty()) _remove_rows(node, 0, static_cast<int>(node->children.size()) - 1);
    if (text != node->text) {
        node->text = std::move(text);
        const QModelIndex changed = _index_of(node, 1);
        emit dataChanged(changed, changed, {Qt::DisplayRole});
    }
    if (!expands) return;
    std::vector<Entry> entries;
    // No more members are sorted than the remaining budget could show.
    for (const auto& member : sorted_members(value, static_cast<std::size_t>(std::max(left, 0)))) {
        entries.push_back({to_q(member.key()), &member.value()});
    }
    _sync_children(node, entries, depth + 1, left);
}

// Both ends are inclusive, as beginRemoveRows expects, hence the + 1 in the erase.
void ValueTreeModel::_remove_rows(Node* node, int first, int last) {
    beginRemoveRows(_index_of(node, 0), first, last);
    node->children.erase(node->children.begin() + first, node->children.begin() + last + 1);
    for (int r = first; r < static_cast<int>(node->children.size()); ++r) node->children[r]->row = r;
    endRemoveRows();
}

ValueTreeModel::Node* ValueTreeModel::_node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : _root.get();
}

QModelIndex ValueTreeModel::_index_of(Node* node, int column) const {
    if (node == _root.get()) return {};
    return createIndex(node->row, column, node);
}

QModelIndex ValueTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = _node(parent);
    if (row < 0 || row >= static_cast<int>(node->children.size()) || column < 0 || column >= columnCount()) return {};
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex ValueTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    // A top-level node's parent is the hidden root, for which _index_of returns the invalid index
    // that Qt expects.
    return _index_of(_node(child)->parent, 0);
}

int ValueTreeModel::rowCount(const QModelIndex& parent) const {
    // Children hang under column 0 alone, the usual Qt convention for tree models.
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(_node(parent)->children.size());
}

int ValueTreeModel::columnCount(const QModelIndex&) const { return 2; }

QVariant ValueTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* node = _node(index);
    if (role == Qt::DisplayRole) return index.column() == 0 ? node->name : node->text;
    if (role == TREE_PATH_ROLE && index.column() == 0) return node->path;
    return {};
}

QVariant ValueTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return _headers.value(section);
}

QStringList tree_item_path(const QModelIndex& index) {
    if (!index.isValid()) return {};
    // The path is stored on the name column, so a click on the value column is first moved to its
    // sibling there.
    return index.siblingAtColumn(0).data(TREE_PATH_ROLE).toStringList();
}

void expand_new_items(QTreeView* view) {
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, view,
                     [view](const QModelIndex& parent, int first, int last) {
                         // Expands rows when they are inserted, not on refresh, so an item the
                         // operator collapsed stays so while its node lives. The view needs its
                         // model set before this call.
                         for (int row = first; row <= last; ++row) view->expand(view->model()->index(row, 0, parent));
                     });
}

}  // namespace velt
