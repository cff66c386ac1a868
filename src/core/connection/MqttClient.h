#pragma once
// The gateway road: one MQTT v5 connection to the broker on which the bus daemon
// publishes module values and takes commands.

#include "config/AppConfig.h"
#include "connection/Backend.h"
#include "connection/MqttLink.h"
#include "json/Json.h"
#include "util/LogThrottle.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace velt {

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
    // The link's event handlers for one connection (network thread).
    MqttLink::Handlers _handlers_for(quint64 generation, const AppConfig& config);
    bool _is_current(quint64 generation) const { return _current_generation.load() == generation; }
    void _set_status(bool connected, const QString& text);
    void _log(const QString& text);

    // GUI thread only.
    std::optional<AppConfig> _config;
    std::unique_ptr<MqttLink> _link;
    quint64 _last_generation = 0;

    // Generation of the connection whose events count; 0 when none. Replaced on the
    // GUI thread, compared on the network thread.
    std::atomic<quint64> _current_generation{0};
    std::atomic<bool> _connected{false};
    // The library's lines come per message at its debug level; a flood of them is
    // counted, not written. Network and GUI thread.
    LogThrottle _library_lines;
    // The kind of the library's last line. Network and GUI thread. Not a thread_local:
    // with mingw's emulated TLS its destructor runs on storage already freed when a
    // network thread ends, which corrupts the heap.
    std::mutex _last_library_kind_lock;
    QString _last_library_kind;
};

}  // namespace velt
