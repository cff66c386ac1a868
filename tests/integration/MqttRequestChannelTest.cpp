// The MQTT request channel's answer checking, on a wildcard subscription as the
// settings reads use it, against a real mosquitto.
#include "connection/MqttRequestChannel.h"

#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"

#include <gtest/gtest.h>

#include <future>

namespace velt {
namespace {

using test::MosquittoBroker;
using test::MqttTestClient;

const std::string CHANNEL_SEND_TOPIC = "veltd/0a1b2c3d/send";
const std::string CHANNEL_SNAPSHOT = "veltd/0a1b2c3d/snapshot/";

// The test thread plays the module through its own MQTT client, while each request runs on a
// second thread, because request() blocks until it has an answer or gives up.
class MqttRequestChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error().toStdString();
        ASSERT_TRUE(module.connect());
        // Subscribing before the channel exists makes sure that its first command cannot pass
        // unseen.
        ASSERT_TRUE(module.subscribe(CHANNEL_SEND_TOPIC, 1));
        AppConfig config;
        config.hostname = QStringLiteral("127.0.0.1");
        config.port = broker.port();
        config.firmware_packet_delay = 0.0;
        channel = std::make_unique<MqttRequestChannel>(config, QStringLiteral("0a1b2c3d"), AnswerStream::Snapshots);
        channel->start(5.0);
    }

    // Picks the "port" snapshot; any JSON value counts as an answer.
    static RequestChannel::Request port_request(int attempts) {
        RequestChannel::Request request;
        request.payload = Json{{"port", "get"}};
        request.snapshot = QStringLiteral("port");
        // Only objects are plausible tables.
        request.accept = [](const Json& answer) -> std::optional<Json> {
            // An empty optional refuses the answer: null and the string in the time-out test are
            // valid JSON but not objects, so the channel keeps asking while attempts are left.
            return answer.is_object() ? std::optional<Json>(answer) : std::nullopt;
        };
        request.attempt_timeout = 1.0;
        request.attempts = attempts;
        return request;
    }

    MosquittoBroker broker;
    // Members are built in this order, and port() is read before SetUp starts the broker, so the
    // port number has to be settled by then.
    MqttTestClient module{broker.port()};
    std::unique_ptr<MqttRequestChannel> channel;
};

TEST_F(MqttRequestChannelTest, ARejectedAnswerLeadsToANewSendAndTheNextAnswerCounts) {
    auto call = std::async(std::launch::async, [&] { return channel->request(port_request(3)); });
    const auto first = module.take_message_on(CHANNEL_SEND_TOPIC);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, R"({"port":"get"})");
    EXPECT_EQ(first->qos, 1);
    ASSERT_TRUE(module.publish(CHANNEL_SNAPSHOT + "compensation", R"({"1":"x"})"));  // another table: not matched
    ASSERT_TRUE(module.publish(CHANNEL_SNAPSHOT + "port", "null"));                 // matched, but rejected

    const auto second = module.take_message_on(CHANNEL_SEND_TOPIC);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload, first->payload);
    ASSERT_TRUE(module.publish(CHANNEL_SNAPSHOT + "port", R"({"1":"pwm"})"));
    EXPECT_EQ(call.get(), Json::parse(R"({"1":"pwm"})"));
    // A third attempt was allowed, but the accepted table ends the sending, so nothing more may
    // arrive for 300 ms.
    EXPECT_TRUE(module.drain(300).empty());
}

TEST_F(MqttRequestChannelTest, OnlyRejectedAnswersEndInTheTimeOut) {
    auto call = std::async(std::launch::async, [&] {
        try {
            channel->request(port_request(2));
        } catch (const ChannelError& error) {
            return error.kind();
        }
        // Reached if the request returns normally; Failed differs from the expected TimedOut, so
        // an accepted answer makes the comparison below fail.
        return ChannelError::Kind::Failed;
    });
    // One refused answer for each of the two allowed attempts; the second pass needs a second
    // command, so the first refusal must not end the request.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(module.take_message_on(CHANNEL_SEND_TOPIC));
        ASSERT_TRUE(module.publish(CHANNEL_SNAPSHOT + "port", R"("PORT TABLE EMPTY")"));
    }
    EXPECT_EQ(call.get(), ChannelError::Kind::TimedOut);
}

}  // namespace
}  // namespace velt
