// From ticked differences to the commands the tabs send, which fields may be put
// back where, the restart flag, and how a read-back confirms a restore.
#include "restore/RestorePlan.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velt::test {
namespace {

// Checks the pure functions behind a restore, with no transport or thread: diff_tables gives the
// rows, is_restorable filters them, plan_restore turns ticked rows into commands, and
// check_restore compares a later read-back with the backup. The tests share one backup and one
// current state, and change copies of them where a case needs another address or a value of the
// wrong kind. MODULE is the address inside both states; SPARE stands for a different module that
// takes over the backup.
const QString MODULE = QStringLiteral("0a000001");
const QString SPARE = QStringLiteral("0a0000f2");

// Together with CURRENT this covers the kinds of difference: port A is changed, C is only in the
// backup and B only on the module; likewise sht3x is changed, ds is only here and scd4x only
// there. Changing a value here alters the expected commands below.
const Json BACKUP = Json::parse(R"({
    "device_settings": {"address": "0a000001", "alias": "hall", "velt_baudrate": 19200, "identify_interval": 5,
                        "state_interval": "DISABLED", "bus_mode": "modbus", "active_bus_mode": "velt",
                        "modbus_address": 12},
    "port": {"A": "adc_raw_active", "C": "pwm_1khz"},
    "compensation": {"sht3x": {"0": {"tmp": -0.5, "hum": 2}}, "ds": {"1": {"tmp": 0.25}}}})");

// The hum of 2.0 against 2 in the backup is deliberate: the same number in another kind counts as
// a difference.
const Json CURRENT = Json::parse(R"({
    "device_settings": {"address": "0a000001", "alias": "yard", "velt_baudrate": 115200, "identify_interval": 60,
                        "state_interval": 30, "bus_mode": "velt", "active_bus_mode": "modbus", "modbus_address": 1},
    "port": {"A": "output", "B": "input"},
    "compensation": {"scd4x": {"0": {"co2": -25}}, "sht3x": {"0": {"tmp": 1.5, "hum": 2.0}}}})");

// The rows of the diff that are not equal, in the order of the diff.
std::vector<DriftField> differences(const Json& current = CURRENT) {
    std::vector<DriftField> fields = diff_tables(BACKUP, current);
    fields.erase(
        std::remove_if(fields.begin(), fields.end(), [](const DriftField& f) { return f.kind == DriftKind::Equal; }),
        fields.end());
    return fields;
}

// Picks differences by name as if a user had ticked them. The result follows the order of the
// diff, not of `names`, so a test cannot influence the command order by the way it lists fields.
std::vector<DriftField> ticked(const std::vector<std::string>& names, const Json& current = CURRENT) {
    std::vector<DriftField> out;
    for (const DriftField& field : differences(current)) {
        if (std::find(names.begin(), names.end(), to_std(field.name())) != names.end()) out.push_back(field);
    }
    // Catches a misspelt name or a field that is equal, which would otherwise drop out of the case
    // silently.
    EXPECT_EQ(out.size(), names.size()) << "a named field is not a difference";
    return out;
}

// Commands are compared as text, so the order of keys counts and -25 differs from -25.0.
std::vector<std::string> compact(const std::vector<Json>& commands) {
    std::vector<std::string> out;
    for (const Json& command : commands) out.push_back(to_compact_json(command));
    return out;
}

// Ticked fields take the backup's value, and whatever must travel with them keeps the module's
// value. Ticking only bus_mode sends "modbus" from the backup with address 1 from the module, not
// the backup's 12. Ticking only port C sends A and B as the module has them, because the reset
// before it clears the whole mapping.
TEST(RestorePlan, CommandsForTickedFields) {
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::vector<std::string> commands;
        bool restart;
    };
    // In the last case the correction is ticked first but sent last: commands go by table, device
    // settings, then ports, then compensation. Its hum is written as 2.0, and the unticked tmp
    // stays at the module's 1.5.
    const std::vector<Case> cases = {
        {"alias", {"alias"}, {R"({"device":{"set_alias":"hall"}})"}, false},
        {"intervals as the backup holds them",
         {"identify_interval", "state_interval"},
         {R"({"device":{"set_identify_interval":5}})", R"({"device":{"set_state_interval":"DISABLED"}})"},
         false},
        {"baud rate", {"velt_baudrate"}, {R"({"device":{"set_velt_baudrate":19200}})"}, true},
        {"bus mode takes the module's Modbus address along",
         {"bus_mode"},
         {R"({"device":{"set_bus_mode":{"mode":"modbus","modbus_address":1}}})"},
         true},
        {"Modbus address takes the module's bus mode along",
         {"modbus_address"},
         {R"({"device":{"set_bus_mode":{"mode":"velt","modbus_address":12}}})"},
         true},
        {"both in one command",
         {"modbus_address", "bus_mode"},
         {R"({"device":{"set_bus_mode":{"mode":"modbus","modbus_address":12}}})"},
         true},
        {"one port: reset, then the module's mapping with the backup's port",
         {"C"},
         {R"({"port":"reset"})", R"({"port":{"A":"output","B":"input","C":"pwm_1khz"}})"},
         true},
        {"a port back to sensor-autodetect is left out",
         {"B"},
         {R"({"port":"reset"})", R"({"port":{"A":"output"}})"},
         true},
        {"all ports",
         {"A", "B", "C"},
         {R"({"port":"reset"})", R"({"port":{"A":"adc_raw_active","C":"pwm_1khz"}})"},
         true},
        {"one correction: the module's table, the backup's leaf, reals in row order",
         {"sht3x/0/tmp"},
         {R"({"compensation":{"scd4x":{"0":{"co2":-25.0}},"sht3x":{"0":{"hum":2.0,"tmp":-0.5}}}})"},
         false},
        {"a correction added since the backup is removed",
         {"scd4x/0/co2"},
         {R"({"compensation":{"scd4x":{},"sht3x":{"0":{"hum":2.0,"tmp":1.5}}}})"},
         false},
        {"a correction missing since the backup comes back",
         {"ds/1/tmp"},
         {R"({"compensation":{"scd4x":{"0":{"co2":-25.0}},"sht3x":{"0":{"hum":2.0,"tmp":1.5}},)"
         R"("ds":{"1":{"tmp":0.25}}}})"},
         false},
        {"tables in order, one compensation message",
         {"ds/1/tmp", "A", "alias", "sht3x/0/hum"},
         {R"({"device":{"set_alias":"hall"}})", R"({"port":"reset"})", R"({"port":{"A":"adc_raw_active","B":"input"}})",
          R"({"compensation":{"scd4x":{"0":{"co2":-25.0}},"sht3x":{"0":{"hum":2.0,"tmp":1.5}},)"
         R"("ds":{"1":{"tmp":0.25}}}})"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestorePlan plan = plan_restore(MODULE, MODULE, BACKUP, CURRENT, ticked(c.fields));
        EXPECT_EQ(compact(plan.commands), c.commands);
        EXPECT_EQ(plan.needs_restart, c.restart);
        EXPECT_EQ(plan.target, MODULE);
        // The new address is set only when the address itself is restored, which none of these
        // cases does.
        EXPECT_FALSE(plan.new_address.has_value());
        EXPECT_EQ(plan.fields.size(), c.fields.size());
    }
}

TEST(RestorePlan, WhatMayBeRestoredWhere) {
    Json spare = CURRENT;
    // With the spare's own address in place the address becomes a difference, so both answers of
    // is_restorable can be seen for it.
    spare["device_settings"]["address"] = to_std(SPARE);
    std::vector<std::string> same, other;
    for (const DriftField& field : differences(spare)) {
        if (is_restorable(field, false)) same.push_back(to_std(field.name()));
        if (is_restorable(field, true)) other.push_back(to_std(field.name()));
    }
    const std::vector<std::string> settings = {"alias",          "velt_baudrate", "identify_interval",
                                               "state_interval", "bus_mode",      "modbus_address"};
    std::vector<std::string> expected = settings;
    // sht3x/0/hum is 2 against 2.0: a difference too.
    for (const char* name : {"A", "B", "C", "sht3x/0/tmp", "sht3x/0/hum", "ds/1/tmp", "scd4x/0/co2"})
        expected.push_back(name);
    EXPECT_EQ(same, expected);  // never the address, never the active bus mode
    // The address is the first row of the diff, so it is expected at the front.
    expected.insert(expected.begin(), "address");
    EXPECT_EQ(other, expected);

    Json odd = CURRENT;
    // Both aliases are numbers, and different ones, so that the row is a difference and is refused
    // for its kind.
    odd["device_settings"]["alias"] = 7;
    Json odd_backup = BACKUP;
    odd_backup["device_settings"]["alias"] = 7.5;
    odd_backup["port"]["B"] = 3;
    odd_backup["compensation"]["ds"]["1"]["tmp"] = "warm";
    // Values the tabs' commands cannot carry: an alias that is no text, a port mode or correction of the wrong kind.
    std::vector<std::string> refused;
    for (const DriftField& field : diff_tables(odd_backup, odd)) {
        if (field.kind != DriftKind::Equal && !is_restorable(field, false)) refused.push_back(to_std(field.name()));
    }
    // active_bus_mode is refused although its value is well formed: it is never restorable. The
    // address is missing from the list because it is equal here and was filtered out before the
    // question arose.
    EXPECT_EQ(refused, (std::vector<std::string>{"alias", "active_bus_mode", "B", "ds/1/tmp"}));
}

TEST(RestorePlan, RefusesWhatCannotBeRestored) {
    // An empty selection is an error, not a plan without commands.
    EXPECT_THROW(plan_restore(MODULE, MODULE, BACKUP, CURRENT, {}), OperationError);
    const std::vector<DriftField> all = diff_tables(BACKUP, CURRENT);
    // Searches all rows, equal ones included, since the address does not differ between these two
    // states. The name must exist: the result of the search is dereferenced unchecked.
    const auto field = [&](const char* name) {
        return *std::find_if(all.begin(), all.end(), [&](const DriftField& f) { return to_std(f.name()) == name; });
    };
    for (const char* name : {"active_bus_mode", "address"}) {
        SCOPED_TRACE(name);
        try {
            // The address is refused even with the final argument true, because source and target
            // are the same module.
            plan_restore(MODULE, MODULE, BACKUP, CURRENT, {field(name)}, true);
            // Reached only if plan_restore did not throw; without it the test would pass with no
            // message checked.
            ADD_FAILURE() << "planned";
        } catch (const OperationError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("device_settings %1 cannot be restored on module 0a000001").arg(name));
        }
    }
}

TEST(RestorePlan, AddressOnlyOntoAnotherModuleOnlyWhenConfirmedAndLast) {
    Json spare = CURRENT;
    spare["device_settings"]["address"] = to_std(SPARE);
    const std::vector<DriftField> fields = ticked({"address", "alias", "C"}, spare);
    // A ticked address without the confirmation refuses the whole plan; it is not dropped while
    // the alias and port C go ahead.
    EXPECT_THROW(plan_restore(MODULE, SPARE, BACKUP, spare, fields, false), OperationError);
    // The original module never gets an address command, confirmed or not.
    EXPECT_THROW(plan_restore(MODULE, MODULE, BACKUP, spare, fields, true), OperationError);

    // The upper-case target is given on purpose: the plan must hold the address in lower case, as
    // the next check shows.
    const RestorePlan plan = plan_restore(MODULE, SPARE.toUpper(), BACKUP, spare, fields, true);
    EXPECT_EQ(plan.target, SPARE);
    EXPECT_EQ(plan.new_address, MODULE);
    // Once the address has been restored the module answers under it, so the read-back has to go
    // there and not to the target of the commands.
    EXPECT_EQ(plan.read_back_address(), MODULE);
    EXPECT_EQ(compact(plan.commands),
              (std::vector<std::string>{R"({"device":{"set_alias":"hall"}})", R"({"port":"reset"})",
                                        R"({"port":{"A":"output","B":"input","C":"pwm_1khz"}})",
                                        R"({"device":{"set_device_address":"0a000001"}})"}));

    // The final argument may be left out when the address is not ticked, even for another module;
    // the read-back then stays with the target.
    const RestorePlan without = plan_restore(MODULE, SPARE, BACKUP, spare, ticked({"alias"}, spare));
    EXPECT_EQ(without.read_back_address(), SPARE);
    EXPECT_EQ(compact(without.commands), (std::vector<std::string>{R"({"device":{"set_alias":"hall"}})"}));
}

TEST(RestorePlan, ReadBackConfirmsEachRestoredField) {
    const RestorePlan plan = plan_restore(MODULE, MODULE, BACKUP, CURRENT,
                                          ticked({"alias", "velt_baudrate", "B", "scd4x/0/co2", "ds/1/tmp"}));
    // Starts from the old state, so a field not overwritten below would read back unchanged.
    Json read_back = CURRENT;
    read_back["device_settings"]["alias"] = "hall";
    read_back["device_settings"]["velt_baudrate"] = 19200.0;  // the right number, the wrong kind
    // The backup has no port B, while the module may name the default outright;
    // "sensor-autodetect" and a missing port count as the same.
    read_back["port"] = Json::parse(R"({"A":"output","B":"sensor-autodetect"})");
    // scd4x is gone, as in the backup, and so confirmed. The ds correction came back, but as 0.5
    // instead of 0.25, and is not.
    read_back["compensation"] = Json::parse(R"({"sht3x":{"0":{"tmp":1.5,"hum":2.0}},"ds":{"1":{"tmp":0.5}}})");
    std::vector<std::string> outcome;
    for (const FieldCheck& check : check_restore(plan, BACKUP, read_back)) {
        outcome.push_back(to_std(check.field.name()) + (check.confirmed ? " confirmed" : " not confirmed"));
    }
    // The checks follow the order of the diff, in which ds, known to the backup, comes before
    // scd4x, known only to the module.
    EXPECT_EQ(outcome, (std::vector<std::string>{"alias confirmed", "velt_baudrate not confirmed", "B confirmed",
                                                 "ds/1/tmp not confirmed", "scd4x/0/co2 confirmed"}));
}

}  // namespace
}  // namespace velt::test
