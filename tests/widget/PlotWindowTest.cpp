// The plot window on the main window's history: points per arriving value, the bound,
// pause and zoom, export, removal, the picker and adding from the Sensors tree.
#include "MainWindowFixture.h"
#include "PlotView.h"
#include "PlotWindow.h"
#include "SeriesListModel.h"
#include "tabs/CompensationModel.h"
#include "tabs/SensorsTab.h"
#include "tabs/ValueTree.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QListView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include "support/TreeItems.h"
#include "support/TestAccess.h"
#include "support/QStringPrinter.h"

#include <functional>
#include <ostream>

// Readable failure messages for Qt texts.

namespace velt {

// GoogleTest finds this by the namespace of its argument, so it stands in velt and not in the test
// namespace below. Without it a failed comparison of series lists would not show their names.
static void PrintTo(const SeriesId& id, std::ostream* os) { *os << id.name().toStdString(); }

namespace test {
namespace {

const QString WINDOW_ADDR = QStringLiteral("0000000b");
const SeriesId WINDOW_TMP{WINDOW_ADDR, {"sht3x", "0", "tmp"}};
const SeriesId WINDOW_HUM{WINDOW_ADDR, {"sht3x", "0", "hum"}};

// The values the chart draws of its series `index`.
std::vector<double> line_values(const PlotWindow* plot, int index) {
    std::vector<double> out;
    for (const HistoryPoint& point : plot->view()->points(index)) out.push_back(point.value);
    return out;
}

// Drives the plot window by messages, as the program does: a payload goes in through rx, the main
// window's history records it, and update_chart hands the new points to the view and new names to
// the picker. The tests call update_chart themselves, so they need not wait for the timer.
class PlotWindowTest : public MainWindowFixture {
protected:
    // The order matters: configure changes the config that the base set-up prepared, and the
    // window is opened from the result. A derived fixture overrides configure, not this.
    void SetUp() override {
        MainWindowFixture::SetUp();
        configure();
        open_window();
    }
    virtual void configure() {}
    PlotWindow* plot() { return window->plot_window(); }
    // Builds the topic from the id, so WINDOW_TMP becomes veltd/0000000b/read/sht3x/0/tmp. The
    // payload is the raw text of the message.
    void value(const SeriesId& id, const QString& payload) {
        rx(QStringLiteral("veltd/%1/read/%2").arg(id.address, id.path.join('/')), payload);
    }
    const HistoryRing* ring(const SeriesId& id) { return window->history().find(id); }
    // Exports through `start` and waits for the file (the window writes it off its thread).
    void export_and_wait(const std::function<void()>& start) {
        // The spy has to exist before the export starts. The signal tells that an export has
        // ended, not that it succeeded: it comes after a failed one too.
        QSignalSpy exported(plot(), &PlotWindow::exported);
        start();
        ASSERT_TRUE(exported.wait(10000));
    }
};

TEST_F(PlotWindowTest, EachArrivingNumberBecomesAPointOfItsSeries) {
    value(WINDOW_TMP, "20.5");  // before the value is plotted: history runs from the first value seen
    // Adding finds the value that arrived earlier, which is why 20.5 leads the expected values
    // below.
    ASSERT_TRUE(plot()->add_series(WINDOW_TMP));
    EXPECT_FALSE(plot()->add_series(WINDOW_TMP)) << "plotted twice";
    ASSERT_TRUE(plot()->add_series(WINDOW_HUM));
    const struct {
        const SeriesId& id;
        const char* payload;
    } arrivals[] = {{WINDOW_TMP, "21"}, {WINDOW_HUM, "40.25"}, {WINDOW_TMP, "sensor error"}, {WINDOW_TMP, "true"}, {WINDOW_HUM, "41"}, {WINDOW_TMP, "22.5"}};
    // Text and booleans make no point: of the four tmp payloads just 21 and 22.5 count, and no gap
    // or zero stands in for the others.
    for (const auto& arrival : arrivals) value(arrival.id, QString::fromLatin1(arrival.payload));
    plot()->update_chart();
    EXPECT_EQ(line_values(plot(), 0), (std::vector<double>{20.5, 21, 22.5}));
    EXPECT_EQ(line_values(plot(), 1), (std::vector<double>{40.25, 41}));
    // Times on the axis are the wall-clock times the values arrived at.
    const std::vector<HistoryPoint> points = plot()->view()->points(0);
    // The view must take over the recorded time unchanged, not stamp the point again when the
    // chart is updated.
    EXPECT_DOUBLE_EQ(points.front().time, ring(WINDOW_TMP)->at(0).time);
    EXPECT_LE(points.front().time, points.back().time);

    // Followed: the view covers every point.
    const PlotRange shown = plot()->view()->range();
    EXPECT_LE(shown.from, points.front().time);
    EXPECT_GE(shown.to, points.back().time);
    // The value range is strictly wider than the values, so the lowest and highest points do not
    // sit on the edge. For time, touching the edge is allowed.
    EXPECT_LT(shown.low, 20.5);
    EXPECT_GT(shown.high, 41);

    // Updates batch: nothing new, nothing appended; the next value adds exactly one point.
    plot()->update_chart();
    EXPECT_EQ(plot()->view()->points(0).size(), 3u);
    value(WINDOW_TMP, "23");
    plot()->update_chart();
    EXPECT_EQ(line_values(plot(), 0), (std::vector<double>{20.5, 21, 22.5, 23}));
}

TEST_F(PlotWindowTest, SeriesAndRingStayAtTheBoundOverManyPoints) {
    ASSERT_EQ(window->history().bound(), DEFAULT_HISTORY_POINTS);
    ASSERT_TRUE(plot()->add_series(WINDOW_TMP));
    // Every value equals its index and 1234 more arrive than fit, so the values 0 to 1233 must be
    // gone and 1234 is the oldest one left.
    constexpr int TOTAL = static_cast<int>(DEFAULT_HISTORY_POINTS) + 1234;
    DeviceRegistry& registry = window->registry();
    const QString topic = QStringLiteral("veltd/0000000b/read/sht3x/0/tmp");
    for (int i = 0; i < TOTAL; ++i) {
        registry.process_topic(QStringLiteral("veltd"), topic, QString::number(i));
        // The chart takes points in batches, once before the ring wraps and a few times after.
        if (i == 60000 || i == 100500 || i == 100501 || i == 101000) plot()->update_chart();
    }
    // Takes what came after the last batch in the loop. The batches differ widely in size, down to
    // the single point between 100500 and 100501.
    plot()->update_chart();
    const HistoryRing* tmp = ring(WINDOW_TMP);
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(tmp->size(), DEFAULT_HISTORY_POINTS);
    // The storage stays at the bound too, so a long run does not keep growing in memory.
    EXPECT_EQ(tmp->storage(), DEFAULT_HISTORY_POINTS);
    const std::vector<HistoryPoint> points = plot()->view()->points(0);
    ASSERT_EQ(points.size(), DEFAULT_HISTORY_POINTS);
    EXPECT_EQ(points.front().value, 1234.0);
    EXPECT_EQ(points.back().value, TOTAL - 1.0);
    // In order, none lost or doubled at the batch edges.
    bool consecutive = true;
    // Gathered in one flag, so a gap gives one failure and not one for each later point.
    for (size_t i = 1; i < points.size(); ++i) consecutive = consecutive && points[i].value == points[i - 1].value + 1;
    EXPECT_TRUE(consecutive);
    // And it draws.
    plot()->resize(800, 500);
    // Grabbing renders the view without the window being shown.
    EXPECT_FALSE(plot()->view()->grab().isNull());
}

class SmallBoundTest : public PlotWindowTest {
protected:
    // Runs before the window is opened, so its history is built with room for three points per
    // series.
    void configure() override { config.plot_history_points = 3; }
};

TEST_F(SmallBoundTest, ConfiguredBoundReachesTheHistory) {
    // Five values into three places: 1 and 2 are already gone when the series is plotted.
    for (const char* payload : {"1", "2", "3", "4", "5"}) value(WINDOW_TMP, QString::fromLatin1(payload));
    ASSERT_TRUE(plot()->add_series(WINDOW_TMP));
    EXPECT_EQ(line_values(plot(), 0), (std::vector<double>{3, 4, 5}));
    // The 6 pushes the 3 out of the chart as well as out of the history.
    value(WINDOW_TMP, "6");
    plot()->update_chart();
    EXPECT_EQ(line_values(plot(), 0), (std::vector<double>{4, 5, 6}));

    AppConfig larger = config;
    larger.plot_history_points = 4;
    ASSERT_TRUE(TestAccess::apply_new_config(*window, larger));
    // The new config brings a second backend. The fixture's pointer has to move to it before more
    // values are sent.
    ASSERT_TRUE(wait_until([&] { return factory.created() == 2; }));
    backend = factory.last();
    value(WINDOW_TMP, "7");
    value(WINDOW_TMP, "8");
    plot()->update_chart();
    // Raising the bound keeps what was there: 4, 5 and 6 stay, 7 takes the fourth place, and 8
    // pushes out the 4.
    EXPECT_EQ(ring(WINDOW_TMP)->size(), 4u);
    EXPECT_EQ(line_values(plot(), 0), (std::vector<double>{5, 6, 7, 8}));
}

TEST_F(PlotWindowTest, PausedOrZoomedViewStaysWhileHistoryGoesOn) {
    ASSERT_TRUE(plot()->add_series(WINDOW_TMP));
    value(WINDOW_TMP, "1");
    value(WINDOW_TMP, "2");
    plot()->update_chart();
    plot()->set_paused(true);
    // Pausing from code must show on the button as well, as both stand for the same state.
    EXPECT_TRUE(plot()->pause_button()->isChecked());
    const PlotRange before = plot()->view()->range();
    value(WINDOW_TMP, "500");
    plot()->update_chart();
    // The pause holds the range, not the data: the third point is in the view's series although it
    // lies outside what is shown.
    EXPECT_EQ(plot()->view()->points(0).size(), 3u);
    EXPECT_EQ(plot()->view()->range().from, before.from);
    EXPECT_EQ(plot()->view()->range().to, before.to);
    EXPECT_EQ(plot()->view()->range().high, before.high);

    // Going on follows again and shows everything.
    plot()->pause_button()->click();
    EXPECT_FALSE(plot()->paused());
    // The 500 that came during the pause is now in view, with room above it.
    EXPECT_GT(plot()->view()->range().high, 500);

    // Zooming in is the user's view: it pauses.
    plot()->resize(800, 500);
    plot()->show();
    // The plot area needs a real size before its centre can be pressed.
    ASSERT_TRUE(wait_until([&] { return plot()->view()->plot_area().width() > 100; }));
    const QPoint centre = plot()->view()->plot_area().center();
    QTest::mousePress(plot()->view(), Qt::LeftButton, {}, centre);
    QTest::mouseMove(plot()->view(), centre + QPoint(20, 20));
    // Twenty pixels each way are enough for a rectangle; a press and release on one spot would be
    // a click and change nothing.
    QTest::mouseRelease(plot()->view(), Qt::LeftButton, {}, centre + QPoint(20, 20));
    EXPECT_TRUE(plot()->paused());
    EXPECT_TRUE(plot()->pause_button()->isChecked());
}

TEST_F(PlotWindowTest, ExportWritesWhatIsShown) {
    ASSERT_TRUE(plot()->add_series(WINDOW_TMP));
    ASSERT_TRUE(plot()->add_series(WINDOW_HUM));
    value(WINDOW_TMP, "21.5");
    value(WINDOW_HUM, "0.1");
    plot()->update_chart();
    const QString path = dir.filePath(QStringLiteral("export/plot.csv"));

    // Each export takes one answer from this queue as its file name; with none queued the file
    // dialog counts as cancelled.
    prompts->file_answers.push_back(path);
    export_and_wait([&] { plot()->export_button()->click(); });
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    // Closed so that the same QFile can be opened again after the next export to this path.
    file.close();
    // The header, one or two rows, and the empty text after the final line break.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("time,0000000b/sht3x/0/tmp,0000000b/sht3x/0/hum"));
    EXPECT_EQ(lines.takeLast(), QString());
    // The two values may share a millisecond (one row) or not (two rows).
    const QRegularExpression row(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,(.*)$"));
    QStringList cells;
    // Checks the form of the time in UTC with milliseconds, then keeps just the cells after it,
    // since the time itself differs from run to run.
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = row.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        cells << match.captured(1);
    }
    // In a shared row both cells are filled. In separate rows the series without a value at that
    // time leaves its cell empty, and the comma stays.
    EXPECT_TRUE(cells == QStringList{"21.5,0.1"} || cells == (QStringList{"21.5,", ",0.1"}))
        << cells.join('|').toStdString();

    // Only the shown time range: a view that ends before the values leaves the header.
    plot()->set_paused(true);
    const double first = plot()->view()->points(0).at(0).time;
    PlotRange earlier = plot()->view()->range();
    // From 60 to 30 s before the first value, so no point falls inside while the series are still
    // plotted.
    earlier.from = first - 60;
    earlier.to = first - 30;
    plot()->view()->set_range(earlier);
    prompts->file_answers.push_back(path);
    export_and_wait([&] { plot()->export_csv(); });
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as bytes, so the line break after the header counts too. The earlier rows are gone:
    // an export replaces the file.
    EXPECT_EQ(file.readAll(), QByteArray("time,0000000b/sht3x/0/tmp,0000000b/sht3x/0/hum\r\n"));
    file.close();

    // Cancelled: nothing written; a folder in the way: an error box.
    QFile::remove(path);
    // No answer is queued, so this is the cancelled dialog. There is no signal to wait for, and
    // the file was removed first so that a new one would be noticed.
    plot()->export_csv();
    EXPECT_FALSE(QFile::exists(path));
    // The path of an existing folder cannot be opened as a file, which makes the write fail.
    prompts->file_answers.push_back(dir.path());
    // The failure is reported through the same signal, so the helper's wait ends here as well, and
    // the error box can be checked after it.
    export_and_wait([&] { plot()->export_csv(); });
    ASSERT_FALSE(prompts->calls.isEmpty());
    EXPECT_EQ(prompts->calls.back().kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts->calls.back().title, QStringLiteral("Cannot export CSV"));
}

TEST_F(PlotWindowTest, NothingPlottedNothingToExport) {
    // With no series plotted the export ends in a notice, not an error box, and no file name has
    // been queued for it.
    plot()->export_csv();
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Nothing to export"));
}

TEST_F(PlotWindowTest, RemovedSeriesLeavesChartAndList) {
    ASSERT_TRUE(plot()->add_series(WINDOW_TMP));
    ASSERT_TRUE(plot()->add_series(WINDOW_HUM));
    ASSERT_EQ(plot()->view()->series_count(), 2);
    // The button removes the list's current row, so one has to be made current first.
    plot()->series_list()->setCurrentIndex(plot()->series_list()->model()->index(0, 0));
    plot()->remove_button()->click();
    // Three places have to agree after a removal: the window's own list, the view's series and the
    // rows of the list model, where hum moves up to row 0.
    EXPECT_EQ(plot()->plotted(), (std::vector<SeriesId>{WINDOW_HUM}));
    EXPECT_EQ(plot()->view()->series_count(), 1);
    ASSERT_EQ(plot()->series_list()->model()->rowCount(), 1);
    EXPECT_EQ(plot()->series_list()->model()->index(0, 0).data().toString(), WINDOW_HUM.name());
    // Removed, it can come back.
    EXPECT_TRUE(plot()->add_series(WINDOW_TMP));
}

TEST_F(PlotWindowTest, PickerListsEveryRecordedValue) {
    value(WINDOW_TMP, "21");
    rx(QStringLiteral("veltd/0000000a/read/u"), QStringLiteral("12.5"));
    rx(QStringLiteral("veltd/0000000a/read/alias"), QStringLiteral("kitchen"));
    rx(QStringLiteral("veltd/0000000a/read/input/0"), QStringLiteral("true"));
    plot()->update_chart();
    QStringList names;
    const QAbstractItemModel* picked = plot()->picker()->model();
    for (int i = 0; i < picked->rowCount(); ++i) names << picked->index(i, 0).data().toString();
    // The alias is text and the input a boolean, so neither can be plotted or is listed. The order
    // is by name, not by arrival: tmp came first but stands second.
    EXPECT_EQ(names, (QStringList{"0000000a/u", "0000000b/sht3x/0/tmp"}));

    // The button adds the rows selected in the picker, here the value "u" of the first device.
    plot()->picker()->selectionModel()->select(picked->index(0, 0), QItemSelectionModel::Select);
    plot()->add_button()->click();
    EXPECT_EQ(plot()->plotted(), (std::vector<SeriesId>{{QStringLiteral("0000000a"), {"u"}}}));
    // No update_chart is needed in between: adding a series brings in its recorded points at once.
    EXPECT_EQ(line_values(plot(), 0), (std::vector<double>{12.5}));
}

TEST_F(PlotWindowTest, NewValuesJoinThePickerWithoutDisturbingTheSelection) {
    value(WINDOW_TMP, "21");
    rx(QStringLiteral("veltd/0000000c/read/u"), QStringLiteral("1"));
    plot()->update_chart();
    QListView* picker = plot()->picker();
    const QAbstractItemModel* model = picker->model();
    ASSERT_EQ(model->rowCount(), 2);
    // Row 1 is chosen because rows will be inserted above it: the selection must stay with the
    // value, not with the row number.
    picker->selectionModel()->setCurrentIndex(model->index(1, 0), QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(picker->currentIndex().data().toString(), QStringLiteral("0000000c/u"));

    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // 10,000 new values, before, between and after the two there were.
    for (int i = 0; i < 5000; ++i) {
        // Names under 0000000a sort before both old rows and names under 0000000d after them, so
        // the new values form two unbroken runs in the list.
        rx(QStringLiteral("veltd/0000000a/read/v/%1").arg(i), QStringLiteral("1"));
        rx(QStringLiteral("veltd/0000000d/read/v/%1").arg(i), QStringLiteral("2"));
    }
    plot()->update_chart();
    EXPECT_EQ(model->rowCount(), 10002);
    EXPECT_TRUE(reset.isEmpty());
    EXPECT_TRUE(changed.isEmpty());
    int rows = 0;
    // The signal carries the parent, the first row and the last row. The last one is included,
    // hence the 1 added.
    for (const QList<QVariant>& signal : inserted) rows += signal[2].toInt() - signal[1].toInt() + 1;
    EXPECT_EQ(rows, 10000);
    EXPECT_EQ(inserted.size(), 2) << "one insertion per run of new values";
    // The value has moved from row 1 to row 5001, behind 5000 new ones and the tmp value, and is
    // still the current one.
    EXPECT_EQ(picker->currentIndex().data().toString(), QStringLiteral("0000000c/u"));
    EXPECT_EQ(picker->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("0000000a/v/0"));
    // Names are ordered as text, so "999" comes after "4999" and ends the list.
    EXPECT_EQ(model->index(10001, 0).data().toString(), QStringLiteral("0000000d/v/999"));

    // Nothing new: nothing announced.
    inserted.clear();
    plot()->update_chart();
    EXPECT_TRUE(inserted.isEmpty());

    // New values all over the list ("v/0b" after "v/0", "v/1b" after "v/1999", ...): one
    // layout change, and the selected value is still the selected one.
    QSignalSpy laid_out(model, &QAbstractItemModel::layoutChanged);
    // Just over the number of insertions one update may announce, so the model has to switch to
    // its other way of reporting the change.
    constexpr int SPREAD = static_cast<int>(SeriesListModel::MAX_INSERTS_PER_UPDATE) + 2;
    for (int k = 0; k < SPREAD; ++k) rx(QStringLiteral("veltd/0000000a/read/v/%1b").arg(k), QStringLiteral("3"));
    plot()->update_chart();
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_TRUE(reset.isEmpty());
    // A single layout change stands for all the new rows. It lets the selection be carried over,
    // which a reset would lose.
    EXPECT_EQ(laid_out.size(), 1);
    ASSERT_EQ(model->rowCount(), 10002 + SPREAD);
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("0000000a/v/0b"));
    // The first device now has 5000 + SPREAD rows. A letter sorts after a digit, so "9b" comes
    // after "999" and takes the last of them.
    EXPECT_EQ(model->index(5000 + SPREAD - 2, 0).data().toString(), QStringLiteral("0000000a/v/999"));
    EXPECT_EQ(model->index(5000 + SPREAD - 1, 0).data().toString(), QStringLiteral("0000000a/v/9b"));
    EXPECT_EQ(picker->currentIndex().data().toString(), QStringLiteral("0000000c/u"));
    ASSERT_EQ(picker->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(picker->selectionModel()->selectedRows()[0].data().toString(), QStringLiteral("0000000c/u"));
}

TEST_F(PlotWindowTest, ModuleTextInANameShowsAsWritten) {
    // Read as rich text, this would show a bold x and a plain ampersand; the legend has to keep
    // the tags and the entity as characters.
    const QString odd = QStringLiteral("<b>x</b>&amp;");
    rx(QStringLiteral("veltd/0000000b/read/") + odd, QStringLiteral("1"));
    ASSERT_TRUE(plot()->add_series({WINDOW_ADDR, {odd}}));
    plot()->resize(800, 500);
    plot()->show();
    ASSERT_TRUE(wait_until([&] {
        for (const PlotView::LegendEntry& entry : plot()->view()->legend()) {
            if (entry.text == QStringLiteral("0000000b/") + odd) return true;
        }
        return false;
    })) << "no legend label reads the name as written";
}

TEST_F(PlotWindowTest, ToolbarActionShowsTheWindow) {
    ASSERT_NE(window->plots_action(), nullptr);
    // The plot window exists from the start, but hidden.
    EXPECT_FALSE(plot()->isVisible());
    window->show();
    window->plots_action()->trigger();
    EXPECT_TRUE(plot()->isVisible());
    // The timer runs just while the window is shown, so a hidden plot costs no updates. The other
    // tests here that never show it have to update the chart by hand.
    EXPECT_TRUE(plot()->update_timer()->isActive());
    plot()->hide();
    EXPECT_FALSE(plot()->update_timer()->isActive());
}

TEST_F(PlotWindowTest, SensorsTreeAddsNumbersToThePlot) {
    // One message with a nested object gives a value for each leaf, so tmp becomes the path sht3x,
    // 0, tmp.
    rx(QStringLiteral("veltd/0000000b/read/sht3x"),
       QStringLiteral(R"({"0":{"tmp":21.5,"hum":40,"ok":true,"name":"a"}})"));
    ASSERT_EQ(window->selected_address(), WINDOW_ADDR);
    window->show();
    window->tab_widget()->setCurrentWidget(window->sensors_tab());
    // Fills the tree now instead of at the next regular refresh, so its items can be looked up.
    TestAccess::refresh(*window);
    QTreeView* tree = window->sensors_tab()->sensor_tree();

    // The context menu offers numbers only.
    const struct {
        QStringList path;
        bool offered;
    } items[] = {
        {{"sht3x", "0", "tmp"}, true}, {{"sht3x", "0", "hum"}, true}, {{"sht3x", "0", "ok"}, false},
        {{"sht3x", "0", "name"}, false}, {{"sht3x", "0"}, false}, {{"sht3x"}, false},
    };
    for (const auto& c : items) {
        TreeItem item = find_item(tree, c.path);
        ASSERT_TRUE(item) << c.path.join('/').toStdString();
        // The caller owns the menu. A null result means there is nothing to offer, as for
        // booleans, text and the groups above the values.
        std::unique_ptr<QMenu> menu(TestAccess::tree_menu(*(window->sensors_tab()), item.index));
        EXPECT_EQ(menu != nullptr, c.offered) << c.path.join('/').toStdString();
        if (!menu) continue;
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Add to plot"));
    }
    // Building a menu must not plot anything; only triggering its action does.
    EXPECT_TRUE(plot()->plotted().empty());
    std::unique_ptr<QMenu> menu(TestAccess::tree_menu(*(window->sensors_tab()), find_item(tree, WINDOW_HUM.path).index));
    menu->actions()[0]->trigger();
    EXPECT_EQ(plot()->plotted(), (std::vector<SeriesId>{WINDOW_HUM}));
    // Adding from the tree also brings up the plot window, which was hidden until now.
    EXPECT_TRUE(plot()->isVisible());

    // A double click adds too, and its first click still starts a compensation row.
    TreeItem tmp = find_item(tree, WINDOW_TMP.path);
    // Qt reports a click before the double click, so both signals are sent in that order. The
    // click makes the compensation row, the double click adds the series.
    emit tree->clicked(tmp.index.siblingAtColumn(1));
    emit tree->doubleClicked(tmp.index.siblingAtColumn(1));
    EXPECT_EQ(plot()->plotted(), (std::vector<SeriesId>{WINDOW_HUM, WINDOW_TMP}));
    const QAbstractItemModel* table = window->sensors_tab()->compensation_table()->model();
    // One row, so the double click did not start a second one.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->index(0, 0).data().toString(), QStringLiteral("sht3x/0/tmp"));
    // The value arrived before its series was plotted, so the line starts with it.
    EXPECT_EQ(line_values(plot(), 1), (std::vector<double>{21.5}));

    // A double click on a non-number adds nothing.
    emit tree->doubleClicked(find_item(tree, {"sht3x", "0", "ok"}).index.siblingAtColumn(1));
    EXPECT_EQ(plot()->plotted().size(), 2u);
}

}  // namespace
}  // namespace test
}  // namespace velt
