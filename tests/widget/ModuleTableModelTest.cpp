// The module table model over the registry: new modules are inserted as they
// come, changes are announced once per turn and only for rows whose texts
// changed; the list's proxy searches and sorts; the window's selection stays with
// its module while the list changes under it.
#include "MainWindowFixture.h"
#include "ModuleListProxy.h"
#include "ModuleTableModel.h"
#include "model/WallClock.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>

namespace velt::test {
namespace {

const QString TABLE_A = QStringLiteral("0000000a");
const QString TABLE_B = QStringLiteral("0000000b");
const QString TABLE_C = QStringLiteral("0000000c");

// Live signs carry the wall clock's milliseconds: the next one must be later.
void next_wall_millisecond() {
    const double now = wall_now();
    while (wall_now() == now) {
    }
}

void value(DeviceRegistry& registry, const QString& address, const QString& path, const QString& payload) {
    registry.route(QStringLiteral("veltd"), QStringLiteral("veltd/%1/read/%2").arg(address, path), payload);
}

// The rows each dataChanged signal covered, as "first-last".
QStringList changed_rows(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& signal : spy) {
        out << QStringLiteral("%1-%2").arg(signal.at(0).toModelIndex().row()).arg(signal.at(1).toModelIndex().row());
    }
    return out;
}

TEST(ModuleTableModel, InsertsAsTheyComeAndChangesOncePerTurnForChangedRowsOnly) {
    FakeClock clock{1000.0};
    DeviceRegistry registry(&clock);
    registry.ensure(TABLE_A);
    ModuleTableModel model(registry);
    ASSERT_EQ(model.rowCount(), 1);  // the modules present when it was made
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // One insert per new module, at the end, at once.
    registry.announce_many(QStringLiteral("0000000b 0000000a 0000000c"));
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 2);
    EXPECT_EQ(model.address_at(2), TABLE_C);

    // Many values of one module within a turn: one change, drawn at the turn's end.
    for (int i = 0; i < 20; ++i) value(registry, TABLE_B, QStringLiteral("sensor/t"), QString::number(i));
    value(registry, TABLE_B, QStringLiteral("alias"), QStringLiteral("kitchen"));
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(wait_until([&] { return changed.count() > 0; }));
    EXPECT_EQ(changed_rows(changed), QStringList{"1-1"});
    EXPECT_EQ(model.index_of(TABLE_B, ModuleTableModel::AliasColumn).data().toString(), QStringLiteral("kitchen"));

    // Rows that changed together next to each other are one signal; others their own.
    changed.clear();
    value(registry, TABLE_A, QStringLiteral("hw"), QStringLiteral("VELT-IO8"));
    value(registry, TABLE_B, QStringLiteral("hw"), QStringLiteral("VELT-IO8"));
    model.flush();
    EXPECT_EQ(changed_rows(changed), QStringList{"0-1"});

    // A value that changes none of the shown texts (nor the last-seen time) is not announced.
    changed.clear();
    registry.mark_changed(*registry.find(TABLE_A));
    model.flush();
    EXPECT_TRUE(changed.isEmpty());

    // A reading that changes only the time of the last message: that column alone,
    // which the module list does not show.
    value(registry, TABLE_C, QStringLiteral("sensor/t"), QStringLiteral("21.0"));
    model.flush();
    changed.clear();
    next_wall_millisecond();
    value(registry, TABLE_C, QStringLiteral("sensor/t"), QStringLiteral("21.5"));
    model.flush();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed_rows(changed), QStringList{"2-2"});
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().column(), ModuleTableModel::LastSeenColumn);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().column(), ModuleTableModel::LastSeenColumn);
    EXPECT_EQ(model.index_of(TABLE_C, ModuleTableModel::LastSeenColumn).data().toString(),
              format_local_time(*registry.find(TABLE_C)->last_seen_wall));
    EXPECT_EQ(model.index_of(TABLE_C, ModuleTableModel::EntryColumn).data(Qt::ToolTipRole).toString(),
              QStringLiteral("No identify received"));

    // Time alone: the rows whose online state changed.
    clock.advance(200.0);
    value(registry, TABLE_C, QStringLiteral("hw"), QStringLiteral("VELT-IO4"));
    model.flush();
    changed.clear();
    model.refresh_online();
    EXPECT_EQ(changed_rows(changed), QStringList{"0-1"});
    EXPECT_EQ(model.index_of(TABLE_A).data().toString(), QStringLiteral("○ 0000000a"));
    EXPECT_EQ(model.index_of(TABLE_C).data().toString(), QStringLiteral("● 0000000c"));
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(reset.count(), 0);

    // Removal takes one row; the others keep their data.
    registry.remove(TABLE_B);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.address_at(1), TABLE_C);
    EXPECT_EQ(model.index_of(TABLE_C, ModuleTableModel::HardwareColumn).data().toString(), QStringLiteral("VELT-IO4"));
    registry.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ModuleTableModel, HeldInsertsComeAsOneBlockWithTheTextsOfTheirRelease) {
    DeviceRegistry registry;
    registry.ensure(TABLE_A);
    ModuleTableModel model(registry);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.hold_inserts();
    for (const QString& address : {TABLE_B, TABLE_C, QStringLiteral("0000000d")}) {
        registry.ensure(address);
        value(registry, address, QStringLiteral("alias"), QStringLiteral("room ") + address.right(1));
    }
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(inserted.count(), 0);
    model.release_inserts();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 3);
    EXPECT_EQ(model.index_of(TABLE_C, ModuleTableModel::AliasColumn).data().toString(), QStringLiteral("room c"));
    model.flush();
    EXPECT_TRUE(changed.isEmpty()) << "inserted as they are";

    // A removal while inserts are held lets them in first; the rest stay in order.
    model.hold_inserts();
    registry.ensure(QStringLiteral("0000000e"));
    registry.remove(TABLE_B);
    model.release_inserts();
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.address_at(0), TABLE_A);
    EXPECT_EQ(model.address_at(1), TABLE_C);
    EXPECT_EQ(model.address_at(3), QStringLiteral("0000000e"));
    EXPECT_EQ(model.index_of(QStringLiteral("0000000e")).row(), 3);
}

TEST(ModuleTableModel, ChecksStatusAndFailedMarksBelongToTheRow) {
    DeviceRegistry registry;
    registry.announce_many(QStringLiteral("0000000a 0000000b 0000000c"));
    ModuleTableModel model(registry);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.set_all_checked(true);
    EXPECT_EQ(changed.count(), 1) << "one signal for the whole column";
    EXPECT_TRUE(model.checked(TABLE_A) && model.checked(TABLE_B) && model.checked(TABLE_C));
    model.check_only({TABLE_B});
    EXPECT_FALSE(model.checked(TABLE_A));
    EXPECT_TRUE(model.checked(TABLE_B));

    model.set_batch_status(TABLE_B, QStringLiteral("Error: timed out"));
    model.set_failed(TABLE_B, true);
    const QModelIndex status = model.index_of(TABLE_B, ModuleTableModel::StatusColumn);
    EXPECT_EQ(status.data().toString(), QStringLiteral("Error: timed out"));
    EXPECT_EQ(status.data(Qt::ForegroundRole).value<QColor>(), QColor(0xaa, 0x33, 0x33));
    EXPECT_FALSE(model.index_of(TABLE_A, ModuleTableModel::StatusColumn).data(Qt::ForegroundRole).isValid());

    // Locked while a job runs: the marks stay, the row stays enabled.
    model.set_checks_locked(true);
    const QModelIndex use = model.index_of(TABLE_A, ModuleTableModel::UseColumn);
    EXPECT_FALSE(model.flags(use) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.flags(use) & Qt::ItemIsEnabled);
    EXPECT_FALSE(model.setData(use, Qt::Checked, Qt::CheckStateRole));
    model.set_checks_locked(false);
    EXPECT_TRUE(model.setData(use, Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(model.checked(TABLE_A));
}

TEST(ModuleListProxy, SearchesAddressAliasHardwareAndFirmwareAndSortsByTheChoice) {
    FakeClock clock{1000.0};
    DeviceRegistry registry(&clock);
    ModuleTableModel model(registry);
    ModuleListProxy proxy;
    proxy.setSourceModel(&model);
    const struct {
        QString address, alias, hw, sw;
    } modules[] = {
        {TABLE_C, "boiler", "VELT-IO8", "1.4.2"},
        {TABLE_A, "Kitchen", "VELT-ENV1", "2.0.0"},
        {TABLE_B, "", "VELT-IO8", "1.4.2"},
    };
    for (const auto& m : modules) {
        next_wall_millisecond();
        if (!m.alias.isEmpty()) value(registry, m.address, QStringLiteral("alias"), m.alias);
        value(registry, m.address, QStringLiteral("hw"), m.hw);
        value(registry, m.address, QStringLiteral("sw"), m.sw);
    }
    model.flush();
    const auto shown = [&] {
        QStringList out;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            out << proxy.index(row, 0).data(ModuleTableModel::AddressRole).toString();
        }
        return out;
    };
    EXPECT_EQ(shown(), (QStringList{TABLE_C, TABLE_A, TABLE_B})) << "first seen";

    const struct {
        const char* search;
        QStringList expected;
    } searches[] = {
        {"", {TABLE_C, TABLE_A, TABLE_B}},       {"0000000A", {TABLE_A}},     {"kitch", {TABLE_A}}, {"io8", {TABLE_C, TABLE_B}},
        {"1.4", {TABLE_C, TABLE_B}},       {"  env1 ", {TABLE_A}},      {"nothing", {}}, {"unknown", {}},
    };
    for (const auto& s : searches) {
        proxy.set_search(QString::fromLatin1(s.search));
        EXPECT_EQ(shown(), s.expected) << s.search;
    }
    proxy.set_search(QString());

    proxy.set_order(ModuleOrder::Address);
    EXPECT_EQ(shown(), (QStringList{TABLE_A, TABLE_B, TABLE_C}));
    // Without an alias last; case does not matter.
    proxy.set_order(ModuleOrder::Alias);
    EXPECT_EQ(shown(), (QStringList{TABLE_C, TABLE_A, TABLE_B}));
    proxy.set_order(ModuleOrder::LastSeen);
    EXPECT_EQ(shown(), (QStringList{TABLE_B, TABLE_A, TABLE_C}));
    // A change moves only its row into place.
    next_wall_millisecond();
    value(registry, TABLE_C, QStringLiteral("sensor/t"), QStringLiteral("20.5"));
    model.flush();
    EXPECT_EQ(shown(), (QStringList{TABLE_C, TABLE_B, TABLE_A}));
    // A new module that matches the search comes in sorted.
    proxy.set_order(ModuleOrder::Address);
    proxy.set_search(QStringLiteral("io8"));
    value(registry, QStringLiteral("00000001"), QStringLiteral("hw"), QStringLiteral("VELT-IO8"));
    model.flush();
    EXPECT_EQ(shown(), (QStringList{"00000001", TABLE_B, TABLE_C}));
}

using ModuleListTest = MainWindowFixture;

TEST_F(ModuleListTest, TheSelectionStaysWithItsModuleWhileTheListChangesUnderIt) {
    open_window();
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000c 0000000a 0000000b"));
    EXPECT_EQ(window->selected_address(), TABLE_C);
    select(TABLE_B);
    ASSERT_EQ(window->selected_address(), TABLE_B);
    const auto current = [&] {
        return window->module_list()->currentIndex().data(ModuleTableModel::AddressRole).toString();
    };

    // Sorted: the entry moves, the selection with it.
    window->module_order()->setCurrentText(QStringLiteral("Address"));
    EXPECT_EQ(list_addresses(), (QStringList{TABLE_A, TABLE_B, TABLE_C}));
    EXPECT_EQ(current(), TABLE_B);
    // New modules before it and changes to others.
    for (const char* address : {"00000001", "00000002", "00000003"}) {
        rx(QStringLiteral("veltd/%1/read/alias").arg(QLatin1String(address)), QStringLiteral("early"));
    }
    rx(QStringLiteral("veltd/0000000a/read/hw"), QStringLiteral("VELT-IO8"));
    EXPECT_EQ(list_addresses().indexOf(TABLE_B), 4);
    EXPECT_EQ(current(), TABLE_B);
    EXPECT_EQ(window->selected_address(), TABLE_B);

    // Typing a search that hides it: still selected (the tabs keep showing it), and
    // its entry is current again once the search shows it.
    QSignalSpy shown(window.get(), &MainWindow::device_shown);
    window->module_search()->setText(QStringLiteral("VELT"));
    EXPECT_EQ(list_addresses(), QStringList{TABLE_A});
    EXPECT_EQ(window->selected_address(), TABLE_B);
    EXPECT_FALSE(window->module_list()->currentIndex().isValid());
    rx(QStringLiteral("veltd/0000000b/read/sensor/t"), QStringLiteral("21.5"));
    EXPECT_FALSE(shown.isEmpty()) << "the hidden selected module still gets its display passes";
    EXPECT_EQ(shown.last().at(0).toString(), TABLE_B);
    window->module_search()->setText(QStringLiteral("0000000"));
    EXPECT_EQ(current(), TABLE_B);
    window->module_search()->clear();
    EXPECT_EQ(current(), TABLE_B);
    EXPECT_EQ(window->selected_address(), TABLE_B);

    // Choosing another entry still selects it.
    select(TABLE_A);
    EXPECT_EQ(window->selected_address(), TABLE_A);
    select_none();
    EXPECT_TRUE(window->selected_address().isEmpty());
}

}  // namespace
}  // namespace velt::test
