/*
 * Sets one backup record against the tables a module reports now, and derives the row's texts and
 * restore plan from the result. The comparison happens in read(), which stores the tables and
 * recomputes the fields that the count and the status text rely on. reading() and read_failed()
 * change only the flag and the error, so an earlier comparison survives a failed read. After a
 * restore, restored() goes through read() as well and then attaches the checks.
 */
#include "restore/DriftView.h"

#include <algorithm>

namespace velt {

// _record is declared before _target, so it is already initialised when its address serves as the
// default target.
DriftModule::DriftModule(BackupRecord record, QString target)
    : _record(std::move(record)), _target(target.isEmpty() ? _record.address : target.toLower()) {}

QString DriftModule::title() const {
    return onto_other_module() ? QStringLiteral("%1 → %2").arg(_record.address, _target) : _record.address;
}

void DriftModule::reading() {
    _reading = true;
    _read_error.reset();
}

void DriftModule::read(Json current) {
    _reading = false;
    _read_error.reset();
    _current = std::move(current);
    // Checks belong to the tables read back after a restore; a newer read makes them stale.
    _checks.clear();
    _fields = diff_tables(_record.tables, *_current);
}

void DriftModule::read_failed(const QString& message) {
    _reading = false;
    _read_error = message;
}

int DriftModule::difference_count() const { return velt::difference_count(_fields); }

QString DriftModule::status_text() const {
    // The order decides which text wins: a repeated read shows "Reading..." although older fields
    // are still held, and a failed one shows its error instead of the old count.
    if (!comparable()) {
        if (_record.status == QLatin1String("error")) return QStringLiteral("Backup failed: ") + _record.error;
        return QStringLiteral("Not in the backup (%1)").arg(_record.status);
    }
    if (_reading) return QStringLiteral("Reading...");
    if (_read_error) return QStringLiteral("Not read: ") + *_read_error;
    if (!_current) return QStringLiteral("Not read yet");
    const int count = difference_count();
    return count == 1 ? QStringLiteral("1 difference") : QStringLiteral("%1 differences").arg(count);
}

RestorePlan DriftModule::plan(const std::vector<DriftField>& ticked, bool address_confirmed) const {
    return plan_restore(_record.address, _target, _record.tables, _current.value_or(Json::object()), ticked,
                        address_confirmed);
}

std::optional<QString> DriftModule::address_warning(const std::vector<DriftField>& ticked) const {
    const bool address = std::any_of(ticked.begin(), ticked.end(), [](const DriftField& field) {
        return field.table == "device_settings" && field.path == std::vector<std::string>{"address"};
    });
    if (!address || !onto_other_module()) return std::nullopt;
    return QStringLiteral(
               "Module %1 will take over the address %2 of the module in the backup.\n\n"
               "Only do this when module %2 is no longer on the bus: two modules with one address "
               "make both unreachable.")
        .arg(_target, _record.address);
}

QString DriftModule::restore_question(const RestorePlan& plan) {
    QString text =
        QStringLiteral("Restore %1 setting(s) from the backup on module %2?").arg(plan.fields.size()).arg(plan.target);
    if (plan.needs_restart) text += QStringLiteral("\n\nSome of them take effect only after a restart.");
    return text;
}

void DriftModule::restored(const RestorePlan& plan, std::vector<FieldCheck> checks, const Json& read_back) {
    // The target moves first: once the module has taken over the record's address,
    // onto_other_module() turns false and the title shows a single address.
    if (plan.new_address) _target = *plan.new_address;
    read(read_back);
    // Must follow read(), which clears _checks.
    _checks = std::move(checks);
}

QString DriftModule::check_text(const DriftField& field) const {
    const auto found = std::find_if(_checks.begin(), _checks.end(),
                                    [&](const FieldCheck& check) { return check.field.same_field(field); });
    if (found == _checks.end()) return QString();
    return found->confirmed ? QStringLiteral("confirmed") : QStringLiteral("not confirmed");
}

}  // namespace velt
