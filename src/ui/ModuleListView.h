#pragma once
// The module list's view. A QListView lays out every entry again on any change of
// any entry: with thousands of modules, each of them speaking once a second, that
// is most of the window's time. Here a change that leaves the entries' heights as
// they are is only drawn; one that moves entries is laid out as before.

#include <QListView>

namespace velt {

class ModuleListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;

private:
    // Whether the laid-out entries of these rows still have room for their texts.
    bool _heights_kept(const QModelIndex& top_left, const QModelIndex& bottom_right) const;
};

}  // namespace velt
