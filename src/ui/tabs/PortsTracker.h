#pragma once
// The Ports tab's bookkeeping, without widgets: which module the choices were loaded
// from and with which mapping, whether the operator changed them since, the read
// outstanding, and the Apply confirmations in progress (PortApplyTracker).

#include "model/PortApply.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace velt {

class DeviceState;

// What one display pass of a module's mapping shows.
struct PortsShown {
    bool read_outstanding = false;  // no mapping yet, and a Read of this module waits
    bool reload = false;            // the choices take the module's mapping
};

class PortsTracker {
public:
    // A display pass of `address`; `snapshot` is the canonical text of its mapping,
    // nothing while no port value is known. `force` reloads the choices.
    PortsShown load(const QString& address, const std::optional<std::string>& snapshot, bool force);
    // The operator changed a choice.
    void edited() { _dirty = true; }

    // Apply would replace a mapping not read since the module was selected.
    bool apply_unread(const QString& address) const { return _device != address || !_mapping_loaded; }
    void apply_begin(const QString& address, PortMapping expected) { _apply.begin(address, std::move(expected)); }
    // Read, Reset all or a refused send ends the module's Apply.
    void apply_drop(const QString& address) { _apply.drop(address); }
    void read_sent(const QString& address) { _read_pending = address; }

    // Checks the module's port value against its Apply in progress and keeps the
    // read-back outstanding as it goes. A confirmed mapping becomes the loaded one
    // when `shown` says the module is on screen (asked after the check: its send may
    // have let the selection change).
    PortApplyTracker::Step check(DeviceState& device, const PortApplyTracker::Sender& send_to,
                                 const std::function<bool()>& shown);

    const QString& device() const { return _device; }
    bool dirty() const { return _dirty; }
    bool mapping_loaded() const { return _mapping_loaded; }
    const QString& read_pending() const { return _read_pending; }
    const PortApplyTracker& applies() const { return _apply; }

private:
    void _clear_read_pending(const QString& address);

    QString _device;                     // empty: choices not loaded from any module
    std::optional<std::string> _snapshot;  // none: loaded while the mapping was absent
    bool _dirty = false;
    // The module's mapping arrived (or was set by Reset all) since the module was
    // selected: only then does Apply go ahead without asking.
    bool _mapping_loaded = false;
    QString _read_pending;  // empty: no read outstanding
    PortApplyTracker _apply;
};

}  // namespace velt
