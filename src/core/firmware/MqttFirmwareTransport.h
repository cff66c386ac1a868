#pragma once
// Firmware requests over the gateway: a private MQTT connection per transport,
// requests on "{prefix}/{address}/send", answers on "{prefix}/{address}/read/fw".

#include "config/AppConfig.h"
#include "connection/MqttRequestChannel.h"
#include "firmware/FirmwareTransport.h"

#include <QString>

namespace velt {

class MqttFirmwareTransport final : public FirmwareTransport {
public:
    // Throws FirmwareError for an address that is not 8 hex digits; connects nothing.
    MqttFirmwareTransport(AppConfig config, QString address, double response_timeout = DEFAULT_RESPONSE_TIMEOUT,
                          int attempts = DEFAULT_ATTEMPTS);
    ~MqttFirmwareTransport() override;

    void start(double timeout = DEFAULT_START_TIMEOUT) override;
    Json request(const Json& request) override;
    void send_device_payload(const Json& payload) override;
    void cancel() override;
    void stop() override;

    // The wait of one attempt for this request.
    double _response_timeout_for(const Json& request) const;

    const QString& address() const { return _address; }
    const QString& command_topic() const { return _command_topic; }
    const QString& response_topic() const { return _response_topic; }
    // "velt-ui-fw-" and 8 random hex digits.
    const QString& client_id() const { return _channel.client_id(); }

private:
    const AppConfig _config;
    const QString _address;
    const double _response_timeout;
    const int _attempts;
    const QString _command_topic;
    const QString _response_topic;
    MqttRequestChannel _channel;
};

}  // namespace velt
