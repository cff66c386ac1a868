#pragma once
// Which transport a firmware job uses: the direct one on the shared direct client
// when the connection runs the direct road, a private MQTT connection otherwise.

#include "config/AppConfig.h"
#include "firmware/FirmwareTransport.h"

#include <memory>

namespace velt {

class DirectClient;

// `direct` is the connection's direct client when the direct road is active (taken
// when the job starts; the connection cannot be replaced while a job runs), else
// null. The factory holds no reference to anything the window owns. The transports
// wait `response_timeout` seconds per attempt, `attempts` times.
FirmwareTransportFactory make_firmware_transport_factory(
    std::shared_ptr<DirectClient> direct, AppConfig config,
    double response_timeout = FirmwareTransport::DEFAULT_RESPONSE_TIMEOUT,
    int attempts = FirmwareTransport::DEFAULT_ATTEMPTS);

}  // namespace velt
