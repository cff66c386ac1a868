// Min/max pyramid and per-column decimation of history rings, each against a brute
// force over the ring's points: wrapped rings, syncs that missed points, views partly
// or wholly outside the points, gaps, single points and non-finite values.
#include "model/SeriesPyramid.h"
#include "model/ValueHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace velt {

static void PrintTo(const PlotColumn& c, std::ostream* os) {
    *os << "{count " << c.count << ", first " << c.first << ", last " << c.last << ", low " << c.span.low
        << ", high " << c.span.high << "}";
}

namespace {

constexpr double PYRAMID_INF = std::numeric_limits<double>::infinity();
constexpr std::uint64_t F = MinMaxPyramid::FANOUT;

// What the plot expects: values of points [begin, end) by number, read one by one.
ValueSpan brute_span(const HistoryRing& ring, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t base = ring.appended() - ring.size();
    ValueSpan out;
    for (std::uint64_t n = begin; n < end; ++n) out.add(ring.at(static_cast<std::size_t>(n - base)).value);
    return out;
}

std::optional<double> brute_crossing(const HistoryRing& ring, std::size_t count, double edge) {
    // The last point before the edge and the first at or after it.
    std::optional<HistoryPoint> before;
    std::optional<HistoryPoint> after;
    for (std::size_t i = 0; i < count; ++i) {
        const HistoryPoint& p = ring.at(i);
        if (p.time < edge) before = p;
        if (p.time >= edge && !after) after = p;
    }
    if (!before || !after) return std::nullopt;
    const double share = (edge - before->time) / (after->time - before->time);
    return before->value * (1 - share) + after->value * share;
}

// Column by column, each point placed by comparing it with every column edge.
Decimation brute_decimate(const HistoryRing& ring, std::size_t count, double from, double to, int columns) {
    Decimation out;
    out.columns.resize(static_cast<std::size_t>(columns));
    for (std::size_t i = 0; i < count; ++i) {
        const HistoryPoint& p = ring.at(i);
        if (p.time < from || p.time > to) continue;
        int c = 0;
        while (c + 1 < columns && p.time >= column_edge(from, to, columns, c + 1)) ++c;
        PlotColumn& column = out.columns[static_cast<std::size_t>(c)];
        if (column.count == 0) column.first = p.value;
        column.last = p.value;
        column.span.add(p.value);
        ++column.count;
        ++out.points;
    }
    out.enters = brute_crossing(ring, count, from);
    // Leaving: the last point at or before `to` and the first after it.
    std::optional<HistoryPoint> before;
    std::optional<HistoryPoint> after;
    for (std::size_t i = 0; i < count; ++i) {
        const HistoryPoint& p = ring.at(i);
        if (p.time <= to) before = p;
        if (p.time > to && !after) after = p;
    }
    if (before && after) {
        const double share = (to - before->time) / (after->time - before->time);
        out.leaves = before->value * (1 - share) + after->value * share;
    }
    return out;
}

void expect_same(const Decimation& got, const Decimation& want, const std::string& what) {
    ASSERT_EQ(got.columns.size(), want.columns.size()) << what;
    for (std::size_t c = 0; c < want.columns.size(); ++c) {
        EXPECT_EQ(got.columns[c], want.columns[c]) << what << ", column " << c;
    }
    EXPECT_EQ(got.points, want.points) << what;
    EXPECT_EQ(got.enters.has_value(), want.enters.has_value()) << what;
    if (got.enters && want.enters) {
        EXPECT_DOUBLE_EQ(*got.enters, *want.enters) << what;
    }
    EXPECT_EQ(got.leaves.has_value(), want.leaves.has_value()) << what;
    if (got.leaves && want.leaves) {
        EXPECT_DOUBLE_EQ(*got.leaves, *want.leaves) << what;
    }
}

TEST(MinMaxPyramid, SpansMatchBruteForceAcrossWrapsAndMissedPoints) {
    const struct {
        const char* name;
        std::size_t bound;
        int total;
        int batch;  // points appended between syncs at most
    } cases[] = {
        {"fewer points than a block", 1000, 9, 4},
        {"exactly one block", 1000, static_cast<int>(F), 100},
        {"several levels, synced point by point", 5000, 4500, 1},
        {"several levels, large batches", 5000, 4500, 700},
        {"wrapped many times", 300, 20000, 37},
        {"batches larger than the ring: points go by untaken", 100, 3000, 450},
        {"bound of one", 1, 50, 3},
    };
    for (const auto& c : cases) {
        std::mt19937 random(17);
        std::uniform_real_distribution<double> value(-50.0, 50.0);
        std::uniform_int_distribution<int> batch(1, c.batch);
        HistoryRing ring(c.bound);
        MinMaxPyramid pyramid;
        int appended = 0;
        int checks = 0;
        while (appended < c.total) {
            for (int n = batch(random); n > 0 && appended < c.total; --n, ++appended) {
                ring.append({static_cast<double>(appended), value(random)});
            }
            pyramid.sync(ring);
            ASSERT_EQ(pyramid.synced(), ring.appended()) << c.name;
            // Memory follows what the ring holds, not what went through it.
            EXPECT_LE(pyramid.blocks(), ring.size() / (F - 1) + 16) << c.name;
            const std::uint64_t base = ring.appended() - ring.size();
            std::uniform_int_distribution<std::uint64_t> number(base, ring.appended());
            for (int q = 0; q < 20; ++q, ++checks) {
                std::uint64_t a = number(random);
                std::uint64_t b = number(random);
                if (b < a) std::swap(a, b);
                ASSERT_EQ(pyramid.span(ring, a, b), brute_span(ring, a, b))
                    << c.name << ": [" << a << ", " << b << ") of [" << base << ", " << ring.appended() << ")";
            }
            ASSERT_EQ(pyramid.span(ring, base, ring.appended()), brute_span(ring, base, ring.appended())) << c.name;
        }
        EXPECT_GT(checks, 0) << c.name;
    }
}

TEST(MinMaxPyramid, AnotherRingStartsOverAndNewBoundsKeepIt) {
    HistoryRing first(10000);
    for (int i = 0; i < 5000; ++i) first.append({1.0 * i, 1000.0 + i});
    MinMaxPyramid pyramid;
    pyramid.sync(first);
    // A ring with fewer points appended than were taken is not the one summed before.
    HistoryRing second(10000);
    for (int i = 0; i < 300; ++i) second.append({1.0 * i, -1.0 * i});
    pyramid.sync(second);
    EXPECT_EQ(pyramid.synced(), 300u);
    EXPECT_EQ(pyramid.span(second, 0, 300), (ValueSpan{-299.0, 0.0}));

    // A smaller bound drops the oldest points; what is left still sums right.
    second.set_bound(40);
    for (int i = 300; i < 310; ++i) second.append({1.0 * i, -1.0 * i});
    pyramid.sync(second);
    const std::uint64_t base = second.appended() - second.size();
    EXPECT_EQ(base, 270u);
    EXPECT_EQ(pyramid.span(second, base, second.appended()), (ValueSpan{-309.0, -270.0}));
    EXPECT_EQ(pyramid.span(second, 271, 290), brute_span(second, 271, 290));
    pyramid.clear();
    EXPECT_EQ(pyramid.synced(), 0u);
    EXPECT_EQ(pyramid.blocks(), 0u);
}

// Times 0, 1, 2, ... with a value that moves both ways.
HistoryRing steady(std::size_t bound, int count) {
    HistoryRing ring(bound);
    for (int i = 0; i < count; ++i) ring.append({1.0 * i, std::sin(i * 0.7) * 10 + i % 5});
    return ring;
}

TEST(Decimate, ColumnsMatchBruteForce) {
    // Random gaps between points (several at one moment too), some stretches left empty.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> gap(0, 3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    HistoryRing gappy(3000);
    double time = 100.0;
    for (int i = 0; i < 5000; ++i) {
        time += i % 700 == 0 ? 400.0 : 0.25 * gap(random);
        gappy.append({time, value(random) * (i % 3 + 1)});
    }
    const HistoryRing wrapped = steady(1000, 4321);  // times 3321 .. 4320 kept
    const struct {
        const char* name;
        const HistoryRing& ring;
        double from;
        double to;
    } views[] = {
        {"everything", wrapped, 3321, 4320},
        {"inside", wrapped, 3500.5, 3600.25},
        // Point 3328 begins a block of the pyramid, 4000 the one after the last it holds whole.
        {"from the first point of a block", wrapped, 3328, 4000},
        {"to just before a block", wrapped, 3400, 3999.5},
        {"partly before the points", wrapped, 3000, 3400},
        {"partly after", wrapped, 4300, 5000},
        {"before every point", wrapped, 0, 1000},
        {"after every point", wrapped, 5000, 6000},
        {"between two points", wrapped, 3500.2, 3500.8},
        {"one moment", wrapped, 3500, 3500},
        {"gaps, everything", gappy, 0, 1e9},
        {"gaps, across one", gappy, time - 1500, time - 900},
        {"gaps, within one", gappy, time - 1300, time - 1200},
    };
    for (const auto& v : views) {
        for (const int columns : {1, 2, 3, 7, 16, 64, 997}) {
            MinMaxPyramid pyramid;
            pyramid.sync(v.ring);
            const std::string what = std::string(v.name) + ", " + std::to_string(columns) + " columns";
            expect_same(decimate(v.ring, pyramid, v.from, v.to, columns),
                        brute_decimate(v.ring, v.ring.size(), v.from, v.to, columns), what);
        }
    }
}

TEST(Decimate, OnlyTakenPointsAndEdgeCases) {
    HistoryRing ring(100);
    MinMaxPyramid pyramid;
    // Empty: the columns are there, none holds a point, no line crosses.
    Decimation empty = decimate(ring, pyramid, 0, 10, 5);
    ASSERT_EQ(empty.columns.size(), 5u);
    EXPECT_EQ(empty.points, 0u);
    EXPECT_FALSE(empty.enters || empty.leaves);

    // One point: in its column, exactly at either edge of the view too.
    ring.append({4.0, 7.5});
    pyramid.sync(ring);
    const struct {
        double from;
        double to;
        int column;  // -1: outside
    } single[] = {{0, 10, 2}, {4, 10, 0}, {0, 4, 4}, {4.5, 10, -1}, {0, 3.9, -1}};
    for (const auto& s : single) {
        const Decimation d = decimate(ring, pyramid, s.from, s.to, 5);
        for (int c = 0; c < 5; ++c) {
            const PlotColumn want = c == s.column ? PlotColumn{1, 7.5, 7.5, {7.5, 7.5}} : PlotColumn{};
            EXPECT_EQ(d.columns[static_cast<std::size_t>(c)], want) << s.from << ".." << s.to << " column " << c;
        }
        EXPECT_FALSE(d.enters || d.leaves) << "one point makes no line";
    }

    // Points appended but not yet taken are not drawn.
    ring.append({5.0, 100.0});
    EXPECT_EQ(decimate(ring, pyramid, 0, 10, 1).points, 1u);
    EXPECT_EQ(taken_points(ring, pyramid), (std::vector<HistoryPoint>{{4.0, 7.5}}));
    pyramid.sync(ring);
    EXPECT_EQ(decimate(ring, pyramid, 0, 10, 1).columns[0], (PlotColumn{2, 7.5, 100.0, {7.5, 100.0}}));

    // A line across the whole view between a point before and one after it.
    const Decimation across = decimate(ring, pyramid, 4.25, 4.75, 3);
    EXPECT_EQ(across.points, 0u);
    ASSERT_TRUE(across.enters && across.leaves);
    EXPECT_DOUBLE_EQ(*across.enters, 7.5 + 92.5 * 0.25);
    EXPECT_DOUBLE_EQ(*across.leaves, 7.5 + 92.5 * 0.75);

    // No columns, or a reversed view: nothing, and no read out of bounds.
    EXPECT_TRUE(decimate(ring, pyramid, 0, 10, 0).columns.empty());
    EXPECT_EQ(decimate(ring, pyramid, 10, 0, 4).points, 0u);
}

TEST(Decimate, NonFiniteNumbersNeverReachTheRing) {
    // The history refuses them, so neither columns nor extents can turn into NaN.
    ValueHistory history;
    const QString address = QStringLiteral("0000000b");
    const double values[] = {1.0, std::nan(""), PYRAMID_INF, -PYRAMID_INF, 3.0};
    double time = 10.0;
    for (const double v : values) history.record(address, {"u"}, Json(v), time++);
    const HistoryRing* ring = history.find({address, {"u"}});
    ASSERT_NE(ring, nullptr);
    MinMaxPyramid pyramid;
    pyramid.sync(*ring);
    EXPECT_EQ(taken_points(*ring, pyramid), (std::vector<HistoryPoint>{{10.0, 1.0}, {14.0, 3.0}}));
    const Decimation d = decimate(*ring, pyramid, 10, 14, 1);
    EXPECT_EQ(d.columns[0], (PlotColumn{2, 1.0, 3.0, {1.0, 3.0}}));
    const std::optional<SeriesExtent> extent = series_extent(*ring, pyramid);
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->first, 10.0);
    EXPECT_EQ(extent->last, 14.0);
    EXPECT_EQ(extent->values, (ValueSpan{1.0, 3.0}));
    EXPECT_FALSE(series_extent(HistoryRing(5), MinMaxPyramid{}));
}

TEST(Decimate, ClockSetBackStaysInBounds) {
    // Arrival times that jump back: every point still lands in exactly one column.
    HistoryRing ring(1000);
    for (int i = 0; i < 600; ++i) ring.append({i < 300 ? 1000.0 + i : 900.0 + i, 1.0 * i});
    MinMaxPyramid pyramid;
    pyramid.sync(ring);
    for (const auto& [from, to] : {std::pair{0.0, 5000.0}, std::pair{1100.0, 1250.0}, std::pair{1250.0, 1260.0}}) {
        const Decimation d = decimate(ring, pyramid, from, to, 50);
        std::size_t counted = 0;
        for (const PlotColumn& c : d.columns) {
            counted += c.count;
            if (c.count > 0) {
                EXPECT_LE(c.span.low, c.span.high);
            }
        }
        EXPECT_EQ(counted, d.points);
        EXPECT_LE(d.points, ring.size());
    }
    EXPECT_EQ(decimate(ring, pyramid, 0, 5000, 50).points, 600u);
}

}  // namespace
}  // namespace velt
