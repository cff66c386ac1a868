#pragma once
// Firmware requests to one module over a request channel of the active road:
// each request wrapped as {"fw":{..., "request_id": id}}, its answer the module's
// "fw" object that carries the same id.

#include "config/AppConfig.h"
#include "firmware/FirmwareTransport.h"
#include "jobs/TransportText.h"

#include <QString>

#include <memory>

namespace velt {

class FirmwareClient final : public ChannelClient<FirmwareTransport> {
public:
    // As ClientChannel: `direct` null is the MQTT road; connects nothing.
    FirmwareClient(const std::shared_ptr<DirectClient>& direct, AppConfig config, const QString& address,
                   double response_timeout = DEFAULT_RESPONSE_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);

    Json request(const Json& request) override;
    void send_device_payload(const Json& payload) override { _channel.send_command(payload); }
};

}  // namespace velt
