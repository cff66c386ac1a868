#include "connection/MqttClient.h"

#include "util/StdoutLine.h"

#include <mosquitto.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace velt {

namespace {

// How long one pass of the network loop may wait for the socket. A publish wakes
// it at once through the library's internal socket pair; a stop request is seen
// at the end of the pass, so this bounds how long stop() blocks.
constexpr int LOOP_TIMEOUT_MS = 100;

// A stopped connection gets this long to write its DISCONNECT before the thread ends.
constexpr auto DISCONNECT_FLUSH_LIMIT = std::chrono::milliseconds(1000);

QString library_error_kind(int rc) {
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
QString library_error_text(int rc) {
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

}  // namespace

void ensure_mosquitto_initialised() {
    static std::once_flag once;
    // Never paired with mosquitto_lib_cleanup: other connections may still live
    // when this one ends, and the process end releases everything anyway.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString mqtt_reason_name(int reason_code) { return QString::fromUtf8(mosquitto_reason_string(reason_code)); }

// One library client and its network thread. Everything below `thread` is touched
// by the network thread only (the library runs every event handler there).
struct MqttClient::Connection {
    Connection(MqttClient* owner_, quint64 generation_, const AppConfig& config_)
        : owner(owner_),
          generation(generation_),
          config(config_),
          host(config_.hostname.toStdString()),
          endpoint(config_.hostname + QLatin1Char(':') + QString::number(config_.port)) {}

    ~Connection() {
        if (mosq) mosquitto_destroy(mosq);
    }

    bool stopping() const { return stop_requested.load(); }

    void request_stop() {
        {
            const std::lock_guard lock(stop_mutex);
            stop_requested.store(true);
        }
        stop_cv.notify_all();
    }

    // True when a stop was requested before the time ran out.
    bool wait_for_stop(std::chrono::seconds delay) {
        std::unique_lock lock(stop_mutex);
        return stop_cv.wait_for(lock, delay, [this] { return stop_requested.load(); });
    }

    MqttClient* const owner;
    const quint64 generation;
    const AppConfig config;
    const std::string host;
    const QString endpoint;  // "{hostname}:{port}"
    mosquitto* mosq = nullptr;
    std::thread thread;

    std::atomic<bool> stop_requested{false};
    std::mutex stop_mutex;
    std::condition_variable stop_cv;

    // Per attempt: did CONNACK accept us, did it refuse us, has the library
    // reported the socket closed (and with which code).
    bool session_up = false;
    bool refused = false;
    bool disconnect_seen = false;
    int disconnect_reason = 0;
    // Failed attempts in a row; sets the next delay.
    int failures = 0;
};

struct MqttCallbacks {
    using Connection = MqttClient::Connection;

    static void on_connect(mosquitto* mosq, void* obj, int reason_code, int /*flags*/,
                           const mosquitto_property* /*props*/) {
        auto* c = static_cast<Connection*>(obj);
        if (reason_code == 0) {
            c->session_up = true;
            c->failures = 0;
        } else {
            c->refused = true;
        }
        MqttClient* self = c->owner;
        if (!self->_is_current(c)) return;
        const QString reason = mqtt_reason_name(reason_code);
        self->_log(QStringLiteral("MQTT CONNACK: ") + reason);
        self->_connected.store(reason_code == 0);
        if (reason_code != 0) {
            self->_set_status(false, QStringLiteral("MQTT rejected connection: ") + reason);
            return;
        }
        // A clean start every time: nothing survives a reconnection, so subscribe anew.
        const QString& prefix = c->config.prefix;
        for (const QString& filter : {prefix + QStringLiteral("/modules"), prefix + QStringLiteral("/connect"),
                                      prefix + QStringLiteral("/+/read/#"), prefix + QStringLiteral("/status/#")}) {
            const QByteArray utf8 = filter.toUtf8();
            const int rc = mosquitto_subscribe(mosq, nullptr, utf8.constData(), 0);
            if (rc != MOSQ_ERR_SUCCESS)
                self->_log(QStringLiteral("MQTT subscribe failed for ") + filter + QStringLiteral(": rc=") +
                           QString::number(rc));
        }
        self->_set_status(true, QStringLiteral("Connected to ") + c->endpoint);
    }

    static void on_disconnect(mosquitto*, void* obj, int reason_code, const mosquitto_property* /*props*/) {
        // Reported by the network loop once the pass that closed the socket returns:
        // only there is it known whether the code is the broker's or the library's.
        auto* c = static_cast<Connection*>(obj);
        c->disconnect_seen = true;
        c->disconnect_reason = reason_code;
    }

    static void on_message(mosquitto*, void* obj, const mosquitto_message* message,
                           const mosquitto_property* /*props*/) {
        auto* c = static_cast<Connection*>(obj);
        MqttClient* self = c->owner;
        if (!self->_is_current(c) || !message) return;
        const QString topic = QString::fromUtf8(message->topic ? message->topic : "");
        const auto* bytes = static_cast<const char*>(message->payload);
        const size_t size = message->payload && message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
        emit self->message_received(topic, decode_utf8_lossy(std::string_view(bytes ? bytes : "", size)));
    }

    // Also called on the GUI thread while it publishes or disconnects.
    static void on_log(mosquitto*, void* obj, int /*level*/, const char* text) {
        auto* c = static_cast<Connection*>(obj);
        MqttClient* self = c->owner;
        if (!self->_is_current(c)) return;
        self->_log(QStringLiteral("MQTT: ") + QString::fromUtf8(text ? text : ""));
    }
};

MqttClient::MqttClient(QObject* parent) : Backend(parent) {}

MqttClient::~MqttClient() { stop(); }

QString MqttClient::client_id() {
    return QStringLiteral("velt-ui-") + QString::number(QCoreApplication::applicationPid());
}

int MqttClient::reconnect_delay_seconds(int failures) {
    if (failures <= 1) return RECONNECT_DELAY_MIN_SECONDS;
    const int doubled = RECONNECT_DELAY_MIN_SECONDS << std::min(failures - 1, 8);
    return std::min(doubled, RECONNECT_DELAY_MAX_SECONDS);
}

bool MqttClient::_is_current(const Connection* c) const {
    return _current_generation.load() == c->generation;
}

void MqttClient::_set_status(bool connected, const QString& text) {
    write_stdout_line(text);
    emit connection_changed(connected, text);
}

void MqttClient::_log(const QString& text) {
    write_stdout_line(text);
    emit log_message(text);
}

void MqttClient::start(const AppConfig& config) {
    stop();
    _config = config;
    ensure_mosquitto_initialised();

    auto c = std::make_unique<Connection>(this, ++_last_generation, config);
    const auto fail = [this](const QString& kind, const QString& message) {
        _current_generation.store(0);
        _log(QStringLiteral("MQTT connection failed: ") + kind + QStringLiteral(": ") + message);
        _set_status(false, message);
    };

    const QByteArray id = client_id().toUtf8();
    c->mosq = mosquitto_new(id.constData(), true, c.get());
    if (!c->mosq) {
        const int rc = errno == EINVAL ? MOSQ_ERR_INVAL : MOSQ_ERR_NOMEM;
        fail(library_error_kind(rc), library_error_text(rc));
        return;
    }
    mosquitto_int_option(c->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // The network thread is ours (see _run); the library must lock for the GUI thread.
    mosquitto_threaded_set(c->mosq, true);

    // Empty fields are left out of CONNECT rather than sent as empty strings:
    // no user name at all is the anonymous login every broker understands, while
    // "" is a user name like any other that a broker may look up and refuse
    // (mosquitto 2.0 happens to accept both).
    const QByteArray username = config.username.toUtf8();
    const QByteArray password = config.password.toUtf8();
    const int credentials_rc = mosquitto_username_pw_set(c->mosq, username.isEmpty() ? nullptr : username.constData(),
                                                         password.isEmpty() ? nullptr : password.constData());
    if (credentials_rc != MOSQ_ERR_SUCCESS) {
        fail(library_error_kind(credentials_rc), library_error_text(credentials_rc));
        return;
    }

    mosquitto_connect_v5_callback_set(c->mosq, &MqttCallbacks::on_connect);
    mosquitto_disconnect_v5_callback_set(c->mosq, &MqttCallbacks::on_disconnect);
    mosquitto_message_v5_callback_set(c->mosq, &MqttCallbacks::on_message);
    mosquitto_log_callback_set(c->mosq, &MqttCallbacks::on_log);

    _current_generation.store(c->generation);
    _set_status(false, QStringLiteral("Connecting to ") + c->endpoint);

    if (config.hostname.isEmpty() || config.port < 1 || config.port > 65535) {
        fail(library_error_kind(MOSQ_ERR_INVAL), library_error_text(MOSQ_ERR_INVAL));
        return;
    }
    try {
        c->thread = std::thread([this, raw = c.get()] { _run(raw); });
    } catch (const std::system_error& e) {
        fail(QStringLiteral("std::system_error"), QString::fromLocal8Bit(e.what()));
        return;
    }
    _connection = std::move(c);
}

void MqttClient::stop() {
    std::unique_ptr<Connection> c = std::move(_connection);
    // Silence the old client before it is asked to disconnect: its own
    // disconnection must not reach the window.
    _current_generation.store(0);
    _connected.store(false);
    if (!c) return;
    // The network thread sends the DISCONNECT itself on its way out (see _run);
    // it sees the request at its next pass, within LOOP_TIMEOUT_MS.
    c->request_stop();
    if (c->thread.joinable()) c->thread.join();
    c.reset();
    // An event that passed its identity check just before the store above may have
    // set the flag again; no event runs any more now.
    _connected.store(false);
}

// The network thread of one connection. libmosquitto's own loop (loop_start) gives
// up for good when the very first connect fails at once (a refused loopback port)
// or when the broker refuses the login, and it never says when a reconnection
// attempt fails; so the attempts and their delays are run here.
void MqttClient::_run(Connection* c) {
    bool live = false;  // an attempt is under way or a session is up
    bool first = true;
    while (!c->stopping()) {
        if (!live) {
            if (!first && c->wait_for_stop(std::chrono::seconds(reconnect_delay_seconds(c->failures)))) break;
            c->session_up = c->refused = c->disconnect_seen = false;
            const int rc = first ? mosquitto_connect_async(c->mosq, c->host.c_str(), c->config.port, KEEPALIVE_SECONDS)
                                 : mosquitto_reconnect_async(c->mosq);
            const bool was_first = first;
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                // Socket and name-lookup errors are failed attempts and are retried;
                // anything else means the library will never accept these settings.
                if (was_first && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI) {
                    if (_is_current(c)) {
                        _log(QStringLiteral("MQTT connection failed: ") + library_error_kind(rc) + QStringLiteral(": ") +
                             library_error_text(rc));
                        _set_status(false, library_error_text(rc));
                    }
                    return;
                }
                _attempt_ended(c, rc);
                continue;
            }
            live = true;
        }
        const int rc = mosquitto_loop(c->mosq, LOOP_TIMEOUT_MS, 1);
        if (c->stopping()) break;
        if (rc == MOSQ_ERR_SUCCESS && !c->disconnect_seen) continue;
        _attempt_ended(c, rc);
        live = false;
    }
    // Stopped with a session up: end it with a DISCONNECT so the broker sees a clean
    // end rather than a dropped socket. The request is made here, not on the GUI
    // thread: libmosquitto treats every packet that arrives after the request as a
    // protocol error and drops the socket before the DISCONNECT goes out, and here
    // nothing is read any more once it is queued.
    if (live && c->session_up && !c->disconnect_seen && mosquitto_disconnect(c->mosq) == MOSQ_ERR_SUCCESS) {
        const auto deadline = std::chrono::steady_clock::now() + DISCONNECT_FLUSH_LIMIT;
        while (!c->disconnect_seen && std::chrono::steady_clock::now() < deadline) {
            if (mosquitto_loop_write(c->mosq, 1) != MOSQ_ERR_SUCCESS) break;
            if (!c->disconnect_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// One attempt or session is over (network thread). Tells a lost session from an
// attempt that never got that far; a refusal was already reported with its CONNACK.
void MqttClient::_attempt_ended(Connection* c, int loop_rc) {
    const bool was_session = c->session_up;
    const bool refused = c->refused;
    const bool seen = c->disconnect_seen;
    const int code = seen ? c->disconnect_reason : loop_rc;
    c->session_up = c->refused = c->disconnect_seen = false;
    c->failures = was_session ? 0 : c->failures + 1;

    if (!_is_current(c)) return;
    _connected.store(false);
    if (was_session) {
        // A DISCONNECT packet from the broker ends the pass without an error and
        // carries an MQTT reason code; otherwise the code is the library's own.
        const bool broker_reason = seen && (loop_rc == MOSQ_ERR_SUCCESS || code >= 0x80);
        const QString reason = broker_reason ? mqtt_reason_name(code) : library_error_text(code);
        _set_status(false, QStringLiteral("Disconnected: ") + reason);
    } else if (!refused) {
        _set_status(false, QStringLiteral("Cannot connect to ") + c->endpoint);
    }
}

bool MqttClient::publish(const QString& topic, const QString& payload) {
    if (!_connection || !_connected.load()) {
        _log(QStringLiteral("Cannot publish: MQTT is not connected"));
        return false;
    }
    const QByteArray topic_utf8 = topic.toUtf8();
    const QByteArray payload_utf8 = payload.toUtf8();
    const int rc = payload_utf8.size() > INT_MAX
                       ? MOSQ_ERR_PAYLOAD_SIZE
                       : mosquitto_publish_v5(_connection->mosq, nullptr, topic_utf8.constData(),
                                              static_cast<int>(payload_utf8.size()), payload_utf8.constData(), 0,
                                              false, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        _log(QStringLiteral("MQTT publish failed for ") + topic + QStringLiteral(": rc=") + QString::number(rc));
        return false;
    }
    _log(QStringLiteral("TX ") + topic + QLatin1Char(' ') + payload);
    return true;
}

bool MqttClient::send_payload(const QString& address, const Json& payload) {
    if (!_config) return false;
    std::string text;
    try {
        text = to_compact_json(payload);
    } catch (const JsonEncodeError& e) {
        _log(QStringLiteral("Cannot send payload to ") + address + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return false;
    }
    return publish(_config->prefix + QLatin1Char('/') + address + QStringLiteral("/send"), QString::fromStdString(text));
}

bool MqttClient::scan() {
    if (!_config) return false;
    return publish(_config->prefix + QStringLiteral("/control"), QStringLiteral("scan"));
}

}  // namespace velt
