#pragma once
// Settings reads and restore commands for one module over a request channel of
// the active road: a read is answered by the module's table of the asked name,
// handed back only once it is complete and plausible.

#include "config/AppConfig.h"
#include "jobs/TransportText.h"
#include "settings/SettingsTransport.h"

#include <QString>

#include <memory>

namespace velt {

class SettingsClient final : public ChannelClient<SettingsTransport> {
public:
    // As ClientChannel: `direct` null is the MQTT road; connects nothing.
    SettingsClient(const std::shared_ptr<DirectClient>& direct, AppConfig config, const QString& address,
                   double response_timeout = DEFAULT_RESPONSE_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);

    // An implausible table counts as no answer: the next attempt asks again.
    Json request(const QString& name, const Json& payload) override;
    void send(const Json& payload) override { _channel.send_command(payload); }
};

}  // namespace velt
