/*
 * Carries settings reads over a request channel on a shared direct client. `request` bundles the
 * payload, a selector that picks the wanted part out of a packet and an acceptor that judges it,
 * then lets the channel handle attempts and timing. Each `ChannelError` caught here leaves as a
 * `SettingsBackupError`.
 */
#include "settings/DirectSettingsTransport.h"

#include "connection/DirectClient.h"
#include "jobs/TransportText.h"
#include "settings/SettingsBackupError.h"
#include "settings/SettingsRequest.h"

namespace velt {

// The selector answers {true, value} for a packet that holds the snapshot and {false, nullptr} for
// one that does not. For "port", the payload {"port": {"a": 1}} yields {"a": 1}.
DirectRequestSession::Selector snapshot_selector(const QString& name) {
    if (name == QLatin1String("identify")) {
        return [](const Json& payload) -> std::pair<bool, Json> {
            if (payload.is_object() && payload.contains("hw") && payload.contains("sw")) return {true, payload};
            return {false, nullptr};
        };
    }
    // The name is captured by value because the selector outlives this call. A member that is
    // present but null still counts as found; the acceptor then turns it down.
    return [member = name.toStdString()](const Json& payload) -> std::pair<bool, Json> {
        if (!payload.is_object()) return {false, nullptr};
        const auto it = payload.find(member);
        if (it == payload.end()) return {false, nullptr};
        return {true, *it};
    };
}

// `_channel` is declared last, so `_config` and the checked `_address` are ready when the lambda
// reads them.
DirectSettingsTransport::DirectSettingsTransport(std::shared_ptr<DirectClient> client, AppConfig config,
                                                 QString address, double response_timeout, int attempts)
    : _config(std::move(config)),
      _address(checked_settings_address(address)),
      _response_timeout(response_timeout),
      _attempts(attempts),
      _channel(with_channel_text<SettingsBackupError>(
          [&] { return std::make_unique<DirectRequestChannel>(std::move(client), _config, _address); })) {}

DirectSettingsTransport::~DirectSettingsTransport() = default;

void DirectSettingsTransport::start(double timeout) {
    try {
        _channel->start(timeout);
    } catch (const ChannelError& error) {
        // The name is empty because no snapshot is being asked for at this point.
        throw_settings_error(error, QString(), _attempts);
    }
}

Json DirectSettingsTransport::request(const QString& name, const Json& payload) {
    DirectRequestChannel::Request exchange;
    exchange.payload = payload;
    exchange.selector = snapshot_selector(name);
    // With an acceptor the channel makes one session request per attempt.
    exchange.accept = snapshot_acceptor(name, _address);
    exchange.attempt_timeout = _response_timeout;
    exchange.attempts = _attempts;
    try {
        return _channel->request(exchange);
    } catch (const ChannelError& error) {
        // Does not return, so no value is needed after the catch.
        throw_settings_error(error, name, _attempts);
    }
}

void DirectSettingsTransport::send(const Json& payload) {
    try {
        _channel->send_command(payload);
    } catch (const ChannelError& error) {
        throw_settings_error(error, QString(), _attempts);
    }
}

void DirectSettingsTransport::cancel() { _channel->cancel(); }

void DirectSettingsTransport::stop() { _channel->stop(); }

}  // namespace velt
