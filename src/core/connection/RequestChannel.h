#pragma once
// Request/response exchanges with one module, for the transports of background
// jobs: send a command, wait for the answer that a caller-given matcher picks,
// try again a number of times, keep a gap after the last answer, and give up at
// once when cancelled. One implementation per road (MqttRequestChannel,
// DirectRequestChannel); the transports turn its failures into their own texts.

#include "connection/ThreadEvent.h"
#include "json/Json.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace velt {

class ChannelError : public std::runtime_error {
public:
    enum class Kind {
        Cancelled,   // cancel() was called, before or during the operation
        NotStarted,  // the channel has no running connection
        TimedOut,    // no accepted answer in any attempt
        Failed,      // anything else; text() is meant for the operator as it stands
    };

    ChannelError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), _kind(kind) {}

    Kind kind() const { return _kind; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    Kind _kind;
};

class RequestChannel {
public:
    // Looks at a matched answer before it is returned: the value to return, or
    // nullopt to reject it, which counts as no answer (the next attempt sends the
    // request again). Runs on the requesting thread.
    using Acceptor = std::function<std::optional<Json>(const Json& answer)>;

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

}  // namespace velt
