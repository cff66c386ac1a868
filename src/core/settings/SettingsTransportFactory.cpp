#include "settings/SettingsTransport.h"

#include "connection/DirectClient.h"
#include "settings/DirectSettingsTransport.h"

namespace velt {

SettingsTransportFactory make_settings_transport_factory(std::shared_ptr<DirectClient> direct, AppConfig config) {
    return [direct = std::move(direct), config = std::move(config)](const QString& address) -> SettingsTransportPtr {
        if (direct) return std::make_shared<DirectSettingsTransport>(direct, config, address);
        return make_mqtt_settings_transport(config, address);
    };
}

}  // namespace velt
