#pragma once
// Messages per second over a short sliding window, in whole-second buckets: one
// increment per message, no allocation, however fast the messages come.

#include <array>
#include <cstdint>
#include <optional>

namespace velt {

class MessageRate {
public:
    // The rate is the count of the last WINDOW_SECONDS whole seconds before the
    // current one, divided by that many seconds.
    static constexpr int WINDOW_SECONDS = 5;

    // `now`: monotonic seconds.
    void record(double now);
    double per_second(double now) const;
    // Seconds since the last message, or nothing before the first one.
    std::optional<double> age(double now) const;
    // Forgets the counts; the time of the last message stays.
    void reset();

private:
    static constexpr int BUCKETS = WINDOW_SECONDS + 1;  // the window and the current second
    // Clears the buckets of the seconds after `_second` up to `second`.
    void _advance(std::int64_t second);

    std::array<std::uint32_t, BUCKETS> _counts{};
    std::int64_t _second = 0;  // the second the newest bucket belongs to
    bool _started = false;
    std::optional<double> _last;
};

}  // namespace velt
