/*
 * Decides, one display pass at a time, which status a port has and whether its editors must be
 * refilled. read_sent and apply_sent record what is outstanding, and load settles those records
 * against the module's reading for the same pair. Only one Read is remembered at a time, while
 * Applies are kept per pair.
 */
#include "tabs/OutputTracker.h"

namespace velt {

void OutputTracker::_end_read() {
    _read_pending.reset();
    _read_pending_values.reset();
}

OutputShown OutputTracker::load(const ControlPair& pair, const PinReading& reading, bool force) {
    std::optional<PinValues> pending;
    if (const auto it = _apply_pending.find(pair); it != _apply_pending.end()) pending = it->second;
    bool read_completed = false;

    OutputShown result;
    if (reading.error) {
        // An error ends the wait for a Read as well as an Apply of this pair.
        _apply_pending.erase(pair);
        if (_read_pending == pair) _end_read();
        result.status = OutputStatus::ModuleError;
    } else if (reading.values) {
        read_completed = _read_pending == pair;
        if (read_completed) _end_read();
        if (!pending) {
            result.status = _dirty && _control_key == pair ? OutputStatus::NotApplied : OutputStatus::Loaded;
        } else {
            // Erasing here makes Confirmed or Different last one pass: the same reading next time
            // gives Loaded, or NotApplied after an edit.
            _apply_pending.erase(pair);
            result.status = *reading.values == *pending ? OutputStatus::Confirmed : OutputStatus::Different;
        }
    } else if (pending) {
        result.status = OutputStatus::WaitingApply;
    } else if (_read_pending == pair) {
        result.status = OutputStatus::WaitingRead;
    } else {
        result.status = OutputStatus::NotLoaded;
    }

    // Reported values win, then those sent by Apply, then the editor contents saved when Read went
    // out.
    std::optional<PinValues> shown = reading.values;
    if (!shown) shown = pending;
    if (!shown && _read_pending == pair) shown = _read_pending_values;
    const std::optional<std::string> shown_key = _key(shown);

    // An edit made while a Read was outstanding stays too: only the operator's own
    // Read, Apply or choice of another port or module discards it.
    result.reload = force || _control_key != pair || (!_dirty && (read_completed || shown_key != _snapshot));
    // The key and snapshot stay untouched here, so they keep describing what the editors were last
    // loaded with.
    if (!result.reload) return result;
    if (shown) result.values = *shown;
    _control_key = pair;
    _snapshot = shown_key;
    _dirty = false;
    return result;
}

void OutputTracker::read_sent(const ControlPair& pair, const PinValues& editors) {
    _apply_pending.erase(pair);
    _read_pending = pair;
    _read_pending_values = editors;
}

void OutputTracker::apply_sent(const ControlPair& pair, const PinValues& values) {
    _apply_pending[pair] = values;
    if (_read_pending == pair) _end_read();
    _dirty = false;
}

// Values 1, 0, 0, 5 become {"0":1,"1":0,"2":0,"3":5}; no values stay nullopt, which differs from
// four zeros.
std::optional<std::string> OutputTracker::_key(const std::optional<PinValues>& values) {
    if (!values) return std::nullopt;
    // Pin names "0".."3" already sort in pin order.
    std::string key = "{";
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) {
        if (pin) key += ',';
        key += '"' + std::to_string(pin) + "\":" + std::to_string((*values)[static_cast<size_t>(pin)]);
    }
    return key + "}";
}

}  // namespace velt
