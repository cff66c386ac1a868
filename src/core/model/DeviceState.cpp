/*
 * Keeps one module's reported values as a JSON tree, together with the times that decide whether
 * it counts as online. Reads go through walk, which never changes the tree; set_path creates
 * missing levels and ends in touch, which marks the module as live. Cached values fill the same
 * tree but leave seen_live false.
 */
#include "model/DeviceState.h"

#include "model/WallClock.h"

namespace velt {

namespace {

template <typename Path>
const Json* walk(const Json& root, const Path& path) {
    const Json* node = &root;
    for (const auto& segment : path) {
        if (!node->is_object()) return nullptr;
        const auto it = node->find(segment);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

}  // namespace

DeviceState::DeviceState(QString address_, const Clock* clock) : address(std::move(address_)), _clock(clock) {}

void DeviceState::touch() {
    last_seen = _clock->now();
    last_seen_wall = wall_now();
    seen_live = true;
}

void DeviceState::load_cached_identify(const Json& identify, double seen_at) {
    if (identify.is_object()) {
        for (auto it = identify.begin(); it != identify.end(); ++it) values[it.key()] = it.value();
    }
    last_seen_wall = seen_at;
    last_identify_at = seen_at;
    loaded_from_cache = true;
}

const Json* DeviceState::set_path(const std::vector<std::string>& path, Json value) {
    if (path.empty()) return nullptr;
    Json* node = &values;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        Json& child = (*node)[path[i]];
        // operator[] has just inserted a null for a missing key. A plain value in the way is lost:
        // storing a/b over a = 5 leaves a = {"b": ...}.
        if (!child.is_object()) child = Json::object();
        node = &child;
    }
    Json& stored = (*node)[path.back()];
    stored = std::move(value);
    touch();
    return &stored;
}

const Json* DeviceState::value(std::initializer_list<std::string_view> path) const { return walk(values, path); }

const Json* DeviceState::value_at(const std::vector<std::string>& path) const { return walk(values, path); }

Json DeviceState::value_or(std::initializer_list<std::string_view> path, Json fallback) const {
    const Json* found = value(path);
    return found ? *found : std::move(fallback);
}

bool DeviceState::online(double timeout) const {
    // last_seen starts at 0.0, so without seen_live a module never heard from would look online
    // while the clock is still below the timeout.
    return seen_live && (_clock->now() - last_seen) <= timeout;
}

}  // namespace velt
