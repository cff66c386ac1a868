/*
 * Turns ticked differences into an ordered list of device commands, and later judges from a fresh
 * read whether they took effect. Planning first rejects a choice that holds any field no command
 * can carry, then walks the device settings in table order, adds the port and compensation
 * commands, and puts an address change last. Ports and compensation are sent as merged tables:
 * ticked entries come from the backup, the others from what the module reports now. Checking
 * compares the same backup with the read-back and looks up each field of the plan there.
 */
#include "restore/RestorePlan.h"

#include "model/ModuleCommands.h"
#include "model/PortModes.h"
#include "util/OperationError.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace velt {

namespace {

// One device setting that can be restored. The order of the table below is the order of sending,
// except that `plan_restore` holds the address command back until the end.
struct DeviceSetting {
    std::string_view member;  // in the device settings table
    const char* command;      // the device command's setting; nullptr: travels with the bus mode
    bool restart;
};

// In sending order; the address last, since the module answers elsewhere afterwards.
constexpr std::array<DeviceSetting, 7> DEVICE_SETTINGS = {{
    {"alias", "set_alias", false},
    {"velt_baudrate", "set_velt_baudrate", true},
    {"identify_interval", "set_identify_interval", false},
    {"state_interval", "set_state_interval", false},
    {"bus_mode", nullptr, true},
    {"modbus_address", nullptr, true},
    {"address", "set_device_address", false},
}};

// Gives nullptr for a field of another table, a nested path or a member missing from the list;
// `is_restorable` then refuses such a device field.
const DeviceSetting* device_setting_of(const DriftField& field) {
    if (field.table != "device_settings" || field.path.size() != 1) return nullptr;
    for (const DeviceSetting& setting : DEVICE_SETTINGS) {
        if (setting.member == field.path[0]) return &setting;
    }
    return nullptr;
}

// The pointer leads into `object` and is valid only as long as that lives unchanged. A value that
// is not an object counts as having no members.
const Json* member(const Json& object, const std::string& name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A missing or malformed table reads as empty. The static object lets callers keep the returned
// reference.
const Json& table_of(const Json& tables, const char* name) {
    static const Json EMPTY = Json::object();
    const Json* table = member(tables, name);
    return table && table->is_object() ? *table : EMPTY;
}

bool ticked_field(const std::vector<DriftField>& ticked, const char* table, const std::string& name) {
    return std::any_of(ticked.begin(), ticked.end(), [&](const DriftField& field) {
        return field.table == table && field.path == std::vector<std::string>{name};
    });
}

// The module's mapping now, with the ticked ports as they were in the backup.
PortMapping restored_mapping(const Json& backup, const Json& current, const std::vector<DriftField>& ticked) {
    PortMapping mapping;
    for (const QString& port : PORT_NAMES) {
        const std::string name = to_std(port);
        const Json* mode = member(ticked_field(ticked, "port", name) ? backup : current, name);
        // A port whose mode is missing or not a string is left out of the mapping instead of
        // getting a default.
        if (mode && mode->is_string()) mapping[port] = to_q(mode->get<std::string>());
    }
    return mapping;
}

// The table as the Sensors tab would send it after loading the module's table now
// and taking the ticked leaves from the backup: every root of the module's table
// (an emptied one stays, as an empty object), then the numeric corrections as
// reals in the order of the tab's rows (sorted by path).
Json restored_compensation(const Json& current, const std::vector<DriftField>& ticked) {
    // The ordered map yields the paths sorted, and a ticked path overwrites the module's value for
    // the same path.
    std::map<std::vector<std::string>, double> leaves;
    Json table = Json::object();
    for (auto root = current.begin(); root != current.end(); ++root) {
        table[root.key()] = Json::object();
        if (!root->is_object()) continue;
        for (auto sensor = root->begin(); sensor != root->end(); ++sensor) {
            if (!sensor->is_object()) continue;
            for (auto quantity = sensor->begin(); quantity != sensor->end(); ++quantity) {
                // Leaves that are not numbers are not carried over. An integer such as 2 becomes
                // the real 2.0.
                if (quantity->is_number()) leaves[{root.key(), sensor.key(), quantity.key()}] = quantity->get<double>();
            }
        }
    }
    for (const DriftField& field : ticked) {
        if (field.table != "compensation") continue;
        // No backup value means the correction was added after the backup, so restoring it means
        // removing it. If the module holds 1.5 at r/s/q and that field is ticked, the leaf is
        // erased and the table sent has r as an empty object.
        if (field.backup) {
            leaves[field.path] = field.backup->get<double>();
        } else {
            leaves.erase(field.path);
        }
    }
    // Indexing creates the levels in between. It relies on paths of exactly three parts, which
    // `is_restorable` demands of ticked fields and the loops above produce for the rest.
    for (const auto& [path, correction] : leaves) table[path[0]][path[1]][path[2]] = correction;
    return table;
}

}  // namespace

bool is_restorable(const DriftField& field, bool onto_other_module) {
    if (field.kind == DriftKind::Equal) return false;
    if (field.table == "device_settings") {
        const DeviceSetting* setting = device_setting_of(field);
        // A setting the backup lacks cannot be restored, as there is no value to send.
        if (!setting || !field.backup) return false;
        if (setting->member == "address") return onto_other_module && field.backup->is_string();
        // The alias must be text; the remaining settings are accepted with whatever value the
        // backup holds.
        return setting->member != "alias" || field.backup->is_string();
    }
    if (field.table == "port") {
        return field.path.size() == 1 && port_vocabulary::is_port(field.path[0]) && field.backup &&
               field.backup->is_string();
    }
    // The one table where a missing backup value is allowed, because leaving a correction out of
    // the table sent removes it.
    if (field.table == "compensation") {
        return field.path.size() == 3 && (!field.backup || field.backup->is_number());
    }
    return false;
}

// True for ports and for the settings marked in the table. Compensation fields find no setting
// there and give false.
bool needs_restart(const DriftField& field) {
    if (field.table == "port") return true;
    const DeviceSetting* setting = device_setting_of(field);
    return setting && setting->restart;
}

RestorePlan plan_restore(const QString& backup_address, const QString& target, const Json& backup, const Json& current,
                         const std::vector<DriftField>& ticked, bool address_confirmed) {
    // Addresses are compared without regard to case: 0A0000F2 and 0a0000f2 are the same module,
    // whose address is then not restorable.
    const bool onto_other = backup_address.compare(target, Qt::CaseInsensitive) != 0;
    if (ticked.empty()) throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("no settings chosen to restore"));
    RestorePlan plan;
    plan.target = target.toLower();
    // All fields are tested before a command is built, so one unsuitable field rejects the whole
    // plan.
    for (const DriftField& field : ticked) {
        if (!is_restorable(field, onto_other)) {
            throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("%1 %2 cannot be restored on module %3")
                                   .arg(to_q(field.table), field.name(), plan.target));
        }
        plan.fields.push_back(field);
        plan.needs_restart = plan.needs_restart || needs_restart(field);
    }

    const Json& settings_then = table_of(backup, "device_settings");
    const Json& settings_now = table_of(current, "device_settings");
    bool bus_mode_sent = false;
    // Held apart until the other commands are in the plan, since they must still reach the module
    // under its old address.
    std::optional<Json> address_command;
    for (const DeviceSetting& setting : DEVICE_SETTINGS) {
        const std::string name(setting.member);
        if (!ticked_field(ticked, "device_settings", name)) continue;
        // The dereference relies on `ticked` having been compared against this same backup: a
        // device field passes `is_restorable` only with a backup value, so the member exists here.
        const Json& value = *member(settings_then, name);
        if (setting.member == "address") {
            if (!address_confirmed) {
                throw OperationError(OperationError::Kind::InvalidInput, 
                    QStringLiteral("the address change of module %1 was not confirmed").arg(plan.target));
            }
            plan.new_address = to_q(value.get<std::string>()).toLower();
            address_command = device_setting(setting.command, to_std(*plan.new_address));
        } else if (setting.command) {
            // `bus_mode` and `modbus_address` have no command of their own and share one. When
            // both are ticked, the first builds it with both backup values and the flag makes the
            // second pass add nothing.
            plan.commands.push_back(device_setting(setting.command, value));
        } else if (!bus_mode_sent) {
            // The mode and the Modbus address go out together; the one not ticked keeps the module's value.
            const auto chosen = [&](const char* key) -> Json {
                const Json& source = ticked_field(ticked, "device_settings", key) ? settings_then : settings_now;
                const Json* found = member(source, key);
                // If the module does not report the unticked half, the backup's value fills in; if
                // that is missing too, the plan fails. With only `modbus_address` ticked, the mode
                // is looked up in the current settings first, then in the backup.
                if (!found) found = member(settings_then, key);
                if (!found) {
                    throw OperationError(OperationError::Kind::InvalidInput, 
                        QStringLiteral("module %1 reports no %2").arg(plan.target, QString::fromUtf8(key)));
                }
                return *found;
            };
            plan.commands.push_back(bus_mode_command(chosen("bus_mode"), chosen("modbus_address")));
            bus_mode_sent = true;
        }
    }
    // One ticked port is enough to build the commands from the whole mapping, with the unticked
    // ports at their current modes.
    const bool ports = std::any_of(ticked.begin(), ticked.end(), [](const DriftField& f) { return f.table == "port"; });
    if (ports) {
        for (Json& command :
             port_apply_commands(restored_mapping(table_of(backup, "port"), table_of(current, "port"), ticked))) {
            plan.commands.push_back(std::move(command));
        }
    }
    const bool compensation =
        std::any_of(ticked.begin(), ticked.end(), [](const DriftField& f) { return f.table == "compensation"; });
    if (compensation) {
        plan.commands.push_back(compensation_command(restored_compensation(table_of(current, "compensation"), ticked)));
    }
    // The module's last command under its old address.
    if (address_command) plan.commands.push_back(std::move(*address_command));
    return plan;
}

// The result has one check per field of the plan, in the plan's order. A field is confirmed when
// the new comparison finds it equal: a backup value of 1.5 needs 1.5 in the read-back.
std::vector<FieldCheck> check_restore(const RestorePlan& plan, const Json& backup, const Json& read_back) {
    const std::vector<DriftField> now = diff_tables(backup, read_back);
    std::vector<FieldCheck> checks;
    for (const DriftField& restored : plan.fields) {
        const auto found =
            std::find_if(now.begin(), now.end(), [&](const DriftField& field) { return field.same_field(restored); });
        if (found == now.end()) {
            // Gone from both tables: a removed correction stays removed.
            DriftField field = restored;
            // The copy still carries the value from before the restore, which the module no longer
            // reports. It is confirmed only if the backup had no value either.
            field.current.reset();
            checks.push_back({field, !restored.backup});
            continue;
        }
        checks.push_back({*found, found->kind == DriftKind::Equal});
    }
    return checks;
}

}  // namespace velt
