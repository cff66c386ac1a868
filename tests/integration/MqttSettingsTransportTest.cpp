// The MQTT settings transport against a real mosquitto; the test thread plays the
// gateway while the transport runs on a worker thread, as in the backup job.

#include "settings/SettingsClient.h"
#include "support/CallOutcome.h"
#include "support/EventLoop.h"
#include "support/MosquittoBroker.h"
#include "support/MqttChannelOf.h"
#include "support/MqttTestClient.h"
#include "support/TlsFiles.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>
#include <future>

namespace velt {
namespace {

using test::MosquittoBroker;
using test::MqttTestClient;

const std::string SETTINGS_SEND_TOPIC = "veltd/0a1b2c3d/send";
const std::string SETTINGS_SNAPSHOT = "veltd/0a1b2c3d/snapshot/";
const Json GET_PORT{{"port", "get"}};

using Outcome = test::CallOutcome;

// Runs the call on another thread so that the test thread can answer as gateway. The tests read a
// thrown error back from the outcome as text and kind, and "no error" stands for a normal return;
// seconds is how long the call took.
std::future<Outcome> on_worker(std::function<Json()> call) {
    return test::on_worker(std::move(call));
}

class MqttSettingsTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error().toStdString();
        ASSERT_TRUE(gateway.connect());
        ASSERT_TRUE(gateway.subscribe(SETTINGS_SEND_TOPIC, 1));
    }

    AppConfig config(double packet_delay = 0.0) const { return test::broker_config(broker, packet_delay); }

    std::shared_ptr<SettingsClient> started(double response_timeout = 0.5, int attempts = 5,
                                                   double packet_delay = 0.0) {
        // The address goes in as upper case while the topics above are lower case, so each test
        // that uses this helper also relies on the client normalising it.
        auto transport = std::make_shared<SettingsClient>(nullptr, config(packet_delay), QStringLiteral("0A1B2C3D"),
                                                                 response_timeout, attempts);
        transport->start(5.0);
        return transport;
    }

    // Waits for the next command and answers it with these (name, payload) publications.
    bool answer_next(const std::vector<std::pair<std::string, std::string>>& snapshots) {
        // Failure goes back as false because gtest's ASSERT macros need a function returning void;
        // the callers assert the result. Taking the command first means that an answer cannot get
        // ahead of the request.
        if (!gateway.take_message_on(SETTINGS_SEND_TOPIC, 5000)) return false;
        for (const auto& [name, payload] : snapshots)
            if (!gateway.publish(SETTINGS_SNAPSHOT + name, payload)) return false;
        return true;
    }

    MosquittoBroker broker;
    MqttTestClient gateway{broker.port()};
};

TEST_F(MqttSettingsTransportTest, TheCommandGoesOutAsItIsAndOnlyTheAwaitedSnapshotCounts) {
    // A retained table on the broker reaches the subscription while nothing is awaited.
    ASSERT_TRUE(gateway.publish(SETTINGS_SNAPSHOT + "port", R"({"9":"stale"})", 1, true));
    // Started after the retained publication, so the broker delivers that table as soon as the
    // client subscribes.
    auto transport = started();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\Avelt-ui-backup-[0-9a-f]{8}\z)")).match(test::mqtt_channel_of(*transport).client_id()).hasMatch());
    // In mosquitto's log p5 is the protocol version 5, c1 a clean start and k30 a keep-alive of 30
    // seconds.
    const QString login = QStringLiteral("as %1 (p5, c1, k30)").arg(test::mqtt_channel_of(*transport).client_id());
    EXPECT_TRUE(test::wait_until([&] { return broker.log_text().contains(login); })) << broker.log_text().toStdString();
    EXPECT_EQ(test::mqtt_channel_of(*transport).subscription(), QStringLiteral("veltd/0a1b2c3d/snapshot/+"));

    Json command = Json::object();
    command["device"] = "identify";
    auto call = on_worker([&] { return transport->request(QStringLiteral("identify"), command); });
    const auto sent = gateway.take_message_on(SETTINGS_SEND_TOPIC, 5000);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->payload, R"({"device":"identify"})");
    EXPECT_EQ(sent->qos, 1);
    // A retained command would be delivered again to a module that subscribes later.
    EXPECT_FALSE(sent->retain);
    // Another table, a topic of another module, then the answer with members of all kinds.
    ASSERT_TRUE(gateway.publish(SETTINGS_SNAPSHOT + "port", R"({"1":"input"})"));
    // Differs in the last digit, 0a1b2c3e against 0a1b2c3d, and the subscription names the whole
    // address, so the broker does not pass it on.
    ASSERT_TRUE(gateway.publish("veltd/0a1b2c3e/snapshot/identify", R"({"hw":"X","sw":"9"})"));
    ASSERT_TRUE(gateway.publish(SETTINGS_SNAPSHOT + "identify", R"({"hw":"VELT-8IO","sw":"1.2.0","alias":"K\u00fcche"})"));
    const Outcome identify = call.get();
    EXPECT_EQ(identify.error, "no error");
    // The publication spells the umlaut as a JSON escape and the expectation has the character
    // itself; parsing makes both the same string.
    EXPECT_EQ(identify.answer.dump(), Json::parse(R"({"hw":"VELT-8IO","sw":"1.2.0","alias":"Küche"})").dump());

    // The retained stale table was ignored: the port read sends and takes the fresh one.
    auto port = on_worker([&] { return transport->request(QStringLiteral("port"), GET_PORT); });
    ASSERT_TRUE(answer_next({{"port", R"({"1":"input","2":"pwm"})"}}));
    EXPECT_EQ(port.get().answer, Json::parse(R"({"1":"input","2":"pwm"})"));
    transport->stop();
}

TEST_F(MqttSettingsTransportTest, ImplausibleOrUnreadableSnapshotsAreAskedForAgain) {
    // Which snapshot is acceptable depends on the table. "PORT TABLE EMPTY" counts as an empty
    // port table, but the same text is refused for compensation, where the following "COMPENSATION
    // TABLE TRUNCATED" gives the empty object. null is refused for a port table. For identify, a
    // numeric sw is refused and so is a payload with the byte ff, which is not valid UTF-8; the
    // third answer has two strings and is taken.
    const struct {
        const char* name;
        std::vector<std::string> answers;  // one publication per command received
        Json result;
        int commands;
    } cases[] = {
        {"port", {R"("PORT TABLE EMPTY")"}, Json::object(), 1},
        {"port", {"null", R"({"1":"input"})"}, Json{{"1", "input"}}, 2},
        {"compensation", {R"("PORT TABLE EMPTY")", R"("COMPENSATION TABLE TRUNCATED")"}, Json::object(), 2},
        {"identify", {R"({"hw":"VELT-8IO","sw":120})", "{\"hw\":\"VELT\xff\",\"sw\":\"1\"}", R"({"hw":"A","sw":"1"})"},
         Json{{"hw", "A"}, {"sw", "1"}}, 3},
    };
    auto transport = started(0.4, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = on_worker([&] { return transport->request(QString::fromUtf8(c.name), Json{{c.name, "get"}}); });
        // Each answer waits for a further command, so a list of three answers passes only if the
        // client has asked three times.
        for (const std::string& answer : c.answers) ASSERT_TRUE(answer_next({{c.name, answer}}));
        const Outcome out = call.get();
        EXPECT_EQ(out.error, "no error");
        EXPECT_EQ(out.answer, c.result);
        EXPECT_FALSE(gateway.take_message_on(SETTINGS_SEND_TOPIC, 100));  // no further command after the accepted one
    }
}

TEST_F(MqttSettingsTransportTest, AModuleThatKeepsNamingAnotherAddressEndsInTheTimeOut) {
    auto transport = started(0.4, 5);
    auto call = on_worker([&] { return transport->request(QStringLiteral("device_settings"), Json{{"device", "get_settings"}}); });
    const std::string other = R"({"alias":"x","address":"0a1b2c3e","velt_baudrate":115200,"identify_interval":60})";
    // Five answers use up the five attempts. All name 0a1b2c3e instead of 0a1b2c3d, so a
    // well-formed table on the right topic is still refused for its address.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(answer_next({{"device_settings", other}})) << i;
    const Outcome out = call.get();
    EXPECT_EQ(out.error, "settings request timed out after 5 attempts: device_settings");
    EXPECT_EQ(out.kind, OperationError::Kind::TimedOut);
    EXPECT_FALSE(gateway.take_message_on(SETTINGS_SEND_TOPIC, 300));

    // Upper case is this module all the same.
    auto upper = on_worker([&] { return transport->request(QStringLiteral("device_settings"), Json{{"device", "get_settings"}}); });
    ASSERT_TRUE(answer_next({{"device_settings", R"({"alias":"x","address":"0A1B2C3D","velt_baudrate":9600,"identify_interval":0})"}}));
    EXPECT_EQ(upper.get().error, "no error");
}

TEST_F(MqttSettingsTransportTest, RunsOverTlsAndAWrongCaEndsTheStartWithItsReason) {
    const test::TlsFiles files;
    ASSERT_TRUE(files.ok()) << files.error().toStdString();
    // Filled in by start_broker: the port of a listener without TLS, so that the gateway side
    // needs no certificates.
    int plain_port = 0;
    const auto secured = files.start_broker(false, plain_port);
    ASSERT_TRUE(secured);
    MqttTestClient tls_gateway(plain_port);
    ASSERT_TRUE(tls_gateway.connect());
    ASSERT_TRUE(tls_gateway.subscribe(SETTINGS_SEND_TOPIC, 1));

    SettingsClient transport(nullptr, test::with_tls(test::broker_config(*secured), files.ca()),
                                    QStringLiteral("0a1b2c3d"), 2.0, 5);
    transport.start(5.0);
    auto call = on_worker([&] { return transport.request(QStringLiteral("port"), GET_PORT); });
    ASSERT_TRUE(tls_gateway.take_message_on(SETTINGS_SEND_TOPIC, 5000));
    ASSERT_TRUE(tls_gateway.publish(SETTINGS_SNAPSHOT + "port", "{}"));
    EXPECT_EQ(call.get().error, "no error");
    transport.stop();

    SettingsClient untrusted(nullptr, test::with_tls(test::broker_config(*secured), files.other_ca()),
                                    QStringLiteral("0a1b2c3d"));
    // start() returns nothing, so the lambda hands back an empty Json to fit the helper.
    const Outcome out = on_worker([&] { untrusted.start(10.0); return Json(); }).get();
    EXPECT_EQ(out.error, "MQTT connection rejected: TLS server certificate not trusted by the CA file " +
                             files.other_ca().toStdString() + " (wrong CA or host name)");
    // Well below the 10 seconds allowed to start(), which shows that the certificate error ended
    // it and not the time limit.
    EXPECT_LT(out.seconds, 5.0);
}

TEST_F(MqttSettingsTransportTest, PacketGapNotStartedAndCancel) {
    auto transport = started(0.5, 5, 0.6);
    auto first = on_worker([&] { return transport->request(QStringLiteral("port"), GET_PORT); });
    ASSERT_TRUE(answer_next({{"port", "{}"}}));
    const Outcome first_out = first.get();
    EXPECT_EQ(first_out.error, "no error");
    EXPECT_LT(first_out.seconds, 0.5);  // the first request never waits
    auto second = on_worker([&] { return transport->request(QStringLiteral("port"), GET_PORT); });
    ASSERT_TRUE(answer_next({{"port", "{}"}}));
    const Outcome second_out = second.get();
    EXPECT_EQ(second_out.error, "no error");
    // The gap is 0.6 s; the bound is a little lower because the second call begins some time after
    // the first packet went out.
    EXPECT_GE(second_out.seconds, 0.55);

    // Waiting for an answer that never comes, then cancelled from another thread.
    auto waiting = on_worker([&] { return transport->request(QStringLiteral("port"), GET_PORT); });
    // Taking the command proves that the request is under way before cancel() is called; a cancel
    // before that point would test another path.
    ASSERT_TRUE(gateway.take_message_on(SETTINGS_SEND_TOPIC, 5000));
    transport->cancel();
    const Outcome cancelled = waiting.get();
    EXPECT_EQ(cancelled.error, "settings backup cancelled");
    EXPECT_EQ(cancelled.kind, OperationError::Kind::Cancelled);
    // Five attempts of 0.5 s would take 2.5 s, so less than 2 s means that the cancel ended the
    // wait.
    EXPECT_LT(cancelled.seconds, 2.0);
    transport->stop();
    const Outcome stopped = on_worker([&] { return transport->request(QStringLiteral("port"), GET_PORT); }).get();
    EXPECT_EQ(stopped.error, "MQTT settings transport is not started");
    EXPECT_EQ(stopped.kind, OperationError::Kind::Unavailable);

    SettingsClient early(nullptr, config(), QStringLiteral("0a1b2c3d"));
    // A cancel before the start is remembered: start() then ends with it.
    early.cancel();
    EXPECT_EQ(on_worker([&] { early.start(5.0); return Json(); }).get().error, "settings backup cancelled");

    AppConfig nowhere = config();
    nowhere.port = MosquittoBroker::free_port();
    SettingsClient unreachable(nullptr, nowhere, QStringLiteral("0a1b2c3d"));
    // Nothing is expected to listen on that port, and start() reports its one-second limit rather
    // than a refused connection.
    EXPECT_EQ(on_worker([&] { unreachable.start(1.0); return Json(); }).get().error,
              "timed out connecting and subscribing to MQTT");
    // Seven digits instead of eight. Building the client inside the call lets the helper catch the
    // exception.
    EXPECT_EQ(on_worker([&] { return Json(SettingsClient(nullptr, config(), QStringLiteral("0a1b2c3")).address().toStdString()); })
                  .get()
                  .error,
              "device address must contain exactly eight hexadecimal characters");
}

}  // namespace
}  // namespace velt
