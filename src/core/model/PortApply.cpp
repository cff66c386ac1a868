#include "model/PortApply.h"

#include "model/DeviceState.h"

#include <optional>

namespace velt {

namespace {

// Every port of the answer is one that was sent, with the mode that was sent.
bool is_part_of(const PortMapping& actual, const PortMapping& expected) {
    for (const auto& [port, mode] : actual) {
        const auto it = expected.find(port);
        if (it == expected.end() || it->second != mode) return false;
    }
    return true;
}

}  // namespace

void PortApplyTracker::begin(const QString& address, PortMapping expected) {
    _records[address] = PortApplyState{std::move(expected), false};
}

PortApplyTracker::Step PortApplyTracker::check(DeviceState& device, const Sender& send_to) {
    const QString address = device.address;
    const auto record = _records.find(address);
    if (record == _records.end()) return Step::Nothing;
    const Json* raw = device.value({"port"});
    const std::optional<PortMapping> actual = port_mapping_response(raw);
    if (!actual) return Step::Nothing;
    const PortMapping& expected = record->second.expected;

    if (!record->second.awaiting_readback) {
        if (*actual != expected) return Step::WaitingForCompleteWrite;
        record->second.awaiting_readback = true;
        // Only the answer to the read-back may complete the Apply.
        device.remove_value("port");
        if (!send_to || !send_to(address, port_command("get"))) {
            _records.erase(record);
            return Step::ReadBackRefused;
        }
        return Step::ReadBackRequested;
    }

    if (*actual == expected) {
        _records.erase(record);
        return Step::Confirmed;
    }
    // The read-back may arrive one port at a time.
    if (raw->is_object() && is_part_of(*actual, expected)) return Step::ReadingBack;
    _records.erase(record);
    return Step::Mismatch;
}

}  // namespace velt
