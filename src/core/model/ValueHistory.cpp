/*
 * Records numbers arriving from modules as time series in memory and writes chosen ones as CSV.
 * record() finds the numbers in a value, and append() looks up the ring by a binary key, makes or
 * grows it within a shared byte budget, and puts the point in. When the budget is full,
 * _make_room() shortens the largest rings, which lose their oldest points. _bytes has to follow
 * every change of a ring's storage, so ValueHistory grows its rings itself rather than through
 * HistoryRing::append().
 */
#include "model/ValueHistory.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velt {

namespace {

// Object members recorded from one arriving value at most; a module's sensor group
// holds a few dozen, a hostile object millions.
constexpr int MAX_LEAVES_PER_VALUE = 1000;
// Path length at most; the registry refuses deeper topics, this bounds nesting within a value.
constexpr std::size_t MAX_PATH = 64;

// At least 1, so that a ring's first growth gives it a slot to write to.
std::size_t clamp_bound(std::size_t bound) { return std::clamp<std::size_t>(bound, 1, MAX_HISTORY_POINTS); }

void append_part(std::string& key, const char* bytes, std::size_t size) {
    const auto length = static_cast<std::uint32_t>(size);
    char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    key.append(prefix, sizeof prefix);
    if (size > 0) key.append(bytes, size);
}

// Length-prefixed parts: no name can run into the next one, whatever bytes it holds.
// The key alone names the value, so a new value costs no Qt texts on the routing path.
void make_key(std::string& key, const QString& address, const std::vector<std::string>& path) {
    key.clear();
    // Addresses are hexadecimal digits: taken character by character, without a buffer.
    append_part(key, nullptr, 0);
    // The empty part above reserved the four length bytes, which are filled in here. Address "A1"
    // with path "t" makes a key of 4 + 2 + 4 + 1 = 11 bytes.
    const auto length = static_cast<std::uint32_t>(address.size());
    std::memcpy(key.data(), &length, sizeof length);
    for (const QChar c : address) key += static_cast<char>(c.unicode());
    for (const std::string& segment : path) append_part(key, segment.data(), segment.size());
}

// Reverses make_key() and expects a key made by it, since the lengths are taken as they stand. The
// address comes back as Latin-1 because it was stored one byte per character; the path segments
// are UTF-8.
SeriesId id_of_key(const std::string& key) {
    std::vector<QString> parts;
    std::size_t at = 0;
    while (at + sizeof(std::uint32_t) <= key.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, key.data() + at, sizeof length);
        at += sizeof length;
        parts.push_back(parts.empty() ? QString::fromLatin1(key.data() + at, static_cast<qsizetype>(length))
                                      : QString::fromUtf8(key.data() + at, static_cast<qsizetype>(length)));
        at += length;
    }
    SeriesId id;
    if (parts.empty()) return id;
    id.address = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) id.path.append(parts[i]);
    return id;
}

qint64 to_msecs(double seconds) { return std::llround(seconds * 1000.0); }

QString iso_utc(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

// ---- HistoryRing ----

HistoryRing::HistoryRing(std::size_t bound) : _bound(clamp_bound(bound)) {}

void HistoryRing::append(HistoryPoint point) {
    if (const std::size_t more = _next_storage()) _resize(more);
    _put(point);
}

// 0 means no growth: a slot is free or the bound is reached. With a bound of 100 the storage goes
// 16, 32, 64, 100.
std::size_t HistoryRing::_next_storage() const {
    if (_count < _points.size() || _points.size() >= _bound) return 0;
    // Doubling by hand: the vector's own growth would pass the bound.
    return std::min(_bound, std::max<std::size_t>(16, _points.size() * 2));
}

// Needs storage above zero, as the position is taken modulo its size. A full ring overwrites its
// oldest point and moves _start on. _appended counts in both cases, which keeps the numbers
// MinMaxPyramid gives to points stable.
void HistoryRing::_put(HistoryPoint point) {
    ++_appended;
    if (_count < _points.size()) {
        _points[(_start + _count) % _points.size()] = point;
        ++_count;
        return;
    }
    _points[_start] = point;
    _start = (_start + 1) % _points.size();
}

// Unrolls the ring so that the oldest point sits at slot 0. Without that, points that had wrapped
// round would be out of order under the new size.
void HistoryRing::_resize(std::size_t capacity) {
    capacity = std::max(capacity, _count);
    std::vector<HistoryPoint> points;
    points.reserve(capacity);
    for (std::size_t i = 0; i < _count; ++i) points.push_back(at(i));
    points.resize(capacity);
    _points = std::move(points);
    _start = 0;
}

// Cuts the storage, not just the points: 20 points in 100 slots cut to 50 keep all 20. _appended
// stays, so the remaining points keep their numbers. A count of 0 leaves a ring without storage.
void HistoryRing::_keep_newest(std::size_t count) {
    if (count >= _points.size()) return;
    std::vector<HistoryPoint> kept = newest(count);
    _count = kept.size();
    kept.resize(count);
    _points = std::move(kept);
    _start = 0;
}

const HistoryPoint& HistoryRing::at(std::size_t index) const {
    return _points[(_start + index) % _points.size()];
}

std::vector<HistoryPoint> HistoryRing::newest(std::size_t count) const {
    count = std::min(count, size());
    std::vector<HistoryPoint> out;
    out.reserve(count);
    for (std::size_t i = size() - count; i < size(); ++i) out.push_back(at(i));
    return out;
}

// Looks at every point rather than searching by halves, so times out of order are still found.
// Both limits are inclusive.
std::vector<HistoryPoint> HistoryRing::range(double from, double to) const {
    std::vector<HistoryPoint> out;
    for (std::size_t i = 0; i < size(); ++i) {
        const HistoryPoint& point = at(i);
        if (point.time >= from && point.time <= to) out.push_back(point);
    }
    return out;
}

void HistoryRing::set_bound(std::size_t bound) {
    bound = clamp_bound(bound);
    if (bound == _bound) return;
    _keep_newest(bound);
    _bound = bound;
}

// ---- ValueHistory ----

QString SeriesId::name() const {
    QStringList parts{address};
    parts += path;
    return parts.join(QLatin1Char('/'));
}

ValueHistory::ValueHistory(std::size_t bound, std::size_t budget) : _bound(clamp_bound(bound)), _budget(budget) {}

void ValueHistory::record(const QString& address, const std::vector<std::string>& path, const Json& value,
                          double time) {
    if (value.is_number()) {
        append(address, path, value.get<double>(), time);
    } else if (value.is_object()) {
        std::vector<std::string> walk = path;
        int budget = MAX_LEAVES_PER_VALUE;
        record_leaves(address, walk, value, time, budget);
    }
}

// Walks nested objects depth first: {"a":{"b":1},"c":2} under "s" records s/a/b and s/c. The
// budget is passed by reference, so it limits the whole value rather than each object; path is
// left as it was found.
void ValueHistory::record_leaves(const QString& address, std::vector<std::string>& path, const Json& value,
                                 double time, int& budget) {
    if (value.is_number()) {
        if (budget-- > 0) append(address, path, value.get<double>(), time);
        return;
    }
    if (!value.is_object() || path.size() >= MAX_PATH) return;
    for (auto it = value.begin(); it != value.end() && budget > 0; ++it) {
        path.push_back(it.key());
        record_leaves(address, path, it.value(), time, budget);
        path.pop_back();
    }
}

std::size_t ValueHistory::_ring_overhead(const std::string& key) {
    // The map node, its bucket and the key's own storage, and the value's entry in
    // series() (its texts in UTF-16), roughly.
    return sizeof(HistoryRing) + sizeof(std::string) + sizeof(SeriesId) + 3 * key.size() + 128;
}

void ValueHistory::append(const QString& address, const std::vector<std::string>& path, double value, double time) {
    // A chart cannot place them and a spreadsheet cannot read them back.
    if (!std::isfinite(value)) return;
    make_key(_key, address, path);
    auto found = _rings.find(_key);
    if (found == _rings.end()) {
        const std::size_t overhead = _ring_overhead(_key);
        // Cutting rings frees bytes but no series, so it is not tried at the series limit. The
        // check is repeated afterwards because the fixed costs of the rings alone can fill the
        // budget.
        if (_rings.size() < MAX_HISTORY_SERIES && _bytes + overhead > _budget) _make_room(overhead);
        if (_rings.size() >= MAX_HISTORY_SERIES || _bytes + overhead > _budget) {
            ++_refused_series;
            return;
        }
        found = _rings.emplace(_key, HistoryRing(_bound)).first;
        // Points at the key inside the map, so it holds while the entry stays there; series()
        // decodes it later.
        _unordered.push_back(&found->first);
        _bytes += overhead;
    }
    HistoryRing& ring = found->second;
    if (const std::size_t wanted = ring._next_storage()) {
        std::size_t grow_to = wanted;
        if (_bytes + (grow_to - ring.storage()) * sizeof(HistoryPoint) > _budget) {
            // Budget full: a ring as large as the ones cut last keeps its size and
            // overwrites its oldest points; a smaller one grows in small steps, at the
            // cost of the largest.
            grow_to = ring.storage() >= _level ? 0 : std::min(wanted, ring.storage() + std::max<std::size_t>(16, ring.storage() / 8));
            if (grow_to) {
                const std::size_t before = ring.storage();
                _make_room((grow_to - before) * sizeof(HistoryPoint));
                // Making room may have cut this very ring; growing it now would undo the cut.
                if (ring.storage() != before) grow_to = 0;
            }
        }
        if (grow_to && _bytes + (grow_to - ring.storage()) * sizeof(HistoryPoint) <= _budget) {
            _bytes += (grow_to - ring.storage()) * sizeof(HistoryPoint);
            ring._resize(grow_to);
        }
    }
    // A ring that got no storage, or was cut to none, has no slot for _put().
    if (ring.storage() == 0) {
        ++_dropped_points;
        return;
    }
    // Overwriting counts as a loss just when the budget keeps the ring below its bound; at the
    // bound it is the normal course.
    if (ring.size() == ring.storage() && ring.storage() < ring.bound()) ++_dropped_points;
    ring._put({time, value});
}

// Frees at least `needed` bytes where the rings' storage allows it. Fixed costs cannot be cut, so
// they are taken off the budget before the rest is shared out as points.
void ValueHistory::_make_room(std::size_t needed) {
    // Room for a sixteenth of the budget more, so the next rounds come seldom.
    std::size_t overhead = _bytes;
    std::vector<std::size_t> storages;
    storages.reserve(_rings.size());
    for (const auto& [key, ring] : _rings) {
        storages.push_back(ring.storage());
        overhead -= ring.storage() * sizeof(HistoryPoint);
    }
    const std::size_t reserve = needed + _budget / 16 + overhead;
    const std::size_t limit = _budget > reserve ? (_budget - reserve) / sizeof(HistoryPoint) : 0;
    // The largest rings are cut to one common size: the highest at which all fit.
    std::sort(storages.begin(), storages.end(), std::greater<>());
    std::size_t rest = 0;
    for (const std::size_t storage : storages) rest += storage;
    if (rest <= limit) return;
    std::size_t cap = 0;
    // Storages of 1000, 600 and 100 with a limit of 900: cutting one gives a cap of 200, below the
    // 600 that follows, so two are cut, to (900 - 100) / 2 = 400. The sum is then 900.
    for (std::size_t k = 1; k <= storages.size(); ++k) {
        rest -= storages[k - 1];
        if (rest > limit) continue;
        cap = (limit - rest) / k;
        if (k == storages.size() || cap >= storages[k]) break;
    }
    // Remembered so that append() does not let rings of this size grow again at once, which would
    // bring on one cut after another.
    _level = cap;
    for (auto& [key, ring] : _rings) {
        if (ring.storage() <= cap) continue;
        // Counts points rather than slots, as unused slots lose nothing. Both sums need the old
        // size and so come before the cut.
        _dropped_points += ring.size() > cap ? ring.size() - cap : 0;
        _bytes -= (ring.storage() - cap) * sizeof(HistoryPoint);
        ring._keep_newest(cap);
    }
}

const HistoryRing* ValueHistory::find(const SeriesId& id) const {
    std::vector<std::string> path;
    path.reserve(static_cast<std::size_t>(id.path.size()));
    for (const QString& segment : id.path) path.push_back(segment.toStdString());
    std::string key;
    make_key(key, id.address, path);
    const auto found = _rings.find(key);
    return found == _rings.end() ? nullptr : &found->second;
}

// Sorts by address, then path, and does it on demand: with 500 known series and 3 new ones, just
// the 3 are decoded and sorted, then merged in. This const method changes _unordered and _ordered,
// so concurrent calls need a lock.
std::vector<SeriesId> ValueHistory::series() const {
    if (!_unordered.empty()) {
        const auto before = [](const SeriesId& a, const SeriesId& b) {
            if (a.address != b.address) return a.address < b.address;
            return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end());
        };
        std::vector<SeriesId> fresh;
        fresh.reserve(_unordered.size());
        for (const std::string* key : _unordered) fresh.push_back(id_of_key(*key));
        _unordered.clear();
        std::sort(fresh.begin(), fresh.end(), before);
        const auto known = static_cast<std::ptrdiff_t>(_ordered.size());
        _ordered.insert(_ordered.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        std::inplace_merge(_ordered.begin(), _ordered.begin() + known, _ordered.end(), before);
    }
    return _ordered;
}

void ValueHistory::set_bound(std::size_t bound) {
    _bound = clamp_bound(bound);
    // Lifts the mark of the last cut, so that full rings may ask for room again.
    _level = std::numeric_limits<std::size_t>::max();
    for (auto& [key, ring] : _rings) {
        const std::size_t before = ring.storage();
        ring.set_bound(_bound);
        _bytes -= (before - ring.storage()) * sizeof(HistoryPoint);
    }
}

void ValueHistory::set_budget(std::size_t bytes) {
    _budget = bytes;
    _level = std::numeric_limits<std::size_t>::max();
    // A smaller budget cuts at once; a larger one shows as later points arrive and rings grow.
    if (_bytes > _budget) _make_room(0);
}

// ---- CSV ----

QString csv_field(const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote) return text;
    QString quoted = text;
    // Doubled before the outer quotes are added, or those would be doubled too: a"b becomes
    // "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray history_csv(const ValueHistory& history, const std::vector<SeriesId>& series, double from, double to) {
    std::vector<std::vector<HistoryPoint>> columns;
    QString text = QStringLiteral("time");
    for (const SeriesId& id : series) {
        const HistoryRing* ring = history.find(id);
        // A series that is not found keeps its column, with empty fields, so the header still
        // matches the rows.
        columns.push_back(ring ? ring->range(from, to) : std::vector<HistoryPoint>{});
        text += QLatin1Char(',') + csv_field(id.name());
    }
    text += QStringLiteral("\r\n");

    // Merged by time: one row per millisecond that any series has a point at; a series
    // with two points in the same millisecond spreads them over two rows.
    std::vector<std::size_t> next(columns.size(), 0);
    // Each round takes the earliest next point of all columns, and at least one column moves on,
    // so the loop ends. If A has two points at 1000 ms and B one, the first row holds A and B, the
    // second A alone. Within a column the order of arrival stays, even where times go back.
    for (;;) {
        qint64 moment = std::numeric_limits<qint64>::max();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (next[c] < columns[c].size()) moment = std::min(moment, to_msecs(columns[c][next[c]].time));
        }
        if (moment == std::numeric_limits<qint64>::max()) break;
        text += iso_utc(moment);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            text += QLatin1Char(',');
            if (next[c] < columns[c].size() && to_msecs(columns[c][next[c]].time) == moment) {
                text += QString::fromStdString(format_double(columns[c][next[c]++].value));
            }
        }
        text += QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

}  // namespace velt
