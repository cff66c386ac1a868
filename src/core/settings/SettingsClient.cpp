/*
 * Turns a settings read into one exchange on a request channel. The channel does the sending,
 * waiting and repeating; this code supplies the payload, the snapshot name and the check an answer
 * must pass.
 */
#include "settings/SettingsClient.h"

#include "settings/SettingsRequest.h"

namespace velt {

SettingsTransportPtr make_mqtt_settings_transport(const AppConfig& config, const QString& address) {
    // The defaults apply here: 5 attempts of 10 seconds, so a silent module can hold up one table
    // for about 50 seconds.
    return std::make_shared<SettingsClient>(nullptr, config, address);
}

SettingsTransportFactory make_settings_transport_factory(std::shared_ptr<DirectClient> direct, AppConfig config,
                                                         double response_timeout, int attempts) {
    return client_factory<SettingsClient>(std::move(direct), std::move(config), response_timeout, attempts);
}

// In the last text %1 stands for the attempts and %2 for a further detail, so both placeholders
// must stay.
SettingsClient::SettingsClient(const std::shared_ptr<DirectClient>& direct, AppConfig config, const QString& address,
                               double response_timeout, int attempts)
    : ChannelClient(direct, std::move(config), address, AnswerStream::Snapshots, response_timeout, attempts,
                    {QStringLiteral("settings backup cancelled"), QStringLiteral("MQTT settings transport is not started"),
                     QStringLiteral("settings request timed out after %1 attempts: %2")}) {}

Json SettingsClient::request(const QString& name, const Json& payload) {
    RequestChannel::Request exchange;
    exchange.payload = payload;
    exchange.snapshot = name;
    // The check is bound to this name and address, so it has to be built anew for each read.
    exchange.accept = snapshot_acceptor(name, _channel.address());
    exchange.attempt_timeout = _response_timeout;
    exchange.attempts = _channel.attempts();
    return _channel.request(exchange, name);
}

}  // namespace velt
