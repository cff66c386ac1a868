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

// Points of history kept per plotted value unless the configuration says otherwise:
// a reading a second fills it in a little over a day, at 16 bytes a point.
inline constexpr int DEFAULT_PLOT_HISTORY_POINTS = 100000;
// The most the configuration may ask for; keeps one value below 160 MB.
inline constexpr int MAX_PLOT_HISTORY_POINTS = 10000000;

struct AppConfig {
    QString hostname = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString username;
    QString password;
    QString prefix = QStringLiteral("veltd");
    double firmware_packet_delay = 0.5;
    QString connection_mode = QStringLiteral("mqtt");
    QString serial_device = QStringLiteral("/dev/ttyUSB0");
    int serial_baudrate = 19200;
    int plot_history_points = DEFAULT_PLOT_HISTORY_POINTS;

    bool operator==(const AppConfig&) const = default;
};

// Shared read-only between the GUI thread and workers.
using AppConfigPtr = std::shared_ptr<const AppConfig>;

}  // namespace velt
