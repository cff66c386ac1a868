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
    std::string read(std::size_t max_bytes) override;
    std::size_t write(std::string_view bytes) override;
    void cancel_read() override;
    void close() override;

private:
    [[noreturn]] void _raise_port_error();
    bool _device_vanished() const;

    std::unique_ptr<QSerialPort> _port;
    QString _device_path;  // resolved file behind the port name; empty where ports are no files
    int _read_timeout_ms;
    int _write_timeout_ms;
    std::atomic<bool> _read_cancelled{false};
};

// The factory the direct backend uses unless given another.
SerialFactory default_serial_factory();

}  // namespace velt
