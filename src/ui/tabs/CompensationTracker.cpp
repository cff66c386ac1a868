/*
 * Decides when the compensation rows must be reloaded, by comparing a canonical text of the
 * module's object with the one kept from the last load or apply. An edit sets the dirty flag,
 * which holds back reloads for the same module until the rows are applied, a load is forced or
 * another module is shown.
 */
#include "tabs/CompensationTracker.h"

#include "tabs/ValueTree.h"

namespace velt {
namespace {

void write_canonical(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            // Sorted members make the text independent of their order: {"b":1,"a":2} and
            // {"a":2,"b":1} both give {"a":2,"b":1}.
            for (const auto& member : sorted_members(v)) {
                if (!first) out += ',';
                first = false;
                out += to_compact_json(Json(member.key()));
                out += ':';
                write_canonical(out, member.value());
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                write_canonical(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::number_float:
            // Non-finite readings are possible here; the compact writer refuses them.
            out += format_double(v.get<double>());
            return;
        default:
            out += to_compact_json(v);
            return;
    }
}

}  // namespace

std::string CompensationTracker::key(const Json& value) {
    if (!value.is_object()) return "{}";
    std::string out;
    write_canonical(out, value);
    return out;
}

bool CompensationTracker::load(const QString& address, const Json& compensation, bool force, bool typing) {
    std::string current = key(compensation);
    const bool same_device = _device == address;
    // For another address the rows load even when dirty or being typed, since they belong to the
    // module shown before.
    if (!force && same_device && (_dirty || typing || current == _snapshot)) return false;
    _device = address;
    _snapshot = std::move(current);
    _remember(compensation);
    _dirty = false;
    return true;
}

void CompensationTracker::applied(const Json& compensation) {
    _remember(compensation);
    _snapshot = key(compensation);
    _dirty = false;
}

void CompensationTracker::_remember(const Json& compensation) {
    // Cleared before the type check, so a value that is not an object leaves no groups from the
    // last one.
    _groups.clear();
    if (!compensation.is_object()) return;
    for (auto it = compensation.begin(); it != compensation.end(); ++it) _groups.push_back(it.key());
}

Json CompensationTracker::groups_to_send() const {
    Json compensation = Json::object();
    // With groups x and y remembered, the result is {"x":{},"y":{}}, whatever rows are left in the
    // table.
    for (const std::string& root : _groups) compensation[root] = Json::object();
    return compensation;
}

}  // namespace velt
