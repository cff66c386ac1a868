#pragma once
// From the fields an operator ticked to the device commands that put them back,
// and from a read-back to whether each restored field now holds its backup value.

#include "json/Json.h"
#include "restore/Drift.h"

#include <QString>

#include <optional>
#include <vector>

namespace velt {

// Whether a field can be put back: a difference whose backup value the tabs'
// commands can carry. The address only onto another module, and the active bus
// mode or members the program does not know never.
bool is_restorable(const DriftField& field, bool onto_other_module);

// Settings the module takes on only after a restart.
bool needs_restart(const DriftField& field);

struct RestorePlan {
    QString target;                  // the module the commands go to
    std::vector<Json> commands;      // in sending order
    std::vector<DriftField> fields;  // what the commands restore
    bool needs_restart = false;
    // Set when the module's address is restored: the last command changes it, and
    // the read-back (and any restart) goes to this address.
    std::optional<QString> new_address;

    // Where the module answers once the commands are through.
    QString read_back_address() const { return new_address.value_or(target); }
};

// `ticked` are fields of diff_tables(backup, current); `current` is what `target`
// reports now; `backup_address` is the record's module. The address is restored
// only onto another module and only with `address_confirmed`. Throws OperationError
// for a field that cannot be restored and for an empty choice.
RestorePlan plan_restore(const QString& backup_address, const QString& target, const Json& backup, const Json& current,
                         const std::vector<DriftField>& ticked, bool address_confirmed = false);

struct FieldCheck {
    DriftField field;  // as compared after the restore
    bool confirmed = false;
};

// Each restored field compared again: confirmed when the module now holds the backup value.
std::vector<FieldCheck> check_restore(const RestorePlan& plan, const Json& backup, const Json& read_back);

}  // namespace velt
