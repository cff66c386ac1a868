#include "firmware/DirectFirmwareTransport.h"

#include "connection/DirectClient.h"
#include "firmware/FirmwareError.h"
#include "firmware/FirmwareRequest.h"
#include "jobs/TransportText.h"

namespace velt {

DirectFirmwareTransport::DirectFirmwareTransport(std::shared_ptr<DirectClient> client, AppConfig config,
                                                 QString address, double response_timeout, int attempts)
    : _config(std::move(config)),
      _address(checked_firmware_address(address)),
      _response_timeout(response_timeout),
      _attempts(attempts),
      _channel(with_channel_text<FirmwareError>(
          [&] { return std::make_unique<DirectRequestChannel>(std::move(client), _config, _address); })) {}

DirectFirmwareTransport::~DirectFirmwareTransport() = default;

double DirectFirmwareTransport::_response_timeout_for(const Json& request) const {
    return firmware_response_timeout(request, _response_timeout);
}

void DirectFirmwareTransport::start(double timeout) {
    try {
        _channel->start(timeout);
    } catch (const ChannelError& error) {
        throw_firmware_error(error, Json(), _attempts, error.text());
    }
}

Json DirectFirmwareTransport::request(const Json& request) {
    const std::string id = new_request_id().toStdString();
    DirectRequestChannel::Request exchange;
    exchange.payload = wrap_firmware_request(request, QString::fromStdString(id));
    // The module answers with a payload packet whose "fw" object carries the id.
    exchange.selector = [id](const Json& payload) -> std::pair<bool, Json> {
        const auto fw = payload.find("fw");
        if (fw == payload.end() || !fw->is_object()) return {false, nullptr};
        const auto request_id = fw->find("request_id");
        if (request_id == fw->end() || !request_id->is_string() ||
            request_id->get_ref<const std::string&>() != id)
            return {false, nullptr};
        return {true, *fw};
    };
    exchange.attempt_timeout = _response_timeout_for(request);
    exchange.attempts = _attempts;
    exchange.on_attempt = _attempt_reporter(request, _attempts);
    try {
        return _channel->request(exchange);
    } catch (const ChannelError& error) {
        throw_firmware_error(error, request, _attempts, error.text());
    }
}

void DirectFirmwareTransport::send_device_payload(const Json& payload) {
    try {
        _channel->send_command(payload);
    } catch (const ChannelError& error) {
        throw_firmware_error(error, payload, _attempts, error.text());
    }
}

void DirectFirmwareTransport::cancel() { _channel->cancel(); }

void DirectFirmwareTransport::stop() { _channel->stop(); }

}  // namespace velt
