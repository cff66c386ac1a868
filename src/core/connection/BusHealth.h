#pragma once
// Line health as the bus host sees it: what each module sent and acknowledged, what
// the host had to repeat or give up, which frames were refused and why, and how long
// modules take to acknowledge. The serial worker counts; any thread reads a snapshot.

#include "protocol/Packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velt {

// Statistics of ACK latencies in seconds; all zero when `samples` is 0.
struct LatencyStats {
    std::size_t samples = 0;
    double min = 0.0;
    double median = 0.0;  // the mean of the two middle samples of an even count
    double p95 = 0.0;     // nearest rank: the smallest sample that 95 % of the samples do not exceed
    double max = 0.0;
};
LatencyStats latency_stats(std::vector<double> samples);

struct HealthCounters {
    std::uint64_t packets_received = 0;  // payload packets accepted from modules
    std::uint64_t acks_sent = 0;         // ACKs the host wrote for them
    std::uint64_t acks_dropped = 0;      // ACKs never written: the queue was full or the module had stopped waiting
    std::uint64_t packets_sent = 0;      // the host's own packets, first transmissions
    std::uint64_t retransmissions = 0;   // repeats for want of an ACK
    std::uint64_t given_up = 0;          // packets dropped unacknowledged after the last repeat
};

struct ModuleHealth {
    std::string address;  // lower case
    HealthCounters counters;
    LatencyStats ack_latency;
};

struct BusHealthSnapshot {
    HealthCounters line;  // every module, broadcasts included
    std::array<std::uint64_t, FRAME_FAULT_COUNT> bad_frames{};  // indexed by FrameFault
    std::uint64_t discarded_bytes = 0;  // received bytes in no accepted frame
    LatencyStats ack_latency;  // over the windows of all modules
    std::vector<ModuleHealth> modules;  // by address
    double since = 0.0;  // monotonic seconds of the last reset (or the start)

    std::uint64_t bad_frame_total() const;
    std::uint64_t bad(FrameFault fault) const { return bad_frames[static_cast<std::size_t>(fault)]; }
};

class BusHealth {
public:
    // ACK latencies kept per module; older ones leave the statistics.
    static constexpr std::size_t LATENCY_WINDOW = 256;
    // Modules counted one by one, as many as the registry keeps; beyond that the
    // least recently heard one makes way, and the line still counts everything.
    static constexpr std::size_t MAX_MODULES = 4096;

    explicit BusHealth(double now = 0.0) : _since(now) {}
    // Called once (on the counting thread) when a module first has to make way,
    // and again only after a reset.
    void set_bound_notice(std::function<void(std::size_t bound)> notice) { _bound_notice = std::move(notice); }

    void packet_received(std::string_view source);
    void ack_sent(std::string_view module);
    // `dest` may be the broadcast address: counted for the line only.
    void packet_sent(std::string_view dest);
    void retransmitted(std::string_view dest);
    void given_up(std::string_view dest);
    void acknowledged(std::string_view dest, double latency);
    void ack_dropped(std::string_view module);
    void bad_frame(FrameFault fault);
    void discarded(std::uint64_t bytes);

    BusHealthSnapshot snapshot() const;
    void reset(double now);

private:
    struct Module {
        HealthCounters counters;
        std::vector<double> latencies;  // grows to LATENCY_WINDOW, then a ring
        std::size_t latency_next = 0;
        std::list<std::string>::iterator recency;
    };
    // Every counter of a module and the line move together under the one lock, so a
    // snapshot never shows a module ahead of the line.
    template <typename Field>
    void _count(std::string_view address, Field field);
    // The module's entry, made most recent; created (and the least recent one
    // dropped at the bound) when new. Sets `bound_reached` on the first drop. Under the lock.
    Module& _module(std::string key, bool& bound_reached);
    void _notice_bound(bool reached);

    mutable std::mutex _lock;
    HealthCounters _line;
    std::array<std::uint64_t, FRAME_FAULT_COUNT> _bad{};
    std::uint64_t _discarded = 0;
    std::map<std::string, Module, std::less<>> _modules;
    std::list<std::string> _recency;  // least recently counted first
    bool _bound_noticed = false;
    std::function<void(std::size_t)> _bound_notice;  // set before counting starts
    double _since;
};

}  // namespace velt
