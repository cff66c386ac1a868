#pragma once
// One row of the drift view: a backup record compared with what a module reports
// now (the record's own module, or a replacement taking over its settings), and
// what the last restore confirmed. The dialog renders it and asks; the rules are here.

#include "json/Json.h"
#include "restore/BackupFile.h"
#include "restore/Drift.h"
#include "restore/RestorePlan.h"

#include <QString>

#include <optional>
#include <vector>

namespace velt {

class DriftModule {
public:
    // `target` empty: the record's own module.
    explicit DriftModule(BackupRecord record, QString target = {});

    const BackupRecord& record() const { return _record; }
    const QString& target() const { return _target; }
    bool onto_other_module() const { return _target != _record.address; }
    // "0a000001", or "0a000001 → 0a0000f2" for a replacement.
    QString title() const;

    // Whether a read of the target makes sense: only a completely read record has settings to compare.
    bool comparable() const { return _record.comparable(); }
    void reading();
    void read(Json current);
    void read_failed(const QString& message);
    const std::optional<Json>& current() const { return _current; }

    const std::vector<DriftField>& fields() const { return _fields; }
    int difference_count() const;
    bool restorable(const DriftField& field) const { return is_restorable(field, onto_other_module()); }
    // "3 differences", "Reading...", "Not read: {error}", "Backup failed: {error}", ...
    QString status_text() const;

    // The plan for ticked fields, as plan_restore; the address only with `address_confirmed`.
    RestorePlan plan(const std::vector<DriftField>& ticked, bool address_confirmed) const;
    // The warning to show before an address change, naming both addresses; none when the address is not ticked.
    std::optional<QString> address_warning(const std::vector<DriftField>& ticked) const;
    // The question before a restore.
    static QString restore_question(const RestorePlan& plan);

    // After a restore: the checks and what was read back (the fields are compared anew).
    void restored(const RestorePlan& plan, std::vector<FieldCheck> checks, const Json& read_back);
    // "confirmed" / "not confirmed" for a field of the last restore, else empty.
    QString check_text(const DriftField& field) const;

private:
    BackupRecord _record;
    QString _target;
    std::optional<Json> _current;
    std::optional<QString> _read_error;
    bool _reading = false;
    std::vector<DriftField> _fields;
    std::vector<FieldCheck> _checks;
};

}  // namespace velt
