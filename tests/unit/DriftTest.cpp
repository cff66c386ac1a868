// Comparing a backup's tables with a module's: one entry per field, exact about
// JSON kinds, ports left out as sensor-autodetect, compensation down to its leaves.
#include "restore/Drift.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velt::test {
namespace {

// "path kind" per field, in the order the diff lists them.
std::vector<std::string> summary(const std::vector<DriftField>& fields) {
    std::vector<std::string> out;
    for (const DriftField& field : fields)
        out.push_back(to_std(field.name() + QLatin1Char(' ') + drift_kind_text(field.kind)));
    return out;
}

TEST(Drift, FieldsOfEachTable) {
    struct Case {
        const char* name;
        // The table's name selects the rules. "device_settings" compares top-level members, "port"
        // also lists A, B and C when they are missing, and "compensation" goes down three levels,
        // to paths such as ds/0/tmp.
        std::string table;
        // Kept as JSON text so that the parser decides the kinds: 1 and 1.0 come out as integer
        // and real, and the diff must call them changed.
        const char* backup;
        const char* current;
        // Members of the backup come first in the backup's order, followed by those found only in
        // the module. In "compensation leaves" that gives sht3x, ds, then scd4x. "removed" means
        // that the backup alone has the field, "added" that the module alone has it.
        std::vector<std::string> fields;
    };
    // A missing port is read as "sensor-autodetect", so a port set or cleared since the backup is
    // "changed", not "added" or "removed"; the unknown port D has no such default and is
    // "removed". A null member still counts as present. A plain value where compensation should go
    // deeper stops the descent: 5 against {"tmp":1.0} yields the single field ds/0.
    const std::vector<Case> cases = {
        {"equal settings",
         "device_settings",
         R"({"alias":"hall","velt_baudrate":19200})",
         R"({"velt_baudrate":19200,"alias":"hall"})",
         {"alias equal", "velt_baudrate equal"}},
        {"changed, added and removed",
         "device_settings",
         R"({"alias":"hall","identify_interval":5})",
         R"({"alias":"yard","state_interval":30})",
         {"alias changed", "identify_interval removed", "state_interval added"}},
        {"integer against real",
         "device_settings",
         R"({"velt_baudrate":1})",
         R"({"velt_baudrate":1.0})",
         {"velt_baudrate changed"}},
        {"integer against text",
         "device_settings",
         R"({"velt_baudrate":1})",
         R"({"velt_baudrate":"1"})",
         {"velt_baudrate changed"}},
        {"real against text",
         "device_settings",
         R"({"velt_baudrate":1.0})",
         R"({"velt_baudrate":"1"})",
         {"velt_baudrate changed"}},
        {"negative and positive integers of one kind",
         "device_settings",
         R"({"a":-1,"b":7})",
         R"({"a":-1,"b":7})",
         {"a equal", "b equal"}},
        {"true is not 1", "device_settings", R"({"a":true})", R"({"a":1})", {"a changed"}},
        {"null against missing", "device_settings", R"({"a":null})", R"({})", {"a removed"}},
        {"nested value compared whole, members in any order",
         "device_settings",
         R"({"x":{"a":1,"b":[1,2.0]}})",
         R"({"x":{"b":[1,2.0],"a":1}})",
         {"x equal"}},
        {"nested value with a real inside",
         "device_settings",
         R"({"x":{"b":[1,2]}})",
         R"({"x":{"b":[1,2.0]}})",
         {"x changed"}},
        {"a missing table is empty", "device_settings", R"("nothing")", R"({"alias":"hall"})", {"alias added"}},
        {"every port, missing ones as sensor-autodetect",
         "port",
         R"({"A":"output"})",
         R"({"A":"output"})",
         {"A equal", "B equal", "C equal"}},
        {"missing port against an explicit sensor-autodetect",
         "port",
         R"({})",
         R"({"B":"sensor-autodetect"})",
         {"A equal", "B equal", "C equal"}},
        {"a port set since the backup", "port", R"({})", R"({"C":"pwm_1khz"})", {"A equal", "B equal", "C changed"}},
        {"a port cleared since the backup", "port", R"({"A":"input"})", R"({})", {"A changed", "B equal", "C equal"}},
        {"an unknown member after the ports",
         "port",
         R"({"D":"input"})",
         R"({})",
         {"A equal", "B equal", "C equal", "D removed"}},
        {"compensation leaves",
         "compensation",
         R"({"sht3x":{"0":{"tmp":-0.5,"hum":2.0}},"ds":{"1":{"tmp":0.25}}})",
         R"({"sht3x":{"0":{"tmp":-0.5,"hum":1.5}},"scd4x":{"0":{"co2":-25.0}}})",
         {"sht3x/0/tmp equal", "sht3x/0/hum changed", "ds/1/tmp removed", "scd4x/0/co2 added"}},
        {"compensation 0 against 0.0",
         "compensation",
         R"({"ds":{"0":{"tmp":0}}})",
         R"({"ds":{"0":{"tmp":0.0}}})",
         {"ds/0/tmp changed"}},
        {"an empty root has no leaves", "compensation", R"({"ds":{}})", R"({})", {}},
        {"a value above leaf depth is a field of its own",
         "compensation",
         R"({"ds":{"0":5}})",
         R"({"ds":{"0":{"tmp":1.0}}})",
         {"ds/0 changed"}},
        {"an object at leaf depth is compared whole",
         "compensation",
         R"({"ds":{"0":{"tmp":{"x":1}}}})",
         R"({"ds":{"0":{"tmp":{"x":1}}}})",
         {"ds/0/tmp equal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DriftField> fields = diff_table(c.table, Json::parse(c.backup), Json::parse(c.current));
        EXPECT_EQ(summary(fields), c.fields);
        int differences = 0;
        // The expected count is derived from the expected texts, one for each that does not end in
        // " equal". "compensation leaves" has four fields, one of them equal, which makes 3; an
        // empty list makes 0.
        for (const std::string& field : c.fields) differences += field.ends_with(" equal") ? 0 : 1;
        EXPECT_EQ(difference_count(fields), differences);
    }
}

TEST(Drift, KeepsBothValuesAndCountsOverAllTables) {
    // The two documents differ in identify, the alias and port A, while compensation is the same.
    // The differing identify is there to show that it does not reach the result.
    const Json backup = Json::parse(R"({"identify":{"hw":"X"},"device_settings":{"alias":"hall"},
        "port":{"A":"output"},"compensation":{"ds":{"0":{"tmp":1.0}}}})");
    const Json current = Json::parse(R"({"identify":{"hw":"Y"},"device_settings":{"alias":"yard"},
        "port":{},"compensation":{"ds":{"0":{"tmp":1.0}}}})");
    const std::vector<DriftField> fields = diff_tables(backup, current);
    EXPECT_EQ(summary(fields),
              (std::vector<std::string>{"alias changed", "A changed", "B equal", "C equal", "ds/0/tmp equal"}));
    EXPECT_EQ(difference_count(fields), 2);  // identify is not compared
    // Fields of several tables end up in one list, so each entry names its table; the path alone
    // would not tell them apart.
    EXPECT_EQ(fields[0].table, "device_settings");
    EXPECT_EQ(*fields[0].backup, "hall");
    EXPECT_EQ(*fields[0].current, "yard");
    EXPECT_EQ(fields[1].table, "port");
    // The module's port table is empty, yet the entry carries the default that was compared, so a
    // reader of the field sees a value and not a gap.
    EXPECT_EQ(*fields[1].current, "sensor-autodetect");
}

}  // namespace
}  // namespace velt::test
