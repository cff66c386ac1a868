#pragma once
// Carries firmware requests to one module and returns its matching answers
// (FirmwareClient over the active road; fakes in tests). A job creates one per
// module, starts it once, stops it once and discards it.

#include "config/AppConfig.h"
#include "json/Json.h"

#include <QString>

#include <functional>
#include <memory>

namespace velt {

class DirectClient;

class FirmwareTransport {
public:
    static constexpr double DEFAULT_RESPONSE_TIMEOUT = 10.0;
    static constexpr int DEFAULT_ATTEMPTS = 5;
    static constexpr double INSTALL_RESPONSE_TIMEOUT = 60.0;
    static constexpr double DEFAULT_START_TIMEOUT = 10.0;

    virtual ~FirmwareTransport() = default;

    // On return requests can be sent; throws OperationError otherwise.
    virtual void start(double timeout = DEFAULT_START_TIMEOUT) = 0;
    // Sends a request whose member "command" names it; returns the answer carrying
    // this request's id. Throws OperationError.
    virtual Json request(const Json& request) = 0;
    // A device command that is not a firmware request ({"device":"restart"}).
    // Returns once it left the configurator; throws OperationError.
    virtual void send_device_payload(const Json& payload) = 0;
    // Any thread, any moment, also before start and after stop; permanent.
    virtual void cancel() = 0;
    // Releases the link; harmless when start never ran or failed, and twice.
    virtual void stop() = 0;

    // Told on the requesting thread before every send of a request: its command,
    // the attempt (from 1) and the number of attempts. Set before start.
    using AttemptObserver = std::function<void(const QString& command, int attempt, int attempts)>;
    void set_attempt_observer(AttemptObserver observer) { _attempt_observer = std::move(observer); }

protected:
    // For the channel's per-attempt callback; empty without an observer.
    std::function<void(int attempt)> _attempt_reporter(const Json& request, int attempts) const;

private:
    AttemptObserver _attempt_observer;
};

// Shared so that a cancel from the GUI thread can keep the transport alive while
// the worker stops and drops it.
using FirmwareTransportPtr = std::shared_ptr<FirmwareTransport>;
// Builds a transport for a module address; runs on the job's thread.
using FirmwareTransportFactory = std::function<FirmwareTransportPtr(const QString& address)>;

// The transport a job uses without a factory: a private MQTT connection to the
// configured broker (defined with FirmwareClient).
FirmwareTransportPtr make_mqtt_firmware_transport(const AppConfig& config, const QString& address);

// `direct` is the connection's direct client when the direct road is active (taken
// when the job starts; the connection cannot be replaced while a job runs), else
// null. The factory holds no reference to anything the window owns. The transports
// wait `response_timeout` seconds per attempt, `attempts` times.
FirmwareTransportFactory make_firmware_transport_factory(std::shared_ptr<DirectClient> direct, AppConfig config,
                                                         double response_timeout = FirmwareTransport::DEFAULT_RESPONSE_TIMEOUT,
                                                         int attempts = FirmwareTransport::DEFAULT_ATTEMPTS);

}  // namespace velt
