// The rules of the firmware client, checked on each road without any link.
#include "connection/DirectClient.h"
#include "connection/DirectRequestChannel.h"
#include "firmware/FirmwareClient.h"
#include "firmware/FirmwareRequest.h"
#include "support/MqttChannelOf.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>
#include <memory>

namespace velt {
namespace {

using TransportMaker = std::function<std::unique_ptr<FirmwareClient>(const QString& address)>;

// Pairs a trace label with a factory, so that one loop can run the same cases on transports whose
// constructors take different arguments. The label is what tells a reader of a failure which
// transport broke the rule.
struct Road {
    const char* name;
    TransportMaker make;
};

const Road ROADS[] = {
    {"mqtt", [](const QString& address) { return std::make_unique<FirmwareClient>(nullptr, AppConfig(), address); }},
    {"direct",
     [](const QString& address) {
         return std::make_unique<FirmwareClient>(std::make_shared<DirectClient>(), AppConfig(), address);
     }},
};

TEST(FirmwareTransportRulesTest, AddressMustBeEightHexDigitsAndIsKeptInLowerCase) {
    const QString invalid[] = {
        QString(),
        QStringLiteral("0a1b2c3"),
        QStringLiteral("0a1b2c3d0"),
        QStringLiteral("0a1b2c3g"),
        QStringLiteral(" 0a1b2c3d"),
        QStringLiteral("0a1b2c3d\n"),
        QStringLiteral("0a1b+c3d"),
        QStringLiteral("0a1b2c3\u0661"),  // a digit, but not a hex digit of the address
    };
    for (const Road& road : ROADS) {
        for (const QString& address : invalid) {
            SCOPED_TRACE(std::string(road.name) + " '" + address.toStdString() + "'");
            try {
                road.make(address);
                ADD_FAILURE() << "accepted";
            } catch (const OperationError& error) {
                EXPECT_STREQ(error.what(), "device address must contain exactly eight hexadecimal characters");
            }
        }
    }
    const FirmwareClient mqtt(nullptr, AppConfig(), QStringLiteral("0A1b2C3d"));
    EXPECT_EQ(mqtt.address(), QStringLiteral("0a1b2c3d"));
    EXPECT_EQ(test::mqtt_channel_of(mqtt).command_topic(), QStringLiteral("veltd/0a1b2c3d/send"));
    EXPECT_EQ(test::mqtt_channel_of(mqtt).subscription(), QStringLiteral("veltd/0a1b2c3d/read/fw"));
    const FirmwareClient direct(std::make_shared<DirectClient>(), AppConfig(), QStringLiteral("0A1b2C3d"));
    EXPECT_EQ(direct.address(), QStringLiteral("0a1b2c3d"));
    EXPECT_NE(dynamic_cast<const DirectRequestChannel*>(&direct.channel()), nullptr);
}

TEST(FirmwareTransportRulesTest, EachMqttTransportHasItsOwnRandomClientId) {
    AppConfig config;
    config.prefix = QStringLiteral("site");
    const FirmwareClient first(nullptr, config, QStringLiteral("0a1b2c3d"));
    const FirmwareClient second(nullptr, config, QStringLiteral("0a1b2c3d"));
    const QRegularExpression form(QStringLiteral("\\Avelt-ui-fw-[0-9a-f]{8}\\z"));
    const QString first_id = test::mqtt_channel_of(first).client_id();
    const QString second_id = test::mqtt_channel_of(second).client_id();
    EXPECT_TRUE(form.match(first_id).hasMatch()) << first_id.toStdString();
    EXPECT_TRUE(form.match(second_id).hasMatch()) << second_id.toStdString();
    EXPECT_NE(first_id, second_id);
    EXPECT_EQ(test::mqtt_channel_of(first).command_topic(), QStringLiteral("site/0a1b2c3d/send"));
}

TEST(FirmwareTransportRulesTest, InstallWaitsAtLeastSixtySecondsPerAttempt) {
    const struct {
        double response_timeout;
        Json request;
        double wait;
    } cases[] = {
        {10.0, Json{{"command", "status"}}, 10.0},
        {10.0, Json{{"command", "install"}}, 60.0},
        {0.2, Json{{"command", "install"}}, 60.0},
        {90.0, Json{{"command", "install"}}, 90.0},
        {10.0, Json{{"command", "INSTALL"}}, 10.0},
        {10.0, Json{{"command", "upload"}, {"offset", 0}}, 10.0},
        {10.0, Json::object(), 10.0},
    };
    // One client for both roads: the rule is applied before the channel sees the request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump() + " " + std::to_string(c.response_timeout));
        EXPECT_DOUBLE_EQ(firmware_response_timeout(c.request, c.response_timeout), c.wait);
    }
}

TEST(FirmwareTransportRulesTest, WireFormAppendsTheRequestIdInsideFw) {
    // The expected text has offset before data, which is insertion order and not alphabetical
    // order, so the order of these assignments is part of the test.
    Json request = Json::object();
    request["command"] = "upload";
    request["offset"] = 512;
    request["data"] = "AAEC";
    EXPECT_EQ(to_compact_json(wrap_firmware_request(request, QStringLiteral("0123abcd"))),
              R"({"fw":{"command":"upload","offset":512,"data":"AAEC","request_id":"0123abcd"}})");
    // A caller's own id never survives, and ours always comes last.
    Json stale = Json::object();
    // The old id goes in first on purpose. Overwriting it in place would leave request_id ahead of
    // command, so the wrapper has to remove it and append the new one.
    stale["request_id"] = "ffffffff";
    stale["command"] = "status";
    EXPECT_EQ(to_compact_json(wrap_firmware_request(stale, QStringLiteral("0123abcd"))),
              R"({"fw":{"command":"status","request_id":"0123abcd"}})");

    EXPECT_EQ(firmware_command_name(Json{{"command", "status"}}), QStringLiteral("status"));
    EXPECT_EQ(firmware_command_name(Json{{"offset", 1}}), QStringLiteral("unknown"));
}

TEST(FirmwareTransportRulesTest, RequestIdsAreEightLowerCaseHexDigits) {
    // Unlike device addresses, which are accepted in upper case and folded, a request id in upper
    // case is refused outright.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0123abcd", true}, {"00000000", true}, {"ffffffff", true},   {"0123ABCD", false}, {"0123abc", false},
        {"0123abcde", false}, {"0123abcg", false}, {"", false}, {"0123abc ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_request_id(c.text), c.valid) << c.text;

    const QString first = new_request_id();
    EXPECT_TRUE(is_request_id(first.toStdString())) << first.toStdString();
    // 32 random bits: a repeat within a few draws means the source is not random.
    bool differs = false;
    // Stops at the first draw that differs. With 32 random bits, a false failure would need four
    // draws in a row equal to the first.
    for (int i = 0; i < 4 && !differs; ++i) differs = new_request_id() != first;
    EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace velt
