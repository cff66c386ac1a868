#pragma once
// The request channel over the gateway: a private MQTT connection of its own to
// the broker, commands published at QoS 1 on the module's command topic, answers
// picked from one subscription by the caller's matcher.

#include "config/AppConfig.h"
#include "connection/MqttLink.h"
#include "connection/RequestChannel.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velt {

class MqttRequestChannel final : public RequestChannel {
public:
    static constexpr int KEEPALIVE_SECONDS = 30;
    static constexpr int RECONNECT_DELAY_MIN_SECONDS = 1;
    static constexpr int RECONNECT_DELAY_MAX_SECONDS = 5;
    // How long send_command waits for the broker's PUBACK; cancel does not cut it short.
    static constexpr double PUBLISH_ACK_TIMEOUT = 5.0;

    // One private connection per channel, with the client id, the command topic
    // "{prefix}/{address}/send" and the subscription of `stream`: "velt-ui-fw-" and
    // "{prefix}/{address}/read/fw" (the gateway publishes the module's "fw" object
    // there), or "velt-ui-backup-" and "{prefix}/{address}/snapshot/+" (each table as
    // JSON of any kind: an object, a text such as "PORT TABLE EMPTY", even null).
    // The client id ends in 8 random hex digits. `address` is taken as it is.
    MqttRequestChannel(const AppConfig& config, const QString& address, AnswerStream stream);
    ~MqttRequestChannel() override;

    // Connects and waits for the subscription's acknowledgement. Failures:
    // Cancelled; Failed with "cannot start MQTT client: {error}", "MQTT connection
    // rejected: {error}" ({error} the CONNACK reason's name, why the TLS handshake
    // failed, or "subscribe failed with rc={code}") or "timed out connecting and
    // subscribing to MQTT".
    void start(double timeout) override;
    void stop() override;
    void cancel() override;
    // Publishes at QoS 1 and waits for the broker's acknowledgement. Failures:
    // NotStarted, Cancelled, Failed with "MQTT publish failed with rc={code}" or
    // "timed out publishing device command".
    void send_command(const Json& payload) override;

    // One request at a time (later callers wait for the running one). Per attempt:
    // waits for the subscription, publishes, waits for the answer. Failures:
    // NotStarted, Cancelled, TimedOut, Failed (payload not encodable).
    Json request(const Request& request) override;

    const QString& client_id() const { return _client_id; }
    const QString& command_topic() const { return _command_topic; }
    const QString& subscription() const { return _subscription; }
    bool started() const { return _started.load(); }
    // Whether the subscription stands (also set by a recorded connection error and by cancel).
    bool subscribed() const;

private:
    // Picks the answer from a message of the subscription: the answer, or nullopt
    // to drop the message. Runs on the network thread; throwing drops the message too.
    using Matcher = std::function<std::optional<Json>(const std::string& topic, std::string_view payload)>;

    Matcher _matcher_for(const Request& request) const;
    MqttLink::Handlers _handlers();
    QByteArray _encode(const Json& payload) const;

    const AppConfig _config;
    const AnswerStream _stream;
    const QString _client_id;
    const QString _command_topic;
    const QString _answer_base;  // "{prefix}/{address}/read/fw" or "{prefix}/{address}/snapshot/"
    const QString _subscription;

    // The calling thread only (start, stop, request and send_command run there).
    std::unique_ptr<MqttLink> _link;
    std::atomic<bool> _started{false};
    std::mutex _request_lock;

    // Guards everything below; one condition wakes every kind of waiter.
    mutable std::mutex _mutex;
    std::condition_variable _condition;
    bool _subscribed = false;
    std::optional<QString> _connect_error;  // why the broker, TLS or the subscription said no
    std::optional<QString> _start_error;    // the library refused the first attempt
    std::shared_ptr<const Matcher> _matcher;
    std::optional<Json> _response;
    bool _ack_watch = false;  // record acknowledged message ids (a device command waits)
    std::map<int, int> _acked_mids;  // message id -> the broker's reason code
};

}  // namespace velt
