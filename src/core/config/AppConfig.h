#pragma once
// The configuration record. Immutable once built: a changed configuration is a new record.

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace velt {

// How the configurator reaches the bus: through the veltd gateway's broker, or as
// bus host on a local RS-485 adapter.
enum class ConnectionMode { Mqtt, Direct };

// The word for a mode in the configuration file: "mqtt", "direct".
inline QString connection_mode_key(ConnectionMode mode) {
    return mode == ConnectionMode::Direct ? QStringLiteral("direct") : QStringLiteral("mqtt");
}
// The mode a word names, exactly as connection_mode_key writes it; nullopt otherwise.
inline std::optional<ConnectionMode> connection_mode_from_key(const QString& key) {
    for (const ConnectionMode mode : {ConnectionMode::Mqtt, ConnectionMode::Direct}) {
        if (key == connection_mode_key(mode)) return mode;
    }
    return std::nullopt;
}

inline constexpr std::array<int, 10> SERIAL_BAUD_RATES = {1200,  2400,  4800,   9600,   19200,
                                                          38400, 57600, 115200, 230400, 460800};

// Points of history kept per plotted value unless the configuration says otherwise:
// a reading a second fills it in a little over a day, at 16 bytes a point.
inline constexpr int DEFAULT_PLOT_HISTORY_POINTS = 100000;
// The most the configuration may ask for; keeps one value below 160 MB.
inline constexpr int MAX_PLOT_HISTORY_POINTS = 10000000;

// Memory for the history of all values together, in MiB: a site PC has room for it,
// and at 16 bytes a point it holds a reading a second of some 200 values for a week.
inline constexpr int DEFAULT_HISTORY_MIB = 256;
inline constexpr int MAX_HISTORY_MIB = 65536;

struct AppConfig {
    QString hostname = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString username;
    QString password;
    QString prefix = QStringLiteral("veltd");
    double firmware_packet_delay = 0.5;
    // How long a roll-out waits for a restarted module to identify again (seconds).
    double firmware_identify_wait = 120.0;
    ConnectionMode connection_mode = ConnectionMode::Mqtt;
    QString serial_device = QStringLiteral("/dev/ttyUSB0");
    int serial_baudrate = 19200;
    // TLS towards the broker. An empty CA file means the system's certificate store;
    // the client certificate and key are optional but go together.
    bool mqtt_tls = false;
    QString mqtt_tls_ca_file;
    QString mqtt_tls_cert_file;
    QString mqtt_tls_key_file;
    bool mqtt_tls_verify = true;

    // True when any TLS field differs from its default.
    bool has_tls_settings() const {
        return mqtt_tls || !mqtt_tls_ca_file.isEmpty() || !mqtt_tls_cert_file.isEmpty() ||
               !mqtt_tls_key_file.isEmpty() || !mqtt_tls_verify;
    }

    int plot_history_points = DEFAULT_PLOT_HISTORY_POINTS;
    int history_mib = DEFAULT_HISTORY_MIB;

    bool operator==(const AppConfig&) const = default;
};

// Shared read-only between the GUI thread and workers.
using AppConfigPtr = std::shared_ptr<const AppConfig>;

}  // namespace velt
