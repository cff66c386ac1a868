// The module list's view: a change that leaves every entry's height as it was is
// drawn without laying out all entries again; one that makes an entry taller moves
// the entries below it, as a plain list view does.
#include "ModuleListView.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QStyledItemDelegate>

namespace velt::test {
namespace {

// Counts how often the view measures an entry.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++measured;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable int measured = 0;
};

TEST(ModuleListView, UnchangedHeightsAreOnlyDrawnAndTallerEntriesMoveTheOthers) {
    constexpr int ROWS = 400;
    QStandardItemModel model(ROWS, 2);
    for (int row = 0; row < ROWS; ++row) {
        model.setData(model.index(row, 0), QStringLiteral("● %1\n     HW VELT-IO8\n     FW 1.4.2").arg(row));
        model.setData(model.index(row, 1), QStringLiteral("12:00:00"));
    }
    ModuleListView view;
    auto* delegate = new CountingDelegate(&view);
    view.setItemDelegate(delegate);
    view.setModel(&model);
    view.setWordWrap(true);
    view.setLayoutMode(QListView::Batched);
    view.setBatchSize(100);
    view.resize(260, 300);
    view.show();
    const auto laid_out = [&] { return view.visualRect(model.index(ROWS - 1, 0)).isValid(); };
    ASSERT_TRUE(wait_until(laid_out));
    pump_events(20);

    // Another column (the batch table's last-seen time): nothing to measure.
    delegate->measured = 0;
    model.setData(model.index(7, 1), QStringLiteral("12:00:01"));
    pump_events(20);
    EXPECT_EQ(delegate->measured, 0);

    // New texts of the same height: a few entries measured, not all of them.
    const int row_top = view.visualRect(model.index(8, 0)).top();
    model.setData(model.index(7, 0), QStringLiteral("○ 7 · Kitchen\n     HW VELT-IO8\n     FW 1.4.3"));
    pump_events(20);
    EXPECT_LT(delegate->measured, ROWS / 4);
    EXPECT_EQ(view.visualRect(model.index(8, 0)).top(), row_top);
    EXPECT_EQ(view.model()->index(7, 0).data().toString().left(13), QStringLiteral("○ 7 · Kitchen"));

    // A taller entry: the ones below make room for it, however it is found out.
    model.setData(model.index(7, 0), QStringLiteral("● 7\n     HW VELT-IO8\n     FW 1.4.2\n     one\n     two"));
    ASSERT_TRUE(wait_until([&] {
        return laid_out() && view.visualRect(model.index(8, 0)).top() > view.visualRect(model.index(7, 0)).bottom();
    }));
    EXPECT_GT(view.visualRect(model.index(8, 0)).top(), row_top);
    // And the last entry too.
    const QRect last = view.visualRect(model.index(ROWS - 1, 0));
    model.setData(model.index(ROWS - 1, 0), QStringLiteral("● last\n     HW VELT-IO8\n     FW 1.4.2\n     one"));
    ASSERT_TRUE(wait_until([&] { return laid_out() && view.visualRect(model.index(ROWS - 1, 0)).height() > last.height(); }));
    for (int row = 0; row + 1 < ROWS; ++row) {
        ASSERT_GT(view.visualRect(model.index(row + 1, 0)).top(), view.visualRect(model.index(row, 0)).bottom()) << row;
    }
}

}  // namespace
}  // namespace velt::test
