/*
 * Decides when a module's stored port mapping may replace what the combo boxes show, and keeps
 * that in step with reads and applies. load compares each display with the last accepted module
 * and key; check passes apply progress on and updates the same state.
 */
#include "tabs/PortsTracker.h"

#include "model/DeviceState.h"
#include "model/PortModes.h"

namespace velt {

void PortsTracker::_clear_read_pending(const QString& address) {
    if (_read_pending == address) _read_pending.clear();
}

PortsShown PortsTracker::load(const QString& address, const std::optional<std::string>& snapshot, bool force) {
    const bool loaded = snapshot.has_value();
    // Compared before _device is updated below. For the same module the flag stays set even after
    // its stored value is removed.
    if (address != _device) _mapping_loaded = false;
    if (loaded) _mapping_loaded = true;

    PortsShown shown;
    if (loaded) {
        _clear_read_pending(address);
    } else {
        shown.read_outstanding = _read_pending == address;
    }
    // With edits pending, a new key is neither shown nor recorded, so the difference is still
    // there once the edits are cleared.
    shown.reload = force || address != _device || (!_dirty && snapshot != _snapshot);
    if (shown.reload) {
        _device = address;
        _snapshot = snapshot;
        _dirty = false;
    }
    return shown;
}

PortApplyTracker::Step PortsTracker::check(DeviceState& device, const PortApplyTracker::Sender& send_to,
                                           const std::function<bool()>& shown) {
    const QString address = device.address;
    const PortApplyTracker::Step step = _apply.check(device, send_to);
    using Step = PortApplyTracker::Step;
    switch (step) {
        case Step::Nothing:
        case Step::WaitingForCompleteWrite: break;
        case Step::ReadBackRequested:
        case Step::ReadingBack: _read_pending = address; break;
        case Step::ReadBackRefused:
            // The read was to be this module's.
            _read_pending.clear();
            break;
        case Step::Confirmed:
            _clear_read_pending(address);
            // _snapshot and _dirty describe the module on screen; a confirmation for another one
            // must not clear its edits.
            if (shown()) {
                if (const std::optional<PortMapping> actual = port_mapping_response(device.value({"port"}))) {
                    _snapshot = port_key(*actual);
                }
                _dirty = false;
            }
            break;
        case Step::Mismatch: _clear_read_pending(address); break;
    }
    return step;
}

}  // namespace velt
