#include "connection/MqttLink.h"

#include "util/StdoutLine.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

namespace velt {

namespace {

// How long one pass of the network loop may wait for the socket. A publish wakes
// it at once through the library's internal socket pair; a stop request is seen
// at the end of the pass, so this bounds how long a stopped thread takes to end.
constexpr int LOOP_TIMEOUT_MS = 100;

// A stopped connection gets this long to write its DISCONNECT before the thread ends.
constexpr auto DISCONNECT_FLUSH_LIMIT = std::chrono::milliseconds(1000);

// How long stop() waits for the network thread: a pass of the loop and the
// DISCONNECT write. A thread that takes longer is in a name lookup or a connect
// that nothing can cut short, and the caller may be the GUI thread.
constexpr auto STOP_GRACE = std::chrono::milliseconds(250);

// Oversized messages dropped in a burst share one log line per interval.
constexpr auto DROP_REPORT_INTERVAL = std::chrono::seconds(1);

std::atomic<int> g_live_clients{0};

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

// Everything the network thread needs, shared with the handle: a thread that is
// stuck in a name lookup or connect when the handle stops keeps it alive.
struct MqttLink::Core {
    Core(MqttLinkOptions link_options, Handlers link_handlers)
        : options(std::move(link_options)), handlers(std::move(link_handlers)), host(options.host.toStdString()) {
        g_live_clients.fetch_add(1);
    }
    ~Core() {
        if (mosq) mosquitto_destroy(mosq);
        g_live_clients.fetch_sub(1);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Runs one handler call unless the handle has silenced the handlers. Nothing
    // may unwind into the library's C frames, so a failure ends here.
    template <class Call>
    void deliver(const char* event, Call&& call) noexcept {
        {
            const std::lock_guard lock(gate_mutex);
            if (silenced) return;
            ++running;
        }
        try {
            call();
        } catch (...) {
            note_failure(event, std::current_exception());
        }
        {
            const std::lock_guard lock(gate_mutex);
            --running;
        }
        gate_cv.notify_all();
    }

    // No handler starts after this; waits for those under way (on other threads).
    void silence() {
        std::unique_lock lock(gate_mutex);
        silenced = true;
        gate_cv.wait(lock, [this] { return running == 0; });
    }

    // The link's own line; only from within deliver().
    void report(const QString& text) noexcept {
        try {
            if (handlers.log) {
                handlers.log(text);
                return;
            }
        } catch (...) {
            // A log handler that fails still leaves standard output.
        }
        try {
            write_stdout_line(text);
        } catch (...) {
        }
    }

    // Once per link: a handler failing on every event must not flood the log.
    void note_failure(const char* event, std::exception_ptr error) noexcept {
        if (failure_logged.exchange(true)) return;
        try {
            QString what = QStringLiteral("unknown error");
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = QString::fromLocal8Bit(e.what());
            } catch (...) {
            }
            report(QStringLiteral("%1 handler failed: %2").arg(QLatin1String(event), what));
        } catch (...) {
        }
    }

    // A conforming broker never sends these; one that ignores our maximum does.
    // Reported at most once per interval, with the count of those in between.
    void note_dropped(const char* topic, std::size_t size) {
        ++unreported_drops;
        const auto now = std::chrono::steady_clock::now();
        if (last_drop_report && now - *last_drop_report < DROP_REPORT_INTERVAL) return;
        last_drop_report = now;
        QString text = QStringLiteral("Dropped a message of %1 bytes on %2: larger than %3 bytes")
                           .arg(size)
                           .arg(QString::fromUtf8(topic ? topic : ""))
                           .arg(MAX_INCOMING_PACKET_SIZE);
        if (unreported_drops > 1) text += QStringLiteral(" (%1 more since the last report)").arg(unreported_drops - 1);
        unreported_drops = 0;
        report(text);
    }

    void request_stop() {
        {
            const std::lock_guard lock(stop_mutex);
            stop_requested.store(true);
        }
        stop_cv.notify_all();
    }
    bool stopping() const { return stop_requested.load(); }
    bool wait_for_stop(std::chrono::seconds delay) {
        std::unique_lock lock(stop_mutex);
        return stop_cv.wait_for(lock, delay, [this] { return stop_requested.load(); });
    }
    void mark_finished() {
        {
            const std::lock_guard lock(stop_mutex);
            finished = true;
        }
        stop_cv.notify_all();
    }
    bool wait_finished(std::chrono::milliseconds limit) {
        std::unique_lock lock(stop_mutex);
        return stop_cv.wait_for(lock, limit, [this] { return finished; });
    }

    void run_guarded() noexcept;
    void run();
    int first_attempt();
    void attempt_ended(int loop_rc);

    const MqttLinkOptions options;
    const Handlers handlers;
    const std::string host;
    mosquitto* mosq = nullptr;
    // Handed to `connected`; valid while handlers run, since the handle silences
    // them before it goes.
    MqttLink* owner = nullptr;

    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool silenced = false;
    int running = 0;
    std::atomic<bool> failure_logged{false};

    std::atomic<bool> stop_requested{false};
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool finished = false;

    // Network thread only. Per attempt: did CONNACK accept us, did it refuse us,
    // has the library reported the socket closed (and with which code).
    bool session_up = false;
    bool refused = false;
    bool disconnect_seen = false;
    int disconnect_reason = 0;
    // Failed attempts in a row; sets the next delay.
    int failures = 0;
    std::optional<std::chrono::steady_clock::time_point> last_drop_report;
    int unreported_drops = 0;
};

struct MqttLinkCallbacks {
    static MqttLink::Core& core(void* obj) { return *static_cast<MqttLink::Core*>(obj); }

    static void on_connect(mosquitto*, void* obj, int reason_code, int /*flags*/, const mosquitto_property*) noexcept {
        auto& c = core(obj);
        if (reason_code == 0) {
            c.session_up = true;
            c.failures = 0;
        } else {
            c.refused = true;
        }
        c.deliver("connection", [&] {
            if (c.handlers.connected) c.handlers.connected(*c.owner, reason_code);
        });
    }

    static void on_disconnect(mosquitto*, void* obj, int reason_code, const mosquitto_property*) noexcept {
        // Reported by the network loop once the pass that closed the socket returns:
        // only there is it known whether the code is the broker's or the library's.
        auto& c = core(obj);
        c.disconnect_seen = true;
        c.disconnect_reason = reason_code;
    }

    static void on_message(mosquitto*, void* obj, const mosquitto_message* message,
                           const mosquitto_property*) noexcept {
        auto& c = core(obj);
        if (!message) return;
        c.deliver("message", [&] {
            const auto* bytes = static_cast<const char*>(message->payload);
            const size_t size = bytes && message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
            const size_t topic_size = message->topic ? std::strlen(message->topic) : 0;
            // The library reads every packet whole before it gets here; this keeps
            // an oversized one from going any further.
            if (size + topic_size > static_cast<size_t>(MqttLink::MAX_INCOMING_PACKET_SIZE)) {
                c.note_dropped(message->topic, size);
                return;
            }
            if (!c.handlers.message) return;
            c.handlers.message(std::string(message->topic ? message->topic : "", topic_size),
                               std::string_view(bytes ? bytes : "", size));
        });
    }

    static void on_subscribe(mosquitto*, void* obj, int mid, int, const int*, const mosquitto_property*) noexcept {
        auto& c = core(obj);
        c.deliver("subscription", [&] {
            if (c.handlers.subscribed) c.handlers.subscribed(mid);
        });
    }

    static void on_publish(mosquitto*, void* obj, int mid, int reason_code, const mosquitto_property*) noexcept {
        auto& c = core(obj);
        c.deliver("publication", [&] {
            if (c.handlers.published) c.handlers.published(mid, reason_code);
        });
    }

    static void on_log(mosquitto*, void* obj, int /*level*/, const char* text) noexcept {
        auto& c = core(obj);
        c.deliver("log", [&] {
            if (c.handlers.log) c.handlers.log(QString::fromUtf8(text ? text : ""));
        });
    }
};

MqttLink::MqttLink(MqttLinkOptions options, Handlers handlers)
    : _core(std::make_shared<Core>(std::move(options), std::move(handlers))) {
    _core->owner = this;
}

MqttLink::~MqttLink() { stop(); }

const MqttLinkOptions& MqttLink::options() const { return _core->options; }

int MqttLink::live_clients() { return g_live_clients.load(); }

std::optional<MqttLinkError> MqttLink::open() {
    ensure_mosquitto_initialised();
    const QByteArray id = _core->options.client_id.toUtf8();
    mosquitto* mosq = mosquitto_new(id.constData(), true, _core.get());
    if (!mosq) {
        const int rc = errno == EINVAL ? MOSQ_ERR_INVAL : MOSQ_ERR_NOMEM;
        return MqttLinkError{error_kind(rc), error_text(rc)};
    }
    _core->mosq = mosq;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // The network thread is ours (see Core::run); the library must lock for other threads.
    mosquitto_threaded_set(mosq, true);

    const QByteArray username = _core->options.username.toUtf8();
    const QByteArray password = _core->options.password.toUtf8();
    const int credentials_rc = mosquitto_username_pw_set(mosq, username.isEmpty() ? nullptr : username.constData(),
                                                         password.isEmpty() ? nullptr : password.constData());
    if (credentials_rc != MOSQ_ERR_SUCCESS) return MqttLinkError{error_kind(credentials_rc), error_text(credentials_rc)};

    mosquitto_connect_v5_callback_set(mosq, &MqttLinkCallbacks::on_connect);
    mosquitto_disconnect_v5_callback_set(mosq, &MqttLinkCallbacks::on_disconnect);
    mosquitto_message_v5_callback_set(mosq, &MqttLinkCallbacks::on_message);
    mosquitto_subscribe_v5_callback_set(mosq, &MqttLinkCallbacks::on_subscribe);
    mosquitto_publish_v5_callback_set(mosq, &MqttLinkCallbacks::on_publish);
    mosquitto_log_callback_set(mosq, &MqttLinkCallbacks::on_log);
    return std::nullopt;
}

std::optional<MqttLinkError> MqttLink::start() {
    const MqttLinkOptions& options = _core->options;
    if (!_core->mosq || _thread.joinable() || options.host.isEmpty() || options.port < 1 || options.port > 65535)
        return MqttLinkError{error_kind(MOSQ_ERR_INVAL), error_text(MOSQ_ERR_INVAL)};
    try {
        _thread = std::thread([core = _core] {
            core->run_guarded();
            core->mark_finished();
        });
    } catch (const std::system_error& e) {
        return MqttLinkError{QStringLiteral("std::system_error"), QString::fromLocal8Bit(e.what())};
    }
    return std::nullopt;
}

void MqttLink::stop() {
    _core->silence();
    // The network thread sends the DISCONNECT itself on its way out (see
    // Core::run); it sees the request at its next pass, within LOOP_TIMEOUT_MS.
    _core->request_stop();
    if (!_thread.joinable()) return;
    if (_core->wait_finished(STOP_GRACE)) {
        _thread.join();
    } else {
        // Stuck in a name lookup or connect: it holds its own share of the core
        // and releases it when it comes back.
        _thread.detach();
    }
}

int MqttLink::publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* mid) {
    if (!_core->mosq) return MOSQ_ERR_INVAL;
    if (payload.size() > INT_MAX) return MOSQ_ERR_PAYLOAD_SIZE;
    const QByteArray topic_utf8 = topic.toUtf8();
    return mosquitto_publish_v5(_core->mosq, mid, topic_utf8.constData(), static_cast<int>(payload.size()),
                                payload.constData(), qos, retain, nullptr);
}

int MqttLink::subscribe(const QString& filter, int qos, int* mid) {
    if (!_core->mosq) return MOSQ_ERR_INVAL;
    const QByteArray utf8 = filter.toUtf8();
    return mosquitto_subscribe(_core->mosq, mid, utf8.constData(), qos);
}

// Nothing leaves the network thread: a failure ends the link with a report.
void MqttLink::Core::run_guarded() noexcept {
    try {
        run();
        return;
    } catch (const std::exception& e) {
        const MqttLinkError error{QStringLiteral("std::exception"), QString::fromLocal8Bit(e.what())};
        deliver("failure", [&] {
            if (handlers.failed) handlers.failed(error);
        });
    } catch (...) {
        deliver("failure", [&] {
            if (handlers.failed) handlers.failed(MqttLinkError{QStringLiteral("unknown"), QStringLiteral("unknown error")});
        });
    }
}

// The library keeps CONNECT properties for every later reconnection, but takes
// them only with a blocking connect; so this first TCP connect blocks the network
// thread, which stop() does not wait for.
int MqttLink::Core::first_attempt() {
    mosquitto_property* properties = nullptr;
    int rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                          static_cast<uint32_t>(MAX_INCOMING_PACKET_SIZE));
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_bind_v5(mosq, host.c_str(), options.port, options.keepalive_seconds, nullptr,
                                       properties);
    mosquitto_property_free_all(&properties);
    return rc;
}

// libmosquitto's own loop (loop_start) gives up for good when the very first
// connect fails at once (a refused loopback port) or when the broker refuses the
// login, and it never says when a reconnection attempt fails; so the attempts and
// their delays are run here.
void MqttLink::Core::run() {
    bool live = false;  // an attempt is under way or a session is up
    bool first = true;
    while (!stopping()) {
        if (!live) {
            if (!first && wait_for_stop(std::chrono::seconds(reconnect_delay_seconds(
                              failures, options.reconnect_delay_min_seconds, options.reconnect_delay_max_seconds))))
                break;
            session_up = refused = disconnect_seen = false;
            const int rc = first ? first_attempt() : mosquitto_reconnect_async(mosq);
            const bool was_first = first;
            first = false;
            if (stopping()) break;
            if (rc != MOSQ_ERR_SUCCESS) {
                // Socket and name-lookup errors are failed attempts and are retried;
                // anything else means the library will never accept these settings.
                if (was_first && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI) {
                    deliver("failure", [&] {
                        if (handlers.failed) handlers.failed(MqttLinkError{error_kind(rc), error_text(rc)});
                    });
                    return;
                }
                attempt_ended(rc);
                continue;
            }
            live = true;
        }
        const int rc = mosquitto_loop(mosq, LOOP_TIMEOUT_MS, 1);
        if (stopping()) break;
        if (rc == MOSQ_ERR_SUCCESS && !disconnect_seen) continue;
        attempt_ended(rc);
        live = false;
    }
    // Stopped with a session up: end it with a DISCONNECT so the broker sees a clean
    // end rather than a dropped socket. The request is made here, not on the
    // stopping thread: libmosquitto treats every packet that arrives after the
    // request as a protocol error and drops the socket before the DISCONNECT goes
    // out, and here nothing is read any more once it is queued.
    if (live && session_up && !disconnect_seen && mosquitto_disconnect(mosq) == MOSQ_ERR_SUCCESS) {
        const auto deadline = std::chrono::steady_clock::now() + DISCONNECT_FLUSH_LIMIT;
        while (!disconnect_seen && std::chrono::steady_clock::now() < deadline) {
            if (mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS) break;
            if (!disconnect_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// One attempt or session is over (network thread). Tells a lost session from an
// attempt that never got that far; a refusal was already reported with its CONNACK.
void MqttLink::Core::attempt_ended(int loop_rc) {
    const bool was_session = session_up;
    const bool was_refused = refused;
    const bool seen = disconnect_seen;
    const int code = seen ? disconnect_reason : loop_rc;
    session_up = refused = disconnect_seen = false;
    failures = was_session ? 0 : failures + 1;
    if (was_session) {
        // A DISCONNECT packet from the broker ends the pass without an error and
        // carries an MQTT reason code; otherwise the code is the library's own.
        const bool broker_reason = seen && (loop_rc == MOSQ_ERR_SUCCESS || code >= 0x80);
        const QString reason = broker_reason ? mqtt_reason_name(code) : error_text(code);
        deliver("disconnection", [&] {
            if (handlers.ended) handlers.ended(AttemptEnd::Lost, reason);
        });
    } else {
        deliver("connection failure", [&] {
            if (handlers.ended) handlers.ended(was_refused ? AttemptEnd::Refused : AttemptEnd::Unreachable, QString());
        });
    }
}

}  // namespace velt
