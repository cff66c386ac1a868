#include "ModuleListView.h"

namespace velt {

namespace {
// Beyond this many changed rows a layout of all entries costs about the same.
constexpr int MAX_ROWS_CHECKED = 64;
}  // namespace

void ModuleListView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                 const QList<int>& roles) {
    // Columns the list does not show (the batch table's) change nothing here.
    if (modelColumn() < top_left.column() || modelColumn() > bottom_right.column()) return;
    if (_heights_kept(top_left, bottom_right)) {
        // Drawn again where shown; no entry moves.
        QAbstractItemView::dataChanged(top_left, bottom_right, roles);
        return;
    }
    QListView::dataChanged(top_left, bottom_right, roles);
}

bool ModuleListView::_heights_kept(const QModelIndex& top_left, const QModelIndex& bottom_right) const {
    if (!model() || isWrapping() || flow() != TopToBottom || spacing() != 0 || gridSize().isValid()) return false;
    if (bottom_right.row() - top_left.row() >= MAX_ROWS_CHECKED) return false;
    const QModelIndex parent = top_left.parent();
    const int rows = model()->rowCount(parent);
    for (int row = top_left.row(); row <= bottom_right.row(); ++row) {
        if (isRowHidden(row)) return false;
        const QModelIndex index = model()->index(row, modelColumn(), parent);
        // The entry as it would be drawn now (its height from its new texts)...
        const QRect now = rectForIndex(index);
        // ...not laid out yet: the running layout reaches it with the new texts.
        if (!now.isValid()) continue;
        // ...against the room the layout gave it: up to the next entry, or the end.
        int end = 0;
        if (row + 1 < rows) {
            const QRect next = rectForIndex(model()->index(row + 1, modelColumn(), parent));
            if (!next.isValid()) return false;
            end = next.top();
        } else {
            end = contentsSize().height();
        }
        if (end - now.top() != now.height()) return false;
    }
    return true;
}

}  // namespace velt
