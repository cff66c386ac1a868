#pragma once
// How numeric module values moved over time: one bounded ring of points per value,
// kept from the moment the value is first seen, and their export as CSV.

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

struct HistoryPoint {
    double time = 0.0;  // wall-clock seconds since the Unix epoch
    double value = 0.0;

    bool operator==(const HistoryPoint&) const = default;
};

// The newest `bound` points of one value. Storage grows with the points up to the
// bound, then the oldest point is overwritten.
class HistoryRing {
public:
    explicit HistoryRing(std::size_t bound = DEFAULT_HISTORY_POINTS);

    void append(HistoryPoint point);
    std::size_t size() const { return _points.size(); }
    std::size_t bound() const { return _bound; }
    // Points the storage holds room for; never above the bound.
    std::size_t storage() const { return _points.capacity(); }
    // Oldest first.
    const HistoryPoint& at(std::size_t index) const;
    // Points ever appended, the overwritten ones included: a reader that remembers it
    // knows how many of the newest points it has not seen yet.
    std::uint64_t appended() const { return _appended; }
    // The newest `count` points (all when fewer are kept), oldest first.
    std::vector<HistoryPoint> newest(std::size_t count) const;
    // Points with `from` <= time <= `to`, oldest first.
    std::vector<HistoryPoint> range(double from, double to) const;
    // Keeps the newest points that fit a new bound (at least 1).
    void set_bound(std::size_t bound);

private:
    std::vector<HistoryPoint> _points;
    std::size_t _oldest = 0;  // index of the oldest point once the ring is full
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
    explicit ValueHistory(std::size_t bound = DEFAULT_HISTORY_POINTS);

    // Records a value that arrived for `path` of a module at `time`: a finite number
    // becomes a point, an object has its numeric members recorded under their own
    // paths. Texts, booleans, lists, nulls and non-finite numbers are no points.
    void record(const QString& address, const std::vector<std::string>& path, const Json& value, double time);

    // The ring of a value, nullptr when no number ever arrived for it.
    const HistoryRing* find(const SeriesId& id) const;
    // Every recorded value, in order of module address, then path.
    std::vector<SeriesId> series() const;
    // How many values have a ring; grows only, so a changed count means new values.
    std::size_t series_count() const { return _rings.size(); }

    std::size_t bound() const { return _bound; }
    // Applies to every ring, present and future; clamped to 1..MAX_HISTORY_POINTS.
    void set_bound(std::size_t bound);

private:
    void record_leaves(const QString& address, std::vector<std::string>& path, const Json& value, double time,
                       int& budget);
    void append(const QString& address, const std::vector<std::string>& path, double value, double time);

    std::size_t _bound;
    // Keyed by address and path, see make_key; node-based, so rings stay where they are.
    std::unordered_map<std::string, HistoryRing> _rings;
    std::string _key;  // reused for lookups, so a known value costs no allocation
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
