#pragma once
// One module as the configurator knows it: its reported value tree and its live signs.

#include "json/Json.h"
#include "model/MessageRate.h"
#include "util/Clock.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velt {

// A module counts as online this long after its last live sign.
inline constexpr double ONLINE_TIMEOUT = 120.0;

class DeviceState {
public:
    // `address` must already be eight lower-case hexadecimal digits (the registry checks).
    explicit DeviceState(QString address, const Clock* clock = &SteadyClock::instance());

    QString address;
    // Nested tree of reported values; always an object at the top.
    Json values = Json::object();
    // Monotonic seconds of the last live sign.
    double last_seen = 0.0;
    // Wall-clock seconds of the last live sign, or the cached identify time.
    std::optional<double> last_seen_wall;
    // Wall-clock seconds of the last identify value (or the cached one).
    std::optional<double> last_identify_at;
    bool seen_live = false;
    bool loaded_from_cache = false;
    // The module's topic messages, counted by the registry.
    MessageRate traffic;

    void touch();
    // Merges top-level identify entries from the module cache; not a live sign.
    void load_cached_identify(const Json& identify, double seen_at);
    bool cached_only() const { return loaded_from_cache && !seen_live; }

    // Stores `value` under `path`, turning whatever blocks the way into objects. A live sign.
    // Returns the stored value; nullptr (and nothing stored) for an empty path.
    const Json* set_path(const std::vector<std::string>& path, Json value);

    // What stands at `path` (a stored null included), or nullptr when a step meets
    // a missing key or a non-object.
    const Json* value(std::initializer_list<std::string_view> path) const;
    const Json* value_at(const std::vector<std::string>& path) const;
    // The same as a copy, `fallback` when absent.
    Json value_or(std::initializer_list<std::string_view> path, Json fallback = nullptr) const;

    bool online(double timeout = ONLINE_TIMEOUT) const;

    const Clock* clock() const { return _clock; }
    void set_clock(const Clock* clock) { _clock = clock; }

private:
    const Clock* _clock;
};

}  // namespace velt
