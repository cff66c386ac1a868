// Plot ranges (zoom, pan, fit, limits) and axis ticks: steps of local time with their
// labels, value steps of 1, 2 and 5 with as many decimals as the step needs.
#include "model/PlotScale.h"
#include "support/QStringPrinter.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

// Readable failure messages for Qt texts.

namespace velt {

// GoogleTest finds this through the namespace of PlotRange, so it has to stay in velt itself;
// without it a failed comparison could show the range as raw bytes.
static void PrintTo(const PlotRange& r, std::ostream* os) {
    *os << "{" << r.from << ".." << r.to << ", " << r.low << ".." << r.high << "}";
}

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Seconds since 1970 with the milliseconds as a fraction. The Z at the end of each text makes it
// UTC whatever zone the machine is set to.
double utc(const char* iso) {
    return static_cast<double>(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch()) /
           1000.0;
}

QStringList labels(const std::vector<Tick>& ticks) {
    QStringList out;
    for (const Tick& tick : ticks) out << tick.label;
    return out;
}

TEST(PlotScale, TimeTicksAtWholeStepsOfLocalTime) {
    const QTimeZone zone_utc = QTimeZone::utc();
    const QTimeZone plus_one(3600);
    const struct {
        const char* name;
        const char* from;
        const char* to;
        int max_ticks;
        // A reference: the zones are declared before the table so that they outlive it.
        const QTimeZone& zone;
        QStringList labels;
    } cases[] = {
        {"seconds", "2026-12-15T21:25:21.300Z", "2026-12-15T21:25:31.000Z", 5, zone_utc,
         {"21:25:22", "21:25:24", "21:25:26", "21:25:28", "21:25:30"}},
        {"below a second", "2026-12-15T21:25:22.010Z", "2026-12-15T21:25:22.090Z", 4, zone_utc,
         {"21:25:22.020", "21:25:22.040", "21:25:22.060", "21:25:22.080"}},
        {"quarter hours", "2026-12-15T20:50:00Z", "2026-12-15T22:00:00Z", 6, zone_utc,
         {"21:00", "21:15", "21:30", "21:45", "22:00"}},
        {"hours in a zone an hour ahead", "2026-12-15T20:10:00Z", "2026-12-15T23:00:00Z", 3, plus_one,
         {"22:00", "23:00", "00:00"}},
        {"days", "2026-12-14T10:00:00Z", "2026-12-18T00:00:00Z", 5, zone_utc, {"12-15", "12-16", "12-17", "12-18"}},
        {"past 30 days a year goes with the date", "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z", 3, zone_utc,
         {"2026-04-23", "2026-10-22"}},
    };
    // The step is the first allowed one that is no shorter than the span divided by max_ticks. 9.7
    // s over 5 gives 1.94 s, so 2 s; 70 minutes over 6 gives 11.7, so 15 minutes. Ticks lie on
    // multiples of the step and not at the start of the range: the year's two dates are 182 days
    // apart, and the first is day 20566 since 1970, which is 113 times 182.
    for (const auto& c : cases) {
        const double from = utc(c.from);
        const double to = utc(c.to);
        const std::vector<Tick> ticks = time_ticks(from, to, c.max_ticks, c.zone);
        EXPECT_EQ(labels(ticks), c.labels) << c.name;
        // The limit counts steps, and a range with a tick at both ends has one tick more than
        // steps: 21:00 to 22:00 by quarter hours is four steps and five ticks.
        EXPECT_LE(static_cast<int>(ticks.size()), c.max_ticks + 1) << c.name;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_GE(ticks[i].at, from) << c.name;
            EXPECT_LE(ticks[i].at, to) << c.name;
            if (i > 0) {
                EXPECT_GT(ticks[i].at, ticks[i - 1].at) << c.name;
            }
        }
    }
    EXPECT_EQ(time_caption(utc("2026-12-15T21:00:00Z"), utc("2026-12-15T22:00:00Z"), zone_utc),
              QStringLiteral("2026-12-15 (UTC)"));
    // The dates are those of the zone: 23:30 UTC is already 00:30 of the next day one hour ahead,
    // so the caption names two days.
    EXPECT_EQ(time_caption(utc("2026-12-15T21:00:00Z"), utc("2026-12-15T23:30:00Z"), plus_one),
              QStringLiteral("2026-12-15 \u2013 2026-12-16 (UTC+01)"));
}

TEST(PlotScale, HoursStayWholeAcrossSummerTime) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid()) << "the system's time zone data is missing";
    // Clocks go from 02:00 to 03:00 local time at 01:00 UTC on 2026-03-29.
    const std::vector<Tick> ticks = time_ticks(utc("2026-03-28T22:30:00Z"), utc("2026-03-29T03:30:00Z"), 6, berlin);
    // The range starts at 23:30 local time. The ticks are 23:00, 00:00, 01:00, 02:00 and 03:00
    // UTC, evenly an hour apart; the label 02:00 is absent because that local hour does not exist
    // on this day.
    EXPECT_EQ(labels(ticks), (QStringList{"00:00", "01:00", "03:00", "04:00", "05:00"}));
}

TEST(PlotScale, ValueTicksOfOneTwoOrFive) {
    const struct {
        double low;
        double high;
        int max_ticks;
        QStringList labels;
    } cases[] = {
        {0, 10, 5, {"0", "2", "4", "6", "8", "10"}},
        {-0.13, 0.12, 5, {"-0.10", "-0.05", "0.00", "0.05", "0.10"}},
        {-1, 1, 4, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        {19.93, 23.1, 6, {"20", "21", "22", "23"}},
        {19.93, 23.1, 7, {"20.0", "20.5", "21.0", "21.5", "22.0", "22.5", "23.0"}},
        {0, 1e9, 2, {"0", "5e+08", "1e+09"}},
        {1.0e15, 1.0e15 + 4e12, 2, {"1e+15", "1.002e+15", "1.004e+15"}},
        {5, 5, 4, {}},
        {3, 1, 4, {}},
        {0, INF, 4, {}},
        {std::nan(""), 1, 4, {}},
        {0, 10, 0, {}},
    };
    // The step is span over max_ticks, rounded up to 1, 2 or 5 times a power of ten: 3.17 over 6
    // is 0.53 and becomes 1, over 7 it is 0.45 and becomes 0.5. Empty, reversed or non-finite
    // ranges and a limit of 0 give no ticks.
    for (const auto& c : cases) {
        const std::vector<Tick> ticks = value_ticks(c.low, c.high, c.max_ticks);
        EXPECT_EQ(labels(ticks), c.labels) << c.low << ".." << c.high;
        for (const Tick& tick : ticks) {
            EXPECT_GE(tick.at, c.low);
            EXPECT_LE(tick.at, c.high);
        }
    }
    // Where the step is below what the doubles hold apart, a bounded few ticks and no endless loop.
    const std::vector<Tick> fine = value_ticks(1e17, 1e17 + 64, 50);
    // Doubles near 1e17 are 16 apart, while 64 over 50 asks for a step of about 2. Adding such a
    // step to the value changes nothing, so a loop that waits for the sum to pass the end would
    // not finish.
    EXPECT_LE(fine.size(), 51u);
}

TEST(PlotScale, ZoomAndPanKeepWhatIsUnderThePointer) {
    const PlotRange range{1000, 2000, -10, 10};
    // Zoomed in by 4 around the point at a quarter of the width and the top.
    const PlotRange in = zoomed(range, 4, 0.25, 1.0);
    // The point under the pointer is 1000 + 0.25 * 1000 = 1250. The new width is 1000 / 4 = 250,
    // of which a quarter lies before that point: 1250 - 62.5 = 1187.5. The values shrink from 20
    // to 5 below the fixed top of 10.
    EXPECT_EQ(in, (PlotRange{1187.5, 1437.5, 5, 10}));
    // Out again by the same factor at the same point: back where it was.
    const PlotRange back = zoomed(in, 0.25, 0.25, 1.0);
    EXPECT_DOUBLE_EQ(back.from, range.from);
    EXPECT_DOUBLE_EQ(back.to, range.to);
    EXPECT_DOUBLE_EQ(back.low, range.low);
    EXPECT_DOUBLE_EQ(back.high, range.high);
    // Pan distances are fractions of the visible span: 0.1 of 1000 is 100 s, and -0.5 of 20 is
    // -10.
    EXPECT_EQ(panned(range, 0.1, -0.5), (PlotRange{1100, 2100, -20, 0}));
    EXPECT_EQ(zoomed(range, 0, 0.5, 0.5), range) << "no zoom by a factor of nothing";
    EXPECT_EQ(zoomed(range, std::nan(""), 0.5, 0.5), range);
}

TEST(PlotScale, RangesStayShowable) {
    const struct {
        const char* name;
        PlotRange range;
        PlotRange want;
    } cases[] = {
        {"as it is", {10, 20, 1, 2}, {10, 20, 1, 2}},
        {"reversed ends", {20, 10, 2, 1}, {10, 20, 1, 2}},
        {"narrower than a millisecond", {10, 10, 1, 2}, {10 - MIN_TIME_SPAN / 2, 10 + MIN_TIME_SPAN / 2, 1, 2}},
        {"flat values", {10, 20, 5, 5}, {10, 20, 5 - 1e-9 * 5 / 2, 5 + 1e-9 * 5 / 2}},
        {"not finite", {std::nan(""), INF, -INF, std::nan("")}, {0, 1, 0, 1}},
        {"before the earliest time shown", {-2 * TIME_LIMIT, -2 * TIME_LIMIT + 10, 0, 1},
         {-TIME_LIMIT, -TIME_LIMIT + MIN_TIME_SPAN, 0, 1}},
        {"wider than centuries", {0, 2 * MAX_TIME_SPAN, 0, 1}, {MAX_TIME_SPAN / 2, 1.5 * MAX_TIME_SPAN, 0, 1}},
    };
    // A range too narrow or too wide is resized around its middle: 0 to 2 * MAX_TIME_SPAN keeps
    // its centre at MAX_TIME_SPAN. One that lies wholly before the limit collapses onto it and
    // then grows inwards only, so that it does not leave the limit again.
    for (const auto& c : cases) {
        const PlotRange got = clamped(c.range);
        EXPECT_DOUBLE_EQ(got.from, c.want.from) << c.name;
        EXPECT_DOUBLE_EQ(got.to, c.want.to) << c.name;
        EXPECT_DOUBLE_EQ(got.low, c.want.low) << c.name;
        EXPECT_DOUBLE_EQ(got.high, c.want.high) << c.name;
    }
    // Zooming in without end stops at the narrowest range; out, at the widest.
    PlotRange deep{1.8e9, 1.8e9 + 60, 20, 21};
    for (int i = 0; i < 200; ++i) deep = zoomed(deep, 2, 0.5, 0.5);
    // Near 1.8e9 doubles are about 2.4e-7 apart, so the difference of the two ends cannot match
    // the narrowest span more closely than that.
    EXPECT_NEAR(deep.to - deep.from, MIN_TIME_SPAN, 1e-6);
    EXPECT_GT(deep.high, deep.low);
    // 2000 doublings exceed the range of a double, so the value ends stay finite only because they
    // are bounded too.
    for (int i = 0; i < 2000; ++i) deep = zoomed(deep, 0.5, 0.5, 0.5);
    EXPECT_LE(deep.to - deep.from, MAX_TIME_SPAN);
    EXPECT_TRUE(std::isfinite(deep.low) && std::isfinite(deep.high));
}

TEST(PlotScale, FittedShowsEverythingWithAMargin) {
    // The margin is 5 % of the value span on each side, here 0.5; the times get none.
    EXPECT_EQ(fitted(100, 200, 10, 20), (PlotRange{100, 200, 9.5, 20.5}));
    // One point: a second wide, a margin of at least 1 around its value.
    EXPECT_EQ(fitted(100, 100, 3, 3), (PlotRange{100, 101, 2, 4}));
    // Without a span the margin is 5 % of the value itself, 25 for 500; for 3 that would be 0.15,
    // so the minimum of 1 applies.
    EXPECT_EQ(fitted(100, 100, 500, 500), (PlotRange{100, 101, 475, 525}));
    // Values at the double limits still give a finite range.
    const PlotRange huge = fitted(0, 10, -1.7e308, 1.7e308);
    // The plain difference of these values, 3.4e308, is more than a double can hold and would turn
    // the margin infinite.
    EXPECT_TRUE(std::isfinite(huge.low) && std::isfinite(huge.high) && huge.high > huge.low);
}

}  // namespace
}  // namespace velt
