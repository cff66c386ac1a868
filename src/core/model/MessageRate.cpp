#include "model/MessageRate.h"

#include <cmath>

namespace velt {

namespace {

std::int64_t second_of(double time) { return static_cast<std::int64_t>(std::floor(time)); }

std::size_t bucket_of(std::int64_t second, int buckets) {
    const std::int64_t index = second % buckets;
    return static_cast<std::size_t>(index < 0 ? index + buckets : index);
}

}  // namespace

void MessageRate::_advance(std::int64_t second) {
    if (!_started || second - _second >= BUCKETS) {
        _counts.fill(0);
    } else {
        for (std::int64_t s = _second + 1; s <= second; ++s) _counts[bucket_of(s, BUCKETS)] = 0;
    }
    _second = second;
    _started = true;
}

void MessageRate::record(double now) {
    _last = now;
    const std::int64_t second = second_of(now);
    if (!_started || second > _second) _advance(second);
    // A time before the newest second (a clock swap) counts in the newest bucket.
    ++_counts[bucket_of(_second, BUCKETS)];
}

double MessageRate::per_second(double now) const {
    if (!_started) return 0.0;
    const std::int64_t current = second_of(now);
    std::uint64_t total = 0;
    for (std::int64_t s = current - WINDOW_SECONDS; s < current; ++s) {
        // Seconds after the newest bucket had no messages; those before it are in the ring if recent enough.
        if (s > _second || _second - s >= BUCKETS) continue;
        total += _counts[bucket_of(s, BUCKETS)];
    }
    return static_cast<double>(total) / WINDOW_SECONDS;
}

std::optional<double> MessageRate::age(double now) const {
    if (!_last) return std::nullopt;
    return now - *_last;
}

void MessageRate::reset() {
    _counts.fill(0);
    _started = false;
}

}  // namespace velt
