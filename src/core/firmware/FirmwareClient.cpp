#include "firmware/FirmwareClient.h"

#include "firmware/FirmwareRequest.h"

namespace velt {

FirmwareTransportPtr make_mqtt_firmware_transport(const AppConfig& config, const QString& address) {
    return std::make_shared<FirmwareClient>(nullptr, config, address);
}

FirmwareTransportFactory make_firmware_transport_factory(std::shared_ptr<DirectClient> direct, AppConfig config,
                                                         double response_timeout, int attempts) {
    return client_factory<FirmwareClient>(std::move(direct), std::move(config), response_timeout, attempts);
}

FirmwareClient::FirmwareClient(const std::shared_ptr<DirectClient>& direct, AppConfig config, const QString& address,
                               double response_timeout, int attempts)
    : ChannelClient(direct, std::move(config), address, AnswerStream::Firmware, response_timeout, attempts,
                    {QStringLiteral("firmware operation cancelled"), QStringLiteral("MQTT firmware transport is not started"),
                     QStringLiteral("firmware request timed out after %1 attempts: %2")}) {}

Json FirmwareClient::request(const Json& request) {
    const std::string id = new_request_id().toStdString();
    RequestChannel::Request exchange;
    exchange.payload = wrap_firmware_request(request, QString::fromStdString(id));
    exchange.filter = [id](const Json& answer) {
        const auto request_id = answer.find("request_id");
        return request_id != answer.end() && request_id->is_string() &&
               request_id->get_ref<const std::string&>() == id;
    };
    exchange.attempt_timeout = firmware_response_timeout(request, _response_timeout);
    exchange.attempts = _channel.attempts();
    exchange.on_attempt = _attempt_reporter(request, _channel.attempts());
    return _channel.request(exchange, firmware_command_name(request));
}

}  // namespace velt
