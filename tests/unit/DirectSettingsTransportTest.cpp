// The direct settings transport on a DirectClient whose line is a scripted module.

#include "settings/SettingsClient.h"
#include "support/CallOutcome.h"
#include "support/ScriptedDirectLine.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace velt {
namespace {

using test::ScriptedDirectLine;

const std::string MODULE = "0a1b2c3d";
const Json IDENTIFY{{"device", "identify"}};
const Json GET_SETTINGS{{"device", "get_settings"}};

std::string from_module(const Json& payload, const std::string& source = MODULE) {
    return ScriptedDirectLine::frame(source, payload);
}

// The address is what decides whether such a table is believed. For module 0a1b2c3d a table saying
// 0A1B2C3D is accepted and handed on with its spelling unchanged, while one saying 0a1b2c3e is
// asked for again.
Json settings_for(const std::string& address) {
    return Json{{"address", address}, {"alias", "Hall"}, {"velt_baudrate", 115200}, {"identify_interval", 60}};
}

using Outcome = test::CallOutcome;

Outcome outcome_of(const std::function<Json()>& call) { return test::outcome_of(call); }

class DirectSettingsTransportTest : public ::testing::Test {
protected:
    void SetUp() override { config.firmware_packet_delay = 0.0; }

    std::unique_ptr<SettingsClient> started(double response_timeout = 0.3, int attempts = 5) {
        line.start_client();
        auto transport = std::make_unique<SettingsClient>(line.client, config, QString::fromStdString(MODULE),
                                                                   response_timeout, attempts);
        transport->start(5.0);
        return transport;
    }

    ScriptedDirectLine line;
    AppConfig config;
};

TEST_F(DirectSettingsTransportTest, IdentifyIsTheWholePayloadOfAPacketWithBothVersions) {
    // Before the real answer: a packet without "hw", and a complete one from another module.
    const Json answer{{"hw", "VELT-8IO"}, {"sw", "1.2.0"}, {"alias", "Hall"}, {"sw_source", "flash"}};
    line.set_module([&](int, const Json&) {
        return from_module(Json{{"sw", "1.2.0"}, {"alias", "x"}}) + from_module(answer, "0badf00d") +
               from_module(answer);
    });
    auto transport = started();
    const Outcome identify = outcome_of([&] { return transport->request(QStringLiteral("identify"), IDENTIFY); });
    EXPECT_EQ(identify.error, "no error");
    EXPECT_EQ(identify.answer.dump(), answer.dump());
    // One line in the list means one send: the two unsuitable packets were passed by without
    // causing a repeat.
    EXPECT_EQ(line.tx_lines(), QStringList{QStringLiteral(R"(TX 0a1b2c3d {"device":"identify"})")});
}

TEST_F(DirectSettingsTransportTest, OtherTablesAreTheNamedMemberAndImplausibleOnesAreAskedForAgain) {
    const struct {
        const char* name;
        std::vector<Json> answers;  // the member's value in the module's answer to each send
        std::string error;
        Json answer;
        int sends;
    } cases[] = {
        {"port", {"PORT TABLE EMPTY"}, "no error", Json::object(), 1},
        {"port", {"PORT TABLE TRUNCATED"}, "no error", Json::object(), 1},
        {"compensation", {"PORT TABLE EMPTY", Json{{"0", {{"t", 0.5}}}}}, "no error", Json{{"0", {{"t", 0.5}}}}, 2},
        {"port", {nullptr, Json{{"1", "input"}}}, "no error", Json{{"1", "input"}}, 2},
        {"device_settings", {settings_for("0A1B2C3D")}, "no error", settings_for("0A1B2C3D"), 1},
        {"device_settings",
         {settings_for("0a1b2c3e"), settings_for("0a1b2c3e"), settings_for("0a1b2c3e"), settings_for("0a1b2c3e"),
          settings_for("0a1b2c3e"), settings_for(MODULE)},
         "settings request timed out after 5 attempts: device_settings", nullptr, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + Json(c.answers).dump());
        ScriptedDirectLine fresh;
        fresh.set_module([&c](int number, const Json&) {
            const size_t index = static_cast<size_t>(number - 1);
            // Another member first: the selector must pass it by.
            return index < c.answers.size()
                       ? from_module(Json{{"state", "idle"}}) + from_module(Json{{c.name, c.answers[index]}})
                       : std::string();
        });
        fresh.start_client();
        SettingsClient transport(fresh.client, config, QString::fromStdString(MODULE), 0.3, 5);
        transport.start(5.0);
        const Json command{{c.name, "get"}};
        const Outcome got = outcome_of([&] { return transport.request(QString::fromUtf8(c.name), command); });
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.answer, c.answer);
        EXPECT_EQ(fresh.sends(), c.sends);
        transport.stop();
    }
}

TEST_F(DirectSettingsTransportTest, TheFirstRequestNeverWaitsAndTheNextKeepsThePacketGap) {
    // Set before started(), which passes the config to the transport.
    config.firmware_packet_delay = 0.5;
    line.set_module([](int, const Json&) { return from_module(Json{{"port", {{"1", "input"}}}}); });
    auto transport = started();
    const Json get{{"port", "get"}};
    const Outcome first = outcome_of([&] { return transport->request(QStringLiteral("port"), get); });
    const Outcome second = outcome_of([&] { return transport->request(QStringLiteral("port"), get); });
    EXPECT_EQ(first.error, "no error");
    EXPECT_EQ(second.error, "no error");
    // Well under the 0.5 second gap, so the first request did not wait for it.
    EXPECT_LT(first.seconds, 0.3);
    // The limit sits slightly below the 0.5 second gap to leave some slack in the timing.
    EXPECT_GE(second.seconds, 0.45);
    EXPECT_LT(second.seconds, 1.5);
}

TEST_F(DirectSettingsTransportTest, CancelEndsTheWaitAndEveryLaterOperation) {
    auto transport = started(30.0);  // the module never answers
    auto call = std::async(std::launch::async,
                           [&] { return outcome_of([&] { return transport->request(QStringLiteral("port"), Json{{"port", "get"}}); }); });
    ASSERT_TRUE(line.device->wait_for_writes(1, 5.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    transport->cancel();
    const Outcome cancelled = call.get();
    EXPECT_EQ(cancelled.error, "settings backup cancelled");
    EXPECT_EQ(cancelled.kind, OperationError::Kind::Cancelled);
    EXPECT_LT(cancelled.seconds, 3.0);
    EXPECT_EQ(outcome_of([&] { return transport->request(QStringLiteral("identify"), IDENTIFY); }).error,
              "settings backup cancelled");
    EXPECT_EQ(line.sends(), 1);
    transport->stop();
    transport->stop();
    EXPECT_EQ(line.client->packet_listener_count(), 0u);

    // Cancelled before start: no listener; cancelled while waiting for the line: the session's words.
    SettingsClient early(line.client, config, QString::fromStdString(MODULE));
    early.cancel();
    EXPECT_EQ(outcome_of([&] { early.start(5.0); return Json(); }).error, "settings backup cancelled");
    EXPECT_EQ(line.client->packet_listener_count(), 0u);
    ScriptedDirectLine unplugged;
    unplugged.device->unplug();
    unplugged.start_client();
    SettingsClient waiting(unplugged.client, config, QString::fromStdString(MODULE));
    auto start = std::async(std::launch::async, [&] { return outcome_of([&] { waiting.start(30.0); return Json(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    waiting.cancel();
    const Outcome stopped_waiting = start.get();
    EXPECT_EQ(stopped_waiting.error, "operation cancelled");
    EXPECT_EQ(stopped_waiting.kind, OperationError::Kind::Cancelled);
}

TEST_F(DirectSettingsTransportTest, ConstructionChecksTheAddress) {
    const auto construct = [&](std::shared_ptr<DirectClient> client, const char* address) {
        return outcome_of([&] {
            SettingsClient transport(std::move(client), config, QString::fromUtf8(address));
            return Json(transport.address().toStdString());
        });
    };
    EXPECT_EQ(construct(line.client, "0A1B2C3D").answer, "0a1b2c3d");
    for (const char* bad : {"0a1b2c3", "0a1b2c3d0", "0a1b2c3g", "", " 0a1b2c3d"}) {
        const Outcome out = construct(line.client, bad);
        EXPECT_EQ(out.error, "device address must contain exactly eight hexadecimal characters") << bad;
        EXPECT_EQ(out.kind, OperationError::Kind::InvalidInput) << bad;
    }
}

}  // namespace
}  // namespace velt
