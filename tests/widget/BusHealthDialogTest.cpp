/*
 * Tests the bus health table in two set-ups. One test goes through the main window: messages
 * arrive with rx(), the fixture's clock is stepped by hand, and the dialog is opened from the tool
 * bar. The other builds the dialog directly from two callbacks, one that collects the figures and
 * one that resets them, over a registry and engine counters filled by the test. Expectations are
 * read from the table's model as display texts, so rounding, units and empty cells are checked as
 * well. The order of arrivals and clock steps decides the expected rates and ages.
 */
#include "BusHealthDialog.h"
#include "HealthTableModel.h"
#include "MainWindowFixture.h"

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QToolBar>

namespace velt::test {
namespace {

// What the view shows, through its model.
QStringList header(const QTableView* table) {
    QStringList out;
    const QAbstractItemModel* model = table->model();
    for (int c = 0; c < model->columnCount(); ++c) out << model->headerData(c, Qt::Horizontal).toString();
    return out;
}

QStringList row(const QTableView* table, int r) {
    QStringList out;
    const QAbstractItemModel* model = table->model();
    for (int c = 0; c < model->columnCount(); ++c) out << model->index(r, c).data().toString();
    return out;
}

int rows(const QTableView* table) { return table->model()->rowCount(); }

QAction* toolbar_action(QWidget* window, const QString& text) {
    // Looks in the first tool bar found under the window, so the window must be open and have one.
    // An unknown text gives nullptr, which the caller asserts against before triggering.
    for (QAction* action : window->findChild<QToolBar*>()->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

using BusHealthViewTest = MainWindowFixture;

// The MQTT road: messages per second and the age of the last message, from the window's own registry.
TEST_F(BusHealthViewTest, ToolbarOpensOneViewWithTheMessageFiguresAndResetsThem) {
    open_window();
    // Ten messages for one module, then one for another 0.5 s later. After the last step of 1.0 s
    // their ages are 1.5 s and 1.0 s.
    for (int i = 0; i < 10; ++i) rx(QStringLiteral("veltd/0a1b2c3d/read/u"), QString::number(i));
    clock.advance(0.5);
    rx(QStringLiteral("veltd/0b0c0d0e/read/u"), QStringLiteral("1"));
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0c0c0c0c"));  // known, never heard
    clock.advance(1.0);

    QAction* action = toolbar_action(window.get(), QStringLiteral("Bus health"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    auto* dialog = window->findChild<BusHealthDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->refresh_timer()->isActive());
    EXPECT_EQ(dialog->refresh_timer()->interval(), 1000);
    QTableView* table = dialog->table();
    EXPECT_EQ(header(table), (QStringList{"Module", "Messages/s", "Last message"}));
    ASSERT_EQ(rows(table), 4);
    // The rates fit a span of five seconds: 10 / 5 = 2.0, 1 / 5 = 0.2, and 11 / 5 = 2.2 for the
    // whole line. The module list is not counted, or the line would read 2.4. The line's age is
    // that of its newest message.
    EXPECT_EQ(row(table, 0), (QStringList{LINE_ROW_LABEL, "2.2", "1.0 s"}));
    EXPECT_EQ(row(table, 1), (QStringList{"0a1b2c3d", "2.0", "1.5 s"}));
    EXPECT_EQ(row(table, 2), (QStringList{"0b0c0d0e", "0.2", "1.0 s"}));
    EXPECT_EQ(row(table, 3), (QStringList{"0c0c0c0c", "0.0", "never"}));

    // The figures age with the clock at the next refresh; a refresh announces
    // only the rows whose texts changed.
    QSignalSpy changed(dialog->model(), &QAbstractItemModel::dataChanged);
    // Rows must be updated in place: a model reset would make the view lose its selection at each
    // refresh.
    QSignalSpy reset(dialog->model(), &QAbstractItemModel::modelReset);
    dialog->refresh();
    // The clock has not moved since the table was filled, so the texts are equal and nothing is
    // announced.
    EXPECT_TRUE(changed.isEmpty());
    clock.advance(2.0);
    dialog->refresh();
    EXPECT_EQ(row(table, 1), (QStringList{"0a1b2c3d", "2.0", "3.5 s"}));
    ASSERT_EQ(changed.size(), 1);
    // dataChanged carries the top-left and bottom-right index: one range covers rows 0 to 2, whose
    // ages grew by 2.0 s.
    EXPECT_EQ(changed[0].at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed[0].at(1).toModelIndex().row(), 2) << "the never-heard module's row stays as it was";
    EXPECT_TRUE(reset.isEmpty());

    dialog->reset_button()->click();
    // Reset zeroes the rates but keeps the time of the last message: 1.0 + 2.0 = 3.0 s for the
    // line.
    EXPECT_EQ(row(table, 0), (QStringList{LINE_ROW_LABEL, "0.0", "3.0 s"}));
    EXPECT_EQ(row(table, 1), (QStringList{"0a1b2c3d", "0.0", "3.5 s"}));

    // A second trigger shows the same view.
    dialog->hide();
    EXPECT_FALSE(dialog->refresh_timer()->isActive());
    action->trigger();
    EXPECT_EQ(window->findChildren<BusHealthDialog*>().size(), 1);
    EXPECT_TRUE(dialog->isVisible());
}

// The direct road: the engine's counters beside the message figures, and Reset clears both.
TEST(BusHealthDialogTest, DirectRoadShowsLineTotalsAndModuleCountersAndResets) {
    // The dialog's callbacks hold references to the clock, registry and counters, so these are
    // declared first and outlive it.
    FakeClock clock(1000.0);
    DeviceRegistry registry(&clock);
    BusHealth health(clock.now());
    registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0a1b2c3d/read/u"), QStringLiteral("1"));
    health.packet_received("0a1b2c3d");
    health.ack_sent("0a1b2c3d");
    // This address counts in the line's total of sent packets but gets no row of its own.
    health.packet_sent("ffffffff");
    health.packet_sent("0a1b2c3d");
    health.retransmitted("0a1b2c3d");
    // Times go in as seconds and are shown in milliseconds: 0.0125 becomes 12.5.
    health.acknowledged("0a1b2c3d", 0.0125);
    health.acknowledged("0a1b2c3d", 0.0375);
    for (int i = 0; i < 6; ++i) health.retransmitted("0e0e0e0e");
    health.packet_sent("0e0e0e0e");
    health.given_up("0e0e0e0e");
    health.bad_frame(FrameFault::Crc);
    health.bad_frame(FrameFault::Crc);
    health.bad_frame(FrameFault::Json);
    clock.advance(1.0);
    int resets = 0;
    BusHealthDialog dialog([&] { return collect_health(registry, health.snapshot(), clock.now()); },
                           [&] {
                               ++resets;
                               health.reset(clock.now());
                               reset_traffic(registry);
                           });
    dialog.show();
    const QTableView* table = dialog.table();
    EXPECT_EQ(header(table),
              (QStringList{"Module", "Received", "ACKs sent", "ACKs dropped", "Sent", "Retransmitted", "Given up",
                           "Bad CRC", "Bad header", "Bad length", "Bad JSON", "Incomplete", "Discarded bytes",
                           "ACK min (ms)", "ACK median (ms)", "ACK p95 (ms)", "ACK max (ms)", "Messages/s",
                           "Last message"}));
    ASSERT_EQ(rows(table), 3);
    // The line sums the modules: sent 1 + 1 + 1 = 3 with the ffffffff packet, retransmitted 1 + 6
    // = 7. Two ACK times, 12.5 and 37.5, give the median 25.0, while the 95th percentile is the
    // larger one.
    EXPECT_EQ(row(table, 0), (QStringList{LINE_ROW_LABEL, "1", "1", "0", "3", "7", "1", "2", "0", "0", "1", "0", "0",
                                          "12.5", "25.0", "37.5", "37.5", "0.2", "1.0 s"}));
    // Bad frames and discarded bytes are counted for the line only, so these cells are empty in a
    // module's row, not "0".
    EXPECT_EQ(row(table, 1), (QStringList{"0a1b2c3d", "1", "1", "0", "1", "1", "0", "", "", "", "", "", "", "12.5",
                                          "25.0", "37.5", "37.5", "0.2", "1.0 s"}));
    // Counted by the engine but never heard by the registry: after the registry's modules.
    EXPECT_EQ(row(table, 2), (QStringList{"0e0e0e0e", "0", "0", "0", "1", "6", "1", "", "", "", "", "", "", "", "",
                                          "", "", "0.0", "never"}));

    dialog.reset_button()->click();
    EXPECT_EQ(resets, 1);
    // The engine's module disappears with its counters; the other stays because the registry still
    // knows it.
    ASSERT_EQ(rows(table), 2);
    // Without samples the ACK times are empty, since a zero would read as a measured time.
    EXPECT_EQ(row(table, 0), (QStringList{LINE_ROW_LABEL, "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0",
                                          "", "", "", "", "0.0", "1.0 s"}));
    EXPECT_EQ(row(table, 1), (QStringList{"0a1b2c3d", "0", "0", "0", "0", "0", "0", "", "", "", "", "", "", "", "",
                                          "", "", "0.0", "1.0 s"}));
}

}  // namespace
}  // namespace velt::test
