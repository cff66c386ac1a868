#pragma once
// One libmosquitto client and the network thread that drives it: the first
// connection attempt, reconnection between a minimum and a maximum delay, and a
// DISCONNECT on the way out. The gateway backend and every transport's private
// connection run on one of these; what they do with the events is their own.

#include "config/AppConfig.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

struct mosquitto;

namespace velt {

// libmosquitto needs one global initialisation per process; safe to call from
// any thread, any number of times.
void ensure_mosquitto_initialised();

// Name of an MQTT v5 reason code ("Success" for 0).
QString mqtt_reason_name(int reason_code);

struct MqttLinkOptions {
    QString client_id;
    QString host;
    int port = 1883;
    QString username;
    QString password;
    int keepalive_seconds = 30;
    int reconnect_delay_min_seconds = 1;
    int reconnect_delay_max_seconds = 15;
};

// The configured broker and credentials with these connection rules.
MqttLinkOptions mqtt_link_options(const AppConfig& config, const QString& client_id, int keepalive_seconds,
                                  int reconnect_delay_min_seconds, int reconnect_delay_max_seconds);

// A library failure that trying again would not cure.
struct MqttLinkError {
    QString kind;  // "MOSQ_ERR_INVAL", or the C++ exception's type
    QString text;  // the library's text, without a closing full stop
};

class MqttLink {
public:
    // How one connection attempt or session ended.
    enum class AttemptEnd {
        Lost,         // a session was up and is gone
        Unreachable,  // the attempt never reached a CONNACK
        Refused,      // the broker refused in its CONNACK (already reported to `connected`)
    };

    // Every handler is optional. All run on the network thread, except `log`,
    // which the library also calls on a thread that publishes or subscribes.
    struct Handlers {
        // CONNACK; reason code 0 means accepted. May subscribe through the link.
        std::function<void(MqttLink& link, int reason_code)> connected;
        // An attempt or session is over; `reason` names why a session was lost.
        std::function<void(AttemptEnd end, const QString& reason)> ended;
        // The library refused the very first attempt for good; the thread ends.
        std::function<void(const MqttLinkError& error)> failed;
        std::function<void(const std::string& topic, std::string_view payload)> message;
        // SUBACK of the subscription with this message id.
        std::function<void(int mid)> subscribed;
        // PUBACK (QoS 1) or written (QoS 0) of the publication with this message id.
        std::function<void(int mid, int reason_code)> published;
        std::function<void(const QString& text)> log;
    };

    MqttLink(MqttLinkOptions options, Handlers handlers);
    ~MqttLink();

    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Creates the library client (MQTT v5, clean start) with the options. Empty
    // credentials are left out of CONNECT: no user name is the anonymous login
    // every broker understands, while "" is a user name a broker may refuse.
    std::optional<MqttLinkError> open();
    // Checks the endpoint and starts the network thread, which makes the first
    // attempt; name lookup and connect happen there, never on the caller's thread.
    std::optional<MqttLinkError> start();
    // Ends a live session with a DISCONNECT, stops the thread and waits for it;
    // no handler runs once this returns. Any thread but the network thread; harmless twice.
    void stop();

    // Library result codes; `mid` receives the message id. Any thread.
    int publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* mid = nullptr);
    int subscribe(const QString& filter, int qos, int* mid = nullptr);

    const MqttLinkOptions& options() const { return _options; }

    // Delay before the next attempt after `failures` failed attempts in a row:
    // the minimum, doubled per further failure, capped at the maximum.
    static int reconnect_delay_seconds(int failures, int min_seconds, int max_seconds);
    static QString error_kind(int rc);
    static QString error_text(int rc);

private:
    friend struct MqttLinkCallbacks;

    void _run();
    void _attempt_ended(int loop_rc);
    bool _stopping() const { return _stop_requested.load(); }
    bool _wait_for_stop(std::chrono::seconds delay);

    const MqttLinkOptions _options;
    const Handlers _handlers;
    const std::string _host;
    mosquitto* _mosq = nullptr;
    std::thread _thread;

    std::atomic<bool> _stop_requested{false};
    std::mutex _stop_mutex;
    std::condition_variable _stop_cv;

    // Network thread only. Per attempt: did CONNACK accept us, did it refuse us,
    // has the library reported the socket closed (and with which code).
    bool _session_up = false;
    bool _refused = false;
    bool _disconnect_seen = false;
    int _disconnect_reason = 0;
    // Failed attempts in a row; sets the next delay.
    int _failures = 0;
};

}  // namespace velt
