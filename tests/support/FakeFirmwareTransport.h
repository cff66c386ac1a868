#pragma once
// Firmware transports for job tests: per address they answer through a scripted
// module, stay silent, hang until cancelled, or fail to start. The hub counts
// what every transport went through and notices calls on a stopped or destroyed one.

#include "connection/ThreadEvent.h"
#include "firmware/FirmwareTransport.h"
#include "support/ScriptedFirmwareModule.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velt::test {

enum class FakeBehaviour {
    Answer,      // requests go to the module
    Silent,      // every request times out at once
    Hang,        // a request waits until the transport is cancelled
    StartFails,  // start fails as an unreachable broker would
};

class FakeTransportHub : public std::enable_shared_from_this<FakeTransportHub> {
public:
    static std::shared_ptr<FakeTransportHub> create() { return std::shared_ptr<FakeTransportHub>(new FakeTransportHub); }

    // Unset addresses answer through a module of their own.
    void set(const QString& address, FakeBehaviour behaviour);
    std::shared_ptr<ScriptedFirmwareModule> module(const QString& address);
    FirmwareTransportFactory factory();

    // "create", "start", "request {command}", "device {payload}", "cancel", "stop",
    // "destroy" followed by the address, in order, from every thread.
    QStringList events() const;
    int count(const QString& event) const;
    // Every transport made so far is destroyed and was stopped exactly once.
    bool all_stopped_once_and_released() const;
    // Set when a Hang transport begins to wait.
    ThreadEvent& hanging() { return _hanging; }

    // Calls that reached a transport already stopped or destroyed, over all hubs.
    static int misuse_count();

private:
    FakeTransportHub() = default;
    friend class FakeFirmwareTransport;
    void _event(const QString& event, const QString& address);
    void _released(int stops);

    mutable std::mutex _mutex;
    QStringList _events;
    std::map<QString, FakeBehaviour> _behaviours;
    std::map<QString, std::shared_ptr<ScriptedFirmwareModule>> _modules;
    int _created = 0;
    int _released_once = 0;
    ThreadEvent _hanging;
};

class FakeFirmwareTransport final : public FirmwareTransport {
public:
    FakeFirmwareTransport(std::shared_ptr<FakeTransportHub> hub, QString address, FakeBehaviour behaviour,
                          std::shared_ptr<ScriptedFirmwareModule> module);
    ~FakeFirmwareTransport() override;

    void start(double timeout) override;
    Json request(const Json& request) override;
    void send_device_payload(const Json& payload) override;
    void cancel() override;
    void stop() override;

private:
    void _check_usable(const char* operation);

    const std::shared_ptr<FakeTransportHub> _hub;
    const QString _address;
    const FakeBehaviour _behaviour;
    const std::shared_ptr<ScriptedFirmwareModule> _module;
    ThreadEvent _cancelled;
    std::mutex _mutex;
    bool _started = false;
    int _stops = 0;
};

}  // namespace velt::test
