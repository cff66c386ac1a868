#pragma once
// The read / apply / confirm bookkeeping of one output group, without widgets: what
// is outstanding per (module, port), whether the editors hold an unapplied edit, and
// what a display pass shows. The group only draws what this decides.

#include <QString>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velt {

inline constexpr int OUTPUT_PIN_COUNT = 4;

// Pin values 0..3 of one port.
using PinValues = std::array<int, OUTPUT_PIN_COUNT>;
// (module address, port name): pending work is tracked per pair.
using ControlPair = std::pair<QString, QString>;

// What the module reports for one port: valid pin values, an error text, or neither.
struct PinReading {
    std::optional<PinValues> values;
    std::optional<QString> error;
};

// Where the shown port stands, as the status line names it.
enum class OutputStatus {
    ModuleError,   // the reading's error text
    NotApplied,    // the editors hold an edit that was not applied
    Loaded,        // the module's values are shown
    Confirmed,     // the module reports what Apply sent
    Different,     // the module reports something else than Apply sent
    WaitingApply,  // Apply sent, no answer yet
    WaitingRead,   // Read sent, no answer yet
    NotLoaded,     // nothing known about the port
};

// What one display pass shows.
struct OutputShown {
    OutputStatus status = OutputStatus::NotLoaded;
    bool reload = false;  // the editors take `values` (zeros when nothing is known)
    PinValues values{};
};

class OutputTracker {
public:
    // A display pass of `pair` with what the module reports for it; `force` reloads
    // the editors whatever they hold.
    OutputShown load(const ControlPair& pair, const PinReading& reading, bool force);

    // A Read went out for `pair`; the editors showed `editors` then.
    void read_sent(const ControlPair& pair, const PinValues& editors);
    // An Apply of `values` went out for `pair`.
    void apply_sent(const ControlPair& pair, const PinValues& values);
    // The operator changed an editor.
    void edited() { _dirty = true; }
    // The operator chose another port: its edits are gone.
    void port_changed() { _dirty = false; }

    bool dirty() const { return _dirty; }
    bool apply_outstanding() const { return !_apply_pending.empty(); }
    const std::optional<ControlPair>& read_pending() const { return _read_pending; }
    const std::optional<PinValues>& read_pending_values() const { return _read_pending_values; }

private:
    void _end_read();
    // Canonical text of pin values, only ever compared.
    static std::optional<std::string> _key(const std::optional<PinValues>& values);

    std::optional<ControlPair> _control_key;  // what the editors were last loaded for
    std::optional<std::string> _snapshot;     // ... and with which values
    bool _dirty = false;
    std::optional<ControlPair> _read_pending;
    std::optional<PinValues> _read_pending_values;
    std::map<ControlPair, PinValues> _apply_pending;
};

}  // namespace velt
