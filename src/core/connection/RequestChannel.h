#pragma once
// Request/response exchanges with one module, for the clients of background
// jobs (FirmwareClient, SettingsClient): send a command, wait for the module's
// answer that the caller's filter picks, try again a number of times, keep a gap
// after the last answer, and give up at once when cancelled. One implementation
// per road (MqttRequestChannel, DirectRequestChannel), each knowing where a
// module's answers appear on it; the clients turn its failures into their texts.

#include "connection/ThreadEvent.h"
#include "json/Json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velt {

class DirectClient;
struct AppConfig;

// Which of a module's answers a channel waits for.
enum class AnswerStream {
    Firmware,   // the "fw" objects of firmware requests
    Snapshots,  // the settings tables ("snapshots"), each under its name
};

class ChannelError : public std::runtime_error {
public:
    enum class Kind {
        Cancelled,   // cancel() was called, before or during the operation
        NotStarted,  // the channel has no running connection
        TimedOut,    // no accepted answer in any attempt
        Failed,      // anything else; text() is meant for the operator as it stands
    };

    ChannelError(Kind kind, const QString& text)
        : std::runtime_error(text.toStdString()), _kind(kind), _for_operator(kind == Kind::Failed) {}
    // A cancellation in the road's own words, which the operator is shown as they stand.
    static ChannelError cancelled_as(const QString& text) {
        ChannelError error(Kind::Cancelled, text);
        error._for_operator = true;
        return error;
    }

    Kind kind() const { return _kind; }
    QString text() const { return QString::fromUtf8(what()); }
    // Whether text() is meant for the operator as it stands; else the client words it.
    bool for_operator() const { return _for_operator; }

private:
    Kind _kind;
    bool _for_operator;
};

class RequestChannel {
public:
    // Looks at a matched answer before it is returned: the value to return, or
    // nullopt to reject it, which counts as no answer (the next attempt sends the
    // request again). Runs on the requesting thread.
    using Acceptor = std::function<std::optional<Json>(const Json& answer)>;
    // Whether an answer of the stream belongs to this request; false drops it and
    // the wait goes on. Runs on the road's receiving thread, so it may only read
    // what it captured.
    using Filter = std::function<bool(const Json& answer)>;

    struct Request {
        Json payload;      // the device command, sent again (the same text) for every attempt
        QString snapshot;  // Snapshots: the name of the awaited table
        Filter filter;     // optional
        Acceptor accept;   // optional
        double attempt_timeout = 10.0;  // per attempt: the wait for the road, then for the answer
        int attempts = 5;
        std::function<void(int attempt)> on_attempt;  // optional; before each send, from 1
    };

    virtual ~RequestChannel() = default;

    RequestChannel(const RequestChannel&) = delete;
    RequestChannel& operator=(const RequestChannel&) = delete;

    // Connects (or registers for the road's traffic) and waits up to `timeout`
    // seconds until requests can be sent. Throws ChannelError.
    virtual void start(double timeout) = 0;
    // Releases the connection; harmless before start, after a failed start and twice.
    virtual void stop() = 0;
    // Any thread, any moment, permanent: every wait ends promptly and every later
    // operation fails with Kind::Cancelled.
    virtual void cancel() = 0;
    // Sends one device command that expects no answer. Throws ChannelError.
    virtual void send_command(const Json& payload) = 0;
    // Waits for the packet gap, then per attempt sends and waits for the answer; an
    // answer that arrives late, during a later attempt, still counts. Throws
    // ChannelError (NotStarted, Cancelled, TimedOut, Failed).
    virtual Json request(const Request& request) = 0;

    bool cancelled() const { return _cancelled.is_set(); }
    double packet_delay() const { return _packet_delay; }

protected:
    // `packet_delay`: seconds to keep between the last answer and the next request.
    explicit RequestChannel(double packet_delay) : _packet_delay(packet_delay) {}

    void _check_cancelled() const;
    // Waits until the packet delay has passed since the last answer; the first
    // request of a channel never waits. Throws Kind::Cancelled when cancelled meanwhile.
    void _wait_for_packet_gap() const;
    // An answer was accepted now.
    void _record_response();

    ThreadEvent _cancelled;

private:
    const double _packet_delay;
    // The requesting thread only.
    std::optional<double> _last_response_time;
};

// The Kind::Cancelled error every cancelled operation throws.
ChannelError channel_cancelled();

// The channel to `address` for `stream` on the active road: the direct one on
// `direct` when the connection runs the direct road, else a private MQTT
// connection to the configured broker. Connects nothing; throws ChannelError
// (Failed) when the road cannot carry it.
std::unique_ptr<RequestChannel> open_request_channel(const std::shared_ptr<DirectClient>& direct,
                                                     const AppConfig& config, const QString& address,
                                                     AnswerStream stream);

}  // namespace velt
