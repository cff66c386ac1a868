#pragma once
// One libmosquitto client and the network thread that drives it: the first
// connection attempt, reconnection between a minimum and a maximum delay, and a
// DISCONNECT on the way out. The gateway backend and every transport's private
// connection run on one of these; what they do with the events is their own.
//
// The client and its state belong to the network thread as much as to the
// handle: a thread stuck in a name lookup or a TCP connect keeps them alive after
// the handle is gone, and releases them when it ends.

#include "config/AppConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velt {

// libmosquitto needs one global initialisation per process; safe to call from
// any thread, any number of times.
void ensure_mosquitto_initialised();

// Name of an MQTT v5 reason code ("Success" for 0).
QString mqtt_reason_name(int reason_code);

// TLS towards the broker; nothing of it applies while `enabled` is false.
struct MqttTlsOptions {
    bool enabled = false;
    QString ca_file;  // empty: the system's certificate store
    QString cert_file;  // client certificate and key: both or neither
    QString key_file;
    bool verify = true;  // server certificate and host name
};

struct MqttLinkOptions {
    QString client_id;
    QString host;
    int port = 1883;
    QString username;
    QString password;
    int keepalive_seconds = 30;
    int reconnect_delay_min_seconds = 1;
    int reconnect_delay_max_seconds = 15;
    MqttTlsOptions tls;
    // The library's own lines (one per packet at its debug level) to the `log`
    // handler. Without them the library formats none; over TLS they are still read
    // for the reason of a failed handshake.
    bool library_log = true;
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
    // Largest packet we accept from the broker, announced in CONNECT (MQTT v5
    // Maximum Packet Size) so a conforming broker withholds anything bigger. The
    // largest legitimate messages, firmware answers and settings snapshots, are a
    // few KB; 1 MiB leaves them ample room while keeping one publication from
    // costing more than a few MiB once decoded and queued to the window.
    static constexpr int MAX_INCOMING_PACKET_SIZE = 1024 * 1024;

    // How one connection attempt or session ended.
    enum class AttemptEnd {
        Lost,         // a session was up and is gone
        Unreachable,  // the attempt never reached a CONNACK
        TlsFailed,    // the TLS handshake failed
        Refused,      // the broker refused in its CONNACK (already reported to `connected`)
    };

    // Every handler is optional. All run on the network thread, except `log`,
    // which the library also calls on a thread that publishes or subscribes. A
    // handler that throws loses that one event; the first such failure is logged.
    struct Handlers {
        // CONNACK; reason code 0 means accepted. May subscribe through the link.
        std::function<void(MqttLink& link, int reason_code)> connected;
        // An attempt or session is over; `reason` names why a session was lost, why
        // the broker could not be reached ("connection refused"; may be empty) or
        // why a TLS handshake failed, in the user's words.
        std::function<void(AttemptEnd end, const QString& reason)> ended;
        // The library refused the very first attempt for good, or the network
        // thread failed; the thread ends.
        std::function<void(const MqttLinkError& error)> failed;
        std::function<void(const std::string& topic, std::string_view payload)> message;
        // SUBACK of the subscription with this message id.
        std::function<void(int mid)> subscribed;
        // PUBACK (QoS 1) or written (QoS 0) of the publication with this message id.
        std::function<void(int mid, int reason_code)> published;
        // The library's log lines and the link's own (dropped messages, handler
        // failures); without it the link's own lines go to standard output.
        std::function<void(const QString& text)> log;
    };

    MqttLink(MqttLinkOptions options, Handlers handlers);
    ~MqttLink();

    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Creates the library client (MQTT v5, clean start) with the options. Empty
    // credentials are left out of CONNECT: no user name is the anonymous login
    // every broker understands, while "" is a user name a broker may refuse.
    // With TLS on, every file named must exist and be readable; the error names it.
    std::optional<MqttLinkError> open();
    // Checks the endpoint and starts the network thread, which makes the first
    // attempt; name lookup and connect happen there, never on the caller's thread.
    std::optional<MqttLinkError> start();
    // Silences the handlers (waiting for one that is running), asks the network
    // thread to end a live session with a DISCONNECT and waits a moment for it.
    // A thread stuck in a name lookup or connect is left to end on its own. No
    // handler runs once this returns. Any thread, but not from a handler; harmless twice.
    void stop();

    // Library result codes; `mid` receives the message id. Any thread.
    int publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* mid = nullptr);
    int subscribe(const QString& filter, int qos, int* mid = nullptr);

    const MqttLinkOptions& options() const;

    // Library clients not yet released, including those whose stopped network
    // thread has still to come back from a name lookup or connect.
    static int live_clients();

    // Delay before the next attempt after `failures` failed attempts in a row:
    // the minimum, doubled per further failure, capped at the maximum.
    static int reconnect_delay_seconds(int failures, int min_seconds, int max_seconds);
    static QString error_kind(int rc);
    // Why a connect attempt failed, from the library's code and the socket's error
    // number: "connection refused", "host name not found"; empty when unknown.
    static QString connect_failure_text(int rc, int socket_error);
    static QString error_text(int rc);
    // The user's words for the library's TLS log lines of one failed attempt;
    // empty when they say nothing about TLS. `local` is set when the cause lies in
    // our own files rather than in the handshake with the broker.
    static QString tls_failure_text(const QStringList& log_lines, const MqttTlsOptions& tls, bool* local = nullptr);

private:
    friend struct MqttLinkCallbacks;
    struct Core;

    std::optional<MqttLinkError> _apply_tls();

    const std::shared_ptr<Core> _core;
    std::thread _thread;
};

}  // namespace velt
