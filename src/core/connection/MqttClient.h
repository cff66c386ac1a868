#pragma once
// The gateway road: one MQTT v5 connection to the broker on which the bus daemon
// publishes module values and takes commands.

#include "config/AppConfig.h"
#include "connection/Backend.h"
#include "json/Json.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace velt {

// libmosquitto needs one global initialisation per process; safe to call from
// any thread, any number of times.
void ensure_mosquitto_initialised();

// Name of an MQTT v5 reason code ("Success" for 0).
QString mqtt_reason_name(int reason_code);

class MqttClient : public Backend {
    Q_OBJECT
public:
    static constexpr int KEEPALIVE_SECONDS = 30;
    static constexpr int RECONNECT_DELAY_MIN_SECONDS = 1;
    static constexpr int RECONNECT_DELAY_MAX_SECONDS = 15;

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    void start(const AppConfig& config) override;
    void stop() override;
    bool send_payload(const QString& address, const Json& payload) override;
    bool scan() override;
    bool connected() const override { return _connected.load(); }

    // Publishes one text at QoS 0 without retain; true when handed to the library.
    bool publish(const QString& topic, const QString& payload);

    // "velt-ui-{pid}".
    static QString client_id();

    // Delay before the next attempt after `failures` failed attempts in a row:
    // 1 s, doubled per failure, capped at 15 s.
    static int reconnect_delay_seconds(int failures);

private:
    struct Connection;

    void _run(Connection* c);
    bool _is_current(const Connection* c) const;
    void _attempt_ended(Connection* c, int loop_rc);
    void _set_status(bool connected, const QString& text);
    void _log(const QString& text);

    // The library's event handlers (network thread).
    friend struct MqttCallbacks;

    // GUI thread only.
    std::optional<AppConfig> _config;
    std::unique_ptr<Connection> _connection;
    quint64 _last_generation = 0;

    // Generation of the connection whose events count; 0 when none. Replaced on the
    // GUI thread, compared on the network thread.
    std::atomic<quint64> _current_generation{0};
    std::atomic<bool> _connected{false};
};

}  // namespace velt
