// The direct request channel's attempt loop with answer checking, on a scripted module.
#include "connection/DirectRequestChannel.h"

#include "support/ScriptedDirectLine.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

using test::ScriptedDirectLine;

const std::string CHANNEL_MODULE = "0a1b2c3d";

// The settings way: the module answers with its table under the requested name.
RequestChannel::Request port_request(int attempts, bool with_check) {
    RequestChannel::Request request;
    request.payload = Json{{"port", "get"}};
    request.snapshot = QStringLiteral("port");
    if (with_check) {
        request.accept = [](const Json& answer) -> std::optional<Json> {
            return answer.is_object() ? std::optional<Json>(answer) : std::nullopt;
        };
    }
    request.attempt_timeout = 0.3;
    request.attempts = attempts;
    return request;
}

// Turns the thrown error into its kind for comparing. When nothing is thrown the returned Failed
// is just a filler: ADD_FAILURE has by then failed the test, even where the caller expects Failed.
ChannelError::Kind failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ChannelError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no failure";
    return ChannelError::Kind::Failed;
}

class DirectRequestChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No pause between packets, so repeated sends follow each other without pacing.
        config.firmware_packet_delay = 0.0;
        line.start_client();
    }
    ScriptedDirectLine line;
    AppConfig config;
};

TEST_F(DirectRequestChannelTest, ARejectedAnswerLeadsToANewSendAndTheNextAnswerCounts) {
    // First a text where a table belongs, then the table.
    line.set_module([](int number, const Json&) {
        return ScriptedDirectLine::frame(CHANNEL_MODULE, number == 1 ? Json{{"port", "PORT TABLE EMPTY"}}
                                                             : Json{{"port", {{"1", "pwm"}}}});
    });
    DirectRequestChannel channel(line.client, config, QString::fromStdString(CHANNEL_MODULE), AnswerStream::Snapshots);
    channel.start(5.0);
    EXPECT_EQ(channel.request(port_request(3, true)), Json::parse(R"({"1":"pwm"})"));
    EXPECT_EQ(line.sends(), 2);
}

TEST_F(DirectRequestChannelTest, FailuresCarryTheirKind) {
    line.set_module([](int, const Json&) { return ScriptedDirectLine::frame(CHANNEL_MODULE, Json{{"port", "EMPTY"}}); });
    DirectRequestChannel channel(line.client, config, QString::fromStdString(CHANNEL_MODULE), AnswerStream::Snapshots);
    channel.start(5.0);
    // Every answer rejected: one send per attempt, then the time-out.
    EXPECT_EQ(failure_of([&] { channel.request(port_request(2, true)); }), ChannelError::Kind::TimedOut);
    EXPECT_EQ(line.sends(), 2);
    // Without a check the text is the answer.
    EXPECT_EQ(channel.request(port_request(1, false)), Json("EMPTY"));

    channel.stop();
    EXPECT_EQ(failure_of([&] { channel.request(port_request(1, false)); }), ChannelError::Kind::Failed);
    channel.cancel();
    EXPECT_EQ(failure_of([&] { channel.request(port_request(1, false)); }), ChannelError::Kind::Cancelled);
    EXPECT_EQ(failure_of([&] { channel.send_command(Json{{"device", "restart"}}); }), ChannelError::Kind::Cancelled);
    EXPECT_EQ(failure_of([&] { channel.start(1.0); }), ChannelError::Kind::Cancelled);
}

TEST_F(DirectRequestChannelTest, NeedsADirectClient) {
    for (const AnswerStream stream : {AnswerStream::Firmware, AnswerStream::Snapshots}) {
        try {
            DirectRequestChannel(nullptr, config, QString::fromStdString(CHANNEL_MODULE), stream);
            ADD_FAILURE() << "no error";
        } catch (const ChannelError& error) {
            EXPECT_EQ(error.kind(), ChannelError::Kind::Failed);
            EXPECT_EQ(error.text(), QStringLiteral("no direct RS-485 connection"));
        }
    }
}

}  // namespace
}  // namespace velt
