/*
 * Keeps one module's reported values as a JSON tree, together with a running member count that
 * bounds it. Bus values enter through set_path, which works out the new count first, refuses
 * growth past MAX_MODULE_VALUES and marks the module as heard. put_value and remove_value adjust
 * the same count, but neither checks the bound nor gives a live sign. Writing to `values` directly
 * bypasses the count, so each subtraction stops at zero.
 */
#include "model/DeviceState.h"

#include "model/WallClock.h"

namespace velt {

namespace {

template <typename Path>
const Json* walk(const Json& root, const Path& path) {
    // An empty path returns the root itself.
    const Json* node = &root;
    for (const auto& segment : path) {
        if (!node->is_object()) return nullptr;
        const auto it = node->find(segment);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

// Takes an object's own members before descending, and `left` is shared by the whole tree, so
// earlier siblings use it up first. With per_object 2 and left 3,
// {"a":{"x":1,"y":2},"b":1,"c":{"z":3}} keeps a and b, drops c with z, then keeps x and drops y:
// dropped is 3.
void cut(Json& value, std::size_t per_object, std::size_t& left, std::size_t& dropped) {
    if (!value.is_object()) return;
    std::size_t kept = 0;
    auto it = value.begin();
    for (; it != value.end() && kept < per_object && left > 0; ++it, ++kept) --left;
    if (it != value.end()) {
        for (auto rest = it; rest != value.end(); ++rest) dropped += 1 + count_members(rest.value());
        value.erase(it, value.end());
    }
    for (auto& member : value) cut(member, per_object, left, dropped);
}

}  // namespace

std::size_t count_members(const Json& value) {
    if (!value.is_object()) return 0;
    std::size_t count = value.size();
    for (const auto& member : value) count += count_members(member);
    return count;
}

std::size_t cut_members(Json& value, std::size_t per_object, std::size_t total) {
    std::size_t dropped = 0;
    cut(value, per_object, total, dropped);
    return dropped;
}

DeviceState::DeviceState(QString address_, const Clock* clock) : address(std::move(address_)), _clock(clock) {}

void DeviceState::touch() {
    last_seen = _clock->now();
    last_seen_wall = wall_now();
    seen_live = true;
}

void DeviceState::load_cached_identify(Json identify, double seen_at) {
    if (identify.is_object()) {
        for (auto it = identify.begin(); it != identify.end(); ++it) put_value(it.key(), std::move(it.value()));
    }
    last_seen_wall = seen_at;
    last_identify_at = seen_at;
    loaded_from_cache = true;
}

const Json* DeviceState::set_path(const std::vector<std::string>& path, Json value) {
    if (path.empty()) return nullptr;
    // What the store adds and takes away, counted before anything changes.
    std::size_t added = count_members(value);
    std::size_t removed = 0;
    const Json* existing = &values;
    std::size_t depth = 0;
    for (; depth < path.size() && existing->is_object(); ++depth) {
        const auto it = existing->find(path[depth]);
        if (it == existing->end()) break;
        existing = &*it;
    }
    // If the whole path exists, only the members below the old value go, since the entry itself
    // stays. Otherwise each missing step is a new member: a number stored at a/b/c when only the
    // object a exists adds 3 - 1 = 2.
    if (depth == path.size()) {
        removed = count_members(*existing);
    } else {
        added += path.size() - depth;
    }
    // Saturating: a tree filled through `values` directly is counted low, never below zero.
    const std::size_t kept = _value_count > removed ? _value_count - removed : 0;
    // A store that does not grow the tree passes even at the bound. A refused one still proves
    // that the module is alive, hence touch().
    if (added > removed && kept + added > MAX_MODULE_VALUES) {
        touch();
        return nullptr;
    }
    _value_count = kept + added;
    Json* node = &values;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        Json& child = (*node)[path[i]];
        if (!child.is_object()) child = Json::object();
        node = &child;
    }
    Json& stored = (*node)[path.back()];
    stored = std::move(value);
    touch();
    return &stored;
}

void DeviceState::put_value(const std::string& key, Json value) {
    // Replaced where it stands: member order is what the module sent.
    const auto it = values.find(key);
    // The entry itself counts on both sides here: a number replacing an object of three plain
    // members removes 4 and adds 1.
    const std::size_t removed = it == values.end() ? 0 : 1 + count_members(*it);
    _value_count = (_value_count > removed ? _value_count - removed : 0) + 1 + count_members(value);
    values[key] = std::move(value);
}

void DeviceState::remove_value(std::string_view key) {
    const auto it = values.find(key);
    if (it == values.end()) return;
    const std::size_t removed = 1 + count_members(*it);
    _value_count = _value_count > removed ? _value_count - removed : 0;
    values.erase(it);
}

const Json* DeviceState::value(std::initializer_list<std::string_view> path) const { return walk(values, path); }

const Json* DeviceState::value_at(const std::vector<std::string>& path) const { return walk(values, path); }

Json DeviceState::value_or(std::initializer_list<std::string_view> path, Json fallback) const {
    // A stored null counts as found and is returned in place of the fallback.
    const Json* found = value(path);
    return found ? *found : std::move(fallback);
}

bool DeviceState::online(double timeout) const {
    // last_seen starts at 0.0, which a monotonic clock may have passed only just now, so it means
    // nothing until seen_live is set.
    return seen_live && (_clock->now() - last_seen) <= timeout;
}

}  // namespace velt
