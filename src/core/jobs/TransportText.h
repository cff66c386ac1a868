#pragma once
// What the firmware and settings clients share: the address rule, the channel to
// the module on the active road, and how a failed channel operation reads. Each
// client supplies its own words for being cancelled, not started and out of attempts.

#include "config/AppConfig.h"
#include "connection/RequestChannel.h"
#include "util/OperationError.h"

#include <QString>

#include <memory>

namespace velt {

inline constexpr const char* MODULE_ADDRESS_RULE = "device address must contain exactly eight hexadecimal characters";

// The address in lower case; throws OperationError (InvalidInput, MODULE_ADDRESS_RULE)
// unless it is 8 hex digits.
QString checked_module_address(const QString& address);

struct ChannelFailureTexts {
    QString cancelled;
    QString not_started;
    QString timed_out;  // %1 the number of attempts, %2 what was asked for
};

// One module's request channel as a client uses it: every ChannelError becomes the
// OperationError the operator is shown.
class ClientChannel {
public:
    // `direct` null: a private MQTT connection. Throws OperationError for an address
    // that is not 8 hex digits, or Unavailable when the road cannot carry the channel.
    ClientChannel(const std::shared_ptr<DirectClient>& direct, AppConfig config, const QString& address,
                  AnswerStream stream, int attempts, ChannelFailureTexts texts);

    void start(double timeout);
    // `subject` names the request in the time-out text.
    Json request(const RequestChannel::Request& request, const QString& subject);
    void send_command(const Json& payload);
    void cancel() { _channel->cancel(); }
    void stop() { _channel->stop(); }

    const QString& address() const { return _address; }
    int attempts() const { return _attempts; }
    const RequestChannel& channel() const { return *_channel; }

private:
    [[noreturn]] void _fail(const ChannelError& error, const QString& subject) const;

    const AppConfig _config;
    const QString _address;
    const int _attempts;
    const ChannelFailureTexts _texts;
    const std::unique_ptr<RequestChannel> _channel;
};

// The part every client over a ClientChannel has alike: the lifecycle of the
// transport interface it implements (FirmwareTransport, SettingsTransport).
template <class Interface>
class ChannelClient : public Interface {
public:
    void start(double timeout = Interface::DEFAULT_START_TIMEOUT) override { _channel.start(timeout); }
    void cancel() override { _channel.cancel(); }
    void stop() override { _channel.stop(); }

    const QString& address() const { return _channel.address(); }
    const RequestChannel& channel() const { return _channel.channel(); }

protected:
    ChannelClient(const std::shared_ptr<DirectClient>& direct, AppConfig config, const QString& address,
                  AnswerStream stream, double response_timeout, int attempts, ChannelFailureTexts texts)
        : _response_timeout(response_timeout),
          _channel(direct, std::move(config), address, stream, attempts, std::move(texts)) {}

    const double _response_timeout;
    ClientChannel _channel;
};

// A factory of `Client`s (constructed as ClientChannel is) for module addresses,
// holding nothing the window owns.
template <class Client>
auto client_factory(std::shared_ptr<DirectClient> direct, AppConfig config, double response_timeout, int attempts) {
    return [direct = std::move(direct), config = std::move(config), response_timeout, attempts](const QString& address) {
        return std::make_shared<Client>(direct, config, address, response_timeout, attempts);
    };
}

}  // namespace velt
