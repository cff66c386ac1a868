/*
 * Keeps minima and maxima over blocks of a recorded value's points and uses them to reduce a
 * stretch of time to pixel columns. sync() has to run first: it feeds new points through _take()
 * into the lowest level, and _push() carries finished blocks upwards. The free functions at the
 * end read ring and pyramid together and see just the synced points still in the ring. Indices
 * count from the ring's oldest point, numbers from the first point ever appended; base converts
 * between them.
 */
#include "model/SeriesPyramid.h"

#include <algorithm>

namespace velt {

namespace {

constexpr std::uint64_t FANOUT = MinMaxPyramid::FANOUT;
// FANOUT^15 points is 2^60: block sizes of every level fit 64 bits.
constexpr std::size_t MAX_LEVELS = 14;

std::uint64_t block_points(std::size_t level) {
    std::uint64_t points = FANOUT;
    for (std::size_t k = 0; k < level; ++k) points *= FANOUT;
    return points;
}

// The ring's number of its oldest point, and how many points from there on were taken.
struct Taken {
    std::uint64_t base = 0;
    std::size_t count = 0;
};

// A ring holding the last 100 of 250 appended points has base 150; with a pyramid synced at 200
// the count is 50. A pyramid that fell behind the base gives 0, not a wrapped unsigned difference.
Taken taken_of(const HistoryRing& ring, const MinMaxPyramid& pyramid) {
    const std::uint64_t base = ring.appended() - ring.size();
    const std::uint64_t limit = std::min(pyramid.synced(), ring.appended());
    return {base, limit > base ? static_cast<std::size_t>(limit - base) : 0};
}

double between(const HistoryPoint& before, const HistoryPoint& after, double time) {
    // Equal times would divide by zero, so the newer value is used. Otherwise 2 at time 10 and 4
    // at time 20 give 3 at time 15.
    if (!(after.time > before.time)) return after.value;
    const double share = std::clamp((time - before.time) / (after.time - before.time), 0.0, 1.0);
    // Weighted rather than by difference: no overflow between values near the double limit.
    return before.value * (1.0 - share) + after.value * share;
}

}  // namespace

// ---- MinMaxPyramid ----

void MinMaxPyramid::clear() {
    _levels.clear();
    _times.clear();
    _synced = 0;
}

std::size_t MinMaxPyramid::blocks() const {
    std::size_t total = 0;
    for (const Level& level : _levels) total += level.blocks.size();
    return total;
}

void MinMaxPyramid::sync(const HistoryRing& ring) {
    const std::uint64_t appended = ring.appended();
    const std::uint64_t base = appended - ring.size();
    if (appended < _synced) clear();
    if (_synced < base) {
        // Points went by untaken: blocks that would hold them could never complete.
        // Blocks begun before `base` come out incomplete and are trimmed below.
        _levels.clear();
        _times.clear();
        // With 100 points synced and a ring now holding 150 to 249, taking restarts at 150. Block
        // 9, points 144 to 159, then lacks six points and is dropped by the trimming.
        _synced = base;
    }
    for (std::uint64_t number = _synced; number < appended; ++number) {
        _take(number, ring.at(static_cast<std::size_t>(number - base)));
    }
    _synced = appended;
    for (std::size_t k = 0; k < _levels.size(); ++k) {
        Level& level = _levels[k];
        const std::uint64_t size = block_points(k);
        // A block goes as soon as its first point has left the ring, even if later ones remain;
        // those are still read from lower levels or singly.
        while (!level.blocks.empty() && level.first * size < base) {
            level.blocks.pop_front();
            if (k == 0) _times.pop_front();
            ++level.first;
        }
    }
}

void MinMaxPyramid::_take(std::uint64_t number, const HistoryPoint& point) {
    if (_levels.empty()) _levels.emplace_back();
    if (number % FANOUT == 0) _filling_time = point.time;
    ValueSpan& filling = _levels[0].filling;
    filling.add(point.value);
    if ((number + 1) % FANOUT != 0) return;
    // Copied and reset before _push(), which may grow _levels and leave the reference dangling.
    const ValueSpan complete = filling;
    filling = {};
    // A block begun before the first point taken has no first time; it is trimmed unread.
    _times.push_back(_filling_time);
    _push(0, number / FANOUT, complete);
}

// Appends a finished block and climbs while it also finishes its parent. Block 31 of level 0
// completes block 1 of level 1; block 30 merely adds to the filling there.
void MinMaxPyramid::_push(std::size_t level, std::uint64_t block, ValueSpan span) {
    for (;;) {
        Level& here = _levels[level];
        if (here.blocks.empty()) here.first = block;
        here.blocks.push_back(span);
        if (level + 1 >= MAX_LEVELS) return;
        // Created before its filling is referenced: growing the vector invalidates references into
        // it, `here` included.
        if (_levels.size() == level + 1) _levels.emplace_back();
        ValueSpan& filling = _levels[level + 1].filling;
        filling.add(span);
        if ((block + 1) % FANOUT != 0) return;
        span = filling;
        filling = {};
        block /= FANOUT;
        ++level;
    }
}

// Units of level 0 are single points; units of level k are the blocks in _levels[k - 1], so unit 3
// of level 1 covers points 48 to 63.
ValueSpan MinMaxPyramid::_unit(const HistoryRing& ring, std::size_t level, std::uint64_t unit) const {
    const std::uint64_t base = ring.appended() - ring.size();
    if (level == 0) {
        ValueSpan point;
        point.add(ring.at(static_cast<std::size_t>(unit - base)).value);
        return point;
    }
    const Level& stored = _levels[level - 1];
    if (unit >= stored.first && unit - stored.first < stored.blocks.size()) {
        return stored.blocks[static_cast<std::size_t>(unit - stored.first)];
    }
    // Not kept (it cannot be when spans stay within what was taken): from its parts.
    ValueSpan out;
    for (std::uint64_t part = unit * FANOUT; part < (unit + 1) * FANOUT; ++part) out.add(_unit(ring, level - 1, part));
    return out;
}

// For begin 5 and end 300 the ragged ends are 11 and 12 points, which leaves blocks 1 to 17 of the
// first level: 40 reads instead of 295.
ValueSpan MinMaxPyramid::span(const HistoryRing& ring, std::uint64_t begin, std::uint64_t end) const {
    ValueSpan out;
    const std::uint64_t base = ring.appended() - ring.size();
    std::uint64_t low = begin;
    std::uint64_t high = end;
    // The ragged ends of the stretch are read point by point, the whole blocks between
    // them one level up, and so on; a short stretch is read as it is.
    if (_levels.empty() || high - low < 2 * FANOUT) {
        for (std::uint64_t n = low; n < high; ++n) out.add(ring.at(static_cast<std::size_t>(n - base)).value);
        return out;
    }
    while (low % FANOUT != 0) out.add(ring.at(static_cast<std::size_t>(low++ - base)).value);
    while (high % FANOUT != 0) out.add(ring.at(static_cast<std::size_t>(--high - base)).value);
    // Both ends are now multiples of FANOUT, so the division is exact. At least 32 units lose at
    // most 15 at either end, so low cannot have passed high.
    low /= FANOUT;
    high /= FANOUT;
    for (std::size_t level = 1; low < high; ++level) {
        if (level == _levels.size() || high - low < 2 * FANOUT) {
            for (std::uint64_t unit = low; unit < high; ++unit) out.add(_unit(ring, level, unit));
            break;
        }
        while (low % FANOUT != 0) out.add(_unit(ring, level, low++));
        while (high % FANOUT != 0) out.add(_unit(ring, level, --high));
        low /= FANOUT;
        high /= FANOUT;
    }
    return out;
}

// Relies on times being in order. It tries the next 16 points, then the block times, then the
// points of the block found; `at` decides whether a point exactly at `time` is the answer or is
// passed over.
std::size_t MinMaxPyramid::_seek(const HistoryRing& ring, std::size_t begin, std::size_t count, double time,
                                 bool at) const {
    const auto before = [&](double t) { return at ? t < time : t <= time; };
    // First index in [low, high) not before `time`, `high` when none: galloping from
    // `low`, as what is sought mostly lies close to where the search starts.
    const auto points = [&](std::size_t low, std::size_t high) {
        // Probes at offsets 0, 1, 3, 7 and so on. Points below low are known to be before the
        // time; the answer lies from low to end.
        std::size_t end = low;
        for (std::size_t step = 1; end < high && before(ring.at(end).time); step *= 2) {
            low = end + 1;
            end = std::min(high, end + step);
        }
        end = std::min(end, high);
        while (low < end) {
            const std::size_t mid = low + (end - low) / 2;
            if (before(ring.at(mid).time)) {
                low = mid + 1;
            } else {
                end = mid;
            }
        }
        return low;
    };
    // A column of few points ends within the next block.
    const std::size_t near = std::min(count, begin + FANOUT);
    const std::size_t found = points(begin, near);
    if (found < near || near == count || _levels.empty()) return found < near ? found : points(near, count);

    // The whole blocks from `near` on: the first whose first point is not before
    // `time`; the point sought lies in the block before it.
    const std::uint64_t base = ring.appended() - ring.size();
    const Level& level = _levels[0];
    // Rounded up at the start and down at the end, so that just blocks wholly inside the search
    // count: base 150, near 16 and count 100 give blocks 11 to 14.
    const std::uint64_t first_block = std::max<std::uint64_t>(level.first, (base + near + FANOUT - 1) / FANOUT);
    const std::uint64_t end_block = std::min<std::uint64_t>(level.first + level.blocks.size(), (base + count) / FANOUT);
    if (first_block >= end_block) return points(near, count);
    const auto block_before = [&](std::uint64_t block) {
        return before(_times[static_cast<std::size_t>(block - level.first)]);
    };
    std::uint64_t low = first_block;
    std::uint64_t end = first_block;
    for (std::uint64_t step = 1; end < end_block && block_before(end); step *= 2) {
        low = end + 1;
        end = std::min(end_block, end + step);
    }
    end = std::min(end, end_block);
    while (low < end) {
        const std::uint64_t mid = low + (end - low) / 2;
        if (block_before(mid)) {
            low = mid + 1;
        } else {
            end = mid;
        }
    }
    // With low at block 13 and base 150, indices 42 to 57 are searched; if none fits, the answer
    // is 58, the first point of block 13.
    const std::size_t from = low > first_block ? static_cast<std::size_t>((low - 1) * FANOUT - base) : near;
    const std::size_t to = low < end_block ? static_cast<std::size_t>(low * FANOUT - base) : count;
    return points(std::max(from, near), to);
}

// ---- Decimation ----

double column_edge(double from, double to, int columns, int index) {
    if (index <= 0) return from;
    if (index >= columns) return to;
    return from + (to - from) * (static_cast<double>(index) / static_cast<double>(columns));
}

Decimation decimate(const HistoryRing& ring, const MinMaxPyramid& pyramid, double from, double to, int columns) {
    Decimation out;
    if (columns <= 0) return out;
    out.columns.resize(static_cast<std::size_t>(columns));
    const Taken taken = taken_of(ring, pyramid);
    // Written as a negation so that NaN limits are refused too.
    if (taken.count == 0 || !(to >= from)) return out;

    const std::size_t first = pyramid.first_at_or_after(ring, 0, taken.count, from);
    std::size_t begin = first;
    // Each column starts where the previous one ended, so no point is counted twice. With four
    // columns over 0 to 10, a point at 2.5 belongs to the second column and one at 10 to the last.
    for (int c = 0; c < columns; ++c) {
        const std::size_t edge =
            c + 1 == columns ? pyramid.first_after(ring, begin, taken.count, to)
                             : pyramid.first_at_or_after(ring, begin, taken.count, column_edge(from, to, columns, c + 1));
        const std::size_t end = std::max(begin, edge);
        if (end > begin) {
            PlotColumn& column = out.columns[static_cast<std::size_t>(c)];
            column.count = end - begin;
            column.first = ring.at(begin).value;
            column.last = ring.at(end - 1).value;
            column.span = pyramid.span(ring, taken.base + begin, taken.base + end);
            out.points += column.count;
        }
        begin = end;
    }
    // A crossing needs points on both sides of the edge. When two neighbours straddle the whole
    // view, the same pair gives both crossings.
    if (first > 0 && first < taken.count) out.enters = between(ring.at(first - 1), ring.at(first), from);
    const std::size_t after = begin;
    if (after > 0 && after < taken.count) out.leaves = between(ring.at(after - 1), ring.at(after), to);
    return out;
}

std::vector<HistoryPoint> taken_points(const HistoryRing& ring, const MinMaxPyramid& pyramid) {
    const Taken taken = taken_of(ring, pyramid);
    std::vector<HistoryPoint> out;
    out.reserve(taken.count);
    for (std::size_t i = 0; i < taken.count; ++i) out.push_back(ring.at(i));
    return out;
}

// The times are those of the first and last arrival, not a minimum and maximum.
std::optional<SeriesExtent> series_extent(const HistoryRing& ring, const MinMaxPyramid& pyramid) {
    const Taken taken = taken_of(ring, pyramid);
    if (taken.count == 0) return std::nullopt;
    return SeriesExtent{ring.at(0).time, ring.at(taken.count - 1).time,
                        pyramid.span(ring, taken.base, taken.base + taken.count)};
}

}  // namespace velt
