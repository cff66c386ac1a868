#pragma once
// A monotonic clock that only moves when the test (or a fake port) moves it.

#include "util/Clock.h"

#include <mutex>

namespace velt::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(double start = 1000.0) : _now(start) {}

    double now() const override {
        const std::lock_guard lock(_mutex);
        return _now;
    }
    void advance(double seconds) {
        const std::lock_guard lock(_mutex);
        _now += seconds;
    }
    // Moves forward to `time`; never backwards.
    void advance_to(double time) {
        const std::lock_guard lock(_mutex);
        if (time > _now) _now = time;
    }

private:
    mutable std::mutex _mutex;
    double _now;
};

}  // namespace velt::test
