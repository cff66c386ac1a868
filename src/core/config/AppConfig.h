#pragma once
// The configuration record. Immutable once built: a changed configuration is a new record.

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

namespace velt {

inline const QStringList CONNECTION_MODES = {QStringLiteral("mqtt"), QStringLiteral("direct")};
inline constexpr std::array<int, 10> SERIAL_BAUD_RATES = {1200,  2400,  4800,   9600,   19200,
                                                          38400, 57600, 115200, 230400, 460800};

struct AppConfig {
    QString hostname = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString username;
    QString password;
    QString prefix = QStringLiteral("veltd");
    double firmware_packet_delay = 0.5;
    // How long a roll-out waits for a restarted module to identify again (seconds).
    double firmware_identify_wait = 120.0;
    QString connection_mode = QStringLiteral("mqtt");
    QString serial_device = QStringLiteral("/dev/ttyUSB0");
    int serial_baudrate = 19200;

    bool operator==(const AppConfig&) const = default;
};

// Shared read-only between the GUI thread and workers.
using AppConfigPtr = std::shared_ptr<const AppConfig>;

}  // namespace velt
