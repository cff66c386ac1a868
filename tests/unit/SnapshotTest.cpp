// The plausibility rule every settings answer passes before the backup keeps it.
#include "settings/Snapshot.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

// The expected reasons below spell this address out in full, so a change here has to be made in
// those texts and in the settings base as well.
const QString MODULE = QStringLiteral("0a1b2c3d");

TEST(NormalizeSnapshot, KeepsPlausibleTablesAndRejectsTheRestWithItsReason) {
    // Base answer that the device settings cases vary by one member each. The line break inside
    // the raw string is plain whitespace to the JSON parser.
    const Json settings = Json::parse(R"({"alias":"Hall","address":"0a1b2c3d","velt_baudrate":115200,
                                          "identify_interval":60,"bus_mode":"velt"})");
    // Edits a copy, so one row can't leak its change into the next and the base stays usable as
    // the expected value of the unmodified row.
    const auto with = [&](const char* key, Json value) {
        Json changed = settings;
        changed[key] = std::move(value);
        return changed;
    };
    // Removing a member is not the same as setting it to null: with alias null the answer is kept,
    // without alias it is incomplete. Presence counts there, not the type.
    const auto without = [&](const char* key) {
        Json changed = settings;
        changed.erase(key);
        return changed;
    };
    const QString invalid_port = QStringLiteral("invalid port response from module 0a1b2c3d");
    const QString no_version = QStringLiteral("identify response from module 0a1b2c3d has no HW or FW version");
    const QString incomplete = QStringLiteral("device settings response from module 0a1b2c3d is incomplete");
    // Letter case is the one tolerated difference, and 0A1B2C3D stays upper-case in the result.
    // One other digit, a trailing space, or the same value as a JSON number instead of a text is a
    // mismatch.
    const QString mismatch = QStringLiteral("device settings response does not match module 0a1b2c3d");
    // Two kinds of input end here: a text such as PORT TABLE EMPTY is replaced by this object,
    // while an answer that already is {} passes through.
    const Json EMPTY = Json::object();

    const struct {
        const char* name;
        Json value;
        std::optional<Json> kept;  // nullopt: rejected with `reason`
        QString reason;
    } cases[] = {
        // Texts that stand for an empty table, each only for its own table.
        {"port", "PORT TABLE EMPTY", EMPTY, {}},
        {"port", "PORT TABLE TRUNCATED", EMPTY, {}},
        {"compensation", "COMPENSATION TABLE EMPTY", EMPTY, {}},
        {"compensation", "COMPENSATION TABLE TRUNCATED", EMPTY, {}},
        {"compensation", "PORT TABLE EMPTY", std::nullopt,
         QStringLiteral("invalid compensation response from module 0a1b2c3d")},
        {"port", "port table empty", std::nullopt, invalid_port},
        {"identify", "PORT TABLE EMPTY", std::nullopt, QStringLiteral("invalid identify response from module 0a1b2c3d")},
        // Anything but an object.
        {"port", nullptr, std::nullopt, invalid_port},
        {"port", Json::array({"1", "input"}), std::nullopt, invalid_port},
        {"port", 7, std::nullopt, invalid_port},
        {"port", Json::object(), EMPTY, {}},
        {"port", Json::parse(R"({"2":"pwm","1":"input"})"), Json::parse(R"({"2":"pwm","1":"input"})"), {}},
        // Identity: both versions as texts; every other member stays.
        {"identify", Json::parse(R"({"hw":"VELT-8IO","sw":"1.2.0","alias":"Hall","extra":[1]})"),
         Json::parse(R"({"hw":"VELT-8IO","sw":"1.2.0","alias":"Hall","extra":[1]})"), {}},
        {"identify", Json::parse(R"({"hw":"VELT-8IO","sw":120})"), std::nullopt, no_version},
        {"identify", Json::parse(R"({"sw":"1.2.0"})"), std::nullopt, no_version},
        {"identify", Json::parse(R"({"hw":null,"sw":"1.2.0"})"), std::nullopt, no_version},
        // Device settings: four members present, the address this module's in any case.
        {"device_settings", settings, settings, {}},
        {"device_settings", with("address", "0A1B2C3D"), with("address", "0A1B2C3D"), {}},
        {"device_settings", with("alias", nullptr), with("alias", nullptr), {}},
        {"device_settings", without("alias"), std::nullopt, incomplete},
        {"device_settings", without("address"), std::nullopt, incomplete},
        {"device_settings", without("velt_baudrate"), std::nullopt, incomplete},
        {"device_settings", without("identify_interval"), std::nullopt, incomplete},
        {"device_settings", with("address", "0a1b2c3e"), std::nullopt, mismatch},
        {"device_settings", with("address", 0x0a1b2c3d), std::nullopt, mismatch},
        {"device_settings", with("address", "0a1b2c3d "), std::nullopt, mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.dump());
        // Preset to a text that no rejection produces, so a successful call that cleared or
        // overwrote the reason would be noticed.
        QString reason = QStringLiteral("untouched");
        const std::optional<Json> kept = normalize_snapshot(QString::fromUtf8(c.name), c.value, MODULE, &reason);
        // Compares the optionals as a whole, so a table kept by mistake and one rejected by
        // mistake both fail here.
        EXPECT_EQ(kept, c.kept);
        if (c.kept) {
            // Kept unchanged, member order included.
            EXPECT_EQ(kept->dump(), c.kept->dump());
            EXPECT_EQ(reason, QStringLiteral("untouched"));
        } else {
            EXPECT_EQ(reason, c.reason);
        }
    }
}

}  // namespace
}  // namespace velt
