// Sensor tree, click-to-add compensation rows and the compensation table's load, dirty and apply rules.
#include "support/RecordingTabHost.h"
#include "tabs/CompensationModel.h"
#include "tabs/SensorsTab.h"
#include "tabs/ValueTree.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include "support/TreeItems.h"
#include "support/TestAccess.h"
#include "support/QStringPrinter.h"

#include <QTreeView>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for Qt texts.

#include <functional>

namespace velt::test {
namespace {

const QString SENSORS_ADDR = QStringLiteral("0000000b");
// A second module, needed where the selection moves from one module to another.
const QString SENSORS_OTHER = QStringLiteral("0000000c");

// Lists the names of the direct children in display order and does not descend further.
QStringList child_names(TreeItem item) {
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i) names.append(item->child(i)->text(0));
    return names;
}

// Each test follows the same path: receive() puts values into the host's device state, pass()
// carries them into the tree and the table, click() and edit_correction() act as the operator, and
// rows() reads the table back. The host is declared before the tab because the tab is built on it
// and must be destroyed first.
class SensorsTabTest : public ::testing::Test {
protected:
    RecordingTabHost host;
    SensorsTab tab{host};

    void SetUp() override { host.select(SENSORS_ADDR); }

    // Looks the module up on each call instead of keeping a reference, because one test removes
    // the device and selects it again between its cases.
    DeviceState& device(const QString& address = SENSORS_ADDR) { return host.devices.ensure(address); }
    void receive(const QString& path, const QString& payload, const QString& address = SENSORS_ADDR) {
        host.receive(address, path, payload);
    }
    // The two steps of the display pass this page carries, in their order.
    void pass() {
        // The selection is read anew for each pass, so a test can switch modules in between. A
        // failed ASSERT leaves only this helper, not the test that called it, and a test that
        // clears the selection must run its pass before doing so.
        DeviceState* selected = host.selected_device();
        ASSERT_NE(selected, nullptr);
        tab.show_device(*selected, false, DisplayStep::SensorTree);
        tab.show_device(*selected, false, DisplayStep::Compensation);
    }
    void click(const QStringList& path) {
        TreeItem item = find_item(tab.sensor_tree(), path);
        ASSERT_TRUE(item) << path.join('/').toStdString();
        // The click lands on the value column, so the tab has to find the measurement's path from
        // the row rather than from the clicked cell's own text.
        emit tab.sensor_tree()->clicked(item.index.siblingAtColumn(1));
    }
    CompensationView* table() { return tab.compensation_table(); }
    QAbstractItemModel* cells() { return table()->model(); }
    QString cell(int row, int column) { return cells()->index(row, column).data().toString(); }
    // One string per row: path, current measurement, correction. A row whose sensor has no reading
    // shows "-" in the middle, as in "ds/28ff/tmp|-|1".
    QStringList rows() {
        QStringList out;
        for (int r = 0; r < cells()->rowCount(); ++r) out.append(cell(r, 0) + '|' + cell(r, 1) + '|' + cell(r, 2));
        return out;
    }
    // As the operator's editor commits it.
    void edit_correction(int row, const QString& text) { ASSERT_TRUE(cells()->setData(cells()->index(row, 2), text)); }
};

// The roots appear in the page's own order, not in the order of arrival: adc is received first and
// shown last, and hw is left out, which leaves four. Values are shown in display form, so null
// reads None and true reads True.
TEST_F(SensorsTabTest, TreeShowsKnownRootsInFixedOrderWithSortedMembersAndDisplayTexts) {
    receive("adc/0", "1023");
    receive("hw", "\"x\"");  // not a sensor root
    receive("sht3x/0/tmp", "21.5");
    receive("sht3x/0/ok", "true");
    receive("ds/10/tmp", "400");
    receive("ds/2/tmp", "null");
    receive("ds/2/list", "[1, \"a\", 2.0]");
    receive("u", "3600");
    pass();

    QTreeView* tree = tab.sensor_tree();
    ASSERT_EQ(top_level_count(tree), 4);
    QStringList tops;
    for (int i = 0; i < 4; ++i) tops.append(top_level_item(tree, i)->text(0));
    EXPECT_EQ(tops, (QStringList{"u", "ds", "sht3x", "adc"}));
    EXPECT_EQ(top_level_item(tree, 0)->text(1), "3600");
    EXPECT_EQ(top_level_item(tree, 1)->text(1), "");  // objects show no value
    EXPECT_EQ(child_names(top_level_item(tree, 1)), (QStringList{"10", "2"}));  // character order
    EXPECT_EQ(find_item(tree, {"ds", "10", "tmp"})->text(1), "400");
    EXPECT_EQ(find_item(tree, {"ds", "2", "tmp"})->text(1), "None");
    EXPECT_EQ(find_item(tree, {"ds", "2", "list"})->text(1), "[1, 'a', 2.0]");
    // A list is shown as one text in its parent's row and gets no child rows, unlike an object.
    EXPECT_EQ(find_item(tree, {"ds", "2", "list"})->childCount(), 0);
    EXPECT_EQ(find_item(tree, {"sht3x", "0", "ok"})->text(1), "True");
    EXPECT_EQ(find_item(tree, {"sht3x", "0", "tmp"})->text(1), "21.5");
    EXPECT_TRUE(find_item(tree, {"sht3x", "0"})->isExpanded());
}

// A pass has to change the model in place. A reset, or removing and adding rows again, would lose
// the current item, the collapsed groups and the scroll position that the operator has set up.
TEST_F(SensorsTabTest, UpdatesSignalOnlyWhatChangedAndKeepSelectionExpansionAndScrolling) {
    // The number is padded to two digits, so 7 gives ds/07/tmp. Forty sensors with a value each
    // make the tree taller than the 500 pixel tab, which the scrolling check needs.
    for (int i = 0; i < 40; ++i) receive(QStringLiteral("ds/%1/tmp").arg(i, 2, 10, QLatin1Char('0')), "20.5");
    receive("sht3x/0/tmp", "21.5");
    receive("sht3x/0/hum", "40");
    receive("u", "3600");
    pass();
    QTreeView* tree = tab.sensor_tree();
    tab.resize(400, 500);
    // The tab is shown so that the tree is laid out and its scroll bar gets a range.
    tab.show();
    TreeItem tmp = find_item(tree, {"sht3x", "0", "tmp"});
    ASSERT_TRUE(tmp);
    EXPECT_TRUE(find_item(tree, {"ds", "07"}).isExpanded());  // new items come expanded
    tree->setCurrentIndex(tmp.index);
    tree->collapse(find_item(tree, {"ds", "03"}).index);
    tree->scrollToBottom();
    const int scrolled = tree->verticalScrollBar()->value();
    // At position 0 the later comparison would hold even for a tree that had jumped back to its
    // top.
    ASSERT_GT(scrolled, 0);

    // The spies are attached after the first pass, so the rows inserted by the initial filling are
    // not counted.
    QSignalSpy changed(tab.sensor_model(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(tab.sensor_model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(tab.sensor_model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(tab.sensor_model(), &QAbstractItemModel::modelReset);
    pass();  // nothing new: nothing signalled
    EXPECT_EQ(changed.size() + inserted.size() + removed.size() + reset.size(), 0);

    receive("sht3x/0/tmp", "22.25");
    receive("sht3x/1/tmp", "19");  // a new sensor
    receive("u", "3601");
    pass();
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    ASSERT_EQ(changed.size(), 2);  // the two changed values, nothing else
    QStringList changed_paths;
    for (const auto& args : changed) changed_paths << tree_item_path(args[0].toModelIndex()).join('/');
    // The signals come in tree order, u before sht3x, although the temperature was received first.
    EXPECT_EQ(changed_paths, (QStringList{"u", "sht3x/0/tmp"}));
    // The new sensor: one row under sht3x, then its one value.
    ASSERT_EQ(inserted.size(), 2);
    // The first argument of rowsInserted is the parent, so the new sensor is announced as a row
    // under sht3x and not as a new root.
    EXPECT_EQ(tree_item_path(inserted[0][0].toModelIndex()), (QStringList{"sht3x"}));

    EXPECT_EQ(tree_item_path(tree->currentIndex()), (QStringList{"sht3x", "0", "tmp"}));
    EXPECT_EQ(find_item(tree, {"sht3x", "0", "tmp"}).text(1), "22.25");
    EXPECT_FALSE(find_item(tree, {"ds", "03"}).isExpanded());
    EXPECT_TRUE(find_item(tree, {"sht3x", "1"}).isExpanded());
    EXPECT_EQ(tree->verticalScrollBar()->value(), scrolled);

    // A value that went away takes only its own row; the selection stays where it is.
    device().set_path({"sht3x"}, Json::parse(R"({"0":{"tmp":22.25}})"));
    pass();
    // Sensor 1 goes with its tmp child in a single removal, which is why three vanished items give
    // two signals.
    ASSERT_EQ(removed.size(), 2);  // hum of sensor 0, then sensor 1
    EXPECT_EQ(tree_item_path(tree->currentIndex()), (QStringList{"sht3x", "0", "tmp"}));
    EXPECT_FALSE(find_item(tree, {"sht3x", "0", "hum"}));
    EXPECT_FALSE(find_item(tree, {"ds", "03"}).isExpanded());
}

// Three kinds of excess at once: 5000 members in one object, a text of 200000 characters and 200
// nested objects. The item limit holds for the tree as a whole, so the count runs over the items
// at every level.
TEST_F(SensorsTabTest, HugeAndDeepValuesAreCappedInTheTree) {
    Json wide = Json::object();
    for (int i = 0; i < 5000; ++i) wide[std::to_string(i)] = i;
    // Written straight into the device state, so the tree receives the full value without a
    // payload having to be parsed first.
    device().set_path({"ds"}, wide);
    device().set_path({"u"}, std::string(200000, 'x'));
    Json deep = 1;
    for (int i = 0; i < 200; ++i) deep = Json{{"d", deep}};
    device().set_path({"adc"}, deep);
    pass();

    QTreeView* tree = tab.sensor_tree();
    int count = 0;
    for_each_item(tree, [&](const TreeItem&) { ++count; });
    EXPECT_LE(count, MAX_TREE_ITEMS);
    const QString shown = top_level_item(tree, 0)->text(1);
    // The text is cut to MAX_VALUE_TEXT characters and one ellipsis character is added to mark the
    // cut. Item 0 is u, which comes first in the root order.
    EXPECT_EQ(shown.size(), MAX_VALUE_TEXT + 1);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
}

// Each turn of the loop wraps the value in one more object, so the chain is 200 deep. With adc at
// depth 0, the item at depth MAX_TREE_DEPTH is the last one created, and it shows "{...}" in place
// of its members.
TEST_F(SensorsTabTest, DeepObjectsStopExpandingAtTheDepthLimit) {
    Json deep = 1;
    for (int i = 0; i < 200; ++i) deep = Json{{"d", deep}};
    device().set_path({"adc"}, deep);
    pass();
    TreeItem item = top_level_item(tab.sensor_tree(), 0);
    int depth = 0;
    // Every object in the chain has exactly one member, so following child 0 reaches the deepest
    // item.
    while (item->childCount() > 0) {
        item = item->child(0);
        ++depth;
    }
    EXPECT_EQ(depth, MAX_TREE_DEPTH);
    EXPECT_EQ(item->text(1), "{...}");
}

// A stored value, the item clicked and whether that click may add a row to the compensation table.
struct ClickCase {
    const char* name;
    QStringList path;
    QString payload;  // value stored at the path ("" = store the path's parent only)
    bool adds_row;
};

// A row is added only if three things hold: the root takes compensation, the quantity is a known
// one and the reading is a number. input/0/tmp fails on the root, sht3x/0/pressure on the
// quantity, and the text, true and null readings on the type. Integer and real readings both count
// as numbers.
TEST_F(SensorsTabTest, ClickAddsRowsOnlyForNumericCompensatableMeasurements) {
    const ClickCase cases[] = {
        {"top-level u", {"u"}, "12", false},
        {"sensor group", {"sht3x", "0"}, "", false},
        {"root outside compensatable", {"input", "0", "tmp"}, "1", false},
        {"unknown quantity", {"sht3x", "0", "pressure"}, "1013", false},
        {"text reading", {"sht3x", "0", "tmp"}, "sensor error", false},
        {"boolean reading", {"ds", "28ff", "tmp"}, "true", false},
        {"null reading", {"ds", "28ff", "hum"}, "null", false},
        {"scd4x co2 integer", {"scd4x", "0", "co2"}, "812", true},
        {"sht3x humidity real", {"sht3x", "1", "hum"}, "45.5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing and selecting the module again gives each case a device without the values of
        // the previous one.
        host.devices.remove(SENSORS_ADDR);
        host.select(SENSORS_ADDR);
        // An added row makes the table dirty, and a dirty table is not reloaded. Without a fresh
        // tracker the scd4x row would still be there in the sht3x humidity case, and the count
        // would be 2 instead of 1.
        TestAccess::tracker(tab) = CompensationTracker{};  // nothing loaded yet
        if (c.payload.isEmpty()) {
            // For the group case, sht3x/0 has to exist as an item that can be clicked, so a
            // reading is stored below it.
            receive(c.path.join('/') + "/tmp", "1");
        } else {
            receive(c.path.join('/'), c.payload);
        }
        pass();
        click(c.path);
        EXPECT_EQ(cells()->rowCount(), c.adds_row ? 1 : 0);
        EXPECT_EQ(TestAccess::tracker(tab).dirty(), c.adds_row);
        if (c.adds_row) {
            EXPECT_EQ(cell(0, 0), c.path.join('/'));
            // A new row starts with a correction of zero, and its correction cell becomes the
            // current one, ready for typing.
            EXPECT_EQ(cell(0, 2), "0.0");
            EXPECT_EQ(table()->currentIndex().row(), 0);
            EXPECT_EQ(table()->currentIndex().column(), 2);
        }
    }
    // Adding rows is a local edit in all the cases above; nothing goes to the module until the
    // table is applied.
    EXPECT_TRUE(host.sent.isEmpty());
}

TEST_F(SensorsTabTest, ClickWithoutSelectedModuleDoesNothing) {
    receive("sht3x/0/tmp", "21.5");
    pass();
    // Cleared after the pass, because pass() needs a selection. The tree still shows the old
    // items, so the click reaches a real measurement and has to be ignored without a prompt.
    host.selected.clear();
    click({"sht3x", "0", "tmp"});
    EXPECT_EQ(cells()->rowCount(), 0);
    EXPECT_TRUE(host.scripted.calls.isEmpty());
}

// The click on tmp finds the row that was loaded from the module, moves the current cell there and
// keeps its -0.5 instead of setting it back to 0.0. The click on hum before it adds the second
// row, so the jump back to row 0 can be seen.
TEST_F(SensorsTabTest, ClickOnExistingRowReusesItAndMarksDirty) {
    receive("compensation/sht3x/0/tmp", "-0.5");
    receive("sht3x/0/tmp", "21.5");
    receive("sht3x/0/hum", "40");
    pass();
    ASSERT_EQ(rows(), (QStringList{"sht3x/0/tmp|21.5|-0.5"}));
    EXPECT_FALSE(TestAccess::tracker(tab).dirty());
    click({"sht3x", "0", "hum"});
    click({"sht3x", "0", "tmp"});
    EXPECT_EQ(rows(), (QStringList{"sht3x/0/tmp|21.5|-0.5", "sht3x/0/hum|40|0.0"}));
    EXPECT_TRUE(TestAccess::tracker(tab).dirty());
    EXPECT_EQ(table()->currentIndex().row(), 0);
    EXPECT_EQ(table()->currentIndex().column(), 2);
}

struct ApplyCase {
    QString text;
    QString sent;  // the correction's JSON form, empty when refused
};

// Spaces around the number are dropped, and it is sent as the shortest text that still reads as a
// real: 2 becomes 2.0 and 0.00001 becomes 1e-05. A value too small to represent, 1e-400, is
// accepted as 0.0, while 1e999 overflows and is refused. A decimal comma and hexadecimal digits
// are refused too.
TEST_F(SensorsTabTest, ApplySendsCorrectionsInShortestRealForm) {
    const ApplyCase cases[] = {
        {"2", "2.0"},         {" -0.5 ", "-0.5"},  {"0.1", "0.1"},      {"1e3", "1000.0"},
        {"0.00001", "1e-05"}, {"1e16", "1e+16"},   {"+.5", "0.5"},      {"7.", "7.0"},
        {"1e-400", "0.0"},    {"abc", ""},         {"nan", ""},         {"inf", ""},
        {"-Infinity", ""},    {"1e999", ""},       {"", ""},            {"1,5", ""},
        {"0x10", ""},         {"1e", ""},          {"--1", ""},         {".", ""},
    };
    receive("sht3x/0/tmp", "21.5");
    pass();
    click({"sht3x", "0", "tmp"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        host.sent.clear();
        host.scripted.calls.clear();
        // Marks the table dirty before each case, since an accepted apply clears the mark. The
        // checks below then show what this one apply did.
        TestAccess::tracker(tab).edited();
        edit_correction(0, c.text);
        TestAccess::apply_compensation(tab);
        if (c.sent.isEmpty()) {
            EXPECT_TRUE(host.sent.isEmpty());
            EXPECT_EQ(host.prompt_log(), (QStringList{
                          "warning|Invalid compensation|Enter a finite numeric compensation for sht3x/0/tmp."}));
            EXPECT_TRUE(TestAccess::tracker(tab).dirty());
        } else {
            // The row's path is split into nested objects, so sht3x/0/tmp becomes three levels
            // below compensation.
            EXPECT_EQ(host.sent, (QStringList{"{\"compensation\":{\"sht3x\":{\"0\":{\"tmp\":" + c.sent + "}}}}"}));
            EXPECT_TRUE(host.scripted.calls.isEmpty());
            EXPECT_FALSE(TestAccess::tracker(tab).dirty());
        }
    }
}

// Two orders meet here. The table is sorted, so ds stands first, but the message keeps the roots
// as the module reported them: sht3x, ds, scd4x. Within a root the members follow the table, which
// puts hum before tmp.
TEST_F(SensorsTabTest, ApplyBuildsRememberedRootsFirstThenRowsInTableOrder) {
    receive("compensation", R"({"sht3x":{"0":{"tmp":-0.5,"hum":2}},"ds":{"28ff":{"tmp":1}},"scd4x":{}})");
    receive("scd4x/3/co2", "600");
    pass();
    // The empty scd4x object gives no row, but its root is remembered and takes its place in the
    // message.
    ASSERT_EQ(rows(), (QStringList{"ds/28ff/tmp|-|1", "sht3x/0/hum|-|2", "sht3x/0/tmp|-|-0.5"}));
    click({"scd4x", "3", "co2"});
    // The clicked measurement was appended after the three loaded rows, so its index is 3.
    edit_correction(3, "-25");
    TestAccess::apply_compensation(tab);
    ASSERT_EQ(host.sent.size(), 1);
    EXPECT_EQ(host.sent[0],
              R"({"compensation":{"sht3x":{"0":{"hum":2.0,"tmp":-0.5}},"ds":{"28ff":{"tmp":1.0}},"scd4x":{"3":{"co2":-25.0}}}})");
    // What was sent is now the module's value and the clean snapshot.
    EXPECT_EQ(to_compact_json(device().values["compensation"]),
              R"({"sht3x":{"0":{"hum":2.0,"tmp":-0.5}},"ds":{"28ff":{"tmp":1.0}},"scd4x":{"3":{"co2":-25.0}}})");
    EXPECT_FALSE(TestAccess::tracker(tab).dirty());
    pass();
    // The stored value now matches the table, so this pass neither reloads it nor adds a row
    // twice.
    EXPECT_EQ(cells()->rowCount(), 4);
}

// Removing the last row of a root must still tell the module to drop its corrections, so ds is
// sent as an empty object instead of being left out. sht3x was empty from the start and is sent
// back the same way.
TEST_F(SensorsTabTest, RemovedRowsLeaveTheirRootAsEmptyObject) {
    receive("compensation", R"({"ds":{"28ff":{"tmp":0.5}},"sht3x":{}})");
    pass();
    ASSERT_EQ(cells()->rowCount(), 1);
    table()->setCurrentIndex(cells()->index(0, 0));
    TestAccess::remove_compensation_row(tab);
    EXPECT_TRUE(TestAccess::tracker(tab).dirty());
    EXPECT_EQ(cells()->rowCount(), 0);
    TestAccess::apply_compensation(tab);
    EXPECT_EQ(host.sent, (QStringList{R"({"compensation":{"ds":{},"sht3x":{}}})"}));
}

TEST_F(SensorsTabTest, RemoveWithoutCurrentRowDoesNothing) {
    receive("compensation", R"({"ds":{"28ff":{"tmp":0.5}}})");
    pass();
    // An invalid index clears the current cell, so the removal has no row to act on and must not
    // mark the table dirty.
    table()->setCurrentIndex({});
    TestAccess::remove_compensation_row(tab);
    EXPECT_EQ(cells()->rowCount(), 1);
    EXPECT_FALSE(TestAccess::tracker(tab).dirty());
}

// There are neither rows nor remembered roots here. A table that is empty but still has roots is
// sent, as the test of removed rows shows.
TEST_F(SensorsTabTest, ApplyWithNothingToSendOnlyInforms) {
    pass();
    TestAccess::apply_compensation(tab);
    EXPECT_TRUE(host.sent.isEmpty());
    EXPECT_EQ(host.prompt_log(),
              (QStringList{"information|No compensation rows|Click a measured value to add compensation, or use "
                           "Reset compensation."}));
}

TEST_F(SensorsTabTest, RefusedApplyKeepsTableSnapshotAndDirtyState) {
    receive("sht3x/0/tmp", "21.5");
    pass();
    click({"sht3x", "0", "tmp"});
    edit_correction(0, "1.5");
    const auto snapshot = TestAccess::tracker(tab).snapshot();
    // The host still records the message but reports it as refused, which is why one entry in sent
    // is expected below although nothing may change on this side.
    host.accept_sends = false;
    TestAccess::apply_compensation(tab);
    EXPECT_EQ(host.sent.size(), 1);
    EXPECT_TRUE(TestAccess::tracker(tab).dirty());
    EXPECT_EQ(TestAccess::tracker(tab).snapshot(), snapshot);
    EXPECT_EQ(device().value({"compensation"}), nullptr);
    EXPECT_EQ(rows(), (QStringList{"sht3x/0/tmp|21.5|1.5"}));
}

// Corrections and measurements are treated separately. While the table is dirty the module's 9 and
// its new row for aa are ignored and the typed 0.75 stays, but the measurement column still moves
// from 20.0 to 20.25.
TEST_F(SensorsTabTest, DirtyTableIgnoresModuleAnswersButFollowsMeasurements) {
    receive("compensation/ds/28ff/tmp", "0.5");
    receive("ds/28ff/tmp", "20.0");
    pass();
    edit_correction(0, "0.75");
    EXPECT_TRUE(TestAccess::tracker(tab).dirty());
    receive("compensation/ds/28ff/tmp", "9");
    receive("compensation/ds/aa/tmp", "1");
    receive("ds/28ff/tmp", "20.25");
    pass();
    EXPECT_EQ(rows(), (QStringList{"ds/28ff/tmp|20.25|0.75"}));
    EXPECT_TRUE(TestAccess::tracker(tab).dirty());
}

TEST_F(SensorsTabTest, PassesSignalOnlyChangedMeasurementsAndKeepACorrectionBeingTyped) {
    receive("compensation", R"({"ds":{"28ff":{"tmp":0.5},"aa":{"tmp":1}},"sht3x":{"0":{"hum":2}}})");
    receive("ds/28ff/tmp", "20.0");
    receive("ds/aa/tmp", "19.0");
    receive("sht3x/0/hum", "40");
    pass();
    ASSERT_EQ(rows(), (QStringList{"ds/28ff/tmp|20.0|0.5", "ds/aa/tmp|19.0|1", "sht3x/0/hum|40|2"}));

    QSignalSpy changed(cells(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(cells(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(cells(), &QAbstractItemModel::rowsInserted);
    pass();
    EXPECT_EQ(changed.size(), 0);
    receive("ds/aa/tmp", "19.5");
    pass();
    ASSERT_EQ(changed.size(), 1);
    // Both corners of the signalled range are the same cell, the measurement of row 1, so a change
    // does not repaint its neighbours or touch the correction column.
    EXPECT_EQ(changed[0][0].toModelIndex(), cells()->index(1, 1));
    EXPECT_EQ(changed[0][1].toModelIndex(), cells()->index(1, 1));
    EXPECT_EQ(reset.size() + inserted.size(), 0);

    // A correction typed but not committed yet survives answers and measurements.
    tab.resize(500, 600);
    tab.show();
    const QModelIndex correction = cells()->index(2, 2);
    table()->setCurrentIndex(correction);
    table()->edit(correction);
    // The view creates its cell editor as a child of the viewport, so it can be found there by
    // type.
    auto* editor = table()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("2.5");
    // This answer leaves out two of the three rows, one of them being edited. The typed text is
    // not committed, so the table is not dirty yet, and it is the open editor that has to hold
    // back the reload.
    receive("compensation", R"({"ds":{"28ff":{"tmp":0.5}}})");
    receive("sht3x/0/hum", "41");
    pass();
    // The same pointer means that the editor stayed open, rather than being closed and replaced by
    // a new one.
    ASSERT_EQ(table()->viewport()->findChild<QLineEdit*>(), editor);
    EXPECT_EQ(editor->text(), "2.5");
    // The cell still holds 2 while the editor shows 2.5, and the measurement beside it has already
    // moved on to 41.
    EXPECT_EQ(rows(), (QStringList{"ds/28ff/tmp|20.0|0.5", "ds/aa/tmp|19.5|1", "sht3x/0/hum|41|2"}));
    // Commits first and closes second, as a delegate does when the operator finishes. Closing
    // first would discard the text before it reached the model.
    emit table()->itemDelegate()->commitData(editor);
    emit table()->itemDelegate()->closeEditor(editor);
    EXPECT_TRUE(TestAccess::tracker(tab).dirty());
    // The commit has made the table dirty, so the shorter answer stays ignored now that the editor
    // is gone.
    pass();
    EXPECT_EQ(rows(), (QStringList{"ds/28ff/tmp|20.0|0.5", "ds/aa/tmp|19.5|1", "sht3x/0/hum|41|2.5"}));
}

// Apply records what it sent, here 0.75, and an answer with the same content counts as already
// shown. The text therefore stays 7.5e-1 until a different value, 0.25, arrives and replaces it.
TEST_F(SensorsTabTest, AfterApplyOnlyADifferentAnswerReloadsTheTable) {
    receive("compensation/ds/28ff/tmp", "0.5");
    pass();
    edit_correction(0, "7.5e-1");
    TestAccess::apply_compensation(tab);
    ASSERT_FALSE(TestAccess::tracker(tab).dirty());
    // The echo of what was sent leaves the table as typed (a reload would show "0.75").
    receive("compensation", R"({"ds":{"28ff":{"tmp":0.75}}})");
    pass();
    EXPECT_EQ(rows(), (QStringList{"ds/28ff/tmp|-|7.5e-1"}));
    receive("compensation", R"({"ds":{"28ff":{"tmp":0.25}}})");
    pass();
    EXPECT_EQ(rows(), (QStringList{"ds/28ff/tmp|-|0.25"}));
}

// Reading throws away the table, the remembered roots and the dirty mark at once. The answer is
// then loaded as if for the first time, so the edited 3 is gone and sht3x, missing from the
// answer, does not come back.
TEST_F(SensorsTabTest, ReadCompensationDiscardsEditsThenLoadsTheAnswer) {
    receive("compensation/ds/28ff/tmp", "0.5");
    receive("compensation/sht3x/0/hum", "1");
    pass();
    edit_correction(0, "3");
    TestAccess::read_compensation(tab);
    EXPECT_EQ(host.sent, (QStringList{R"({"compensation":"get"})"}));
    EXPECT_EQ(cells()->rowCount(), 0);
    EXPECT_TRUE(TestAccess::tracker(tab).groups().empty());
    EXPECT_FALSE(TestAccess::tracker(tab).dirty());
    receive("compensation", R"({"ds":{"28ff":{"tmp":0.5}}})");
    pass();
    EXPECT_EQ(rows(), (QStringList{"ds/28ff/tmp|-|0.5"}));
}

// A read empties the table and the stored compensation even when the request is refused. A reset
// does so only once its message is accepted.
TEST_F(SensorsTabTest, RefusedReadLeavesAnEmptyTable) {
    receive("compensation/ds/28ff/tmp", "0.5");
    pass();
    host.accept_sends = false;
    TestAccess::read_compensation(tab);
    EXPECT_EQ(cells()->rowCount(), 0);
    EXPECT_EQ(to_compact_json(device().values["compensation"]), "{}");
}

TEST_F(SensorsTabTest, CommandsWithoutSelectedModuleSendNothing) {
    host.selected.clear();
    TestAccess::read_compensation(tab);
    TestAccess::reset_compensation(tab);
    emit tab.read_measurements_button()->clicked();
    EXPECT_TRUE(host.sent.isEmpty());
    // One prompt for each of the three commands; the list constructor repeats the text three
    // times.
    EXPECT_EQ(host.prompt_log(), (QStringList(3, "information|No module selected|Select a module first.")));
}

TEST_F(SensorsTabTest, ReadMeasurementsButtonSendsGetAll) {
    emit tab.read_measurements_button()->clicked();
    EXPECT_EQ(host.sent, (QStringList{R"({"g":"a"})"}));
}

// A refused reset leaves both the row and the stored compensation as they were. An accepted one
// drops even an unapplied edit and stores an empty object, so no later pass brings the old rows
// back.
TEST_F(SensorsTabTest, ResetEmptiesTableOnlyWhenAccepted) {
    receive("compensation/ds/28ff/tmp", "0.5");
    pass();
    host.accept_sends = false;
    TestAccess::reset_compensation(tab);
    EXPECT_EQ(cells()->rowCount(), 1);
    EXPECT_EQ(to_compact_json(device().values["compensation"]), R"({"ds":{"28ff":{"tmp":0.5}}})");
    host.accept_sends = true;
    edit_correction(0, "2");
    TestAccess::reset_compensation(tab);
    // Both attempts are recorded, because the host logs a refused message as well.
    EXPECT_EQ(host.sent, (QStringList(2, R"({"compensation":"reset"})")));
    EXPECT_EQ(cells()->rowCount(), 0);
    EXPECT_FALSE(TestAccess::tracker(tab).dirty());
    EXPECT_EQ(to_compact_json(device().values["compensation"]), "{}");
}

// The dirty mark protects edits only while the same module stays selected. The tracker remembers
// which module the table was loaded from, and a different address forces a reload.
TEST_F(SensorsTabTest, SelectingAnotherModuleReloadsAndDiscardsEdits) {
    receive("compensation/ds/28ff/tmp", "0.5");
    receive("compensation/sht3x/1/hum", "2", SENSORS_OTHER);
    pass();
    edit_correction(0, "9");
    host.select(SENSORS_OTHER);
    pass();
    EXPECT_EQ(rows(), (QStringList{"sht3x/1/hum|-|2"}));
    EXPECT_FALSE(TestAccess::tracker(tab).dirty());
    EXPECT_EQ(TestAccess::tracker(tab).device(), SENSORS_OTHER);
}

// The table is not edited between the cases, so each payload replaces the one before. In the last
// one only scd4x/0/co2 is a number three levels down: under ds the readings are text, boolean,
// null or an object, b ends a level early, and sht3x holds a list.
TEST_F(SensorsTabTest, MalformedCompensationValuesGiveOnlyNumericThreeLevelRows) {
    const std::pair<const char*, QStringList> cases[] = {
        {R"("text")", {}},
        {"42", {}},
        {"[1,2]", {}},
        {R"({"ds":{"a":{"tmp":"x","hum":true,"co2":null,"deep":{"x":1}},"b":5},"sht3x":[1],"scd4x":{"0":{"co2":10}}})",
         {"scd4x/0/co2|-|10"}},
    };
    for (const auto& [payload, expected] : cases) {
        SCOPED_TRACE(payload);
        receive("compensation", payload);
        pass();
        EXPECT_EQ(rows(), expected);
    }
    // The roots of the last object are remembered and sent back with only their rows.
    TestAccess::apply_compensation(tab);
    EXPECT_EQ(host.sent, (QStringList{R"({"compensation":{"ds":{},"sht3x":{},"scd4x":{"0":{"co2":10.0}}}})"}));
}

// The key compares two compensation values by content, so member order must not matter and keys
// are sorted at every level. Numbers keep their form, 2.0 staying 2.0, and é is written as an
// escape. What is not an object gives "{}", and NaN is written as nan.
TEST(CompensationKey, IsSortedCompactAndNeverThrows) {
    EXPECT_EQ(CompensationTracker::key(Json::parse(R"({"b":{"y":1,"x":[2,"é"]},"a":2.0})")),
              R"({"a":2.0,"b":{"x":[2,"\u00e9"],"y":1}})");
    EXPECT_EQ(CompensationTracker::key(Json("x")), "{}");
    EXPECT_EQ(CompensationTracker::key(Json::array()), "{}");
    Json with_nan = Json::object();
    with_nan["ds"]["0"]["tmp"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(CompensationTracker::key(with_nan), R"({"ds":{"0":{"tmp":nan}}})");
}

TEST_F(SensorsTabTest, ManyCompensationRowsAreCapped) {
    Json big = Json::object();
    // Each number is a complete ds/<n>/tmp entry and would give a row of its own, 500 more than
    // the table may hold.
    for (int i = 0; i < MAX_COMPENSATION_ROWS + 500; ++i) big["ds"][std::to_string(i)]["tmp"] = i;
    device().set_path({"compensation"}, big);
    pass();
    EXPECT_EQ(cells()->rowCount(), MAX_COMPENSATION_ROWS);
}

}  // namespace
}  // namespace velt::test
