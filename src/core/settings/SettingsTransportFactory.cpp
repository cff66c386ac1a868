/*
 * Chooses the road once, when the factory is made, and builds a new transport on it for each call.
 */
#include "settings/SettingsTransport.h"

#include "connection/DirectClient.h"
#include "settings/DirectSettingsTransport.h"
#include "settings/MqttSettingsTransport.h"

namespace velt {

SettingsTransportFactory make_settings_transport_factory(std::shared_ptr<DirectClient> direct, AppConfig config,
                                                         double response_timeout, int attempts) {
    // The captured pointer keeps the direct client alive as long as the factory exists. Each
    // transport gets copies, so the factory can be called again for the next module.
    return [direct = std::move(direct), config = std::move(config), response_timeout,
            attempts](const QString& address) -> SettingsTransportPtr {
        if (direct) {
            return std::make_shared<DirectSettingsTransport>(direct, config, address, response_timeout, attempts);
        }
        return std::make_shared<MqttSettingsTransport>(config, address, response_timeout, attempts);
    };
}

}  // namespace velt
