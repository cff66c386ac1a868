/*
 * Compares the settings tables of a backup with current ones and returns a flat list of fields,
 * equal ones included. diff_tables goes through DRIFT_TABLES in order, and diff_table picks the
 * comparison: ports have a default value, compensation is a tree, and other tables are compared
 * member by member. Each path ends in make_field, which decides the kind of difference through
 * same_json. Fields hold copies of their values, so the list does not depend on the documents it
 * came from.
 */
#include "restore/Drift.h"

#include "model/PortModes.h"

#include <algorithm>

namespace velt {

namespace {

// A value that is not an object counts as a table without members. The result refers to the
// argument or to the shared empty object, so the argument must outlive its use.
const Json& as_table(const Json& value) {
    static const Json EMPTY = Json::object();
    return value.is_object() ? value : EMPTY;
}

const Json* member(const Json& object, const std::string& name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Keeps an absent member apart from one that holds JSON null: the first gives an empty optional,
// the second an optional containing null.
std::optional<Json> optional_of(const Json* value) { return value ? std::optional<Json>(*value) : std::nullopt; }

// The kind is seen from the backup: Added is found only in the current settings, Removed only in
// the backup. Callers supply a value for at least one side. After the moves, only the members of
// field may be read.
DriftField make_field(const std::string& table, std::vector<std::string> path, std::optional<Json> backup,
                      std::optional<Json> current) {
    DriftField field{table, std::move(path), std::move(backup), std::move(current), DriftKind::Equal};
    if (!field.backup) {
        field.kind = DriftKind::Added;
    } else if (!field.current) {
        field.kind = DriftKind::Removed;
    } else if (!same_json(*field.backup, *field.current)) {
        field.kind = DriftKind::Changed;
    }
    return field;
}

// Member names of both, the backup's order first.
std::vector<std::string> member_names(const Json& backup, const Json& current) {
    std::vector<std::string> names;
    for (const Json* object : {&backup, &current}) {
        if (!object->is_object()) continue;
        for (auto it = object->begin(); it != object->end(); ++it) {
            // Skips names already taken from the backup, so a member present on both sides gives
            // one field.
            if (std::find(names.begin(), names.end(), it.key()) == names.end()) names.push_back(it.key());
        }
    }
    return names;
}

void diff_members(const std::string& table, const Json& backup, const Json& current, std::vector<DriftField>& out) {
    for (const std::string& name : member_names(backup, current)) {
        out.push_back(make_field(table, {name}, optional_of(member(backup, name)), optional_of(member(current, name))));
    }
}

// A listed port that is absent counts as autodetect. If the backup lacks it and the module reports
// autodetect, the field is Equal; any other reported value makes it Changed, never Added.
void diff_ports(const Json& backup, const Json& current, std::vector<DriftField>& out) {
    const Json autodetect(to_std(SENSOR_AUTODETECT));
    for (const QString& port : PORT_NAMES) {
        const std::string name = to_std(port);
        const Json* before = member(backup, name);
        const Json* now = member(current, name);
        out.push_back(make_field("port", {name}, before ? *before : autodetect, now ? *now : autodetect));
    }
    for (const std::string& name : member_names(backup, current)) {
        // Ports were handled above and would otherwise be listed twice. What remains has no
        // default, so absence shows as Added or Removed.
        if (port_vocabulary::is_port(name)) continue;
        out.push_back(
            make_field("port", {name}, optional_of(member(backup, name)), optional_of(member(current, name))));
    }
}

// Leaves down to root/sensor/quantity; an object above that depth is walked, one
// at it (or any other value) is compared whole.
void diff_leaves(const Json* backup, const Json* current, std::vector<std::string>& path,
                 std::vector<DriftField>& out) {
    // Descends when one side is an object and the other is an object or absent, so a subtree
    // missing on one side is listed leaf by leaf. An object against a number is not walked and
    // gives one Changed field. The path has one entry at the root, and at three entries the
    // descent stops.
    const bool walk = path.size() < 3 && ((backup && backup->is_object()) || (current && current->is_object())) &&
                      (!backup || backup->is_object()) && (!current || current->is_object());
    if (!walk) {
        out.push_back(make_field("compensation", path, optional_of(backup), optional_of(current)));
        return;
    }
    for (const std::string& name : member_names(backup ? *backup : Json(), current ? *current : Json())) {
        // One path vector serves the whole descent. make_field receives a copy, and the pop
        // restores the path for the next sibling.
        path.push_back(name);
        diff_leaves(backup ? member(*backup, name) : nullptr, current ? member(*current, name) : nullptr, path, out);
        path.pop_back();
    }
}

}  // namespace

QString DriftField::name() const {
    QStringList parts;
    for (const std::string& part : path) parts << to_q(part);
    return parts.join(QLatin1Char('/'));
}

// Stricter than the library's ==, which treats 1 and 1.0 as equal. Here an integer and a real
// differ, at any depth.
bool same_json(const Json& a, const Json& b) {
    // Integers are compared by value before the type test, because the library has separate types
    // for signed and unsigned ones and the same number may arrive as either.
    if (a.is_number_integer() && b.is_number_integer()) return a == b;
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // With equal sizes, finding each member of a in b is enough to show that b has no others.
        // Member order does not matter.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !same_json(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

std::vector<DriftField> diff_table(const std::string& table, const Json& backup, const Json& current) {
    std::vector<DriftField> out;
    const Json& before = as_table(backup);
    const Json& now = as_table(current);
    if (table == "port") {
        diff_ports(before, now, out);
    } else if (table == "compensation") {
        std::vector<std::string> path;
        for (const std::string& root : member_names(before, now)) {
            // Starts again at depth one for each root, as diff_leaves expects a path that already
            // names the value it is given.
            path = {root};
            diff_leaves(member(before, root), member(now, root), path, out);
        }
    } else {
        diff_members(table, before, now, out);
    }
    return out;
}

std::vector<DriftField> diff_tables(const Json& backup, const Json& current) {
    std::vector<DriftField> out;
    for (const char* table : DRIFT_TABLES) {
        const Json* before = member(backup, table);
        const Json* now = member(current, table);
        // A missing table is passed as null, which diff_table treats as empty. The members of the
        // other side then appear as Added or Removed, while listed ports are compared with
        // autodetect.
        std::vector<DriftField> fields = diff_table(table, before ? *before : Json(), now ? *now : Json());
        out.insert(out.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
    }
    return out;
}

// The list also contains equal fields, so its size is not the number of differences.
int difference_count(const std::vector<DriftField>& fields) {
    return static_cast<int>(
        std::count_if(fields.begin(), fields.end(), [](const DriftField& f) { return f.kind != DriftKind::Equal; }));
}

QString drift_kind_text(DriftKind kind) {
    switch (kind) {
        case DriftKind::Equal:
            return QStringLiteral("equal");
        case DriftKind::Changed:
            return QStringLiteral("changed");
        case DriftKind::Added:
            return QStringLiteral("added");
        case DriftKind::Removed:
            return QStringLiteral("removed");
    }
    // Reached only by a value outside the named kinds, and gives an empty text.
    return QString();
}

// An absent value reads "(none)", while a stored JSON null reads "null". Strings keep their
// quotes, so the text "1" can be told from the number 1.
QString drift_value_text(const std::optional<Json>& value) {
    if (!value) return QStringLiteral("(none)");
    // The compact writer escapes non-ASCII and refuses non-finite reals a module may report.
    if (value->is_number_float()) return to_q(format_double(value->get<double>()));
    // Indent -1 keeps the text on one line, false leaves non-ASCII characters readable, and the
    // replace handler substitutes invalid UTF-8 where the default would throw.
    return to_q(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace velt
