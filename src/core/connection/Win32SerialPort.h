#pragma once
// The product's serial port on Windows: a COM port driven with overlapped Win32 I/O, so a
// waiting read can be ended by a send or a stop, as the bus engine's quiet-line sleep needs.

#include "connection/SerialPort.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

namespace velt {

// "COM3" and "com3" become "\\.\COM3": the only form that opens COM10 and above.
// A name already in the device namespace is kept.
QString win32_device_path(const QString& device);

#if defined(_WIN32)

class Win32SerialPort final : public SerialPort {
public:
    // Opens the named port (COM3, \\.\COM12); throws SerialPortError.
    explicit Win32SerialPort(const SerialSettings& settings);
    ~Win32SerialPort() override;

    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    std::size_t bytes_waiting() override;
    std::string read(std::size_t max_bytes, double timeout) override;
    std::size_t write(std::string_view bytes) override;
    void cancel_read() override;
    bool read_is_interruptible() const override { return true; }
    void close() override;

    // The COM ports the system knows of now, with their drivers' friendly names.
    static QList<SerialPortInfo> available_ports();

private:
    struct Handles;
    // Bytes in the driver's input queue; throws when the device is gone.
    std::size_t _queued();
    std::string _read_queued(std::size_t max_bytes);
    // Waits up to `timeout_ms` for a received byte; false when none came or a cancel ended it.
    bool _wait_for_bytes(int timeout_ms);
    bool _take_cancel();

    std::unique_ptr<Handles> _h;
    QString _device;
    int _write_timeout_ms;
    std::atomic<bool> _read_cancelled{false};
};

#endif

}  // namespace velt
