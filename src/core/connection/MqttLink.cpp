#include "connection/MqttLink.h"

#include <mosquitto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <system_error>

namespace velt {

namespace {

// How long one pass of the network loop may wait for the socket. A publish wakes
// it at once through the library's internal socket pair; a stop request is seen
// at the end of the pass, so this bounds how long stop() blocks.
constexpr int LOOP_TIMEOUT_MS = 100;

// A stopped connection gets this long to write its DISCONNECT before the thread ends.
constexpr auto DISCONNECT_FLUSH_LIMIT = std::chrono::milliseconds(1000);

}  // namespace

void ensure_mosquitto_initialised() {
    static std::once_flag once;
    // Never paired with mosquitto_lib_cleanup: other connections may still live
    // when this one ends, and the process end releases everything anyway.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString mqtt_reason_name(int reason_code) { return QString::fromUtf8(mosquitto_reason_string(reason_code)); }

MqttLinkOptions mqtt_link_options(const AppConfig& config, const QString& client_id, int keepalive_seconds,
                                  int reconnect_delay_min_seconds, int reconnect_delay_max_seconds) {
    MqttLinkOptions options;
    options.client_id = client_id;
    options.host = config.hostname;
    options.port = config.port;
    options.username = config.username;
    options.password = config.password;
    options.keepalive_seconds = keepalive_seconds;
    options.reconnect_delay_min_seconds = reconnect_delay_min_seconds;
    options.reconnect_delay_max_seconds = reconnect_delay_max_seconds;
    return options;
}

QString MqttLink::error_kind(int rc) {
    static constexpr std::array<const char*, 32> names = {
        "MOSQ_ERR_SUCCESS",        "MOSQ_ERR_NOMEM",          "MOSQ_ERR_PROTOCOL",
        "MOSQ_ERR_INVAL",          "MOSQ_ERR_NO_CONN",        "MOSQ_ERR_CONN_REFUSED",
        "MOSQ_ERR_NOT_FOUND",      "MOSQ_ERR_CONN_LOST",      "MOSQ_ERR_TLS",
        "MOSQ_ERR_PAYLOAD_SIZE",   "MOSQ_ERR_NOT_SUPPORTED",  "MOSQ_ERR_AUTH",
        "MOSQ_ERR_ACL_DENIED",     "MOSQ_ERR_UNKNOWN",        "MOSQ_ERR_ERRNO",
        "MOSQ_ERR_EAI",            "MOSQ_ERR_PROXY",          "MOSQ_ERR_PLUGIN_DEFER",
        "MOSQ_ERR_MALFORMED_UTF8", "MOSQ_ERR_KEEPALIVE",      "MOSQ_ERR_LOOKUP",
        "MOSQ_ERR_MALFORMED_PACKET", "MOSQ_ERR_DUPLICATE_PROPERTY", "MOSQ_ERR_TLS_HANDSHAKE",
        "MOSQ_ERR_QOS_NOT_SUPPORTED", "MOSQ_ERR_OVERSIZE_PACKET", "MOSQ_ERR_OCSP",
        "MOSQ_ERR_TIMEOUT",        "MOSQ_ERR_RETAIN_NOT_SUPPORTED", "MOSQ_ERR_TOPIC_ALIAS_INVALID",
        "MOSQ_ERR_ADMINISTRATIVE_ACTION", "MOSQ_ERR_ALREADY_EXISTS",
    };
    if (rc >= 0 && rc < static_cast<int>(names.size())) return QString::fromLatin1(names[static_cast<size_t>(rc)]);
    return QStringLiteral("MOSQ_ERR_%1").arg(rc);
}

// mosquitto_strerror texts end with a full stop; reason names do not.
QString MqttLink::error_text(int rc) {
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

int MqttLink::reconnect_delay_seconds(int failures, int min_seconds, int max_seconds) {
    if (failures <= 1) return min_seconds;
    const int doubled = min_seconds << std::min(failures - 1, 8);
    return std::min(doubled, max_seconds);
}

struct MqttLinkCallbacks {
    static void on_connect(mosquitto*, void* obj, int reason_code, int /*flags*/, const mosquitto_property*) {
        auto* link = static_cast<MqttLink*>(obj);
        if (reason_code == 0) {
            link->_session_up = true;
            link->_failures = 0;
        } else {
            link->_refused = true;
        }
        if (link->_handlers.connected) link->_handlers.connected(*link, reason_code);
    }

    static void on_disconnect(mosquitto*, void* obj, int reason_code, const mosquitto_property*) {
        // Reported by the network loop once the pass that closed the socket returns:
        // only there is it known whether the code is the broker's or the library's.
        auto* link = static_cast<MqttLink*>(obj);
        link->_disconnect_seen = true;
        link->_disconnect_reason = reason_code;
    }

    static void on_message(mosquitto*, void* obj, const mosquitto_message* message, const mosquitto_property*) {
        auto* link = static_cast<MqttLink*>(obj);
        if (!message || !link->_handlers.message) return;
        const std::string topic = message->topic ? message->topic : "";
        const auto* bytes = static_cast<const char*>(message->payload);
        const size_t size = bytes && message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
        link->_handlers.message(topic, std::string_view(bytes ? bytes : "", size));
    }

    static void on_subscribe(mosquitto*, void* obj, int mid, int, const int*, const mosquitto_property*) {
        auto* link = static_cast<MqttLink*>(obj);
        if (link->_handlers.subscribed) link->_handlers.subscribed(mid);
    }

    static void on_publish(mosquitto*, void* obj, int mid, int reason_code, const mosquitto_property*) {
        auto* link = static_cast<MqttLink*>(obj);
        if (link->_handlers.published) link->_handlers.published(mid, reason_code);
    }

    static void on_log(mosquitto*, void* obj, int /*level*/, const char* text) {
        auto* link = static_cast<MqttLink*>(obj);
        if (link->_handlers.log) link->_handlers.log(QString::fromUtf8(text ? text : ""));
    }
};

MqttLink::MqttLink(MqttLinkOptions options, Handlers handlers)
    : _options(std::move(options)), _handlers(std::move(handlers)), _host(_options.host.toStdString()) {}

MqttLink::~MqttLink() {
    stop();
    if (_mosq) mosquitto_destroy(_mosq);
}

std::optional<MqttLinkError> MqttLink::open() {
    ensure_mosquitto_initialised();
    const QByteArray id = _options.client_id.toUtf8();
    _mosq = mosquitto_new(id.constData(), true, this);
    if (!_mosq) {
        const int rc = errno == EINVAL ? MOSQ_ERR_INVAL : MOSQ_ERR_NOMEM;
        return MqttLinkError{error_kind(rc), error_text(rc)};
    }
    mosquitto_int_option(_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // The network thread is ours (see _run); the library must lock for other threads.
    mosquitto_threaded_set(_mosq, true);

    const QByteArray username = _options.username.toUtf8();
    const QByteArray password = _options.password.toUtf8();
    const int credentials_rc = mosquitto_username_pw_set(_mosq, username.isEmpty() ? nullptr : username.constData(),
                                                         password.isEmpty() ? nullptr : password.constData());
    if (credentials_rc != MOSQ_ERR_SUCCESS) return MqttLinkError{error_kind(credentials_rc), error_text(credentials_rc)};

    mosquitto_connect_v5_callback_set(_mosq, &MqttLinkCallbacks::on_connect);
    mosquitto_disconnect_v5_callback_set(_mosq, &MqttLinkCallbacks::on_disconnect);
    mosquitto_message_v5_callback_set(_mosq, &MqttLinkCallbacks::on_message);
    mosquitto_subscribe_v5_callback_set(_mosq, &MqttLinkCallbacks::on_subscribe);
    mosquitto_publish_v5_callback_set(_mosq, &MqttLinkCallbacks::on_publish);
    mosquitto_log_callback_set(_mosq, &MqttLinkCallbacks::on_log);
    return std::nullopt;
}

std::optional<MqttLinkError> MqttLink::start() {
    if (!_mosq || _thread.joinable() || _options.host.isEmpty() || _options.port < 1 || _options.port > 65535)
        return MqttLinkError{error_kind(MOSQ_ERR_INVAL), error_text(MOSQ_ERR_INVAL)};
    try {
        _thread = std::thread([this] { _run(); });
    } catch (const std::system_error& e) {
        return MqttLinkError{QStringLiteral("std::system_error"), QString::fromLocal8Bit(e.what())};
    }
    return std::nullopt;
}

void MqttLink::stop() {
    {
        const std::lock_guard lock(_stop_mutex);
        _stop_requested.store(true);
    }
    _stop_cv.notify_all();
    // The network thread sends the DISCONNECT itself on its way out (see _run);
    // it sees the request at its next pass, within LOOP_TIMEOUT_MS.
    if (_thread.joinable()) _thread.join();
}

bool MqttLink::_wait_for_stop(std::chrono::seconds delay) {
    std::unique_lock lock(_stop_mutex);
    return _stop_cv.wait_for(lock, delay, [this] { return _stop_requested.load(); });
}

int MqttLink::publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* mid) {
    if (!_mosq) return MOSQ_ERR_INVAL;
    if (payload.size() > INT_MAX) return MOSQ_ERR_PAYLOAD_SIZE;
    const QByteArray topic_utf8 = topic.toUtf8();
    return mosquitto_publish_v5(_mosq, mid, topic_utf8.constData(), static_cast<int>(payload.size()),
                                payload.constData(), qos, retain, nullptr);
}

int MqttLink::subscribe(const QString& filter, int qos, int* mid) {
    if (!_mosq) return MOSQ_ERR_INVAL;
    const QByteArray utf8 = filter.toUtf8();
    return mosquitto_subscribe(_mosq, mid, utf8.constData(), qos);
}

// libmosquitto's own loop (loop_start) gives up for good when the very first
// connect fails at once (a refused loopback port) or when the broker refuses the
// login, and it never says when a reconnection attempt fails; so the attempts and
// their delays are run here.
void MqttLink::_run() {
    bool live = false;  // an attempt is under way or a session is up
    bool first = true;
    while (!_stopping()) {
        if (!live) {
            if (!first && _wait_for_stop(std::chrono::seconds(reconnect_delay_seconds(
                              _failures, _options.reconnect_delay_min_seconds, _options.reconnect_delay_max_seconds))))
                break;
            _session_up = _refused = _disconnect_seen = false;
            const int rc = first ? mosquitto_connect_async(_mosq, _host.c_str(), _options.port,
                                                           _options.keepalive_seconds)
                                 : mosquitto_reconnect_async(_mosq);
            const bool was_first = first;
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                // Socket and name-lookup errors are failed attempts and are retried;
                // anything else means the library will never accept these settings.
                if (was_first && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI) {
                    if (_handlers.failed) _handlers.failed(MqttLinkError{error_kind(rc), error_text(rc)});
                    return;
                }
                _attempt_ended(rc);
                continue;
            }
            live = true;
        }
        const int rc = mosquitto_loop(_mosq, LOOP_TIMEOUT_MS, 1);
        if (_stopping()) break;
        if (rc == MOSQ_ERR_SUCCESS && !_disconnect_seen) continue;
        _attempt_ended(rc);
        live = false;
    }
    // Stopped with a session up: end it with a DISCONNECT so the broker sees a clean
    // end rather than a dropped socket. The request is made here, not on the
    // stopping thread: libmosquitto treats every packet that arrives after the
    // request as a protocol error and drops the socket before the DISCONNECT goes
    // out, and here nothing is read any more once it is queued.
    if (live && _session_up && !_disconnect_seen && mosquitto_disconnect(_mosq) == MOSQ_ERR_SUCCESS) {
        const auto deadline = std::chrono::steady_clock::now() + DISCONNECT_FLUSH_LIMIT;
        while (!_disconnect_seen && std::chrono::steady_clock::now() < deadline) {
            if (mosquitto_loop_write(_mosq, 1) != MOSQ_ERR_SUCCESS) break;
            if (!_disconnect_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// One attempt or session is over (network thread). Tells a lost session from an
// attempt that never got that far; a refusal was already reported with its CONNACK.
void MqttLink::_attempt_ended(int loop_rc) {
    const bool was_session = _session_up;
    const bool refused = _refused;
    const bool seen = _disconnect_seen;
    const int code = seen ? _disconnect_reason : loop_rc;
    _session_up = _refused = _disconnect_seen = false;
    _failures = was_session ? 0 : _failures + 1;
    if (!_handlers.ended) return;
    if (was_session) {
        // A DISCONNECT packet from the broker ends the pass without an error and
        // carries an MQTT reason code; otherwise the code is the library's own.
        const bool broker_reason = seen && (loop_rc == MOSQ_ERR_SUCCESS || code >= 0x80);
        _handlers.ended(AttemptEnd::Lost, broker_reason ? mqtt_reason_name(code) : error_text(code));
    } else {
        _handlers.ended(refused ? AttemptEnd::Refused : AttemptEnd::Unreachable, QString());
    }
}

}  // namespace velt
