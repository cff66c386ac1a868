#pragma once
// The four settings tables of a module: their snapshot names, the commands that
// ask for them, and the plausibility rule every answer passes before it is kept.

#include "json/Json.h"

#include <QString>

#include <array>
#include <optional>

namespace velt {

struct SnapshotRead {
    const char* name;     // snapshot name, also the member of the backup record
    const char* command;  // the device command, compact JSON
    const char* stage;    // the backup job's stage text
};

// In the order the backup job reads them.
inline constexpr std::array<SnapshotRead, 4> SNAPSHOT_READS{{
    {"identify", R"({"device":"identify"})", "Reading identify..."},
    {"device_settings", R"({"device":"get_settings"})", "Reading device settings..."},
    {"port", R"({"port":"get"})", "Reading port configuration..."},
    {"compensation", R"({"compensation":"get"})", "Reading compensation..."},
}};

// The snapshot to keep, or nullopt with the reason in `reason` when the value is
// implausible for that name and module (the transports then ask again). The texts
// that stand for an empty or truncated table become an empty object.
std::optional<Json> normalize_snapshot(const QString& name, const Json& value, const QString& address,
                                       QString* reason = nullptr);

}  // namespace velt
