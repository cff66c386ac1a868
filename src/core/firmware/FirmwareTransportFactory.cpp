#include "firmware/FirmwareTransportFactory.h"

#include "connection/DirectClient.h"
#include "firmware/DirectFirmwareTransport.h"

namespace velt {

FirmwareTransportFactory make_firmware_transport_factory(std::shared_ptr<DirectClient> direct, AppConfig config) {
    return [direct = std::move(direct), config = std::move(config)](const QString& address) -> FirmwareTransportPtr {
        if (direct) return std::make_shared<DirectFirmwareTransport>(direct, config, address);
        return make_mqtt_firmware_transport(config, address);
    };
}

}  // namespace velt
