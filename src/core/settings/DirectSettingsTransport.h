#pragma once
// Settings reads over the direct RS-485 road, through a request session for the
// module on the direct client that the main connection owns.

#include "config/AppConfig.h"
#include "connection/DirectRequestChannel.h"
#include "settings/SettingsTransport.h"

#include <QString>

#include <memory>

namespace velt {

class DirectClient;

class DirectSettingsTransport final : public SettingsTransport {
public:
    // Throws SettingsBackupError for an address that is not 8 hex digits or without a client.
    DirectSettingsTransport(std::shared_ptr<DirectClient> client, AppConfig config, QString address,
                            double response_timeout = DEFAULT_RESPONSE_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);
    ~DirectSettingsTransport() override;

    void start(double timeout = DEFAULT_START_TIMEOUT) override;
    // One session request per attempt, so that an implausible snapshot is asked for again.
    Json request(const QString& name, const Json& payload) override;
    void send(const Json& payload) override;
    void cancel() override;
    void stop() override;

    const QString& address() const { return _address; }

private:
    const AppConfig _config;
    const QString _address;
    const double _response_timeout;
    const int _attempts;
    const std::unique_ptr<DirectRequestChannel> _channel;
};

// Which part of a module's payload packet is snapshot `name`: for "identify" the
// whole payload once it has "hw" and "sw", else the member called `name`.
DirectRequestSession::Selector snapshot_selector(const QString& name);

}  // namespace velt
