#pragma once
// One module as the configurator knows it: its reported value tree and its live signs.

#include "json/Json.h"
#include "model/MessageRate.h"
#include "util/Clock.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velt {

// A module counts as online this long after its last live sign.
inline constexpr double ONLINE_TIMEOUT = 120.0;

// A module reports a few hundred values; these bound what a faulty or hostile one
// can make the program hold: members of one object in a reported value, and
// members in the whole tree of one module.
inline constexpr std::size_t MAX_OBJECT_MEMBERS = 1024;
inline constexpr std::size_t MAX_MODULE_VALUES = 10000;

// Members of all objects in `value`, its own and nested ones.
std::size_t count_members(const Json& value);

// Cuts `value` to at most `per_object` members in each object and `total` members
// in all, keeping the first members of each object, outer ones before inner ones.
// Returns how many it dropped, nested ones included.
std::size_t cut_members(Json& value, std::size_t per_object = MAX_OBJECT_MEMBERS,
                        std::size_t total = MAX_MODULE_VALUES);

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
    // Values cut or refused by the bounds, and when that was last logged.
    std::uint64_t dropped_values = 0;
    std::uint64_t dropped_logged = 0;
    std::optional<double> drop_logged_at;

    void touch();
    // Merges top-level identify entries from the module cache; not a live sign.
    void load_cached_identify(Json identify, double seen_at);
    bool cached_only() const { return loaded_from_cache && !seen_live; }

    // Stores `value` under `path`, turning whatever blocks the way into objects. A live sign.
    // Returns the stored value; nullptr (and nothing stored) for an empty path, or when
    // the tree would grow past MAX_MODULE_VALUES members.
    const Json* set_path(const std::vector<std::string>& path, Json value);
    // Replaces or removes one top-level entry; not a live sign.
    void put_value(const std::string& key, Json value);
    void remove_value(std::string_view key);
    // Members in the value tree, nested ones included.
    std::size_t value_count() const { return _value_count; }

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
    std::size_t _value_count = 0;
};

}  // namespace velt
