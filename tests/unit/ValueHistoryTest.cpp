// Bounded history rings, what counts as a recorded number, the registry feeding them, and CSV export.
#include "model/DeviceRegistry.h"
#include "model/ValueHistory.h"
#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

// Readable failure messages for Qt texts.

namespace velt {

// Sits in velt and not in the unnamed namespace below, because gtest finds PrintTo by
// argument-dependent lookup, which searches the namespace of SeriesId and would miss an overload
// hidden there. A failing comparison then shows readable names.
static void PrintTo(const SeriesId& id, std::ostream* os) { *os << id.name().toStdString(); }

namespace {

// Lower case on purpose: the registry test sends the same address once as 0000000B and still looks
// it up under this spelling.
const QString HISTORY_ADDR = QStringLiteral("0000000b");
// Serves two ends: as an open limit of a time range, and as a number that record() has to refuse.
constexpr double HISTORY_INF = std::numeric_limits<double>::infinity();

// Drops the times and keeps the order of the points, so comparing the result with a list also
// checks that range() and newest() answer oldest first.
std::vector<double> values_of(const std::vector<HistoryPoint>& points) {
    std::vector<double> out;
    for (const HistoryPoint& point : points) out.push_back(point.value);
    return out;
}

// Reads through at(), where index 0 is the oldest point still held. After the ring has wrapped,
// this checks the logical order and not the order of the storage.
std::vector<double> ring_values(const HistoryRing& ring) {
    std::vector<double> out;
    for (size_t i = 0; i < ring.size(); ++i) out.push_back(ring.at(i).value);
    return out;
}

// Point i has time i and value 100 + i.
HistoryRing filled(size_t bound, int count) {
    // A count above the bound makes the ring wrap: filled(5, 12) appends times 0 to 11 and keeps 7
    // to 11, with the values 107 to 111. A value thus tells which append it came from.
    HistoryRing ring(bound);
    for (int i = 0; i < count; ++i) ring.append({static_cast<double>(i), 100.0 + i});
    return ring;
}

SeriesId id(const QString& address, const QStringList& path) { return {address, path}; }

// Walks the bound through its edges: below it, exactly at it, one past it and several times round.
// Overwriting must take the oldest point, so 12 appends to a ring of 5 leave 107 to 111.
TEST(HistoryRing, KeepsTheNewestPointsUpToTheBound) {
    const struct {
        const char* name;
        size_t bound;
        int appended;
        std::vector<double> kept;  // oldest first
    } cases[] = {
        {"empty", 5, 0, {}},
        {"partial", 5, 3, {100, 101, 102}},
        {"exactly full", 5, 5, {100, 101, 102, 103, 104}},
        {"one past the bound", 5, 6, {101, 102, 103, 104, 105}},
        {"wrapped more than once", 5, 12, {107, 108, 109, 110, 111}},
        {"bound 1, one point", 1, 1, {100}},
        {"bound 1, many points", 1, 7, {106}},
        {"bound 0 counts as 1", 0, 3, {102}},
    };
    for (const auto& c : cases) {
        const HistoryRing ring = filled(c.bound, c.appended);
        EXPECT_EQ(ring_values(ring), c.kept) << c.name;
        // appended() counts what was ever put in, not what is left: 12 for the ring that holds 5
        // points. The storage limit below uses max(bound, 1), since a bound of 0 still keeps one
        // point.
        EXPECT_EQ(ring.appended(), static_cast<uint64_t>(c.appended)) << c.name;
        EXPECT_LE(ring.storage(), std::max<size_t>(c.bound, 1)) << c.name;
    }
}

// A ring is made for every recorded value, so reserving the default bound up front would cost
// memory for values that report rarely. A new ring holds no storage, and three points must stay
// below 100 slots, which leaves room for growth in steps.
TEST(HistoryRing, StorageGrowsWithThePointsNotWithTheBound) {
    HistoryRing ring(DEFAULT_HISTORY_POINTS);
    EXPECT_EQ(ring.storage(), 0u);
    for (int i = 0; i < 3; ++i) ring.append({1.0 * i, 1.0});
    EXPECT_LT(ring.storage(), 100u);
    // Goes 500 points past the bound, to show that growth ends exactly there and does not
    // overshoot, as plain doubling could. The times start again at 0, behind the last one
    // appended, which does not matter because just size and storage are checked.
    for (size_t i = 0; i < DEFAULT_HISTORY_POINTS + 500; ++i) ring.append({1.0 * i, 1.0});
    EXPECT_EQ(ring.size(), DEFAULT_HISTORY_POINTS);
    EXPECT_EQ(ring.storage(), DEFAULT_HISTORY_POINTS);
}

TEST(HistoryRing, NewestAndTimeRanges) {
    const HistoryRing partial = filled(10, 4);  // times 0..3
    const HistoryRing wrapped = filled(5, 12);  // times 7..11 kept
    const struct {
        const char* name;
        // A reference, so the two rings above must outlive the table.
        const HistoryRing& ring;
        double from;
        double to;
        std::vector<double> values;
    } ranges[] = {
        {"everything", partial, -HISTORY_INF, HISTORY_INF, {100, 101, 102, 103}},
        {"bounds are inclusive", partial, 1, 2, {101, 102}},
        {"between two points", partial, 1.2, 1.8, {}},
        {"before the first point", partial, -5, -1, {}},
        {"reversed range", partial, 3, 1, {}},
        {"wrapped, everything", wrapped, -HISTORY_INF, HISTORY_INF, {107, 108, 109, 110, 111}},
        {"wrapped, overwritten times are gone", wrapped, 0, 6.5, {}},
        {"wrapped, across the storage end", wrapped, 8, 10, {108, 109, 110}},
    };
    // Empty, reversed and overwritten ranges give an empty list, not an error. In the last case
    // the range spans the seam: with five slots filled in turn, times 8 and 9 lie in slots 3 and 4
    // while 10 lies in slot 0, yet they must come out as 108, 109, 110.
    for (const auto& c : ranges) EXPECT_EQ(values_of(c.ring.range(c.from, c.to)), c.values) << c.name;

    const struct {
        size_t count;
        std::vector<double> values;
    } newest[] = {{0, {}}, {2, {110, 111}}, {5, {107, 108, 109, 110, 111}}, {50, {107, 108, 109, 110, 111}}};
    // The count is cut to what the ring holds, so 50 gives the same five points as 5. The answer
    // runs oldest first even though the choice is made from the newest end: newest(2) is 110, 111.
    for (const auto& c : newest) EXPECT_EQ(values_of(wrapped.newest(c.count)), c.values) << c.count;
}

TEST(HistoryRing, NewBoundKeepsTheNewestAndGoesOn) {
    HistoryRing ring = filled(5, 12);
    // Shrinking a ring that has already wrapped must pick by age, not by slot: of 107 to 111 the
    // last three stay. The append that follows shows that the write position is right after the
    // change.
    ring.set_bound(3);
    EXPECT_EQ(ring_values(ring), (std::vector<double>{109, 110, 111}));
    ring.append({12, 112});
    EXPECT_EQ(ring_values(ring), (std::vector<double>{110, 111, 112}));
    // A larger bound brings back nothing that was dropped. Three points are held and four more
    // arrive, seven for six places, so 110 goes and 111 to 116 stay. The count of appends runs on
    // through both changes: 12 + 1 + 4 = 17.
    ring.set_bound(6);
    for (int i = 13; i < 17; ++i) ring.append({1.0 * i, 100.0 + i});
    EXPECT_EQ(ring_values(ring), (std::vector<double>{111, 112, 113, 114, 115, 116}));
    EXPECT_EQ(ring.appended(), 17u);
}

TEST(ValueHistory, RecordsFiniteNumbersOnly) {
    const struct {
        const char* name;
        Json value;
        // One empty path means that the value itself becomes the series "sht3x"; no path at all
        // means that nothing is recorded. In the object case the number inside the list is left
        // out too, although its siblings are found at two depths.
        std::vector<QStringList> recorded;  // paths below "sht3x"
    } cases[] = {
        {"integer", Json(42), {{}}},
        {"real", Json(21.5), {{}}},
        {"negative zero", Json(-0.0), {{}}},
        {"large unsigned", Json(18446744073709551615ull), {{}}},
        {"boolean true", Json(true), {}},
        {"boolean false", Json(false), {}},
        {"text holding a number", Json("21.5"), {}},
        {"null", Json(nullptr), {}},
        {"list of numbers", Json::array({1, 2}), {}},
        {"nan", Json(std::nan("")), {}},
        {"infinity", Json(HISTORY_INF), {}},
        {"object: numeric members at any depth",
         Json::parse(R"({"tmp":21.5,"ok":true,"name":"x","0":{"hum":40,"list":[1]},"none":null})"),
         {{"tmp"}, {"0", "hum"}}},
    };
    for (const auto& c : cases) {
        ValueHistory history;
        // A new history for each case, so a value that should be refused cannot hide behind a
        // series left by an earlier case.
        history.record(HISTORY_ADDR, {"sht3x"}, c.value, 10.0);
        std::vector<SeriesId> expected;
        for (const QStringList& below : c.recorded) expected.push_back(id(HISTORY_ADDR, QStringList{"sht3x"} + below));
        // series() answers in sorted order while the table lists paths as they read best, with
        // "tmp" before "0", "hum". The separator 0x1f ranks below the printable characters, so
        // comparing the joined text gives the same order here as comparing segment by segment.
        std::sort(expected.begin(), expected.end(), [](const SeriesId& a, const SeriesId& b) {
            return a.path.join('\x1f') < b.path.join('\x1f');
        });
        EXPECT_EQ(history.series(), expected) << c.name;
        EXPECT_EQ(history.series_count(), expected.size()) << c.name;
    }
}

// Two readings of one module and path share a ring; the same path on another module gets its own.
// The lookups at the end check both the points and that find() matches whole keys.
TEST(ValueHistory, SeriesAreKeptApartByModuleAndPath) {
    ValueHistory history(3);
    const QString other = QStringLiteral("0000000a");
    history.record(HISTORY_ADDR, {"ds", "1", "tmp"}, Json(20.0), 1.0);
    history.record(HISTORY_ADDR, {"ds", "1", "tmp"}, Json(21.0), 2.0);
    history.record(other, {"ds", "1", "tmp"}, Json(5.0), 2.0);
    // Segments that would run together if joined without a separator.
    history.record(HISTORY_ADDR, {"ds", "1tmp"}, Json(7.0), 3.0);
    history.record(HISTORY_ADDR, {"ds1", "tmp"}, Json(8.0), 3.0);
    // The same trap with a slash as the separator: both paths read a/b once joined, so the joined
    // name cannot serve as the key.
    history.record(HISTORY_ADDR, {"a/b"}, Json(9.0), 3.0);
    history.record(HISTORY_ADDR, {"a", "b"}, Json(10.0), 3.0);

    // The address ranks first, then the path segment by segment. That puts "a", "b" before "a/b",
    // because the first segment "a" is a prefix of "a/b", and "1" before "1tmp" for the same
    // reason.
    const std::vector<SeriesId> expected = {
        id(other, {"ds", "1", "tmp"}), id(HISTORY_ADDR, {"a", "b"}),   id(HISTORY_ADDR, {"a/b"}),
        id(HISTORY_ADDR, {"ds", "1", "tmp"}),  id(HISTORY_ADDR, {"ds", "1tmp"}), id(HISTORY_ADDR, {"ds1", "tmp"}),
    };
    EXPECT_EQ(history.series(), expected);
    EXPECT_EQ(values_of(history.find(id(HISTORY_ADDR, {"ds", "1", "tmp"}))->newest(9)), (std::vector<double>{20, 21}));
    EXPECT_EQ(values_of(history.find(id(other, {"ds", "1", "tmp"}))->newest(9)), (std::vector<double>{5}));
    EXPECT_EQ(values_of(history.find(id(HISTORY_ADDR, {"a/b"}))->newest(9)), (std::vector<double>{9}));
    // "ds" is the start of several recorded paths but was never recorded itself, so find() gives
    // null. Callers must expect null for an unknown key, as for the unknown module in the next
    // line.
    EXPECT_EQ(history.find(id(HISTORY_ADDR, {"ds"})), nullptr);
    EXPECT_EQ(history.find(id(QStringLiteral("0000000c"), {"ds", "1", "tmp"})), nullptr);
}

TEST(ValueHistory, SeriesStayInOrderAsValuesArriveBetweenCalls) {
    // Values arrive in rounds, in no order, with series() asked between the rounds:
    // each answer must be what a history that saw only those values gives at once.
    const QStringList addresses{"0000000c", "0000000a", "0000000b"};
    const std::vector<std::vector<std::string>> paths{
        {"sht3x", "0", "tmp"}, {"a"}, {"sht3x", "0"}, {"ds", "1tmp"}, {"ds", "1", "tmp"}, {"a", "b"}, {"z"}};
    ValueHistory asked(4);
    std::vector<std::pair<QString, std::vector<std::string>>> seen;
    // Advances by 5, which shares no factor with the 3 addresses or the 7 paths, so the first 21
    // steps meet each of the 21 pairs once, in a scattered order. Six rounds of four make 24
    // steps; the last three repeat the first three pairs.
    std::size_t step = 0;
    for (int round = 0; round < 6; ++round) {
        // A known value again changes nothing; new ones land before, between and after.
        for (int k = 0; k < 4; ++k, step += 5) {
            const QString& address = addresses[static_cast<qsizetype>(step % 3)];
            const std::vector<std::string>& path = paths[step % paths.size()];
            asked.record(address, path, Json(1.0 * round), round);
            seen.emplace_back(address, path);
        }
        // Built anew from the keys seen so far and asked for series() just once, so it cannot
        // carry an order left over from earlier calls. Its values are all 0, since the comparison
        // is about keys.
        ValueHistory fresh(4);
        for (const auto& [address, path] : seen) fresh.record(address, path, Json(0.0), 0.0);
        const std::vector<SeriesId> expected = fresh.series();
        EXPECT_EQ(asked.series(), expected) << "round " << round;
        // Asks again with nothing recorded in between, so an answer that is kept or put in order
        // on demand must not change by being read.
        EXPECT_EQ(asked.series(), expected) << "round " << round << ", asked twice";
        EXPECT_EQ(asked.series_count(), expected.size());
        // Checks the order by itself: two histories that were wrong in the same way would still
        // compare equal above.
        EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end(), [](const SeriesId& a, const SeriesId& b) {
            return a.address != b.address ? a.address < b.address : a.path < b.path;
        }));
    }
    EXPECT_EQ(asked.series_count(), addresses.size() * paths.size());
}

TEST(ValueHistory, BoundAppliesToPresentAndFutureRings) {
    ValueHistory history(4);
    // Six values in a ring of 4 leave 2 to 5, and the new bound cuts that to 4 and 5 without
    // waiting for another record.
    for (int i = 0; i < 6; ++i) history.record(HISTORY_ADDR, {"u"}, Json(i), i);
    history.set_bound(2);
    // This series is created after the change and must start with the new bound of 2: of 1, 0, 1,
    // 2 the last two stay.
    history.record(HISTORY_ADDR, {"adc"}, Json(1), 0);
    for (int i = 0; i < 3; ++i) history.record(HISTORY_ADDR, {"adc"}, Json(i), i);
    EXPECT_EQ(ring_values(*history.find(id(HISTORY_ADDR, {"u"}))), (std::vector<double>{4, 5}));
    EXPECT_EQ(ring_values(*history.find(id(HISTORY_ADDR, {"adc"}))), (std::vector<double>{1, 2}));
    // Out-of-range bounds are clamped and not refused: 0 becomes 1, and one above the maximum
    // becomes the maximum.
    history.set_bound(0);
    EXPECT_EQ(history.bound(), 1u);
    history.set_bound(MAX_HISTORY_POINTS + 1);
    EXPECT_EQ(history.bound(), MAX_HISTORY_POINTS);
}

TEST(ValueHistory, RegistryRecordsWhatArrivesOnReadTopics) {
    ValueHistory history;
    DeviceRegistry registry;
    registry.set_history(&history);
    // The rows fall into two groups: payloads that are not a finite number on a topic that is
    // read, and numbers on topics that are not (another prefix, a write topic, no module address).
    // Just 21.5, the padded 22 and the number inside the ds object should be recorded.
    const struct {
        const char* topic;
        const char* payload;
    } messages[] = {
        {"veltd/0000000B/read/sht3x/0/tmp", "21.5"},
        {"veltd/0000000b/read/sht3x/0/tmp", " 22 "},
        {"veltd/0000000b/read/sht3x/0/tmp", "error"},
        {"veltd/0000000b/read/sht3x/0/tmp", "true"},
        {"veltd/0000000b/read/sht3x/0/tmp", "00000001"},  // a text: leading zero
        {"veltd/0000000b/read/sht3x/0/tmp", "NaN"},
        {"veltd/0000000b/read/input/0", "false"},
        {"veltd/0000000b/read/alias", "kitchen"},
        {"veltd/0000000b/read/ds", R"({"28ff":{"tmp":19.25}})"},
        {"other/0000000b/read/u", "5"},
        {"veltd/0000000b/write/u", "5"},
        {"veltd/status/read/u", "5"},
    };
    for (const auto& m : messages) {
        registry.process_topic("veltd", QString::fromUtf8(m.topic), QString::fromUtf8(m.payload));
    }

    EXPECT_EQ(history.series(),
              (std::vector<SeriesId>{id(HISTORY_ADDR, {"ds", "28ff", "tmp"}), id(HISTORY_ADDR, {"sht3x", "0", "tmp"})}));
    const HistoryRing* tmp = history.find(id(HISTORY_ADDR, {"sht3x", "0", "tmp"}));
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(ring_values(*tmp), (std::vector<double>{21.5, 22}));
    // Stamped with the wall clock.
    EXPECT_GT(tmp->at(0).time, 1.6e9);
    // Not strictly less, because two messages can be stamped within the same clock tick.
    EXPECT_LE(tmp->at(0).time, tmp->at(1).time);

    // The history records the run: forgetting the modules keeps it.
    registry.clear();
    EXPECT_EQ(history.series_count(), 2u);
}

TEST(ValueHistory, BudgetTakesTheOldestPointsOfTheValuesThatHoldMost) {
    // Room for some 4,000 points in all; "busy" reports eight times as often as "calm".
    constexpr std::size_t BUDGET = 64 * 1024;
    ValueHistory history(DEFAULT_HISTORY_POINTS, BUDGET);
    const SeriesId busy = id(HISTORY_ADDR, {"busy"});
    const SeriesId calm = id(HISTORY_ADDR, {"calm"});
    double t = 0;
    std::size_t most = 0;
    for (int round = 0; round < 1000; ++round) {
        // Value and time are the same number, so a gap in the kept values shows at once. A round
        // takes nine moments, eight for busy and the ninth for calm, so neighbouring busy values
        // differ by 1 inside a round and by 2 across its end.
        for (int i = 0; i < 8; ++i, ++t) history.record(HISTORY_ADDR, {"busy"}, Json(t), t);
        history.record(HISTORY_ADDR, {"calm"}, Json(t), t);
        ++t;
        // Measured after every round, so going over the budget for a while is caught even if a
        // later cut makes up for it.
        most = std::max(most, history.bytes());
    }
    EXPECT_LE(most, BUDGET);
    EXPECT_GT(history.dropped_points(), 0u);
    // These references are read again after "new" has been added, so adding a series must not move
    // the rings that exist.
    const HistoryRing& b = *history.find(busy);
    const HistoryRing& c = *history.find(calm);
    // The calm value kept everything it reported, so far as the busy one holds more.
    EXPECT_EQ(c.size(), 1000u);
    EXPECT_GT(b.size(), c.size());
    EXPECT_LT(b.size(), 4000u);
    EXPECT_EQ(b.appended(), 8000u);
    // What is left of the busy value is its newest points, in order, without a gap.
    const std::vector<double> kept = ring_values(b);
    // After 1000 rounds t is 9000. The last calm value was 8999 and the last busy one 8998, which
    // is t - 2.
    EXPECT_EQ(kept.back(), t - 2);
    // Consecutive but for the calm value's moments.
    for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_TRUE(kept[i] - kept[i - 1] == 1 || kept[i] - kept[i - 1] == 2);

    // A new value takes its room from the one holding most, not from the calm one.
    const std::size_t calm_before = c.size();
    // The new value ends with 200 points, fewer than the 1000 of calm, so the cuts must keep
    // falling on busy. These records move t on to 9200.
    for (int i = 0; i < 200; ++i, ++t) history.record(HISTORY_ADDR, {"new"}, Json(i), t);
    EXPECT_EQ(history.find(id(HISTORY_ADDR, {"new"}))->size(), 200u);
    EXPECT_EQ(c.size(), calm_before);
    EXPECT_LE(history.bytes(), BUDGET);

    // A smaller budget cuts at once.
    history.set_budget(BUDGET / 4);
    EXPECT_LE(history.bytes(), BUDGET / 4);
    EXPECT_GT(history.find(calm)->size(), 0u);
    // 9200 - 201 = 8999, the last value calm reported. A cut takes points from the old end, so the
    // newest one outlasts even a budget of a quarter.
    EXPECT_EQ(ring_values(*history.find(calm)).back(), t - 201);
}

TEST(ValueHistory, ManyValuesStayWithinTheBudget) {
    // More values than the budget holds points for: each keeps a few of its newest.
    constexpr std::size_t BUDGET = 1024 * 1024;
    // 1 MiB shared by 3000 values comes to about 349 bytes for each, which is too little for 20
    // rounds, as the dropped points below confirm.
    ValueHistory history(DEFAULT_HISTORY_POINTS, BUDGET);
    for (int round = 0; round < 20; ++round) {
        for (int v = 0; v < 3000; ++v) history.record(HISTORY_ADDR, {"v", std::to_string(v)}, Json(round), round);
        ASSERT_LE(history.bytes(), BUDGET) << "round " << round;
    }
    // A cut removes points, never the series itself, so the count stays at 3000 however little
    // room there is.
    EXPECT_EQ(history.series_count(), 3000u);
    EXPECT_GT(history.dropped_points(), 0u);
    for (const SeriesId& series : history.series()) {
        const HistoryRing* ring = history.find(series);
        // A series may have lost its last point and still be listed with an empty ring, where
        // back() would be undefined. If something is left, it must include the value of the last
        // round, 19.
        if (ring->size() > 0) {
            EXPECT_EQ(ring_values(*ring).back(), 19.0) << series.name().toStdString();
        }
    }
}

TEST(ValueHistory, RegistryWithoutAHistoryRecordsNothing) {
    DeviceRegistry registry;
    EXPECT_EQ(registry.history(), nullptr);
    // Recording is optional: without a history the message is still handled and gives a result
    // that is not null.
    EXPECT_NE(registry.process_topic("veltd", "veltd/0000000b/read/sht3x/0/tmp", "21.5"), nullptr);
    ValueHistory history;
    registry.set_history(&history);
    registry.process_topic("veltd", "veltd/0000000b/read/sht3x/0/tmp", "22.5");
    ASSERT_NE(history.find(id(HISTORY_ADDR, {"sht3x", "0", "tmp"})), nullptr);
    // Recording begins when the history is attached; the 21.5 that came before is not filled in
    // afterwards.
    EXPECT_EQ(ring_values(*history.find(id(HISTORY_ADDR, {"sht3x", "0", "tmp"}))), (std::vector<double>{22.5}));
}

TEST(HistoryCsv, TableOfExports) {
    // 2025-12-15T21:25:22.125Z
    constexpr double T = 1765833922.125;
    ValueHistory history(4);
    const SeriesId tmp = id(HISTORY_ADDR, {"sht3x", "0", "tmp"});
    const SeriesId hum = id(HISTORY_ADDR, {"sht3x", "0", "hum"});
    const SeriesId odd = id(HISTORY_ADDR, {"a,b", "say \"hi\"", "two\nlines"});
    // Never recorded, yet asking for it must still give its column in the heading, with no rows.
    const SeriesId never = id(HISTORY_ADDR, {"u"});
    history.record(HISTORY_ADDR, {"sht3x", "0", "tmp"}, Json(21.5), T);
    // The 0.4 ms vanish at the precision of the export, so this point shares a row with the first
    // temperature. The sum is no round number and must be written with as many digits as it takes
    // to read the same double back.
    history.record(HISTORY_ADDR, {"sht3x", "0", "hum"}, Json(0.1 + 0.2), T + 0.0004);  // the same millisecond
    history.record(HISTORY_ADDR, {"sht3x", "0", "tmp"}, Json(400), T + 0.375);
    // One series with two points in the same millisecond gets two rows; merging them into one
    // would lose the 400.
    history.record(HISTORY_ADDR, {"sht3x", "0", "tmp"}, Json(1e-05), T + 0.375);  // again the same millisecond
    history.record(HISTORY_ADDR, {"sht3x", "0", "hum"}, Json(-2.5), T + 1);
    history.record(HISTORY_ADDR, {"a,b", "say \"hi\"", "two\nlines"}, Json(1), 0.0);

    const QString both = "time,0000000b/sht3x/0/tmp,0000000b/sht3x/0/hum\r\n";
    const struct {
        const char* name;
        // The order here sets the order of the columns. A series without a point at a row's time
        // leaves its cell empty, so the commas still line up with the heading.
        std::vector<SeriesId> series;
        double from;
        double to;
        QString csv;
    } cases[] = {
        {"no series", {}, -HISTORY_INF, HISTORY_INF, "time\r\n"},
        {"a series that never got a number", {never}, -HISTORY_INF, HISTORY_INF, "time,0000000b/u\r\n"},
        {"range before any point", {tmp, hum}, 0.5, 1000, both},
        {"several series merged by time", {tmp, hum}, -HISTORY_INF, HISTORY_INF,
         both + "2025-12-15T21:25:22.125Z,21.5,0.30000000000000004\r\n"
                "2025-12-15T21:25:22.500Z,400.0,\r\n"
                "2025-12-15T21:25:22.500Z,1e-05,\r\n"
                "2025-12-15T21:25:23.125Z,,-2.5\r\n"},
        {"range selection, bounds inclusive", {tmp, hum}, T + 0.375, T + 1,
         both + "2025-12-15T21:25:22.500Z,400.0,\r\n"
                "2025-12-15T21:25:22.500Z,1e-05,\r\n"
                "2025-12-15T21:25:23.125Z,,-2.5\r\n"},
        {"column order follows the request", {hum, tmp}, T + 0.5, T + 2,
         "time,0000000b/sht3x/0/hum,0000000b/sht3x/0/tmp\r\n2025-12-15T21:25:23.125Z,-2.5,\r\n"},
        {"names with comma, quote and line break are quoted", {odd}, -HISTORY_INF, HISTORY_INF,
         "time,\"0000000b/a,b/say \"\"hi\"\"/two\nlines\"\r\n1970-01-01T00:00:00.000Z,1.0\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromUtf8(history_csv(history, c.series, c.from, c.to)), c.csv) << c.name;
    }
}

// A field is quoted when it holds a comma, a quote, a carriage return or a line feed, and quotes
// inside it are doubled. Semicolon, tab and letters beyond ASCII do not call for quoting, and an
// empty text stays empty.
TEST(HistoryCsv, FieldQuoting) {
    const struct {
        QString text;
        QString field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"lf\nhere", "\"lf\nhere\""},
        {QStringLiteral("ünï ; tab\t"), QStringLiteral("ünï ; tab\t")},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text.toStdString();
}

}  // namespace
}  // namespace velt
