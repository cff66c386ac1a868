#include "connection/MqttLink.h"

#include "util/Platform.h"
#include "util/StdoutLine.h"

#include <QFile>
#include <QFileInfo>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/x509.h>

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
#include <utility>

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
    options.tls.enabled = config.mqtt_tls;
    options.tls.ca_file = config.mqtt_tls_ca_file;
    options.tls.cert_file = config.mqtt_tls_cert_file;
    options.tls.key_file = config.mqtt_tls_key_file;
    options.tls.verify = config.mqtt_tls_verify;
    return options;
}

namespace {

// The library only says "invalid arguments" for a file it cannot open; the user
// needs to know which one and why.
std::optional<MqttLinkError> check_tls_file(const char* what, const QString& path) {
    const QString kind = MqttLink::error_kind(MOSQ_ERR_TLS);
    const QString name = QString::fromLatin1(what);
    const QFileInfo info(path);
    if (!info.exists()) return MqttLinkError{kind, QStringLiteral("TLS %1 not found: %2").arg(name, path)};
    if (!info.isFile()) return MqttLinkError{kind, QStringLiteral("TLS %1 is not a file: %2").arg(name, path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return MqttLinkError{kind, QStringLiteral("Cannot read TLS %1 %2: %3").arg(name, path, file.errorString())};
    return std::nullopt;
}

}  // namespace

QString MqttLink::tls_failure_text(const QStringList& log_lines, const MqttTlsOptions& tls, bool* local) {
    if (local) *local = false;
    if (!tls.enabled || log_lines.isEmpty()) return {};
    const QString all = log_lines.join(QLatin1Char('\n')).toLower();
    const auto has = [&all](const char* words) { return all.contains(QLatin1String(words)); };
    const auto mine = [local](QString text) {
        if (local) *local = true;
        return text;
    };
    if (has("inconsistent") || has("key values mismatch"))
        return mine(QStringLiteral("TLS client key %1 does not match the client certificate %2")
                        .arg(tls.key_file, tls.cert_file));
    if (has("unable to load client certificate"))
        return mine(QStringLiteral("TLS client certificate %1 cannot be loaded").arg(tls.cert_file));
    if (has("unable to load client key"))
        return mine(QStringLiteral("TLS client key %1 cannot be loaded").arg(tls.key_file));
    if (has("unable to load ca certificates"))
        return mine(QStringLiteral("TLS CA file %1 cannot be loaded").arg(tls.ca_file));
    // Alerts the broker sends about our certificate, or about its absence.
    if (has("certificate required") || has("peer did not return a certificate"))
        return tls.cert_file.isEmpty() ? QStringLiteral("The broker requires a TLS client certificate")
                                       : QStringLiteral("The broker refused the TLS client certificate %1")
                                             .arg(tls.cert_file);
    if (has("alert unknown ca") || has("alert bad certificate") || has("alert certificate unknown"))
        return QStringLiteral("The broker refused the TLS client certificate %1").arg(tls.cert_file);
    if (has("certificate verify failed")) {
        const QString trust = tls.ca_file.isEmpty() ? QStringLiteral("the system's certificate store")
                                                    : QStringLiteral("the CA file %1").arg(tls.ca_file);
        return QStringLiteral("TLS server certificate not trusted by %1 (wrong CA or host name)").arg(trust);
    }
    if (has("wrong version number") || has("record layer failure") || has("packet length too long"))
        return QStringLiteral("The broker does not answer with TLS on this port");
    if (has("alert handshake failure") && tls.cert_file.isEmpty())
        return QStringLiteral("The broker refused the TLS handshake; it may require a client certificate");
    // Anything else: OpenSSL's own reason, the part after its "lib::" prefix.
    QString reason = log_lines.last().trimmed();
    const qsizetype separator = reason.lastIndexOf(QLatin1String("::"));
    if (separator >= 0) reason = reason.mid(separator + 2);
    return QStringLiteral("TLS connection failed: ") + reason;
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

QString MqttLink::connect_failure_text(int rc, int socket_error) {
    switch (rc) {
        case MOSQ_ERR_EAI: return QStringLiteral("host name not found");
        case MOSQ_ERR_ERRNO: return socket_error != 0 ? platform::socket_error_text(socket_error) : QString();
        case MOSQ_ERR_CONN_LOST:
        case MOSQ_ERR_NO_CONN: return QStringLiteral("the connection was closed before the broker answered");
        default: return {};
    }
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

    // The library's error lines during a TLS attempt; any thread may log.
    void note_tls_line(const char* text) {
        if (!options.tls.enabled || !text) return;
        const QString line = QString::fromUtf8(text);
        // OpenSSL's reasons, and the library's own words about our certificate files.
        const bool ours = line.startsWith(QLatin1String("Error")) &&
                          (line.contains(QLatin1String("certificate")) || line.contains(QLatin1String("key")));
        if (!line.startsWith(QLatin1String("OpenSSL Error")) && !ours) return;
        const std::lock_guard lock(tls_mutex);
        // A failed handshake gives a handful; more says nothing new.
        if (tls_lines.size() < 16) tls_lines.append(line);
    }
    QStringList take_tls_lines() {
        const std::lock_guard lock(tls_mutex);
        return std::exchange(tls_lines, {});
    }

    void run_guarded() noexcept;
    void run();
    int first_attempt();
    void attempt_ended(int loop_rc, int socket_error, QString tls_text = {});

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

    std::mutex tls_mutex;
    QStringList tls_lines;
};

struct MqttLinkCallbacks {
    static MqttLink::Core& core(void* obj) { return *static_cast<MqttLink::Core*>(obj); }

    static void on_connect(mosquitto*, void* obj, int reason_code, int /*flags*/, const mosquitto_property*) noexcept {
        auto& c = core(obj);
        c.take_tls_lines();
        if (reason_code == 0) {
            c.session_up = true;
            c.failures = 0;
            if (c.options.tls.enabled && !c.options.tls.verify) {
                c.deliver("log", [&] {
                    c.report(QStringLiteral("Warning: TLS server certificate verification is off; %1:%2 is not "
                                            "authenticated")
                                 .arg(c.options.host)
                                 .arg(c.options.port));
                });
            }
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
        c.note_tls_line(text);
        if (!c.options.library_log) return;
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
    if (_core->options.tls.enabled) {
        if (const auto error = _apply_tls()) return error;
    }

    mosquitto_connect_v5_callback_set(mosq, &MqttLinkCallbacks::on_connect);
    mosquitto_disconnect_v5_callback_set(mosq, &MqttLinkCallbacks::on_disconnect);
    mosquitto_message_v5_callback_set(mosq, &MqttLinkCallbacks::on_message);
    mosquitto_subscribe_v5_callback_set(mosq, &MqttLinkCallbacks::on_subscribe);
    mosquitto_publish_v5_callback_set(mosq, &MqttLinkCallbacks::on_publish);
    if (_core->options.library_log || _core->options.tls.enabled)
        mosquitto_log_callback_set(mosq, &MqttLinkCallbacks::on_log);
    return std::nullopt;
}

std::optional<MqttLinkError> MqttLink::_apply_tls() {
    const MqttTlsOptions& tls = _core->options.tls;
    if (tls.cert_file.isEmpty() != tls.key_file.isEmpty())
        return MqttLinkError{error_kind(MOSQ_ERR_INVAL),
                             QStringLiteral("TLS client certificate and key must be given together")};
    const std::pair<const char*, const QString*> files[] = {
        {"CA file", &tls.ca_file}, {"client certificate", &tls.cert_file}, {"client key", &tls.key_file}};
    for (const auto& [what, path] : files) {
        if (path->isEmpty()) continue;
        if (auto error = check_tls_file(what, *path)) return error;
    }
    mosquitto* mosq = _core->mosq;
    const QByteArray ca = QFile::encodeName(tls.ca_file);
    const QByteArray cert = QFile::encodeName(tls.cert_file);
    const QByteArray key = QFile::encodeName(tls.key_file);
    int rc = MOSQ_ERR_SUCCESS;
    if (tls.ca_file.isEmpty()) {
        rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        // The library takes a client certificate only together with a CA file or
        // folder, and without either it refuses every attempt after the first; so
        // it gets OpenSSL's own folder, which adds nothing the system store lacks.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_set(mosq, nullptr, X509_get_default_cert_dir(),
                                   cert.isEmpty() ? nullptr : cert.constData(),
                                   key.isEmpty() ? nullptr : key.constData(), nullptr);
    } else {
        rc = mosquitto_tls_set(mosq, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                               key.isEmpty() ? nullptr : key.constData(), nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && !tls.verify) {
        rc = mosquitto_tls_opts_set(mosq, 0, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq, true);
    }
    if (rc != MOSQ_ERR_SUCCESS)
        return MqttLinkError{error_kind(rc), QStringLiteral("TLS settings not accepted: ") + error_text(rc)};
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
            take_tls_lines();
            // Over TLS every attempt connects as the first does: a handshake that fails
            // inside the library's loop leaves no reason to report, one made here does.
            // So does every attempt where a failed connect in the loop loses its cause.
            const bool blocking = options.tls.enabled || !platform::async_connect_reports_cause;
            const int rc = first      ? first_attempt()
                           : blocking ? mosquitto_reconnect(mosq)
                                      : mosquitto_reconnect_async(mosq);
            const int socket_error = errno;
            const bool was_first = first;
            first = false;
            if (stopping()) break;
            if (rc != MOSQ_ERR_SUCCESS) {
                // Socket and name-lookup errors are failed attempts and are retried,
                // and so is a handshake the broker failed; anything else (our own
                // TLS files included) means the library will never accept these settings.
                bool local = false;
                const QString tls_text = tls_failure_text(take_tls_lines(), options.tls, &local);
                const bool retry = rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_EAI || (!tls_text.isEmpty() && !local);
                if (was_first && !retry) {
                    const MqttLinkError error{error_kind(rc), tls_text.isEmpty() ? error_text(rc) : tls_text};
                    deliver("failure", [&] {
                        if (handlers.failed) handlers.failed(error);
                    });
                    return;
                }
                attempt_ended(rc, socket_error, tls_text);
                continue;
            }
            live = true;
        }
        errno = 0;
        const int rc = mosquitto_loop(mosq, LOOP_TIMEOUT_MS, 1);
        const int socket_error = errno;
        if (stopping()) break;
        if (rc == MOSQ_ERR_SUCCESS && !disconnect_seen) continue;
        attempt_ended(rc, socket_error);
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
void MqttLink::Core::attempt_ended(int loop_rc, int socket_error, QString tls_text) {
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
        if (tls_text.isEmpty()) tls_text = tls_failure_text(take_tls_lines(), options.tls);
        const AttemptEnd end = was_refused         ? AttemptEnd::Refused
                               : !tls_text.isEmpty() ? AttemptEnd::TlsFailed
                                                     : AttemptEnd::Unreachable;
        const QString reason = end == AttemptEnd::Unreachable ? connect_failure_text(code, socket_error) : tls_text;
        deliver("connection failure", [&] {
            if (handlers.ended) handlers.ended(end, reason);
        });
    }
}

}  // namespace velt
