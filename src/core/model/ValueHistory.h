#pragma once
// How numeric module values moved over time: one bounded ring of points per value,
// kept from the moment the value is first seen, all of them within one memory
// budget, and their export as CSV.

#include "config/AppConfig.h"
#include "json/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velt {

inline constexpr std::size_t DEFAULT_HISTORY_POINTS = DEFAULT_PLOT_HISTORY_POINTS;
inline constexpr std::size_t MAX_HISTORY_POINTS = MAX_PLOT_HISTORY_POINTS;
inline constexpr std::size_t DEFAULT_HISTORY_BUDGET = static_cast<std::size_t>(DEFAULT_HISTORY_MIB) << 20;
// Values recorded at most: a module announcing a million value paths must not get
// a million rings, however small.
inline constexpr std::size_t MAX_HISTORY_SERIES = 200000;

struct HistoryPoint {
    double time = 0.0;  // wall-clock seconds since the Unix epoch
    double value = 0.0;

    bool operator==(const HistoryPoint&) const = default;
};

// The newest `bound` points of one value. Storage grows with the points up to the
// bound, then the oldest point is overwritten; the history that owns the ring may
// also take its oldest points away to keep within its budget.
class HistoryRing {
public:
    explicit HistoryRing(std::size_t bound = DEFAULT_HISTORY_POINTS);

    void append(HistoryPoint point);
    std::size_t size() const { return _count; }
    std::size_t bound() const { return _bound; }
    // Points the storage holds room for; never above the bound.
    std::size_t storage() const { return _points.size(); }
    // Oldest first.
    const HistoryPoint& at(std::size_t index) const;
    // Points ever appended, the overwritten and dropped ones included: a reader that
    // remembers it knows how many of the newest points it has not seen yet.
    std::uint64_t appended() const { return _appended; }
    // The newest `count` points (all when fewer are kept), oldest first.
    std::vector<HistoryPoint> newest(std::size_t count) const;
    // Points with `from` <= time <= `to`, oldest first.
    std::vector<HistoryPoint> range(double from, double to) const;
    // Keeps the newest points that fit a new bound (at least 1).
    void set_bound(std::size_t bound);

private:
    friend class ValueHistory;
    // Storage for `capacity` points (at least the points kept), oldest first again.
    void _resize(std::size_t capacity);
    // Drops the oldest points beyond `count` and the storage beyond that.
    void _keep_newest(std::size_t count);
    // Storage the next point needs when the ring is full below its bound; 0 when none.
    std::size_t _next_storage() const;
    void _put(HistoryPoint point);

    std::vector<HistoryPoint> _points;
    std::size_t _start = 0;  // index of the oldest point
    std::size_t _count = 0;
    std::size_t _bound;
    std::uint64_t _appended = 0;
};

// One recorded value: a module and the path of the value within its tree.
struct SeriesId {
    QString address;
    QStringList path;

    // "0000000b/sht3x/0/tmp"
    QString name() const;
    bool operator==(const SeriesId&) const = default;
};

class ValueHistory {
public:
    explicit ValueHistory(std::size_t bound = DEFAULT_HISTORY_POINTS, std::size_t budget = DEFAULT_HISTORY_BUDGET);
    // series() keeps pointers to its own keys.
    ValueHistory(const ValueHistory&) = delete;
    ValueHistory& operator=(const ValueHistory&) = delete;

    // Records a value that arrived for `path` of a module at `time`: a finite number
    // becomes a point, an object has its numeric members recorded under their own
    // paths. Texts, booleans, lists, nulls and non-finite numbers are no points.
    void record(const QString& address, const std::vector<std::string>& path, const Json& value, double time);

    // The ring of a value, nullptr when no number ever arrived for it.
    const HistoryRing* find(const SeriesId& id) const;
    // Every recorded value, in order of module address, then path. Only the values
    // that came since the last call are named and sorted; the rest is a copy.
    std::vector<SeriesId> series() const;
    // How many values have a ring; grows only, so a changed count means new values.
    std::size_t series_count() const { return _rings.size(); }

    std::size_t bound() const { return _bound; }
    // Applies to every ring, present and future; clamped to 1..MAX_HISTORY_POINTS.
    void set_bound(std::size_t bound);

    // Bytes all rings together may hold (their points and their bookkeeping). When a
    // ring needs room beyond it, the values that hold most give up their oldest points.
    std::size_t budget() const { return _budget; }
    void set_budget(std::size_t bytes);
    // Bytes held now; never above the budget once a point was recorded.
    std::size_t bytes() const { return _bytes; }
    // Points dropped to keep within the budget, and values refused past MAX_HISTORY_SERIES.
    std::uint64_t dropped_points() const { return _dropped_points; }
    std::uint64_t refused_series() const { return _refused_series; }

private:
    void record_leaves(const QString& address, std::vector<std::string>& path, const Json& value, double time,
                       int& budget);
    void append(const QString& address, const std::vector<std::string>& path, double value, double time);
    // Takes the oldest points of the rings that hold most until `needed` more bytes fit.
    void _make_room(std::size_t needed);
    static std::size_t _ring_overhead(const std::string& key);

    std::size_t _bound;
    std::size_t _budget;
    std::size_t _bytes = 0;
    // Storage the largest rings were cut to when room was last made; they grow no more.
    std::size_t _level = static_cast<std::size_t>(-1);
    std::uint64_t _dropped_points = 0;
    std::uint64_t _refused_series = 0;
    // Keyed by address and path, see make_key; node-based, so rings stay where they are.
    std::unordered_map<std::string, HistoryRing> _rings;
    std::string _key;  // reused for lookups, so a known value costs no allocation
    // series() in order, and the keys of the rings made since it was last built (a
    // ring never goes away and its key stays where the node is). Kept by series(),
    // which is const for its callers; like the rest of the history, used on one thread
    // only (the registry's), so no lock.
    mutable std::vector<SeriesId> _ordered;
    mutable std::vector<const std::string*> _unordered;
};

// CSV of the points of `series` with `from` <= time <= `to`: a header "time" followed
// by one column per series (its name), then one row per moment in time order. The
// time is ISO-8601 UTC with milliseconds ("2026-12-15T21:25:22.125Z"); a series
// without a point at that moment leaves its cell empty, and a number is written in
// the shortest form that reads back as the same double. Lines end in CRLF.
QByteArray history_csv(const ValueHistory& history, const std::vector<SeriesId>& series, double from, double to);

// RFC 4180 quoting: a field holding a comma, quote or line break is quoted, quotes doubled.
QString csv_field(const QString& text);

}  // namespace velt
