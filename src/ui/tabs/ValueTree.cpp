/*
 * Turns JSON values into tree items and display text whose size is bounded. append_tree_value
 * walks an object depth first, taking children from sorted_members and the text of other values
 * from shown_value_text. One TreeBudget is shared by the whole walk, and each item stores its full
 * path in column 0, where tree_item_path reads it back.
 */
#include "tabs/ValueTree.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>

namespace velt {
namespace {

// Longest prefix of at most `max_bytes` bytes that does not split a UTF-8 sequence.
std::string utf8_prefix(const std::string& s, size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // s[end] is the first byte left out. While it is a continuation byte the cut moves back to the
    // start of that character: "aü" is 61 C3 BC, so with max_bytes 2 the cut moves from BC to C3
    // and only "a" remains.
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// Display text (same form as display_text) that stops growing once `limit` bytes are written.
void append_bounded(std::string& out, const Json& v, bool nested, size_t limit, int depth) {
    if (out.size() > limit) return;
    switch (v.type()) {
        case Json::value_t::string: {
            // One byte more than the limit is kept, so that an overlong string still pushes `out`
            // past the limit and stops further output.
            std::string piece = utf8_prefix(v.get_ref<const std::string&>(), limit + 1);
            if (nested) {
                // Formatting the string as a one-element array gives it quotes and escapes; the
                // array's brackets are then cut off.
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
    // A UTF-8 character has at most four bytes, so 4000 bytes always cover more than the 1000
    // UTF-16 units shown.
    append_bounded(text, value, false, static_cast<size_t>(MAX_VALUE_TEXT) * 4, 0);
    QString shown = QString::fromStdString(text);
    if (shown.size() > MAX_VALUE_TEXT) {
        qsizetype cut = MAX_VALUE_TEXT;
        // If unit 999 is the first half of a surrogate pair, the cut moves to 999 so that no half
        // character is left.
        if (shown.at(cut - 1).isHighSurrogate()) --cut;
        shown = shown.left(cut) + QStringLiteral("…");
    }
    return shown;
}

// The result points into `object`, which must stay alive and unchanged while it is used.
std::vector<Json::const_iterator> sorted_members(const Json& object, std::size_t limit) {
    std::vector<Json::const_iterator> members;
    if (!object.is_object()) return members;
    members.reserve(object.size());
    for (auto it = object.cbegin(); it != object.cend(); ++it) members.push_back(it);
    const auto by_name = [](const Json::const_iterator& a, const Json::const_iterator& b) {
        return a.key() < b.key();
    };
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

QTreeWidgetItem* append_item(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& name, const Json& value,
                             const QStringList& prefix, TreeBudget& budget, int depth) {
    if (budget.items_left <= 0) return nullptr;
    --budget.items_left;
    QStringList path = prefix;
    path.append(name);
    auto* item = new QTreeWidgetItem(QStringList{name, QString()});
    item->setData(0, TREE_PATH_ROLE, path);
    if (parent) {
        parent->addChild(item);
    } else {
        tree->addTopLevelItem(item);
    }
    if (!value.is_object()) {
        item->setText(1, shown_value_text(value));
    } else if (depth >= MAX_TREE_DEPTH) {
        item->setText(1, QStringLiteral("{...}"));
    } else {
        // No more children than remaining items can fit, so the rest need no sorting. Nested
        // members draw on the same budget and may end the loop earlier.
        for (const auto& member : sorted_members(value, static_cast<std::size_t>(budget.items_left))) {
            if (!append_item(tree, item, to_q(member.key()), member.value(), path, budget, depth + 1)) break;
        }
    }
    return item;
}

}  // namespace

QTreeWidgetItem* append_tree_value(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& name,
                                   const Json& value, const QStringList& prefix, TreeBudget& budget) {
    // Counting from the parent's ancestors makes the depth limit hold for the whole tree, not just
    // for the added value.
    int depth = 0;
    for (auto* p = parent; p; p = p->parent()) ++depth;
    return append_item(tree, parent, name, value, prefix, budget, depth);
}

QStringList tree_item_path(const QTreeWidgetItem* item) {
    if (!item) return {};
    return item->data(0, TREE_PATH_ROLE).toStringList();
}

}  // namespace velt
