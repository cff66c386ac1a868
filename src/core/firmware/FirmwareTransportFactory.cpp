#include "firmware/FirmwareTransportFactory.h"

#include "connection/DirectClient.h"
#include "firmware/DirectFirmwareTransport.h"
#include "firmware/MqttFirmwareTransport.h"

namespace velt {

FirmwareTransportFactory make_firmware_transport_factory(std::shared_ptr<DirectClient> direct, AppConfig config,
                                                         double response_timeout, int attempts) {
    return [direct = std::move(direct), config = std::move(config), response_timeout,
            attempts](const QString& address) -> FirmwareTransportPtr {
        if (direct) {
            return std::make_shared<DirectFirmwareTransport>(direct, config, address, response_timeout, attempts);
        }
        return std::make_shared<MqttFirmwareTransport>(config, address, response_timeout, attempts);
    };
}

}  // namespace velt
