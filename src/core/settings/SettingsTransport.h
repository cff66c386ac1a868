#pragma once
// Reads one settings table of one module at a time and returns it only once it is
// complete and plausible, and sends the commands of a restore (SettingsClient over
// the active road; fakes in tests). A job creates one per module, starts it once,
// stops it once and discards it.

#include "config/AppConfig.h"
#include "json/Json.h"

#include <QString>

#include <functional>
#include <memory>

namespace velt {

class DirectClient;

class SettingsTransport {
public:
    static constexpr double DEFAULT_RESPONSE_TIMEOUT = 10.0;
    static constexpr int DEFAULT_ATTEMPTS = 5;
    static constexpr double DEFAULT_START_TIMEOUT = 10.0;

    virtual ~SettingsTransport() = default;

    // On return requests can be sent; throws OperationError otherwise.
    virtual void start(double timeout = DEFAULT_START_TIMEOUT) = 0;
    // Sends the device command `payload` and returns the snapshot called `name`,
    // normalized (normalize_snapshot). Throws OperationError.
    virtual Json request(const QString& name, const Json& payload) = 0;
    // Sends the device command `payload` on the same road and expects no answer
    // (a restore; what it changed is read back with request). Throws OperationError.
    virtual void send(const Json& payload) = 0;
    // Any thread, any moment, also before start and after stop; permanent.
    virtual void cancel() = 0;
    // Releases the link; harmless when start never ran or failed, and twice.
    virtual void stop() = 0;
};

// Shared so that a cancel from the GUI thread keeps the transport alive while the
// worker stops and drops it.
using SettingsTransportPtr = std::shared_ptr<SettingsTransport>;
// Builds a transport for a module address; runs on the job's thread.
using SettingsTransportFactory = std::function<SettingsTransportPtr(const QString& address)>;

// The transport a job uses without a factory: a private MQTT connection to the
// configured broker.
SettingsTransportPtr make_mqtt_settings_transport(const AppConfig& config, const QString& address);

// `direct` is the connection's direct client when the direct road is active (taken
// when the job starts), else null: the direct transport on it, else the MQTT one.
// The transports wait `response_timeout` seconds per attempt, `attempts` times.
SettingsTransportFactory make_settings_transport_factory(
    std::shared_ptr<DirectClient> direct, AppConfig config,
    double response_timeout = SettingsTransport::DEFAULT_RESPONSE_TIMEOUT,
    int attempts = SettingsTransport::DEFAULT_ATTEMPTS);

}  // namespace velt
