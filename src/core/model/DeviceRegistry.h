#pragma once
// The configurator's model of the bus: one DeviceState per module address.

#include "connection/ModuleMessage.h"
#include "model/DeviceState.h"
#include "model/ValueHistory.h"
#include "util/Clock.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace velt {

// Eight hexadecimal digits, either case.
inline const QRegularExpression ADDRESS_RE(QStringLiteral("^[0-9A-Fa-f]{8}$"));
bool is_velt_address(const QString& text);

// The top-level values that make up a module's identity.
inline constexpr std::array<std::string_view, 4> IDENTIFY_FIELDS = {"hw", "sw", "sw_source", "alias"};
bool is_identify_field(std::string_view name);

// A device_settings object holding all of these counts as a complete settings read.
inline constexpr std::array<std::string_view, 4> DEVICE_SETTINGS_REQUIRED_FIELDS = {
    "address", "alias", "velt_baudrate", "identify_interval"};

// An RS-485 bus holds a few hundred modules at most; this many known modules means
// a flood of announced or invented addresses that would only bury the window.
// Announcements beyond it are dropped; a module that is heard always gets a place,
// taking it from announced-only modules first, then from those heard least recently.
inline constexpr size_t MAX_DEVICES = 4096;
// Places freed at once when a heard module needs one, so that a flood of new
// addresses costs a pass over the registry per this many, not per address.
inline constexpr size_t DEVICE_EVICTION_BATCH = MAX_DEVICES / 16;

// What one message from the bus did to the registry.
struct RoutedMessage {
    enum class Kind {
        Ignored,    // not a topic of the bus, or nothing usable in it
        Announced,  // {prefix}/modules: devices holds every module named
        Connected,  // {prefix}/connect: devices holds the module, now seen
        Value,      // {prefix}/{address}/read/{path...}: devices holds the module
    };
    Kind kind = Kind::Ignored;
    std::vector<DeviceState*> devices;
    // Modules forgotten to make room for the one of this message (their states are gone).
    QStringList evicted;
    // The message routed.
    ModuleMessagePtr message;
    // Value only: the value as the module's state now holds it (valid until that state changes).
    const Json* value = nullptr;

    DeviceState* device() const { return devices.empty() ? nullptr : devices.front(); }
    // Value only: the value's path below {address}/read.
    const std::vector<std::string>& path() const { return message->path(); }
};

class DeviceRegistry {
public:
    // Told of every module that comes, changes or goes, as it happens; views
    // collect the changes and redraw once per event-loop turn.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void device_added(const DeviceState& device) = 0;
        // A value, a live sign or the identify time of a known module changed.
        virtual void device_changed(const DeviceState& device) = 0;
        virtual void device_removed(const QString& address) = 0;
        virtual void devices_cleared() = 0;
    };

    explicit DeviceRegistry(const Clock* clock = &SteadyClock::instance());

    // One listener at a time; nullptr for none. It must outlive its registration.
    void set_listener(Listener* listener) { _listener = listener; }
    // For changes made to a state directly rather than through the registry
    // (cached identify values, the identify time).
    void mark_changed(const DeviceState& device) {
        if (_listener) _listener->device_changed(device);
    }

    // The state of a module that was heard (or cached), created on first use; when
    // MAX_DEVICES are known, others are forgotten first (see take_evicted). Throws
    // std::invalid_argument "invalid VELT address".
    DeviceState& ensure(const QString& address);
    // The state of a known module (either case), else nullptr.
    DeviceState* find(const QString& address) const;

    // Every address among the blank-separated words, in text order (repeats
    // included). Not a live sign, and never a reason to forget a module: new
    // addresses beyond MAX_DEVICES are dropped.
    std::vector<DeviceState*> announce_many(const QString& payload);

    // The addresses forgotten since the last call, for views that show them.
    QStringList take_evicted();
    // Where the registry says that it reached its bound (one line each time).
    void set_notice(std::function<void(const QString&)> notice) { _notice = std::move(notice); }
    // New addresses of announcements dropped because the registry was full.
    size_t dropped_announcements() const { return _dropped_announcements; }

    void remove(const QString& address);
    // Forgets the modules; their history stays, it records what was seen this run.
    void clear();

    // {prefix}/{address}/read/{path...} as the gateway publishes it: stores the
    // decoded payload under the path, records its numbers in the history and
    // returns the module; nullptr for every other topic.
    DeviceState* process_topic(const QString& prefix, const QString& topic, const QString& payload);

    // Every message of the bus goes through here, whichever program shows it:
    // announcements, connect notices and module values.
    RoutedMessage route(const ModuleMessagePtr& message);
    // The same for a topic message as the gateway publishes it.
    RoutedMessage route(const QString& prefix, const QString& topic, const QString& payload);

    // Modules in order of first appearance.
    const std::vector<std::unique_ptr<DeviceState>>& devices() const { return _devices; }
    size_t size() const { return _devices.size(); }

    const Clock* clock() const { return _clock; }
    // Moves every module, present and future, onto another monotonic clock.
    void set_clock(const Clock* clock);

    // Where numbers are recorded; none (the default) records nothing. The history
    // must outlive the registry or be detached first.
    void set_history(ValueHistory* history) { _history = history; }
    ValueHistory* history() const { return _history; }

    // Seconds between two lines about values one module keeps losing to a bound.
    static constexpr double DROP_LOG_INTERVAL = 60.0;

private:
    // The value part of process_topic: the module and the value as stored, or nothing.
    std::pair<DeviceState*, const Json*> _store_value(const ModuleMessage& message);

    // Frees up to DEVICE_EVICTION_BATCH places for `newcomer`.
    void _evict_for(const QString& newcomer);
    // One line for a value cut or refused; then at most one per DROP_LOG_INTERVAL per module.
    void _report_drop(DeviceState& device, const std::vector<std::string>& path, std::size_t members, bool refused);

    const Clock* _clock;
    Listener* _listener = nullptr;
    ValueHistory* _history = nullptr;
    QStringList _evicted;
    size_t _dropped_announcements = 0;
    std::function<void(const QString&)> _notice;
    std::vector<std::unique_ptr<DeviceState>> _devices;
    QHash<QString, DeviceState*> _index;  // lower-case address -> entry of _devices
};

}  // namespace velt
