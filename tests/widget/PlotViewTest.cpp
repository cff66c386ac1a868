// The plot view as the user works it, through synthesized mouse, wheel and key events:
// rectangle and wheel zoom, middle-button and arrow-key pan, what each does to the
// plot window's pause and export; the legend, and what the pixels show of many points.
#include "PlotView.h"
#include "PlotWindow.h"
#include "support/EventLoop.h"
#include "support/ScriptedPrompts.h"

#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace velt::test {
namespace {

const QString VIEW_ADDR = QStringLiteral("0000000b");
const SeriesId VIEW_TMP{VIEW_ADDR, {"sht3x", "0", "tmp"}};
const SeriesId VIEW_HUM{VIEW_ADDR, {"sht3x", "0", "hum"}};
const SeriesId CO2{VIEW_ADDR, {"scd4x", "co2"}};

// Turns a test's id, value and time into the plain path and JSON value that the history takes. The
// time is passed in instead of read from a clock, so a test knows exactly where on the axis each
// point must appear.
void record(ValueHistory& history, const SeriesId& id, double time, double value) {
    std::vector<std::string> path;
    for (const QString& part : id.path) path.push_back(part.toStdString());
    history.record(id.address, path, Json(value), time);
}

// Sends one wheel event straight to the widget, so its effect on the range can be checked on the
// next line. The delta is the vertical angle: 120 is one notch forward, negative values turn back,
// and smaller values are parts of a notch.
void wheel(QWidget* widget, QPointF at, int delta) {
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

void drag(QWidget* widget, Qt::MouseButton button, QPoint from, QPoint to) {
    QTest::mousePress(widget, button, {}, from);
    QTest::mouseMove(widget, (from + to) / 2);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, button, {}, to);
}

// Pixels of `color` (or nearly: antialiased edges) between two rows, in column x or
// next to it (a point's column is the pixel it falls in, not the nearest).
int pixels_of(const QImage& image, const QColor& color, int x, int top, int bottom) {
    // Counts matches in three columns. A pixel matches when its red, green and blue differences
    // add up to less than 40: being off by 10 in each channel (30) counts, by 20 in two of them
    // (40) does not. Rows are clamped to the image but columns are not, so x has to lie at least
    // one pixel inside it.
    int found = 0;
    for (int column = x - 1; column <= x + 1; ++column) {
        for (int y = std::max(0, top); y <= std::min(image.height() - 1, bottom); ++y) {
            const QColor at = image.pixelColor(column, y);
            if (std::abs(at.red() - color.red()) + std::abs(at.green() - color.green()) +
                    std::abs(at.blue() - color.blue()) < 40) {
                ++found;
            }
        }
    }
    return found;
}

// A view on its own, without a plot window: the tests put points straight into the history, let
// the view take them, then compare its range or its pixels before and after an input event.
class PlotViewTest : public ::testing::Test {
protected:
    // Large enough for the 300,000 points of the busiest test, so none is dropped. Declared before
    // the view that is built on it, so it is also destroyed after it.
    ValueHistory history{1'000'000};
    std::unique_ptr<PlotView> view = std::make_unique<PlotView>(history);

    void SetUp() override {
        // TMP: times 1000 .. 1100, values 0 .. 100.
        for (int i = 0; i <= 100; ++i) record(history, VIEW_TMP, 1000.0 + i, i);
        ASSERT_TRUE(view->add_series(VIEW_TMP));
        view->take_new_points();
        view->resize(800, 500);
        view->show();
        // Positions and pixel sizes are derived from the plot area, so it must have its real width
        // before a test maps a point to the screen. If this fails, the test body does not run.
        ASSERT_TRUE(wait_until([&] { return view->isVisible() && view->plot_area().width() > 500; }));
    }

    // Rounds to a whole pixel, as mouse events need. A position can therefore be off by half a
    // pixel in each direction, and the tests that drag between such positions allow for it.
    QPoint at(double time, double value) const { return view->position_of(time, value).toPoint(); }
    // One pixel of the plot in time and in value.
    double time_pixel() const { return (view->range().to - view->range().from) / view->plot_area().width(); }
    double value_pixel() const { return (view->range().high - view->range().low) / view->plot_area().height(); }
};

TEST_F(PlotViewTest, DraggedRectangleBecomesTheView) {
    const PlotRange all = view->range();
    EXPECT_LE(all.from, 1000);
    EXPECT_GE(all.to, 1100);
    EXPECT_TRUE(view->following());
    QSignalSpy moved(view.get(), &PlotView::moved_by_user);

    // Read before the drag: its corners are rounded to pixels at this scale. After the zoom a
    // pixel stands for less time and value, and the tolerance would be too tight.
    const double tp = time_pixel();
    const double vp = value_pixel();
    // Screen rows grow downwards, so this runs from the top left (early, high value) to the bottom
    // right (late, low value). The expected range is 1020 to 1060 in time and 20 to 80 in value.
    drag(view.get(), Qt::LeftButton, at(1020, 80), at(1060, 20));
    const PlotRange zoomed = view->range();
    EXPECT_NEAR(zoomed.from, 1020, 1.5 * tp);
    EXPECT_NEAR(zoomed.to, 1060, 1.5 * tp);
    EXPECT_NEAR(zoomed.low, 20, 1.5 * vp);
    EXPECT_NEAR(zoomed.high, 80, 1.5 * vp);
    EXPECT_FALSE(view->following());
    // One signal for the whole gesture, although the drag is made of a press, two moves and a
    // release.
    EXPECT_EQ(moved.count(), 1);

    // A click is no rectangle; a right click zooms out around the point clicked.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(1040, 50));
    EXPECT_EQ(view->range(), zoomed);
    const QPoint centre = at(1040, 50);
    QTest::mouseClick(view.get(), Qt::RightButton, {}, centre);
    // Zooming out doubles the span: about 40 s between the edges becomes about 80 s.
    EXPECT_NEAR(view->range().to - view->range().from, 2 * (zoomed.to - zoomed.from), 1e-6);
    EXPECT_NEAR(view->position_of(1040, 50).x(), centre.x(), 1.0);
    // One from the rectangle and one from the right click; the plain left click in between added
    // none.
    EXPECT_EQ(moved.count(), 2);

    // Following again shows everything.
    view->set_following(true);
    // Compared exactly: no point was recorded meanwhile, so following has to arrive at the same
    // range as at the start.
    EXPECT_EQ(view->range(), all);
}

TEST_F(PlotViewTest, WheelZoomsAroundThePointer) {
    const PlotRange before = view->range();
    // Kept as a fractional position, not rounded, so the check below measures only the drift of
    // the zoom itself.
    const QPointF pointer = view->position_of(1030, 70);
    wheel(view.get(), pointer, 120);
    const PlotRange in = view->range();
    // One notch divides both spans by 1.25, so 100 s would become 80 s.
    EXPECT_NEAR(in.to - in.from, (before.to - before.from) / 1.25, 1e-9);
    EXPECT_NEAR(in.high - in.low, (before.high - before.low) / 1.25, 1e-9);
    // What was under the pointer still is.
    EXPECT_NEAR(view->position_of(1030, 70).x(), pointer.x(), 0.6);
    EXPECT_NEAR(view->position_of(1030, 70).y(), pointer.y(), 0.6);
    EXPECT_FALSE(view->following());

    // Two notches out, and a fine-grained wheel's part of a notch.
    wheel(view.get(), pointer, -240);
    // Two notches multiply by 1.25 twice, 1.5625 in all. After the one notch in, the view ends
    // 1.25 times as wide as it began: 100 s to 80 s to 125 s.
    EXPECT_NEAR(view->range().to - view->range().from, (in.to - in.from) * 1.25 * 1.25, 1e-9);
    const double width = view->range().to - view->range().from;
    wheel(view.get(), pointer, 60);
    // Half a notch is the square root of a whole one, about 1.118, so two events of 60 zoom
    // exactly as far as one of 120.
    EXPECT_NEAR(view->range().to - view->range().from, width / std::sqrt(1.25), 1e-9);
}

TEST_F(PlotViewTest, MiddleDragAndArrowKeysPan) {
    // A known range makes the edges computable. The pixel sizes are read after it is set, and stay
    // valid through all the panning below, because panning does not change the scale.
    view->set_range({1020, 1060, 20, 80});
    const double tp = time_pixel();
    const double vp = value_pixel();
    // The plot moves with the pointer: what was under it stays under it.
    const QPoint from = at(1040, 50);
    // A whole-pixel offset, 100 right and 50 up, so the rounding of the starting point cancels out
    // and the tolerance can be tiny.
    const QPoint to = from + QPoint(100, -50);
    drag(view.get(), Qt::MiddleButton, from, to);
    // Dragging to the right brings earlier times into view, and dragging up brings lower values.
    // In a plot 400 pixels wide a pixel is 0.1 s, and the left edge would go from 1020 to 1010.
    EXPECT_NEAR(view->range().from, 1020 - 100 * tp, 1e-6);
    EXPECT_NEAR(view->range().low, 20 - 50 * vp, 1e-6);
    EXPECT_NEAR(view->range().to - view->range().from, 40, 1e-9) << "panning keeps the zoom";

    const PlotRange before = view->range();
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Right);
    // An arrow key moves the view itself by 40 pixels, opposite to a drag: Right goes to later
    // times, Up to higher values.
    EXPECT_NEAR(view->range().from, before.from + 40 * tp, 1e-6);
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_NEAR(view->range().low, before.low + 40 * vp, 1e-6);
    QTest::keyClick(view.get(), Qt::Key_Left);
    QTest::keyClick(view.get(), Qt::Key_Down);
    // Left and Down undo Right and Up, so both edges are back where the keys began.
    EXPECT_NEAR(view->range().from, before.from, 1e-6);
    EXPECT_NEAR(view->range().low, before.low, 1e-6);
    QTest::keyClick(view.get(), Qt::Key_Plus);
    // The plus key zooms like one wheel notch: 40 s becomes 32 s.
    EXPECT_NEAR(view->range().to - view->range().from, 40 / 1.25, 1e-9);
}

TEST_F(PlotViewTest, LegendNamesEverySeriesInItsColour) {
    // At time 1050 the three series stand at 45 (hum), 50 (tmp) and 55 (co2), so a line can be
    // looked for there without another one covering it.
    for (int i = 0; i <= 10; ++i) {
        record(history, VIEW_HUM, 1000.0 + 10 * i, 40 + i);
        record(history, CO2, 1000.0 + 10 * i, 60 - i);
    }
    ASSERT_TRUE(view->add_series(VIEW_HUM));
    ASSERT_TRUE(view->add_series(CO2));
    // A series already in the view is refused, and the legend below still has three entries.
    EXPECT_FALSE(view->add_series(VIEW_HUM));
    view->take_new_points();
    const std::vector<PlotView::LegendEntry> legend = view->legend();
    ASSERT_EQ(legend.size(), 3u);
    const QImage image = view->grab().toImage();
    for (int i = 0; i < 3; ++i) {
        const PlotView::LegendEntry& entry = legend[static_cast<size_t>(i)];
        EXPECT_EQ(entry.text, view->series(i).name());
        EXPECT_EQ(entry.color, view->color(i));
        EXPECT_TRUE(view->rect().contains(entry.rect)) << i;
        // The legend has its own place inside the widget but outside the plot area, so it covers
        // no data.
        EXPECT_FALSE(entry.rect.intersects(view->plot_area())) << i;
        if (i > 0) {
            EXPECT_NE(entry.color, legend[static_cast<size_t>(i - 1)].color);
            EXPECT_FALSE(entry.rect.intersects(legend[static_cast<size_t>(i - 1)].rect));
        }
        // The swatch is drawn in the series' colour, and so is its line.
        EXPECT_GT(pixels_of(image, entry.color, entry.rect.left() + 8, entry.rect.top(), entry.rect.bottom()), 0) << i;
    }
    const QPoint hum = at(1050, 45);
    EXPECT_GT(pixels_of(image, view->color(1), hum.x(), hum.y() - 3, hum.y() + 3), 0);

    // Removed, its colour goes back to the next one added.
    const QColor freed = view->color(0);
    // Later series move down by one: hum becomes 0 and co2 becomes 1, so tmp comes back as 2. That
    // is why its colour is read before the removal.
    view->remove_series(0);
    ASSERT_EQ(view->legend().size(), 2u);
    EXPECT_EQ(view->legend()[0].text, VIEW_HUM.name());
    ASSERT_TRUE(view->add_series(VIEW_TMP));
    EXPECT_EQ(view->color(2), freed);
}

TEST_F(PlotViewTest, EveryColumnShowsItsExtremesAndSinglePointsShow) {
    // 300,000 points at 0 with one spike up and one down: each is a column's extreme,
    // however many points share that column.
    const SeriesId busy{VIEW_ADDR, {"adc"}};
    // Points 0.01 s apart fill the times 2000 to almost 5000. In a widget 800 pixels wide that is
    // at least 375 points to a column on average, so a drawing that picked just some of them could
    // miss a spike.
    for (int i = 0; i < 300000; ++i) {
        const double value = i == 123457 ? 100.0 : i == 234567 ? -100.0 : 0.0;
        record(history, busy, 2000.0 + i * 0.01, value);
    }
    // Without this, the points from time 1000 on would stretch the followed range, and the busy
    // series would not be number 0.
    view->remove_series(0);
    ASSERT_TRUE(view->add_series(busy));
    view->take_new_points();
    // The view holds every point; any thinning may happen only in the drawing.
    ASSERT_EQ(view->points(0).size(), 300000u);
    const QImage image = view->grab().toImage();
    const QRect plot = view->plot_area();
    const QPoint up = at(2000.0 + 123457 * 0.01, 100);
    const QPoint down = at(2000.0 + 234567 * 0.01, -100);
    // The spikes are the extremes of the value axis, so rounding may put them just past the top or
    // bottom edge; two pixels of slack allow for that.
    ASSERT_TRUE(plot.adjusted(0, -2, 0, 2).contains(up) && plot.adjusted(0, -2, 0, 2).contains(down));
    const QColor color = view->color(0);
    // Looks further towards the zero line than away from it, since the spike runs that way; the
    // check of the spike down is the mirror image.
    EXPECT_GT(pixels_of(image, color, up.x(), up.y() - 2, up.y() + 4), 0) << "the spike up is drawn";
    EXPECT_GT(pixels_of(image, color, down.x(), down.y() - 4, down.y() + 2), 0) << "the spike down is drawn";
    // Elsewhere the line stays at 0.
    const int quiet = plot.left() + plot.width() / 10;
    // A tenth of the way in is long before the first spike at about 3234.6. Only the row of the
    // position is used, so it does not matter that time 0 is far outside the view.
    EXPECT_EQ(pixels_of(image, color, quiet, plot.top(), at(0, 0).y() - 3), 0);

    // A single point is a dot, not nothing.
    const SeriesId once{VIEW_ADDR, {"once"}};
    // At value 50 the point stands clear of the zero line, and its series has a colour of its own
    // to look for.
    record(history, once, 2500.0, 50.0);
    ASSERT_TRUE(view->add_series(once));
    view->take_new_points();
    const QImage with_dot = view->grab().toImage();
    const QPoint dot = at(2500.0, 50.0);
    EXPECT_GT(pixels_of(with_dot, view->color(1), dot.x(), dot.y() - 2, dot.y() + 2), 0);
}

TEST_F(PlotViewTest, LineCrossesAViewBetweenTwoPoints) {
    // Zoomed in between points 1040 and 1041: no point inside, the line still crosses.
    view->set_range({1040.25, 1040.75, 39, 42});
    const QImage image = view->grab().toImage();
    // The values of this series are its time minus 1000, so the line comes in at 40.25, leaves at
    // 40.75 and passes the middle at 40.5. Drawing just the points inside the range would leave
    // the plot empty.
    const QPoint middle = at(1040.5, 40.5);
    EXPECT_GT(pixels_of(image, view->color(0), middle.x(), middle.y() - 3, middle.y() + 3), 0);
}

// The plot window around the view: zoom and pan pause it, Pause released shows all
// again, and the export takes the zoomed time range.
class PlotWindowViewTest : public PlotViewTest {
protected:
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    // Declared last, so the window goes first and the prompts and the history it was given outlive
    // it.
    std::unique_ptr<PlotWindow> window;

    // Replaces the base set-up instead of extending it: the bare view is dropped, the same points
    // are recorded, and the window brings its own view.
    void SetUp() override {
        view.reset();
        for (int i = 0; i <= 100; ++i) record(history, VIEW_TMP, 1000.0 + i, i);
        window = std::make_unique<PlotWindow>(history, prompts);
        window->resize(1000, 600);
        window->show();
        ASSERT_TRUE(window->add_series(VIEW_TMP));
        ASSERT_TRUE(wait_until([&] { return window->view()->plot_area().width() > 400; }));
    }
    PlotView* plot() { return window->view(); }
};

TEST_F(PlotWindowViewTest, ZoomAndPanPauseAndPauseReleasedShowsAll) {
    const PlotRange all = plot()->range();
    // Each move works out its positions when it is called, not when the table is built, because
    // the range has changed by the time the later ones run.
    const struct {
        const char* name;
        std::function<void()> move;
    } moves[] = {
        {"wheel", [&] { wheel(plot(), plot()->plot_area().center(), 120); }},
        {"rectangle",
         [&] {
             const QPoint c = plot()->plot_area().center();
             drag(plot(), Qt::LeftButton, c, c + QPoint(40, 30));
         }},
        {"middle button", [&] { drag(plot(), Qt::MiddleButton, plot()->plot_area().center(), plot()->plot_area().center() + QPoint(30, 0)); }},
        {"arrow key",
         [&] {
             plot()->setFocus();
             QTest::keyClick(plot(), Qt::Key_Left);
         }},
    };
    for (const auto& m : moves) {
        // All moves share one window. Every round ends with Pause released, so the next has to
        // start unpaused.
        ASSERT_FALSE(window->paused()) << m.name;
        m.move();
        EXPECT_TRUE(window->paused()) << m.name;
        EXPECT_TRUE(window->pause_button()->isChecked()) << m.name;
        const PlotRange moved = plot()->range();
        EXPECT_NE(moved, all) << m.name;
        // Recording goes on; the view stays.
        record(history, VIEW_TMP, 1101.0, 500.0);
        // The new point lies outside the moved view in both time and value, so a view that still
        // followed would have to change here.
        window->update_chart();
        EXPECT_EQ(plot()->range(), moved) << m.name;
        window->pause_button()->click();
        EXPECT_FALSE(window->paused()) << m.name;
        // Releasing Pause goes back to following, which has to take in the point that arrived
        // during the pause.
        EXPECT_GE(plot()->range().to, 1101.0) << m.name;
        EXPECT_GT(plot()->range().high, 500.0) << m.name;
    }
}

TEST_F(PlotWindowViewTest, ExportTakesTheZoomedTimeRange) {
    // The corners lie halfway between two points. A pixel is about a quarter of a second here, so
    // rounding cannot move an edge across a point, and 1021 to 1029 stay inside.
    const QPoint from = plot()->position_of(1020.5, 90).toPoint();
    const QPoint to = plot()->position_of(1029.5, 10).toPoint();
    drag(plot(), Qt::LeftButton, from, to);
    ASSERT_TRUE(window->paused());
    const PlotRange shown = plot()->range();
    const QString path = dir.filePath(QStringLiteral("zoomed.csv"));
    // Queued before the click, as the export asks for its file name at once.
    prompts.file_answers.push_back(path);
    QSignalSpy exported(window.get(), &PlotWindow::exported);
    window->export_button()->click();
    ASSERT_TRUE(exported.wait(10000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file ends with a line break, which would otherwise give an empty last line.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), QStringLiteral("time,0000000b/sht3x/0/tmp"));
    // Exactly the points within the shown time range, whatever the value range.
    QStringList values;
    for (const QString& line : lines.mid(1)) values << line.section(QLatin1Char(','), 1);
    QStringList expected;
    for (int i = 0; i <= 100; ++i) {
        // Both ends count. The bounds come from the range really shown, not from the times aimed
        // at. Whole numbers are written with a decimal, such as "21.0".
        if (1000.0 + i >= shown.from && 1000.0 + i <= shown.to) expected << QStringLiteral("%1.0").arg(i);
    }
    EXPECT_EQ(values, expected);
    EXPECT_EQ(expected.size(), 9) << "the rectangle spans the points 1021 to 1029";
}

}  // namespace
}  // namespace velt::test
