/*
 * Follows one awaited settings read from request to arrival. A new request replaces the one before
 * it, whichever module that was for.
 */
#include "tabs/SettingsReadTracker.h"

namespace velt {

void SettingsReadTracker::requested(const QString& address, const Json* previous, const Json& provisional) {
    _pending_values = previous ? *previous : Json::object();
    if (provisional.is_object()) {
        for (auto it = provisional.begin(); it != provisional.end(); ++it) _pending_values[it.key()] = it.value();
    }
    _pending = address;
}

void SettingsReadTracker::refused() {
    _pending.clear();
    _pending_values = Json::object();
}

void SettingsReadTracker::invalidated(const QString& address) {
    if (_pending == address) refused();
}

SettingsShown SettingsReadTracker::shown(const QString& address, bool complete) {
    SettingsShown result;
    result.device_changed = _device != address;
    _device = address;
    result.waiting = _pending == address;
    result.completed_now = complete && result.waiting;
    // Done after waiting was computed, so the completing pass still reports waiting and
    // completed_now together; the next pass reports neither.
    if (result.completed_now) refused();
    if (result.waiting && !complete) result.provisional = _pending_values;
    return result;
}

}  // namespace velt
