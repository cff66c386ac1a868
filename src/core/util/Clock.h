#pragma once
// Monotonic clock seam: protocol timing reads time through this so tests can drive it.

#include <chrono>

namespace velt {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds.
    virtual double now() const = 0;
};

class SteadyClock final : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    static const SteadyClock& instance() {
        static const SteadyClock clock;
        return clock;
    }
};

// Monotonic seconds from the process-wide steady clock.
inline double monotonic_now() { return SteadyClock::instance().now(); }

}  // namespace velt
