#pragma once
// A scripted serial device for the bus engine. With a FakeClock a read that finds
// nothing moves the clock by the read timeout (or to the next scheduled arrival)
// instead of sleeping, so timing rules run exactly and fast; without one it waits
// in real time, for tests that run the engine's own thread.

#include "FakeClock.h"
#include "connection/SerialPort.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velt::test {

struct FakeWrite {
    double time;  // clock time when the write call began
    std::string bytes;
};

class FakeSerialDevice : public std::enable_shared_from_this<FakeSerialDevice> {
public:
    static std::shared_ptr<FakeSerialDevice> create(FakeClock* clock = nullptr) {
        return std::shared_ptr<FakeSerialDevice>(new FakeSerialDevice(clock));
    }

    // A factory that opens this device (any name).
    SerialFactory factory();

    // Bytes the module sends: readable now, or once the clock reaches `time`.
    void deliver(const std::string& bytes);
    void deliver_at(double time, const std::string& bytes);

    // Unplugging makes every operation of an open port fail and every open fail
    // until plugged back.
    void unplug();
    void plug();
    // The next read (or write, or bytes query) of an open port throws this.
    void throw_on_next_read(std::exception_ptr error);
    void throw_on_next_write(std::exception_ptr error);
    void throw_on_next_bytes_waiting(std::exception_ptr error);
    // The next write reports only this many bytes written.
    void short_next_write(std::size_t written);
    // Each write call takes this long on the fake clock.
    void set_write_duration(double seconds);
    // Real-time mode: reads block (deaf to cancel_read) while held, like a stuck driver.
    void hold_reads(bool held);
    // Ports say a cancel ends a waiting read (as on POSIX systems); with a fake clock
    // a cancelled read then returns at once without moving it. Off by default.
    void set_interruptible_reads(bool interruptible);
    // Called after each recorded write, outside the device lock (plays the module).
    void set_on_write(std::function<void(const std::string&)> hook);

    std::vector<FakeWrite> writes() const;
    std::size_t write_count() const;
    // Real-time mode: waits until at least `count` writes were made.
    bool wait_for_writes(std::size_t count, double timeout_seconds) const;
    int open_count() const;
    int close_count() const;
    int cancel_count() const;
    bool port_open() const;
    SerialSettings last_settings() const;
    std::size_t unread_bytes() const;

private:
    friend class FakeSerialPort;
    explicit FakeSerialDevice(FakeClock* clock) : _clock(clock) {}
    double _now() const;
    void _move_due_arrivals();
    void _check_usable(int generation);

    FakeClock* _clock;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::string _rx;
    std::multimap<double, std::string> _scheduled;
    std::vector<FakeWrite> _writes;
    bool _present = true;
    int _generation = 0;
    int _opens = 0;
    int _closes = 0;
    int _cancels = 0;
    int _open_ports = 0;
    std::exception_ptr _read_error;
    std::exception_ptr _write_error;
    std::exception_ptr _waiting_error;
    std::optional<std::size_t> _short_write;
    double _write_duration = 0.0;
    bool _cancel_pending = false;
    bool _reads_held = false;
    bool _interruptible = false;
    SerialSettings _settings;
    std::function<void(const std::string&)> _on_write;
};

class FakeSerialPort final : public SerialPort {
public:
    FakeSerialPort(std::shared_ptr<FakeSerialDevice> device, SerialSettings settings, int generation);
    ~FakeSerialPort() override;

    std::size_t bytes_waiting() override;
    std::string read(std::size_t max_bytes, double timeout) override;
    std::size_t write(std::string_view bytes) override;
    void cancel_read() override;
    bool read_is_interruptible() const override;
    void close() override;

private:
    std::shared_ptr<FakeSerialDevice> _device;
    SerialSettings _settings;
    int _generation;
    bool _closed = false;
};

}  // namespace velt::test
