/*
 * Sends JSON commands to a device over its own MQTT connection and turns the asynchronous answers
 * into blocking calls. Starting connects, subscribes to the answer topic and waits for the
 * outcome; a request then installs a matcher, publishes and sleeps until the link's network thread
 * delivers a message the matcher accepts, while a plain command waits only for the broker's
 * acknowledgement. Callers and network thread meet in fields guarded by one mutex, and every wait
 * sleeps on one condition variable, so a wake-up may concern someone else and the state has to be
 * checked again.
 */
#include "connection/MqttRequestChannel.h"

#include "connection/MqttLink.h"
#include "util/Clock.h"
#include "util/RandomId.h"

#include <chrono>

namespace velt {

namespace {

ChannelError failed(const QString& text) { return ChannelError(ChannelError::Kind::Failed, text); }

// A negative or zero time-out becomes 0, so a wait with a predicate turns into a single check of
// it: -2.0 gives 0 s, 1.5 stays 1.5 s.
std::chrono::duration<double> seconds(double s) { return std::chrono::duration<double>(s > 0 ? s : 0); }

}  // namespace

// With prefix "p" and address "a", commands go to "p/a/send"; firmware answers are read from
// exactly "p/a/read/fw", snapshots through the filter "p/a/snapshot/+". The random part of the
// client id matters because a broker ends an existing session when another client connects under
// the same id. _subscription is built from _answer_base, which must therefore stay declared before
// it.
MqttRequestChannel::MqttRequestChannel(const AppConfig& config, const QString& address, AnswerStream stream)
    : RequestChannel(config.firmware_packet_delay),
      _config(config),
      _stream(stream),
      _client_id((stream == AnswerStream::Firmware ? QStringLiteral("velt-ui-fw-") : QStringLiteral("velt-ui-backup-")) +
                 random_hex_id()),
      _command_topic(config.prefix + QLatin1Char('/') + address + QStringLiteral("/send")),
      _answer_base(config.prefix + QLatin1Char('/') + address +
                   (stream == AnswerStream::Firmware ? QStringLiteral("/read/fw") : QStringLiteral("/snapshot/"))),
      _subscription(stream == AnswerStream::Firmware ? _answer_base : _answer_base + QLatin1Char('+')) {}

// The handlers capture `this`, so the link has to be silenced before the members they use are
// destroyed.
MqttRequestChannel::~MqttRequestChannel() { stop(); }

// The returned function owns copies of everything it needs: the network thread can still be
// running it when the request it was made for has already returned.
MqttRequestChannel::Matcher MqttRequestChannel::_matcher_for(const Request& request) const {
    if (_stream == AnswerStream::Firmware) {
        return [topic = _answer_base.toStdString(), filter = request.filter](
                   const std::string& message_topic, std::string_view payload) -> std::optional<Json> {
            if (message_topic != topic) return std::nullopt;
            // Firmware answers must be JSON objects; the snapshot branch below takes whatever
            // value its parser yields.
            std::optional<Json> answer = parse_json(payload);
            if (!answer || !answer->is_object()) return std::nullopt;
            if (filter && !filter(*answer)) return std::nullopt;
            return answer;
        };
    }
    // Only the awaited table counts.
    return [base = _answer_base.toStdString(), awaited = request.snapshot.toStdString(), filter = request.filter](
               const std::string& topic, std::string_view payload) -> std::optional<Json> {
        // The topic must continue past the base, so with base "p/a/snapshot/" a message on
        // "p/a/snapshot/t1" goes on to be compared as "t1", while the bare base is rejected.
        if (topic.size() <= base.size() || topic.compare(0, base.size(), base) != 0) return std::nullopt;
        if (topic.substr(topic.rfind('/') + 1) != awaited) return std::nullopt;
        std::optional<Json> answer = parse_json_value(payload);
        if (answer && filter && !filter(*answer)) return std::nullopt;
        return answer;
    };
}

bool MqttRequestChannel::subscribed() const {
    const std::lock_guard lock(_mutex);
    return _subscribed;
}

// These run on the network thread and hand results over under _mutex. _subscribed doubles as the
// signal that ends the wait in start: a refusal or failure raises it too, after storing its error,
// so a waiter must look at the errors before trusting the flag.
MqttLink::Handlers MqttRequestChannel::_handlers() {
    MqttLink::Handlers h;
    // Uses the link passed in, not _link: the network thread is already running before start has
    // assigned that member.
    h.connected = [this](MqttLink& link, int reason_code) {
        if (reason_code != 0) {
            // Recorded and reported at once: start must not sit out its time-out.
            {
                const std::lock_guard lock(_mutex);
                _connect_error = mqtt_reason_name(reason_code);
                _subscribed = true;
            }
            _condition.notify_all();
            return;
        }
        {
            const std::lock_guard lock(_mutex);
            _connect_error.reset();
        }
        // A clean start every time: the subscription is made anew after each reconnection.
        const int rc = link.subscribe(_subscription, 1);
        if (rc != 0) {
            {
                const std::lock_guard lock(_mutex);
                _connect_error = QStringLiteral("subscribe failed with rc=%1").arg(rc);
                _subscribed = true;
            }
            _condition.notify_all();
        }
    };
    h.subscribed = [this](int) {
        {
            const std::lock_guard lock(_mutex);
            _subscribed = true;
        }
        _condition.notify_all();
    };
    h.ended = [this](MqttLink::AttemptEnd end, const QString& reason) {
        // A failed TLS handshake will fail the same way again: recorded like a refusal.
        if (end == MqttLink::AttemptEnd::TlsFailed) {
            {
                const std::lock_guard lock(_mutex);
                _connect_error = reason;
                _subscribed = true;
            }
            _condition.notify_all();
            return;
        }
        // Requests wait for the reconnection and the new subscription before they publish.
        const std::lock_guard lock(_mutex);
        // With an error recorded the flag stays up; clearing it here could hide the refusal from a
        // start that has not woken yet and leave it waiting for its full time-out.
        if (!_connect_error) _subscribed = false;
    };
    h.failed = [this](const MqttLinkError& error) {
        {
            const std::lock_guard lock(_mutex);
            _start_error = error.text;
            _subscribed = true;
        }
        _condition.notify_all();
    };
    h.message = [this](const std::string& topic, std::string_view payload) {
        // Only the pointer is copied under the lock. Parsing happens outside it, so a large answer
        // does not hold up callers, and the copy keeps the matcher alive if the request ends
        // meanwhile.
        std::shared_ptr<const Matcher> matcher;
        {
            const std::lock_guard lock(_mutex);
            matcher = _matcher;
        }
        if (!matcher) return;
        std::optional<Json> answer;
        try {
            answer = (*matcher)(topic, payload);
        } catch (...) {
            return;  // a matcher that cannot read this message does not match it
        }
        if (!answer) return;
        {
            const std::lock_guard lock(_mutex);
            // An answer to a request that has ended meanwhile is dropped.
            if (_matcher != matcher) return;
            // There is one slot: a second match arriving before the caller wakes replaces the
            // first.
            _response = std::move(answer);
        }
        _condition.notify_all();
    };
    h.published = [this](int mid, int reason_code) {
        {
            const std::lock_guard lock(_mutex);
            // Publications made by request are not waited for, so their acknowledgements are
            // ignored unless a command is being watched at that moment.
            if (!_ack_watch) return;
            _acked_mids[mid] = reason_code;
        }
        _condition.notify_all();
    };
    return h;
}

// Blocks until subscribed, refused, failed, cancelled or timed out. The link is stored only once
// its thread has started, so a failure before that leaves the channel unstarted, and after a stop
// it can be started again.
void MqttRequestChannel::start(double timeout) {
    _check_cancelled();
    if (_link) throw failed(QStringLiteral("MQTT client is already started"));
    {
        const std::lock_guard lock(_mutex);
        _subscribed = false;
        _connect_error.reset();
        _start_error.reset();
    }
    auto link = std::make_unique<MqttLink>(mqtt_link_options(_config, _client_id, KEEPALIVE_SECONDS,
                                                             RECONNECT_DELAY_MIN_SECONDS, RECONNECT_DELAY_MAX_SECONDS),
                                           _handlers());
    std::optional<MqttLinkError> error = link->open();
    if (!error) error = link->start();
    if (error) throw failed(QStringLiteral("cannot start MQTT client: ") + error->text);
    _link = std::move(link);
    _started.store(true);

    std::optional<QString> start_error;
    std::optional<QString> connect_error;
    bool subscribed = false;
    {
        std::unique_lock lock(_mutex);
        // True means only that the flag was raised or the channel cancelled, not that the
        // subscription succeeded; the copied errors decide that below.
        subscribed = _condition.wait_for(lock, seconds(timeout), [this] { return _subscribed || cancelled(); });
        start_error = _start_error;
        connect_error = _connect_error;
    }
    if (!subscribed) {
        stop();
        if (connect_error) throw failed(QStringLiteral("MQTT connection rejected: ") + *connect_error);
        throw failed(QStringLiteral("timed out connecting and subscribing to MQTT"));
    }
    // Cancelled: the owner's stop releases the connection.
    _check_cancelled();
    if (start_error) {
        stop();
        throw failed(QStringLiteral("cannot start MQTT client: ") + *start_error);
    }
    if (connect_error) {
        stop();
        throw failed(QStringLiteral("MQTT connection rejected: ") + *connect_error);
    }
}

// Taking the link out first makes a second call return early. _mutex must not be held while the
// link stops: that waits for a running handler, and the handler may need the same mutex.
void MqttRequestChannel::stop() {
    std::unique_ptr<MqttLink> link = std::move(_link);
    _started.store(false);
    if (!link) return;
    // Ends the session; no handler runs after it, even while a network thread
    // stuck in a lookup or connect has yet to come back.
    link->stop();
    link.reset();
    const std::lock_guard lock(_mutex);
    _subscribed = false;
}

// The flag is raised under the mutex so that a waiter cannot miss the notification between testing
// its predicate and falling asleep. The connection itself is left for stop to release.
void MqttRequestChannel::cancel() {
    _cancelled.set();
    {
        const std::lock_guard lock(_mutex);
        _subscribed = true;
    }
    _condition.notify_all();
}

QByteArray MqttRequestChannel::_encode(const Json& payload) const {
    try {
        return QByteArray::fromStdString(to_compact_json(payload));
    } catch (const JsonEncodeError& e) {
        throw failed(QString::fromUtf8(e.what()));
    }
}

// Returns once the broker has acknowledged the command; it does not wait for an answer from the
// device.
void MqttRequestChannel::send_command(const Json& payload) {
    if (!_started.load()) throw ChannelError(ChannelError::Kind::NotStarted, QStringLiteral("MQTT is not started"));
    _check_cancelled();
    const QByteArray text = _encode(payload);
    {
        const std::lock_guard lock(_mutex);
        // Watching begins before publishing, since the acknowledgement can arrive on the network
        // thread before publish has handed back the message id. That is why ids are collected in a
        // map and looked up afterwards.
        _ack_watch = true;
        _acked_mids.clear();
    }
    // Must be called with _mutex held.
    const auto stop_watching = [this] {
        _ack_watch = false;
        _acked_mids.clear();
    };
    int mid = 0;
    const int rc = _link->publish(_command_topic, text, 1, false, &mid);
    if (rc != 0) {
        const std::lock_guard lock(_mutex);
        stop_watching();
        throw failed(QStringLiteral("MQTT publish failed with rc=%1").arg(rc));
    }
    std::unique_lock lock(_mutex);
    const bool acknowledged =
        _condition.wait_for(lock, seconds(PUBLISH_ACK_TIMEOUT), [&] { return _acked_mids.count(mid) > 0; });
    // In MQTT v5, codes below 0x80 are successes: 0x10 (no matching subscribers) passes the check
    // below, 0x87 (not authorised) throws.
    const int reason = acknowledged ? _acked_mids[mid] : 0;
    stop_watching();
    if (!acknowledged) throw failed(QStringLiteral("timed out publishing device command"));
    // An MQTT v5 PUBACK can refuse the message (not authorised, quota exceeded...):
    // the command never reached the gateway, so it must not count as sent.
    if (reason >= 0x80) throw failed(QStringLiteral("MQTT broker refused device command: %1").arg(mqtt_reason_name(reason)));
}

// Publishes the same payload up to `attempts` times until an answer is accepted. Each attempt may
// wait twice, once for the subscription and once for the answer: 3 attempts of 2 s can take about
// 12 s, besides the packet gap. Zero attempts end in the time-out error without publishing.
Json MqttRequestChannel::request(const Request& request) {
    if (!_started.load()) throw ChannelError(ChannelError::Kind::NotStarted, QStringLiteral("MQTT is not started"));
    _check_cancelled();
    // One request at a time, because there is a single matcher and a single response slot.
    const std::lock_guard request_lock(_request_lock);
    _wait_for_packet_gap();
    const QByteArray text = _encode(request.payload);
    const double wait = request.attempt_timeout;

    const auto matcher = std::make_shared<const Matcher>(_matcher_for(request));
    {
        const std::lock_guard lock(_mutex);
        _matcher = matcher;
        _response.reset();
    }
    // Clears the slot on every way out, exceptions included. It locks _mutex itself, so it must
    // outlive the locks taken inside the loop, which are released first when an exception unwinds.
    struct Uninstall {
        MqttRequestChannel& channel;
        ~Uninstall() {
            const std::lock_guard lock(channel._mutex);
            channel._matcher.reset();
            channel._response.reset();
        }
    } uninstall{*this};

    // The matcher stays installed across attempts, so a late answer to an earlier publication
    // still satisfies a later one.
    for (int attempt = 0; attempt < request.attempts; ++attempt) {
        _check_cancelled();
        if (request.on_attempt) request.on_attempt(attempt + 1);
        {
            std::unique_lock lock(_mutex);
            // A connection loss may clear the flag again before a cancelled waiter wakes.
            if (!_condition.wait_for(lock, seconds(wait), [this] { return _subscribed || cancelled(); })) continue;
        }
        _check_cancelled();
        // A publication the library rejects uses up the attempt at once, without waiting for an
        // answer.
        if (_link->publish(_command_topic, text, 1, false) != 0) continue;
        const double deadline = monotonic_now() + wait;
        std::optional<Json> answer;
        {
            std::unique_lock lock(_mutex);
            while (true) {
                // Checked before the deadline, so an answer that arrives just as time runs out is
                // still taken.
                if (_response) {
                    answer = std::move(_response);
                    // A moved-from optional still counts as holding a value; without the reset the
                    // next attempt would take an emptied answer.
                    _response.reset();
                    break;
                }
                _check_cancelled();
                const double left = deadline - monotonic_now();
                if (left <= 0) break;
                _condition.wait_for(lock, seconds(left));
            }
        }
        if (!answer) continue;
        if (request.accept) {
            // `accept` may replace the answer with its own result; returning nothing rejects it
            // and moves on to the next attempt.
            answer = request.accept(*answer);
            if (!answer) continue;
        }
        _record_response();
        return std::move(*answer);
    }
    throw ChannelError(ChannelError::Kind::TimedOut, QStringLiteral("no answer after %1 attempts").arg(request.attempts));
}

}  // namespace velt
