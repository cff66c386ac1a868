#pragma once
// What a plot draws of one recorded value, without drawing it: the value's points
// summed up per pixel column (first, last, lowest and highest value) from a pyramid of
// per-block minima and maxima, so a column costs a few dozen reads however many
// points fall into it, and a repaint costs the same for a hundred points or ten million.

#include "model/ValueHistory.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace velt {

// The lowest and highest of some values; empty when none were added.
struct ValueSpan {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    bool empty() const { return low > high; }
    void add(double value) {
        if (value < low) low = value;
        if (value > high) high = value;
    }
    void add(const ValueSpan& other) {
        if (other.low < low) low = other.low;
        if (other.high > high) high = other.high;
    }
    bool operator==(const ValueSpan&) const = default;
};

// Minimum and maximum of every block of FANOUT points of a ring, of every block of
// FANOUT such blocks, and so on. Points are numbered by how many were appended to the
// ring before them, so the oldest points dropping out only frees whole blocks: what
// was summed never changes. Sync costs as much as the points taken; memory is about a
// fifteenth of the ring's.
class MinMaxPyramid {
public:
    static constexpr std::size_t FANOUT = 16;

    // Takes the points appended to `ring` since the last sync and forgets blocks the
    // ring no longer holds. A ring with fewer points appended than taken before is
    // another ring: the pyramid starts over from it.
    void sync(const HistoryRing& ring);
    void clear();
    // The ring's appended() at the last sync: points numbered below it are summed.
    std::uint64_t synced() const { return _synced; }
    // Blocks kept over all levels.
    std::size_t blocks() const;

    // The values of the points numbered [begin, end); each must still be in the ring
    // and numbered below synced().
    ValueSpan span(const HistoryRing& ring, std::uint64_t begin, std::uint64_t end) const;

    // The first of the ring's points [begin, count) (indices as for HistoryRing::at)
    // with a time at or after `time`, or after it; `count` when there is none. Searched
    // in the block times first, which lie together, then in one block's points.
    std::size_t first_at_or_after(const HistoryRing& ring, std::size_t begin, std::size_t count, double time) const {
        return _seek(ring, begin, count, time, true);
    }
    std::size_t first_after(const HistoryRing& ring, std::size_t begin, std::size_t count, double time) const {
        return _seek(ring, begin, count, time, false);
    }

private:
    struct Level {
        std::deque<ValueSpan> blocks;  // complete blocks, oldest first
        std::uint64_t first = 0;       // number of blocks.front() within this level
        ValueSpan filling;             // the block not yet complete
    };

    void _take(std::uint64_t number, const HistoryPoint& point);
    std::size_t _seek(const HistoryRing& ring, std::size_t begin, std::size_t count, double time, bool at) const;
    void _push(std::size_t level, std::uint64_t block, ValueSpan span);
    ValueSpan _unit(const HistoryRing& ring, std::size_t level, std::uint64_t unit) const;

    // _levels[k] holds blocks of FANOUT^(k+1) points.
    std::vector<Level> _levels;
    // Time of the first point of each block of _levels[0], alongside its blocks.
    std::deque<double> _times;
    double _filling_time = 0.0;
    std::uint64_t _synced = 0;
};

// One pixel column of a series: how many points fall into it and their values.
struct PlotColumn {
    std::size_t count = 0;
    double first = 0.0;  // value of the column's oldest point
    double last = 0.0;   // and of its newest
    ValueSpan span;

    bool operator==(const PlotColumn&) const = default;
};

struct Decimation {
    std::vector<PlotColumn> columns;
    // The line's value where it crosses the left or right edge of the view, from the
    // nearest points on either side of that edge; none where no line crosses it.
    std::optional<double> enters;
    std::optional<double> leaves;
    std::size_t points = 0;  // within the view
};

// Where column `index` of `columns` equal stretches of [from, to] begins; column
// `columns` - 1 ends at `to` inclusive.
double column_edge(double from, double to, int columns, int index);

// The points of `ring` that `pyramid` has taken, with `from` <= time <= `to`, in
// `columns` columns. Times are taken to be in the order of arrival; a wall clock set
// back shows its points where that order puts them, never out of bounds.
Decimation decimate(const HistoryRing& ring, const MinMaxPyramid& pyramid, double from, double to, int columns);

// The points of `ring` that `pyramid` has taken, oldest first.
std::vector<HistoryPoint> taken_points(const HistoryRing& ring, const MinMaxPyramid& pyramid);

// Times of the oldest and newest taken point and the span of all taken values; empty
// when nothing was taken.
struct SeriesExtent {
    double first = 0.0;
    double last = 0.0;
    ValueSpan values;
};
std::optional<SeriesExtent> series_extent(const HistoryRing& ring, const MinMaxPyramid& pyramid);

}  // namespace velt
