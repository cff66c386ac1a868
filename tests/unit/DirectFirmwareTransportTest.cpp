// The direct firmware transport on a DirectClient whose line is a scripted module.

#include "firmware/FirmwareClient.h"
#include "support/ScriptedDirectLine.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace velt {
namespace {

using test::ScriptedDirectLine;

const std::string MODULE = "0a1b2c3d";

// A module's answer to a firmware request: a payload packet whose "fw" object carries the id.
std::string fw_answer(const std::string& id, const Json& members = Json::object(), const std::string& source = MODULE) {
    Json fw = Json::object();
    fw["request_id"] = id;
    // Members are copied after the id, so one named request_id would replace it.
    for (const auto& [key, value] : members.items()) fw[key] = value;
    return ScriptedDirectLine::frame(source, Json{{"fw", fw}});
}

// at() throws when "fw" or its id is missing, so a request of the wrong shape does not pass as an
// empty id.
std::string request_id_of(const Json& payload) { return payload.at("fw").at("request_id").get<std::string>(); }

// The OperationError text a call ends with, and how long it took.
struct Outcome {
    std::string error;
    double seconds = 0;
};

Outcome outcome_of(const std::function<void()>& call) {
    Outcome out;
    const auto started = std::chrono::steady_clock::now();
    try {
        call();
        out.error = "no error";
    } catch (const OperationError& error) {
        out.error = error.what();
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

class DirectFirmwareTransportTest : public ::testing::Test {
protected:
    // No gap between requests by default, so only the tests that set a delay have to wait for it.
    void SetUp() override { config.firmware_packet_delay = 0.0; }

    std::unique_ptr<FirmwareClient> make(double response_timeout = 2.0, int attempts = 5) {
        return std::make_unique<FirmwareClient>(line.client, config, QString::fromStdString(MODULE),
                                                         response_timeout, attempts);
    }
    std::unique_ptr<FirmwareClient> started(double response_timeout = 2.0, int attempts = 5) {
        line.start_client();
        auto transport = make(response_timeout, attempts);
        transport->start(5.0);
        return transport;
    }
    // A module that answers every firmware request with these members.
    void answer_with(const Json& members) {
        line.set_module([members](int, const Json& payload) { return fw_answer(request_id_of(payload), members); });
    }

    ScriptedDirectLine line;
    AppConfig config;
};

TEST_F(DirectFirmwareTransportTest, RequestGoesOutWrappedAndReturnsTheModulesFwObject) {
    answer_with(Json{{"state", "idle"}, {"version", "1.4.0"}});
    line.start_client();
    FirmwareClient transport(line.client, config, QStringLiteral("0A1B2C3D"), 2.0, 5);
    transport.start();
    EXPECT_EQ(line.client->packet_listener_count(), 1u);

    const Json first = transport.request(Json{{"command", "status"}});
    const Json second = transport.request(Json{{"command", "status"}});
    ASSERT_EQ(line.sends(), 2);
    const QRegularExpression wire(
        QStringLiteral(R"re(\ATX 0a1b2c3d \{"fw":\{"command":"status","request_id":"([0-9a-f]{8})"\}\}\z)re"));
    const auto first_tx = wire.match(line.tx_lines()[0]);
    const auto second_tx = wire.match(line.tx_lines()[1]);
    ASSERT_TRUE(first_tx.hasMatch()) << line.tx_lines()[0].toStdString();
    ASSERT_TRUE(second_tx.hasMatch()) << line.tx_lines()[1].toStdString();
    EXPECT_NE(first_tx.captured(1), second_tx.captured(1));  // a new id per request
    EXPECT_EQ(first, Json::parse(R"({"request_id":")" + first_tx.captured(1).toStdString() +
                                 R"(","state":"idle","version":"1.4.0"})"));
    EXPECT_EQ(second["request_id"], second_tx.captured(1).toStdString());

    transport.stop();
    EXPECT_EQ(line.client->packet_listener_count(), 0u);
    transport.stop();
}

TEST_F(DirectFirmwareTransportTest, AnswersToOtherRequestsOrFromOtherModulesAreIgnored) {
    // Everything but the right answer: another id, the right id from another
    // module, an "fw" that is no object, an id that is no text.
    line.set_module([](int, const Json& payload) {
        // The first answer needs an id that differs from the request's. It uses 00000000 unless
        // the request happens to have that very id, in which case it takes 00000001.
        const std::string id = request_id_of(payload);
        return fw_answer(id == "00000000" ? "00000001" : "00000000") + fw_answer(id, Json::object(), "0badf00d") +
               ScriptedDirectLine::frame(MODULE, Json{{"fw", id}}) +
               ScriptedDirectLine::frame(MODULE, Json{{"fw", {{"request_id", 7}}}});
    });
    // Two attempts of 0.3 seconds each: the request is written twice and fails after at least 0.6
    // seconds. Ignored answers must not end an attempt early.
    auto transport = started(0.3, 2);
    const Outcome status = outcome_of([&] { transport->request(Json{{"command", "status"}}); });
    EXPECT_EQ(status.error, "firmware request timed out after 2 attempts: status");
    EXPECT_EQ(line.sends(), 2);
    EXPECT_GE(status.seconds, 0.6);

    // The error names the request by its "command" member; without one it says "unknown".
    const Outcome nameless = outcome_of([&] { transport->request(Json{{"offset", 0}}); });
    EXPECT_EQ(nameless.error, "firmware request timed out after 2 attempts: unknown");
}

TEST_F(DirectFirmwareTransportTest, RequestsKeepThePacketGapAfterTheLastAnswer) {
    // The lower bound for the 0.5 second gap is 0.45, because the second call is timed from
    // slightly after the answer that opens the gap. With no gap, the second request must finish as
    // quickly as the first.
    const struct {
        double delay;
        double min_seconds;
        double max_seconds;
    } cases[] = {{0.5, 0.45, 2.0}, {0.0, 0.0, 0.4}};
    answer_with(Json{{"state", "idle"}});
    line.start_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        config.firmware_packet_delay = c.delay;
        auto transport = make();
        transport->start(5.0);
        // The first request of a transport never waits.
        const Outcome first = outcome_of([&] { transport->request(Json{{"command", "status"}}); });
        EXPECT_EQ(first.error, "no error");
        EXPECT_LT(first.seconds, 0.4);
        const Outcome second = outcome_of([&] { transport->request(Json{{"command", "status"}}); });
        EXPECT_EQ(second.error, "no error");
        EXPECT_GE(second.seconds, c.min_seconds);
        EXPECT_LT(second.seconds, c.max_seconds);
        // Ends this transport's listening before the next round starts another one on the same
        // client.
        transport->stop();
    }
}

TEST_F(DirectFirmwareTransportTest, CancelEndsEveryWaitAndEveryLaterOperation) {
    config.firmware_packet_delay = 30.0;
    // Waiting for the answer, then waiting for the packet gap.
    for (const bool in_gap : {false, true}) {
        SCOPED_TRACE(in_gap ? "packet gap" : "answer");
        ScriptedDirectLine fresh;
        // In the gap case the first request is answered; nothing else ever is.
        fresh.set_module([in_gap](int number, const Json& payload) {
            return in_gap && number == 1 ? fw_answer(request_id_of(payload)) : std::string();
        });
        fresh.start_client();
        FirmwareClient transport(fresh.client, config, QString::fromStdString(MODULE), 30.0, 5);
        transport.start(5.0);
        if (in_gap) transport.request(Json{{"command", "status"}});
        auto call = std::async(std::launch::async,
                               [&] { return outcome_of([&] { transport.request(Json{{"command", "status"}}); }); });
        if (!in_gap) {
            ASSERT_TRUE(fresh.device->wait_for_writes(1, 5.0));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        transport.cancel();
        const Outcome cancelled = call.get();
        EXPECT_EQ(cancelled.error, "firmware operation cancelled");
        EXPECT_LT(cancelled.seconds, 3.0);
        EXPECT_EQ(fresh.sends(), 1);  // the gap was never passed

        EXPECT_EQ(outcome_of([&] { transport.request(Json{{"command", "status"}}); }).error,
                  "firmware operation cancelled");
        EXPECT_EQ(outcome_of([&] { transport.send_device_payload(Json{{"device", "restart"}}); }).error,
                  "firmware operation cancelled");
        transport.stop();
        transport.cancel();  // also harmless after stop
        EXPECT_EQ(fresh.client->packet_listener_count(), 0u);
    }
}

TEST_F(DirectFirmwareTransportTest, StartReportsHowItWasCancelled) {
    // Cancelled before start: the transport's own message, no listener registered.
    line.start_client();
    auto early = make();
    early->cancel();
    EXPECT_EQ(outcome_of([&] { early->start(5.0); }).error, "firmware operation cancelled");
    EXPECT_EQ(line.client->packet_listener_count(), 0u);

    // Cancelled while waiting for the line: the session's message.
    ScriptedDirectLine unplugged;
    unplugged.device->unplug();
    unplugged.start_client();
    FirmwareClient waiting(unplugged.client, config, QString::fromStdString(MODULE));
    auto call = std::async(std::launch::async, [&] { return outcome_of([&] { waiting.start(30.0); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    waiting.cancel();
    const Outcome cancelled = call.get();
    EXPECT_EQ(cancelled.error, "operation cancelled");
    EXPECT_LT(cancelled.seconds, 3.0);
    EXPECT_EQ(unplugged.client->packet_listener_count(), 0u);

    // Not cancelled: the time-out.
    FirmwareClient slow(unplugged.client, config, QString::fromStdString(MODULE));
    EXPECT_EQ(outcome_of([&] { slow.start(0.3); }).error, "timed out connecting to direct RS-485");
}

TEST_F(DirectFirmwareTransportTest, DevicePayloadIsQueuedWithoutWaitingForAnAnswer) {
    auto transport = started();  // the module never answers
    const Outcome sent = outcome_of([&] { transport->send_device_payload(Json{{"device", "restart"}}); });
    EXPECT_EQ(sent.error, "no error");
    // Waiting for an answer would take at least the two second response time-out, so a return
    // within one second shows there was no wait.
    EXPECT_LT(sent.seconds, 1.0);
    // The payload goes out as given, without the "fw" wrapper or a request id, so an answer could
    // not be matched to it.
    EXPECT_EQ(line.tx_lines(), QStringList{QStringLiteral(R"(TX 0a1b2c3d {"device":"restart"})")});

    // The transport is still started, but its client now refuses the payload, and that refusal
    // must surface as a FirmwareError.
    line.client->stop();
    EXPECT_EQ(outcome_of([&] { transport->send_device_payload(Json{{"device", "restart"}}); }).error,
              "cannot queue direct VELT request");
}

}  // namespace
}  // namespace velt
