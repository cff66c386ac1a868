#pragma once
// Firmware requests over the direct RS-485 road, through a request session for
// the module on the direct client that the main connection owns.

#include "config/AppConfig.h"
#include "connection/DirectRequestChannel.h"
#include "firmware/FirmwareTransport.h"

#include <QString>

#include <memory>

namespace velt {

class DirectClient;

class DirectFirmwareTransport final : public FirmwareTransport {
public:
    // Throws FirmwareError for an address that is not 8 hex digits or without a client.
    DirectFirmwareTransport(std::shared_ptr<DirectClient> client, AppConfig config, QString address,
                            double response_timeout = DEFAULT_RESPONSE_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);
    ~DirectFirmwareTransport() override;

    void start(double timeout = DEFAULT_START_TIMEOUT) override;
    Json request(const Json& request) override;
    void send_device_payload(const Json& payload) override;
    void cancel() override;
    void stop() override;

    // The wait of one attempt for this request.
    double _response_timeout_for(const Json& request) const;

    const QString& address() const { return _address; }

private:
    const AppConfig _config;
    const QString _address;
    const double _response_timeout;
    const int _attempts;
    const std::unique_ptr<DirectRequestChannel> _channel;
};

}  // namespace velt
