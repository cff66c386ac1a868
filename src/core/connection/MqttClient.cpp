#include "connection/MqttClient.h"

#include "util/StdoutLine.h"

#include <QCoreApplication>

namespace velt {

namespace {

// Lines of one kind share their first words ("Client velt-ui-42 received PUBLISH")
// and differ in the details after them. `last_kind` is the kind of the line before.
QString library_line_kind(const QString& line, QString& last_kind) {
    // Most lines are of the kind of the line before (one per message received): a
    // line that begins with that kind's words, whole, is of that kind.
    if (!last_kind.isEmpty() && line.startsWith(last_kind) &&
        (line.size() == last_kind.size() || line.at(last_kind.size()) == QLatin1Char(' '))) {
        return last_kind;
    }
    QString kind = line.section(QLatin1Char(' '), 0, 4, QString::SectionSkipEmpty);
    // Only a kind of all five words stands for every line that begins with it.
    last_kind = kind.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() == 5 ? kind : QString();
    return kind;
}

}  // namespace

MqttClient::MqttClient(QObject* parent) : Backend(parent) {}

MqttClient::~MqttClient() { stop(); }

QString MqttClient::client_id() {
    // The process id keeps two running instances apart, since a broker disconnects an existing
    // client when another connects with the same id.
    return QStringLiteral("velt-ui-") + QString::number(QCoreApplication::applicationPid());
}

int MqttClient::reconnect_delay_seconds(int failures) {
    return MqttLink::reconnect_delay_seconds(failures, RECONNECT_DELAY_MIN_SECONDS, RECONNECT_DELAY_MAX_SECONDS);
}

void MqttClient::_set_status(bool connected, const QString& text) {
    write_stdout_line(text);
    post_connection_changed(connected, text);
}

void MqttClient::_log(const QString& text) {
    write_stdout_line(text);
    post_log(text);
}

// Every event of a link that is no longer the current one is dropped: a stopped or
// replaced connection must never reach the window.
MqttLink::Handlers MqttClient::_handlers_for(quint64 generation, const AppConfig& config) {
    const QString endpoint = config.hostname + QLatin1Char(':') + QString::number(config.port);
    MqttLink::Handlers h;
    h.connected = [this, generation, prefix = config.prefix, endpoint](MqttLink& link, int reason_code) {
        if (!_is_current(generation)) return;
        const QString reason = mqtt_reason_name(reason_code);
        _log(QStringLiteral("MQTT CONNACK: ") + reason);
        _connected.store(reason_code == 0);
        if (reason_code != 0) {
            _set_status(false, QStringLiteral("MQTT rejected connection: ") + reason);
            return;
        }
        // A clean start every time: nothing survives a reconnection, so subscribe anew.
        for (const QString& filter : {prefix + QStringLiteral("/modules"), prefix + QStringLiteral("/connect"),
                                      prefix + QStringLiteral("/+/read/#"), prefix + QStringLiteral("/status/#")}) {
            const int rc = link.subscribe(filter, 0);
            if (rc != 0)
                _log(QStringLiteral("MQTT subscribe failed for ") + filter + QStringLiteral(": rc=") +
                     QString::number(rc));
        }
        _set_status(true, QStringLiteral("Connected to ") + endpoint);
    };
    h.ended = [this, generation, endpoint](MqttLink::AttemptEnd end, const QString& reason) {
        if (!_is_current(generation)) return;
        _connected.store(false);
        if (end == MqttLink::AttemptEnd::Lost) {
            _set_status(false, QStringLiteral("Disconnected: ") + reason);
        } else if (end == MqttLink::AttemptEnd::Unreachable || end == MqttLink::AttemptEnd::TlsFailed) {
            // The cause as far as it is known: the socket's error or the TLS handshake's.
            _set_status(false, QStringLiteral("Cannot connect to ") + endpoint +
                                   (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        }
    };
    h.failed = [this, generation](const MqttLinkError& error) {
        if (!_is_current(generation)) return;
        _log(QStringLiteral("MQTT connection failed: ") + error.kind + QStringLiteral(": ") + error.text);
        _set_status(false, error.text);
    };
    // Decoded here, on the network thread: the window gets the value ready to store.
    h.message = [this, generation, prefix = config.prefix](const std::string& topic, std::string_view payload) {
        if (!_is_current(generation)) return;
        post_message(ModuleMessage::from_topic(prefix, std::string_view(topic), payload));
    };
    // Also called on the GUI thread while it publishes.
    h.log = [this, generation](const QString& text) {
        if (!_is_current(generation)) return;
        const QString line = QStringLiteral("MQTT: ") + text;
        QString kind;
        {
            const std::lock_guard lock(_last_library_kind_lock);
            kind = library_line_kind(line, _last_library_kind);
        }
        for (const QString& out : _library_lines.admit(kind, line)) _log(out);
    };
    return h;
}

void MqttClient::start(const AppConfig& config) {
    stop();
    _config = config;

    const quint64 generation = ++_last_generation;
    MqttLinkOptions options = mqtt_link_options(config, client_id(), KEEPALIVE_SECONDS, RECONNECT_DELAY_MIN_SECONDS,
                                                RECONNECT_DELAY_MAX_SECONDS);
    options.library_log = library_log();
    auto link = std::make_unique<MqttLink>(std::move(options), _handlers_for(generation, config));

    const auto fail = [this](const MqttLinkError& error) {
        _current_generation.store(0);
        _log(QStringLiteral("MQTT connection failed: ") + error.kind + QStringLiteral(": ") + error.text);
        _set_status(false, error.text);
    };
    if (const auto error = link->open()) {
        fail(*error);
        return;
    }
    _current_generation.store(generation);
    _set_status(false, QStringLiteral("Connecting to ") + config.hostname + QLatin1Char(':') +
                           QString::number(config.port));
    if (const auto error = link->start()) {
        fail(*error);
        return;
    }
    _link = std::move(link);
}

void MqttClient::stop() {
    std::unique_ptr<MqttLink> link = std::move(_link);
    // Silence the old client before it is asked to disconnect: its own
    // disconnection must not reach the window.
    _current_generation.store(0);
    _connected.store(false);
    if (!link) return;
    // Drops what the old connection left waiting and releases a network thread that
    // waits for room, so the link can stop; its events are silenced from here on.
    close_inbound();
    link->stop();
    link.reset();
    reopen_inbound();
    // An event that passed its identity check just before the store above may have
    // set the flag again; no event runs any more now.
    _connected.store(false);
}

// True means the link took the message with result 0; it does not say that a module has received
// it.
bool MqttClient::publish(const QString& topic, const QString& payload) {
    if (!_link || !_connected.load()) {
        _log(QStringLiteral("Cannot publish: MQTT is not connected"));
        return false;
    }
    const int rc = _link->publish(topic, payload.toUtf8(), 0, false);
    if (rc != 0) {
        _log(QStringLiteral("MQTT publish failed for ") + topic + QStringLiteral(": rc=") + QString::number(rc));
        return false;
    }
    _log(QStringLiteral("TX ") + topic + QLatin1Char(' ') + payload);
    return true;
}

bool MqttClient::send_payload(const QString& address, const Json& payload) {
    // Without a configuration there is no prefix to build a topic from. It stays set after stop,
    // and publish then refuses because the link is gone.
    if (!_config) return false;
    std::string text;
    try {
        text = to_compact_json(payload);
    } catch (const JsonEncodeError& e) {
        _log(QStringLiteral("Cannot send payload to ") + address + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return false;
    }
    // With prefix velt and address ab12 the topic is velt/ab12/send.
    return publish(_config->prefix + QLatin1Char('/') + address + QStringLiteral("/send"), QString::fromStdString(text));
}

bool MqttClient::scan() {
    if (!_config) return false;
    // The scan request is the plain text scan on the shared control topic, not a JSON payload for
    // one module.
    return publish(_config->prefix + QStringLiteral("/control"), QStringLiteral("scan"));
}

}  // namespace velt
