#pragma once
// A settable flag that threads can wait on (set, clear, wait with a time limit).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velt {

class ThreadEvent {
public:
    void set() {
        {
            const std::lock_guard lock(_mutex);
            _flag = true;
        }
        _changed.notify_all();
    }
    void clear() {
        const std::lock_guard lock(_mutex);
        _flag = false;
    }
    bool is_set() const {
        const std::lock_guard lock(_mutex);
        return _flag;
    }
    // Waits until set or `seconds` passed; returns whether it is set.
    bool wait(double seconds) const {
        std::unique_lock lock(_mutex);
        if (seconds <= 0) return _flag;
        return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return _flag; });
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _flag = false;
};

}  // namespace velt
