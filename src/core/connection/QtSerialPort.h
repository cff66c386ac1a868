#pragma once
// The product's serial port: QSerialPort driven through its blocking waitFor* calls,
// so it needs no event loop on the bus worker thread that creates and uses it.

#include "connection/SerialPort.h"

#include <QString>

#include <atomic>
#include <memory>

class QSerialPort;

namespace velt {

class QtSerialPort final : public SerialPort {
public:
    // Opens the named port (a bare name such as COM3 or ttyUSB0, or a full path,
    // symlinks and pseudo-terminals included); throws SerialPortError.
    explicit QtSerialPort(const SerialSettings& settings);
    ~QtSerialPort() override;

    QtSerialPort(const QtSerialPort&) = delete;
    QtSerialPort& operator=(const QtSerialPort&) = delete;

    static std::unique_ptr<SerialPort> open(const SerialSettings& settings);

    std::size_t bytes_waiting() override;
    std::string read(std::size_t max_bytes, double timeout) override;
    std::size_t write(std::string_view bytes) override;
    void cancel_read() override;
    bool read_is_interruptible() const override;
    void close() override;

private:
    [[noreturn]] void _raise_port_error();
    [[noreturn]] void _raise_open_error(const QString& device);
    bool _device_vanished() const;
    // Waits up to `timeout_ms` for bytes; false when none came or the wait was cancelled.
    bool _wait_for_bytes(int timeout_ms);
    // Sleeps `timeout_ms` unless cancelled first.
    void _sleep_unless_cancelled(int timeout_ms);
    // Consumes a cancel: true when there was one.
    bool _take_cancel();
    void _drain_wake();

    std::unique_ptr<QSerialPort> _port;
    QString _device_path;  // resolved file behind the port name; empty where ports are no files
    int _write_timeout_ms;
    std::atomic<bool> _read_cancelled{false};
    // A cancel also writes a byte here, so a waiting poll wakes; -1 where reads cannot be interrupted.
    int _wake_read = -1;
    int _wake_write = -1;
};

// The factory the direct backend uses unless given another.
SerialFactory default_serial_factory();

}  // namespace velt
