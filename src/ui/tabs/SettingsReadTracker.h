#pragma once
// The Overview tab's bookkeeping of a settings read, without widgets: which module
// was shown last, which module's settings are awaited, and the values the editors
// show meanwhile (the module's last settings with what was just sent on top).

#include "json/Json.h"

#include <QString>

#include <optional>

namespace velt {

// What one display pass of a module shows.
struct SettingsShown {
    bool device_changed = false;  // another module than the last pass's
    bool waiting = false;         // this module's settings are awaited
    bool completed_now = false;   // ... and they just arrived complete
    // While still waiting: what the editors show instead of the module's settings.
    std::optional<Json> provisional;
};

class SettingsReadTracker {
public:
    // A request whose answer is a fresh settings read goes out to `address`. Until
    // it arrives the editors show `previous` (the module's settings, if any) with the
    // members of `provisional` (an object) on top.
    void requested(const QString& address, const Json* previous, const Json& provisional);
    // That request's send was refused: nothing is awaited.
    void refused();
    // The module's settings are stale: a read awaited from it is no longer.
    void invalidated(const QString& address);

    // A display pass of `address`; `complete` when its settings hold every required field.
    SettingsShown shown(const QString& address, bool complete);

    const QString& pending() const { return _pending; }
    const Json& pending_values() const { return _pending_values; }

private:
    QString _pending;  // empty: not waiting
    Json _pending_values = Json::object();
    QString _device;  // empty: nothing shown yet
};

}  // namespace velt
