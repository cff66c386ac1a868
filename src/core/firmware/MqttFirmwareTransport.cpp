/*
 * Pairs a firmware request with its answer over one MQTT channel, using an id made for that
 * request. request() wraps the payload with the id and gives the channel a matcher that picks the
 * answer out of the incoming messages; send_device_payload() hands over a payload without waiting
 * for an answer. start() comes first, and a ChannelError from any of these three calls goes
 * through throw_firmware_error.
 */
#include "firmware/MqttFirmwareTransport.h"

#include "firmware/FirmwareError.h"
#include "firmware/FirmwareRequest.h"

namespace velt {

namespace {

const QString NOT_STARTED = QStringLiteral("MQTT firmware transport is not started");

}  // namespace

FirmwareTransportPtr make_mqtt_firmware_transport(const AppConfig& config, const QString& address) {
    return std::make_shared<MqttFirmwareTransport>(config, address);
}

// The later initialisers read _config and _address, not the parameters: config has been moved
// from, and the topics and the channel need members declared before them, so the declaration order
// in the class matters.
MqttFirmwareTransport::MqttFirmwareTransport(AppConfig config, QString address, double response_timeout, int attempts)
    : _config(std::move(config)),
      _address(checked_firmware_address(address)),
      _response_timeout(response_timeout),
      _attempts(attempts),
      _command_topic(_config.prefix + QLatin1Char('/') + _address + QStringLiteral("/send")),
      _response_topic(_config.prefix + QLatin1Char('/') + _address + QStringLiteral("/read/fw")),
      _channel(_config, QStringLiteral("velt-ui-fw-"), _command_topic, _response_topic) {}

MqttFirmwareTransport::~MqttFirmwareTransport() = default;

double MqttFirmwareTransport::_response_timeout_for(const Json& request) const {
    return firmware_response_timeout(request, _response_timeout);
}

void MqttFirmwareTransport::start(double timeout) {
    try {
        _channel.start(timeout);
    } catch (const ChannelError& error) {
        throw_firmware_error(error, Json(), _attempts, NOT_STARTED);
    }
}

Json MqttFirmwareTransport::request(const Json& request) {
    // One id serves the whole call: payload and matcher share it, so a late answer to an earlier
    // attempt is still accepted.
    const std::string id = new_request_id().toStdString();
    MqttRequestChannel::Request exchange;
    exchange.payload = wrap_firmware_request(request, QString::fromStdString(id));
    // The gateway publishes the module's "fw" object itself on the response topic.
    exchange.matcher = [topic = _response_topic.toStdString(), id](const std::string& message_topic,
                                                                   std::string_view payload) -> std::optional<Json> {
        // An empty result means "not the answer": foreign topics, broken JSON and other ids are
        // passed over instead of failing the request.
        if (message_topic != topic) return std::nullopt;
        std::optional<Json> answer = parse_json(payload);
        if (!answer || !answer->is_object()) return std::nullopt;
        const auto request_id = answer->find("request_id");
        if (request_id == answer->end() || !request_id->is_string()) return std::nullopt;
        const auto& text = request_id->get_ref<const std::string&>();
        if (!is_request_id(text) || text != id) return std::nullopt;
        return answer;
    };
    exchange.attempt_timeout = _response_timeout_for(request);
    exchange.attempts = _attempts;
    exchange.on_attempt = _attempt_reporter(request, _attempts);
    try {
        return _channel.request(exchange);
    } catch (const ChannelError& error) {
        // This call has to throw, since the function has no value to return past this point.
        throw_firmware_error(error, request, _attempts, NOT_STARTED);
    }
}

void MqttFirmwareTransport::send_device_payload(const Json& payload) {
    try {
        _channel.send_command(payload);
    } catch (const ChannelError& error) {
        throw_firmware_error(error, payload, _attempts, NOT_STARTED);
    }
}

void MqttFirmwareTransport::cancel() { _channel.cancel(); }

void MqttFirmwareTransport::stop() { _channel.stop(); }

}  // namespace velt
