/*
 * Decides whether a module's answer is kept as a snapshot. `normalize_snapshot` first turns the
 * known empty-table texts into an empty object, then demands an object, then applies the extra
 * checks for "identify" and "device_settings". A rejection is an empty optional, not an exception.
 */
#include "settings/Snapshot.h"

#include <algorithm>
#include <string_view>

namespace velt {

namespace {

struct EmptyTable {
    std::string_view name;
    std::string_view texts[2];
};

// What a module says instead of a table it has not got, or could not send whole.
constexpr EmptyTable EMPTY_RESPONSES[] = {
    {"port", {"PORT TABLE EMPTY", "PORT TABLE TRUNCATED"}},
    {"compensation", {"COMPENSATION TABLE EMPTY", "COMPENSATION TABLE TRUNCATED"}},
};

// The text must match exactly and belong to the same table: "PORT TABLE EMPTY" as the answer for
// "compensation" does not count.
bool stands_for_empty_table(const std::string& name, const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::any_of(std::begin(EMPTY_RESPONSES), std::end(EMPTY_RESPONSES), [&](const EmptyTable& table) {
        return table.name == name && std::find(std::begin(table.texts), std::end(table.texts), text) != std::end(table.texts);
    });
}

bool is_text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

// Lets a check set the reason and return in one statement; a caller that wants no reason passes
// null.
std::optional<Json> rejected(QString* reason, const QString& text) {
    if (reason) *reason = text;
    return std::nullopt;
}

}  // namespace

std::optional<Json> normalize_snapshot(const QString& name, const Json& value, const QString& address,
                                       QString* reason) {
    const std::string key = name.toStdString();
    // Must come before the object check, which would reject these texts as plain strings.
    if (stands_for_empty_table(key, value)) return Json::object();
    if (!value.is_object()) return rejected(reason, QStringLiteral("invalid %1 response from module %2").arg(name, address));
    // Presence is not enough: a numeric "hw" is rejected too.
    if (key == "identify" && !(is_text_member(value, "hw") && is_text_member(value, "sw"))) {
        return rejected(reason, QStringLiteral("identify response from module %1 has no HW or FW version").arg(address));
    }
    if (key == "device_settings") {
        // Checks presence only, but it also guarantees that the `at("address")` below finds its
        // member.
        for (const char* member : {"alias", "address", "velt_baudrate", "identify_interval"}) {
            if (!value.contains(member)) {
                return rejected(reason,
                                QStringLiteral("device settings response from module %1 is incomplete").arg(address));
            }
        }
        const Json& reported = value.at("address");
        // The type is tested first because reading a non-string as a string would throw. Case is
        // ignored, so "0A1B2C3D" matches module "0a1b2c3d".
        if (!reported.is_string() ||
            QString::fromStdString(reported.get<std::string>()).compare(address, Qt::CaseInsensitive) != 0) {
            return rejected(reason, QStringLiteral("device settings response does not match module %1").arg(address));
        }
    }
    // Kept unchanged, members not checked here included. For "port" and "compensation" any object
    // passes, even an empty one.
    return value;
}

}  // namespace velt
