/*
 * Tallies bus events under one mutex, as line totals and as per-module entries, and turns them
 * into statistics on request. Counting calls lower-case the address and add to the line; a full,
 * non-broadcast address also updates its module's entry, found or created by `_module`. A map
 * holds the entries while a list keeps their keys in order of use, so the two must change
 * together. `snapshot` copies this state and computes latency figures from the copy.
 */
#include "connection/BusHealth.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace velt {

namespace {

constexpr std::size_t ADDRESS_SIZE = 8;
constexpr std::string_view BROADCAST = "ffffffff";

// Addresses arrive in either case; one module is one entry. Eight characters fit the
// string's inline buffer, so this costs no allocation on the worker.
std::string lower_address(std::string_view address) {
    std::string out(address);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

LatencyStats latency_stats(std::vector<double> samples) {
    LatencyStats stats;
    stats.samples = samples.size();
    if (samples.empty()) return stats;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    stats.min = samples.front();
    stats.max = samples.back();
    // Sorted samples 1, 2, 4, 9 give (2 + 4) / 2 = 3; with three samples the index is 3 / 2 = 1,
    // the middle one.
    stats.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    // Rank ceil(0.95 n), counted from 1; integer arithmetic keeps 0.95 * 20 from becoming 19.000000000000004.
    const std::size_t rank = (95 * n + 99) / 100;
    // For n = 20 the rank is 1999 / 100 = 19, so index 18; for n = 1 it is 194 / 100 = 1, so index
    // 0.
    stats.p95 = samples[std::max<std::size_t>(rank, 1) - 1];
    return stats;
}

std::uint64_t BusHealthSnapshot::bad_frame_total() const {
    return std::accumulate(bad_frames.begin(), bad_frames.end(), std::uint64_t{0});
}

BusHealth::Module& BusHealth::_module(std::string key, bool& bound_reached) {
    if (const auto it = _modules.find(key); it != _modules.end()) {
        // Splicing relinks the existing node, so the iterator stored in the module stays valid and
        // no string is copied.
        _recency.splice(_recency.end(), _recency, it->second.recency);
        return it->second;
    }
    if (_modules.size() >= MAX_MODULES) {
        // The map entry goes first because its key is read from the list node that the next line
        // destroys.
        _modules.erase(_recency.front());
        _recency.pop_front();
        if (!_bound_noticed) bound_reached = _bound_noticed = true;
    }
    // The list takes its copy before `key` is moved into the map.
    _recency.push_back(key);
    Module& module = _modules[std::move(key)];
    module.recency = std::prev(_recency.end());
    return module;
}

// Runs after the callers release `_lock`, which is not recursive: a notice that takes a snapshot
// would otherwise deadlock.
void BusHealth::_notice_bound(bool reached) {
    if (reached && _bound_notice) _bound_notice(MAX_MODULES);
}

template <typename Field>
void BusHealth::_count(std::string_view address, Field field) {
    std::string key = lower_address(address);
    bool bound_reached = false;
    {
        const std::lock_guard lock(_lock);
        ++(_line.*field);
        if (key.size() == ADDRESS_SIZE && key != BROADCAST) ++(_module(std::move(key), bound_reached).counters.*field);
    }
    _notice_bound(bound_reached);
}

void BusHealth::packet_received(std::string_view source) { _count(source, &HealthCounters::packets_received); }
void BusHealth::ack_sent(std::string_view module) { _count(module, &HealthCounters::acks_sent); }
void BusHealth::packet_sent(std::string_view dest) { _count(dest, &HealthCounters::packets_sent); }
void BusHealth::retransmitted(std::string_view dest) { _count(dest, &HealthCounters::retransmissions); }
void BusHealth::given_up(std::string_view dest) { _count(dest, &HealthCounters::given_up); }

void BusHealth::ack_dropped(std::string_view module) { _count(module, &HealthCounters::acks_dropped); }

// Changes no counter, yet it can create a module's entry or evict another, and it refreshes
// recency.
void BusHealth::acknowledged(std::string_view dest, double latency) {
    std::string key = lower_address(dest);
    if (key.size() != ADDRESS_SIZE || key == BROADCAST) return;
    bool bound_reached = false;
    {
        const std::lock_guard lock(_lock);
        Module& module = _module(std::move(key), bound_reached);
        if (module.latencies.size() < LATENCY_WINDOW) {
            module.latencies.push_back(latency);
        } else {
            // `latency_next` is still 0 when the window fills, so sample 257 replaces the oldest
            // at index 0; after index 255 it wraps.
            module.latencies[module.latency_next] = latency;
            module.latency_next = (module.latency_next + 1) % LATENCY_WINDOW;
        }
    }
    _notice_bound(bound_reached);
}

void BusHealth::bad_frame(FrameFault fault) {
    const std::lock_guard lock(_lock);
    ++_bad[static_cast<std::size_t>(fault)];
}

void BusHealth::discarded(std::uint64_t bytes) {
    const std::lock_guard lock(_lock);
    _discarded += bytes;
}

BusHealthSnapshot BusHealth::snapshot() const {
    // Copied under the lock, sorted outside it: the worker waits only for the copy.
    struct Copy {
        std::string address;
        HealthCounters counters;
        std::vector<double> latencies;
    };
    BusHealthSnapshot snap;
    std::vector<Copy> copies;
    {
        const std::lock_guard lock(_lock);
        snap.line = _line;
        snap.bad_frames = _bad;
        snap.discarded_bytes = _discarded;
        snap.since = _since;
        copies.reserve(_modules.size());
        for (const auto& [address, module] : _modules) copies.push_back({address, module.counters, module.latencies});
    }
    std::vector<double> all;
    for (Copy& copy : copies) {
        // Raw samples are pooled because a median or p95 cannot be derived from per-module
        // results; this copy must precede the move below.
        all.insert(all.end(), copy.latencies.begin(), copy.latencies.end());
        snap.modules.push_back({std::move(copy.address), copy.counters, latency_stats(std::move(copy.latencies))});
    }
    snap.ack_latency = latency_stats(std::move(all));
    return snap;
}

void BusHealth::reset(double now) {
    const std::lock_guard lock(_lock);
    _line = {};
    _bad = {};
    _discarded = 0;
    _modules.clear();
    _recency.clear();
    _bound_noticed = false;
    _since = now;
}

}  // namespace velt
