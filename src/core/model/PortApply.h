#pragma once
// An Apply of port modes, per module, confirmed twice before a restart is offered:
// the module must report exactly the mapping that was sent, and then report it
// again when asked explicitly. Several modules may have one running at a time.

#include "json/Json.h"
#include "model/ModuleCommands.h"
#include "model/PortModes.h"

#include <QString>

#include <functional>
#include <map>

namespace velt {

class DeviceState;

// An Apply in progress on one module.
struct PortApplyState {
    PortMapping expected;            // what Apply sent, without sensor-autodetect ports
    bool awaiting_readback = false;  // the write was confirmed and a read-back requested
};

class PortApplyTracker {
public:
    // Sends to one module by address; false when the send was refused.
    using Sender = std::function<bool(const QString& address, const Json& payload)>;

    // What one check found.
    enum class Step {
        Nothing,                  // no Apply on the module, or no mapping to compare yet
        WaitingForCompleteWrite,  // the module reports something else than was sent
        ReadBackRequested,        // the write is confirmed; "get" was sent, the old value dropped
        ReadBackRefused,          // ... but that send was refused: the Apply ends
        ReadingBack,              // part of the read-back arrived, all of it as sent
        Confirmed,                // the read-back equals what was sent: the Apply ends
        Mismatch,                 // the read-back differs: the Apply ends
    };

    // `expected` replaces any Apply in progress on the module.
    void begin(const QString& address, PortMapping expected);
    void drop(const QString& address) { _records.erase(address); }

    // Compares the module's reported `port` value with its Apply in progress.
    Step check(DeviceState& device, const Sender& send_to);

    bool empty() const { return _records.empty(); }
    std::size_t size() const { return _records.size(); }
    std::size_t count(const QString& address) const { return _records.count(address); }
    const PortApplyState& at(const QString& address) const { return _records.at(address); }

private:
    std::map<QString, PortApplyState> _records;
};


}  // namespace velt
