#pragma once
// What changed on a module since its backup: the tables "device_settings", "port"
// and "compensation" compared field by field, the backup against the module now.

#include "json/Json.h"

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velt {

// In the order they are shown and restored.
inline constexpr std::array<const char*, 3> DRIFT_TABLES = {"device_settings", "port", "compensation"};

enum class DriftKind {
    Equal,
    Changed,  // in both, with different values
    Added,    // only in the module now
    Removed,  // only in the backup
};

struct DriftField {
    std::string table;              // one of DRIFT_TABLES
    std::vector<std::string> path;  // member; port name; root, sensor, quantity
    std::optional<Json> backup;
    std::optional<Json> current;
    DriftKind kind = DriftKind::Equal;

    // The path joined with "/".
    QString name() const;
    bool same_field(const DriftField& other) const { return table == other.table && path == other.path; }
};

// Exact equality as parsed: integers and reals are different kinds (1 is not 1.0),
// signed and unsigned integers of one value are the same, object members compare
// by name whatever their order.
bool same_json(const Json& a, const Json& b);

// One table; anything but an object counts as an empty table. Device settings:
// one field per top-level member. Ports: A, B and C always (a port left out of a
// table is "sensor-autodetect"), then any other member. Compensation: one field
// per leaf of root, sensor and quantity (a value higher up is a field of its own).
std::vector<DriftField> diff_table(const std::string& table, const Json& backup, const Json& current);
// All three tables of `backup` and `current` (objects holding them by name).
std::vector<DriftField> diff_tables(const Json& backup, const Json& current);

int difference_count(const std::vector<DriftField>& fields);

QString drift_kind_text(DriftKind kind);

// A value as the drift view shows it, its kind visible: 1, 1.0 and "1" read
// differently; "(none)" for a field that is not there.
QString drift_value_text(const std::optional<Json>& value);

}  // namespace velt
