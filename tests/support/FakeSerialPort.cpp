/*
 * Simulates a serial line in memory. The device holds all shared state (received bytes, scheduled
 * arrivals, recorded writes, injected errors) under one mutex, and the ports its factory opens
 * work directly on that state. A test feeds bytes in and reads the writes back, while the engine
 * reads and writes through a port. With a fake clock an empty read moves time forward itself;
 * without one it sleeps on the condition variable, which deliveries, cancels and unplugging
 * notify.
 */
#include "FakeSerialPort.h"

#include "util/Clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace velt::test {

SerialFactory FakeSerialDevice::factory() {
    // Held weakly, so the factory does not keep the device alive; once the test drops the device,
    // opening throws.
    std::weak_ptr<FakeSerialDevice> weak = weak_from_this();
    return [weak](const SerialSettings& settings) -> std::unique_ptr<SerialPort> {
        const auto device = weak.lock();
        if (!device) throw SerialPortError("device is gone", "DeviceNotFoundError");
        int generation = 0;
        {
            const std::lock_guard lock(device->_mutex);
            // Stored before the presence test, so last_settings() also shows an attempt that
            // failed.
            device->_settings = settings;
            if (!device->_present) {
                throw SerialPortError(
                    "could not open port " + settings.device.toStdString() + ": No such file or directory",
                    "DeviceNotFoundError", SerialOpenCause::NoSuchDevice);
            }
            ++device->_opens;
            ++device->_open_ports;
            generation = device->_generation;
        }
        device->_changed.notify_all();
        return std::make_unique<FakeSerialPort>(device, settings, generation);
    };
}

double FakeSerialDevice::_now() const { return _clock ? _clock->now() : monotonic_now(); }

void FakeSerialDevice::deliver(const std::string& bytes) {
    {
        const std::lock_guard lock(_mutex);
        _rx += bytes;
    }
    _changed.notify_all();
}

void FakeSerialDevice::deliver_at(double time, const std::string& bytes) {
    const std::lock_guard lock(_mutex);
    // Wakes no waiting read: the bytes reach _rx only when a later read or bytes_waiting() finds
    // them due.
    _scheduled.emplace(time, bytes);
}

void FakeSerialDevice::unplug() {
    {
        const std::lock_guard lock(_mutex);
        _present = false;
        // Ports opened before this stay broken even after plug(). A port opened at generation 0
        // fails once this becomes 1; one opened after replugging gets 1 and works.
        ++_generation;
    }
    _changed.notify_all();
}

void FakeSerialDevice::plug() {
    const std::lock_guard lock(_mutex);
    _present = true;
}

void FakeSerialDevice::throw_on_next_read(std::exception_ptr error) {
    const std::lock_guard lock(_mutex);
    _read_error = std::move(error);
}

void FakeSerialDevice::throw_on_next_write(std::exception_ptr error) {
    const std::lock_guard lock(_mutex);
    _write_error = std::move(error);
}

void FakeSerialDevice::throw_on_next_bytes_waiting(std::exception_ptr error) {
    const std::lock_guard lock(_mutex);
    _waiting_error = std::move(error);
}

void FakeSerialDevice::short_next_write(std::size_t written) {
    const std::lock_guard lock(_mutex);
    _short_write = written;
}

void FakeSerialDevice::set_write_duration(double seconds) {
    const std::lock_guard lock(_mutex);
    _write_duration = seconds;
}

void FakeSerialDevice::set_interruptible_reads(bool interruptible) {
    const std::lock_guard lock(_mutex);
    _interruptible = interruptible;
}

void FakeSerialDevice::hold_reads(bool held) {
    {
        const std::lock_guard lock(_mutex);
        _reads_held = held;
    }
    _changed.notify_all();
}

void FakeSerialDevice::set_on_write(std::function<void(const std::string&)> hook) {
    const std::lock_guard lock(_mutex);
    _on_write = std::move(hook);
}

std::vector<FakeWrite> FakeSerialDevice::writes() const {
    const std::lock_guard lock(_mutex);
    return _writes;
}

std::size_t FakeSerialDevice::write_count() const {
    const std::lock_guard lock(_mutex);
    return _writes.size();
}

bool FakeSerialDevice::wait_for_writes(std::size_t count, double timeout_seconds) const {
    std::unique_lock lock(_mutex);
    // write() notifies after recording, which wakes this to recount. Returns false if the time
    // runs out first.
    return _changed.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                             [&] { return _writes.size() >= count; });
}

int FakeSerialDevice::open_count() const {
    const std::lock_guard lock(_mutex);
    return _opens;
}

int FakeSerialDevice::close_count() const {
    const std::lock_guard lock(_mutex);
    return _closes;
}

int FakeSerialDevice::cancel_count() const {
    const std::lock_guard lock(_mutex);
    return _cancels;
}

bool FakeSerialDevice::port_open() const {
    const std::lock_guard lock(_mutex);
    return _open_ports > 0;
}

SerialSettings FakeSerialDevice::last_settings() const {
    const std::lock_guard lock(_mutex);
    return _settings;
}

std::size_t FakeSerialDevice::unread_bytes() const {
    const std::lock_guard lock(_mutex);
    return _rx.size();
}

// The caller must hold _mutex. Arrivals go in time order, those with equal times in the order they
// were scheduled. At clock 1001, bytes due at 1000.5 move and bytes due at 1002 stay.
void FakeSerialDevice::_move_due_arrivals() {
    const double now = _now();
    while (!_scheduled.empty() && _scheduled.begin()->first <= now) {
        _rx += _scheduled.begin()->second;
        _scheduled.erase(_scheduled.begin());
    }
}

void FakeSerialDevice::_check_usable(int generation) {
    if (generation != _generation) throw SerialPortError("Input/output error", "ResourceError");
}

FakeSerialPort::FakeSerialPort(std::shared_ptr<FakeSerialDevice> device, SerialSettings settings, int generation)
    : _device(std::move(device)), _settings(std::move(settings)), _generation(generation) {}

FakeSerialPort::~FakeSerialPort() { close(); }

std::size_t FakeSerialPort::bytes_waiting() {
    const std::lock_guard lock(_device->_mutex);
    // The exchange empties the slot before throwing, so the error strikes once. It also comes
    // ahead of the unplugged error.
    if (_device->_waiting_error) std::rethrow_exception(std::exchange(_device->_waiting_error, nullptr));
    _device->_check_usable(_generation);
    _device->_move_due_arrivals();
    return _device->_rx.size();
}

std::string FakeSerialPort::read(std::size_t max_bytes, double timeout) {
    FakeSerialDevice& d = *_device;
    std::unique_lock lock(d._mutex);
    // Only hold_reads(false) ends this wait. A cancel or unplug made meanwhile is noticed
    // afterwards.
    d._changed.wait(lock, [&] { return !d._reads_held; });
    if (d._read_error) std::rethrow_exception(std::exchange(d._read_error, nullptr));
    d._check_usable(_generation);
    d._move_due_arrivals();
    if (d._rx.empty()) {
        // A cancel is used up only by a read that finds no bytes; if data is there, it stays
        // pending for a later read.
        if (d._clock && d._interruptible && std::exchange(d._cancel_pending, false)) return {};
        if (d._clock) {
            const double until = d._clock->now() + timeout;
            // At clock 1000 with timeout 0.5, bytes due at 1000.2 move the clock to 1000.2 and are
            // returned; bytes due at 1001 leave an empty read at 1000.5.
            if (!d._scheduled.empty() && d._scheduled.begin()->first <= until) {
                d._clock->advance_to(d._scheduled.begin()->first);
                d._move_due_arrivals();
            } else {
                d._clock->advance(timeout);
                return {};
            }
        } else {
            d._changed.wait_for(lock, std::chrono::duration<double>(timeout),
                                [&] { return !d._rx.empty() || d._cancel_pending || _generation != d._generation; });
            // Cleared whatever ended the wait, so an old cancel does not cut the next read short.
            // The port is then checked again because it may have been unplugged during the wait.
            d._cancel_pending = false;
            d._check_usable(_generation);
            if (d._rx.empty()) return {};
        }
    }
    // With 10 bytes received and max_bytes 4, this returns 4 and leaves 6 for the next read.
    const std::size_t n = std::min(max_bytes, d._rx.size());
    std::string chunk = d._rx.substr(0, n);
    d._rx.erase(0, n);
    return chunk;
}

std::size_t FakeSerialPort::write(std::string_view bytes) {
    FakeSerialDevice& d = *_device;
    std::function<void(const std::string&)> hook;
    std::size_t written = bytes.size();
    {
        const std::lock_guard lock(d._mutex);
        if (d._write_error) std::rethrow_exception(std::exchange(d._write_error, nullptr));
        d._check_usable(_generation);
        // Records the full bytes and the starting time, even if the write is then reported short
        // or takes time on the clock.
        d._writes.push_back({d._now(), std::string(bytes)});
        // Capped at the real length: a short write of 3 turns 8 bytes into 3, while one of 20
        // still reports 8.
        if (d._short_write) written = std::min(written, *std::exchange(d._short_write, std::nullopt));
        if (d._clock && d._write_duration > 0) d._clock->advance(d._write_duration);
        hook = d._on_write;
    }
    d._changed.notify_all();
    // Runs on a copy after the lock is released, because a hook that answers through deliver()
    // takes the same mutex and would deadlock.
    if (hook) hook(std::string(bytes));
    return written;
}

bool FakeSerialPort::read_is_interruptible() const {
    const std::lock_guard lock(_device->_mutex);
    return _device->_interruptible;
}

void FakeSerialPort::cancel_read() {
    {
        const std::lock_guard lock(_device->_mutex);
        ++_device->_cancels;
        // Stays set when no read is waiting, so a cancel that arrives just before a read is not
        // lost.
        _device->_cancel_pending = true;
    }
    _device->_changed.notify_all();
}

void FakeSerialPort::close() {
    // The destructor calls close() too; this keeps one port from being counted as closed twice.
    // There is no generation check, so an unplugged port can still be closed.
    if (_closed) return;
    _closed = true;
    const std::lock_guard lock(_device->_mutex);
    ++_device->_closes;
    --_device->_open_ports;
}

}  // namespace velt::test
