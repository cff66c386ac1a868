#pragma once
// Settings reads over the gateway: a private MQTT connection per transport,
// commands on "{prefix}/{address}/send", snapshots on "{prefix}/{address}/snapshot/{name}".

#include "config/AppConfig.h"
#include "connection/MqttRequestChannel.h"
#include "settings/SettingsTransport.h"

#include <QString>

namespace velt {

class MqttSettingsTransport final : public SettingsTransport {
public:
    // Throws SettingsBackupError for an address that is not 8 hex digits; connects nothing.
    MqttSettingsTransport(AppConfig config, QString address, double response_timeout = DEFAULT_RESPONSE_TIMEOUT,
                          int attempts = DEFAULT_ATTEMPTS);
    ~MqttSettingsTransport() override;

    void start(double timeout = DEFAULT_START_TIMEOUT) override;
    Json request(const QString& name, const Json& payload) override;
    void send(const Json& payload) override;
    void cancel() override;
    void stop() override;

    const QString& address() const { return _address; }
    const QString& command_topic() const { return _channel.command_topic(); }
    // "{prefix}/{address}/snapshot/+"
    const QString& subscription() const { return _subscription; }
    // "velt-ui-backup-" and 8 random hex digits.
    const QString& client_id() const { return _channel.client_id(); }

private:
    const AppConfig _config;
    const QString _address;
    const double _response_timeout;
    const int _attempts;
    const QString _snapshot_base;  // "{prefix}/{address}/snapshot/"
    const QString _subscription;
    MqttRequestChannel _channel;
};

}  // namespace velt
