#include "jobs/TransportText.h"

#include "model/DeviceRegistry.h"

namespace velt {

QString checked_module_address(const QString& address) {
    if (!is_velt_address(address)) throw OperationError(OperationError::Kind::InvalidInput, MODULE_ADDRESS_RULE);
    return address.toLower();
}

namespace {

std::unique_ptr<RequestChannel> open_channel(const std::shared_ptr<DirectClient>& direct, const AppConfig& config,
                                             const QString& address, AnswerStream stream) {
    try {
        return open_request_channel(direct, config, address, stream);
    } catch (const ChannelError& error) {
        throw OperationError(OperationError::Kind::Unavailable, error.text());
    }
}

}  // namespace

ClientChannel::ClientChannel(const std::shared_ptr<DirectClient>& direct, AppConfig config, const QString& address,
                             AnswerStream stream, int attempts, ChannelFailureTexts texts)
    : _config(std::move(config)),
      _address(checked_module_address(address)),
      _attempts(attempts),
      _texts(std::move(texts)),
      _channel(open_channel(direct, _config, _address, stream)) {}

void ClientChannel::_fail(const ChannelError& error, const QString& subject) const {
    using Kind = OperationError::Kind;
    switch (error.kind()) {
        case ChannelError::Kind::Cancelled:
            throw OperationError(Kind::Cancelled, error.for_operator() ? error.text() : _texts.cancelled);
        case ChannelError::Kind::NotStarted: throw OperationError(Kind::Unavailable, _texts.not_started);
        case ChannelError::Kind::TimedOut:
            throw OperationError(Kind::TimedOut, _texts.timed_out.arg(_attempts).arg(subject));
        case ChannelError::Kind::Failed: break;
    }
    // The channel's own text is meant for the operator as it stands.
    throw OperationError(Kind::Unavailable, error.text());
}

void ClientChannel::start(double timeout) {
    try {
        _channel->start(timeout);
    } catch (const ChannelError& error) {
        _fail(error, QString());
    }
}

Json ClientChannel::request(const RequestChannel::Request& request, const QString& subject) {
    try {
        return _channel->request(request);
    } catch (const ChannelError& error) {
        _fail(error, subject);
    }
}

void ClientChannel::send_command(const Json& payload) {
    try {
        _channel->send_command(payload);
    } catch (const ChannelError& error) {
        _fail(error, QString());
    }
}

}  // namespace velt
