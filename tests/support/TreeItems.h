/*
 * Walks a tree view through its model, so items count whether or not they are expanded on screen.
 * A TreeItem pairs the view with an index and owns neither; find_item() and for_each_item() go
 * depth first, a parent before its children.
 */
#pragma once
// Items of a tree view over a model, read the way a person reads the tree.

#include "tabs/ValueTree.h"

#include <QAbstractItemModel>
#include <QTreeView>

#include <functional>

namespace velt::test {

// The index is valid only until the model changes, so items are not kept across a refresh. An
// empty item has no view: test it before asking for children.
struct TreeItem {
    QTreeView* view = nullptr;
    QModelIndex index;

    explicit operator bool() const { return index.isValid(); }
    // Lets call sites write item->text(0) as with a pointer.
    const TreeItem* operator->() const { return this; }
    QString text(int column) const { return index.siblingAtColumn(column).data().toString(); }
    int childCount() const { return view->model()->rowCount(index); }
    // Children hang on column 0; text() reaches the other columns as siblings.
    TreeItem child(int row) const { return {view, view->model()->index(row, 0, index)}; }
    bool isExpanded() const { return view->isExpanded(index); }
    QStringList path() const { return tree_item_path(index); }
};

inline int top_level_count(QTreeView* view) { return view->model()->rowCount(); }
inline TreeItem top_level_item(QTreeView* view, int row) { return {view, view->model()->index(row, 0)}; }

// The item carrying `path`, or an empty item.
inline TreeItem find_item(QTreeView* view, const QStringList& path) {
    TreeItem found;
    std::function<void(const TreeItem&)> walk = [&](const TreeItem& item) {
        // Ends the remaining calls once a match is found, so the first one wins.
        if (found) return;
        if (item.path() == path) {
            found = item;
            return;
        }
        for (int i = 0; i < item.childCount(); ++i) walk(item.child(i));
    };
    for (int i = 0; i < top_level_count(view); ++i) walk(top_level_item(view, i));
    return found;
}

// Every item, depth first.
inline void for_each_item(QTreeView* view, const std::function<void(const TreeItem&)>& visit) {
    std::function<void(const TreeItem&)> walk = [&](const TreeItem& item) {
        visit(item);
        for (int i = 0; i < item.childCount(); ++i) walk(item.child(i));
    };
    for (int i = 0; i < top_level_count(view); ++i) walk(top_level_item(view, i));
}

}  // namespace velt::test
