/*
 * Carries settings reads over an MQTT channel owned by the transport. The constructor derives the
 * topics from the prefix and the checked address, and `request` picks its answer out of the
 * subscribed messages by topic before the shared acceptor judges the content. Channel errors are
 * rethrown as `SettingsBackupError`.
 */
#include "settings/MqttSettingsTransport.h"

#include "settings/SettingsRequest.h"

namespace velt {

// Response timeout and attempts take the constructor's defaults.
SettingsTransportPtr make_mqtt_settings_transport(const AppConfig& config, const QString& address) {
    return std::make_shared<MqttSettingsTransport>(config, address);
}

// The initializers build on each other in declaration order: address, snapshot base, subscription,
// channel. With prefix "velt" and address "0A1B2C3D" the base is "velt/0a1b2c3d/snapshot/", and
// the subscription adds "+".
MqttSettingsTransport::MqttSettingsTransport(AppConfig config, QString address, double response_timeout,
                                             int attempts)
    : _config(std::move(config)),
      _address(checked_settings_address(address)),
      _response_timeout(response_timeout),
      _attempts(attempts),
      _snapshot_base(_config.prefix + QLatin1Char('/') + _address + QStringLiteral("/snapshot/")),
      _subscription(_snapshot_base + QLatin1Char('+')),
      _channel(_config, QStringLiteral("velt-ui-backup-"),
               _config.prefix + QLatin1Char('/') + _address + QStringLiteral("/send"), _subscription) {}

MqttSettingsTransport::~MqttSettingsTransport() = default;

void MqttSettingsTransport::start(double timeout) {
    try {
        _channel.start(timeout);
    } catch (const ChannelError& error) {
        throw_settings_error(error, QString(), _attempts);
    }
}

// The matcher holds its own copies of the base and the name, so it depends on neither this object
// nor the arguments.
Json MqttSettingsTransport::request(const QString& name, const Json& payload) {
    MqttRequestChannel::Request exchange;
    exchange.payload = payload;
    // Only the awaited snapshot counts; the gateway publishes the module's table as
    // JSON of any kind (an object, a text such as "PORT TABLE EMPTY", even null).
    exchange.matcher = [base = _snapshot_base.toStdString(), awaited = name.toStdString()](
                           const std::string& topic, std::string_view message) -> std::optional<Json> {
        // A topic equal to the base has no snapshot name after it and is passed over, like one
        // from elsewhere.
        if (topic.size() <= base.size() || topic.compare(0, base.size(), base) != 0) return std::nullopt;
        // The subscription covers every snapshot of the module, so a "port" message may arrive
        // while "identify" is awaited; comparing the last topic level keeps them apart.
        if (topic.substr(topic.rfind('/') + 1) != awaited) return std::nullopt;
        return parse_json_value(message);
    };
    // The matcher settles which snapshot it is, the acceptor whether its content is plausible.
    exchange.accept = snapshot_acceptor(name, _address);
    exchange.attempt_timeout = _response_timeout;
    exchange.attempts = _attempts;
    try {
        return _channel.request(exchange);
    } catch (const ChannelError& error) {
        throw_settings_error(error, name, _attempts);
    }
}

void MqttSettingsTransport::send(const Json& payload) {
    try {
        _channel.send_command(payload);
    } catch (const ChannelError& error) {
        throw_settings_error(error, QString(), _attempts);
    }
}

void MqttSettingsTransport::cancel() { _channel.cancel(); }

void MqttSettingsTransport::stop() { _channel.stop(); }

}  // namespace velt
