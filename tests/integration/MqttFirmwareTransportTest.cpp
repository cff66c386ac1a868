// The MQTT firmware transport against a real mosquitto; the test thread plays the
// gateway and the module while the transport runs on a worker thread, as in a job.

#include "firmware/FirmwareClient.h"
#include "support/CallOutcome.h"
#include "support/EventLoop.h"
#include "support/MosquittoBroker.h"
#include "support/MqttChannelOf.h"
#include "support/MqttTestClient.h"
#include "support/TlsFiles.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace velt {
namespace {

using test::MosquittoBroker;
using test::MqttMessage;
using test::MqttTestClient;

// Runs FirmwareClient against a local broker while a second MQTT client answers in the module's
// place. In a typical exchange a worker thread blocks in request, the test thread takes the
// command from SEND_TOPIC, copies its request_id into an answer and publishes that on FW_TOPIC,
// and the worker's future then yields the answer, the error text and the time taken. Collect the
// future only after answering or cancelling, unless a timeout is what the test wants. Start
// failures, TLS, cancelling and calls outside start and stop use clients built directly in the
// test.
const std::string SEND_TOPIC = "veltd/0a1b2c3d/send";
// MQTT topics are case-sensitive. The started helper passes the id as 0A1B2C3D, so traffic on this
// lower-case topic also shows that the client lowers the id.
const std::string FW_TOPIC = "veltd/0a1b2c3d/read/fw";
const Json STATUS = Json{{"command", "status"}};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Outcome = test::CallOutcome;

// The call usually captures locals of the test by reference, so those must outlive the returned
// future's result.
std::future<Outcome> on_worker(std::function<Json()> call) { return test::on_worker(std::move(call)); }

// Works only for firmware requests: a device payload such as {"device":"restart"} has no "fw"
// member, and at() throws on it.
std::string request_id_of(const MqttMessage& message) {
    return Json::parse(message.payload).at("fw").at("request_id").get<std::string>();
}

// Builds the flat answer, without the "fw" wrapper that requests have: id 12ab34cd gives
// {"request_id":"12ab34cd","state":"idle"}. Both arguments go in unescaped, so pass only text that
// needs no JSON escaping.
std::string answer_text(const std::string& id, const std::string& state = "idle") {
    return R"({"request_id":")" + id + R"(","state":")" + state + R"("})";
}

class MqttFirmwareTransportTest : public ::testing::Test {
protected:
    // The broker has to run before the module can connect to it. A fatal failure here makes
    // GoogleTest skip the test body, so tests may use module without checking it.
    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error().toStdString();
        module = connect_module();
        ASSERT_TRUE(module);
    }

    // The module's side of the gateway: sees the commands, answers on the fw topic.
    std::unique_ptr<MqttTestClient> connect_module() {
        // The subscription must exist before a request goes out, because commands are not retained
        // and a later subscriber would miss them. Null means that connecting or subscribing
        // failed. The port is read at each call, so the restart test can use this again.
        auto client = std::make_unique<MqttTestClient>(broker.port());
        if (!client->connect() || !client->subscribe(SEND_TOPIC, 1)) return nullptr;
        return client;
    }

    AppConfig config(double packet_delay = 0.0) const { return test::broker_config(broker, packet_delay); }

    // The timeout is in seconds and counts per attempt, so an unanswered request lasts about
    // response_timeout times attempts: 0.3 and 3 give 0.9 s. The packet gap defaults to zero to
    // keep unrelated tests from waiting between requests.
    std::shared_ptr<FirmwareClient> started(double response_timeout = 2.0, int attempts = 5,
                                                   double packet_delay = 0.0) {
        auto transport = std::make_shared<FirmwareClient>(nullptr, config(packet_delay), QStringLiteral("0A1B2C3D"),
                                                                 response_timeout, attempts);
        transport->start(5.0);
        return transport;
    }

    // Empty when nothing arrives in time, which the tests also use with a short limit to show that
    // no further command was sent.
    std::optional<MqttMessage> next_command(int timeout_ms = 5000) {
        return module->take_message_on(SEND_TOPIC, timeout_ms);
    }

    // Takes the next request and answers it at once; its id.
    std::string answer_next(const std::string& state = "idle") {
        const auto command = next_command();
        // An empty id stands for both a missing command and a failed publish. Callers may ignore
        // it, since the request then goes unanswered and its future reports the timeout.
        if (!command) return {};
        const std::string id = request_id_of(*command);
        return module->publish(FW_TOPIC, answer_text(id, state)) ? id : std::string();
    }

    // Declared before module so that it is destroyed after it: the module's client goes away while
    // its broker still exists.
    MosquittoBroker broker;
    std::unique_ptr<MqttTestClient> module;
};

TEST_F(MqttFirmwareTransportTest, RequestIsPublishedInWireFormAndTheMatchingAnswerReturned) {
    auto transport = started();
    // Its own MQTT v5 connection with a 30 s keep-alive.
    const QString login = QStringLiteral("as %1 (p5, c1, k30)").arg(test::mqtt_channel_of(*transport).client_id());
    // The broker is a separate process and its log can lag behind the connection, hence the
    // polling.
    EXPECT_TRUE(test::wait_until([&] { return broker.log_text().contains(login); })) << broker.log_text().toStdString();

    Json request = Json::object();
    request["command"] = "status";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "c" of "che" would become part of \xbc.
    request["alias"] = "K\xc3\xbc" "che";
    auto call = on_worker([&] { return transport->request(request); });
    const auto command = next_command();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->qos, 1);
    EXPECT_FALSE(command->retain);
    const std::string id = request_id_of(*command);
    // The anchors \A and \z cover the whole string, whereas $ would also accept a trailing
    // newline.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{8}\\z")).match(QString::fromStdString(id)).hasMatch())
        << id;
    EXPECT_EQ(command->payload, R"({"fw":{"command":"status","alias":"K\u00fcche","request_id":")" + id + R"("}})");

    ASSERT_TRUE(module->publish(FW_TOPIC, R"({"request_id":")" + id + R"(","state":"idle","version":"1.4.0"})"));
    const Outcome out = call.get();
    EXPECT_EQ(out.error, "no error");
    EXPECT_EQ(out.answer, Json::parse(R"({"request_id":")" + id + R"(","state":"idle","version":"1.4.0"})"));

    // The next request has an id of its own.
    auto second = on_worker([&] { return transport->request(STATUS); });
    const std::string second_id = answer_next();
    EXPECT_EQ(second.get().error, "no error");
    EXPECT_NE(second_id, id);
}

TEST_F(MqttFirmwareTransportTest, AnswersWithAnotherOrMalformedIdAreIgnored) {
    // One attempt of one second: the request below must still fail by timeout after every bad
    // answer has been delivered, and no repeat adds to the wait.
    auto transport = started(1.0, 1);
    auto first = on_worker([&] { return transport->request(STATUS); });
    const std::string earlier = answer_next();
    ASSERT_EQ(first.get().error, "no error");

    // An id with letters, so that its upper-case form differs (all-digit ids happen).
    std::string id;
    std::future<Outcome> call;
    // An id of digits only is the same in upper case and would make the first bad answer a valid
    // one. With evenly spread hex digits that happens for about (10/16)^8, or 2 percent, of ids.
    // Such a request is answered properly and another is made.
    while (true) {
        call = on_worker([&] { return transport->request(STATUS); });
        const auto command = next_command();
        ASSERT_TRUE(command);
        id = request_id_of(*command);
        // Digits sort below letters in ASCII, so one character from 'a' upwards is enough.
        if (std::any_of(id.begin(), id.end(), [](char c) { return c >= 'a'; })) break;
        ASSERT_TRUE(module->publish(FW_TOPIC, answer_text(id)));
        ASSERT_EQ(call.get().error, "no error");
    }
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The first three carry a wrong id: other case, one already used up, and the right one with a
    // digit added. The fourth has a number where a string belongs. The rest contain the right id
    // but are not an object, or not valid JSON.
    const std::string ignored[] = {
        answer_text(upper),
        answer_text(earlier),
        answer_text(id + "0"),
        R"({"request_id":12345678,"state":"idle"})",
        R"(["request_id",")" + id + R"("])",
        R"(")" + id + R"(")",
        R"({"request_id":")" + id + R"(","state":"idle")",  // cut short
        R"({"request_id":")" + id + "\",\"state\":\"\xff\"}",  // not UTF-8
    };
    for (const std::string& payload : ignored) ASSERT_TRUE(module->publish(FW_TOPIC, payload)) << payload;
    const Outcome out = call.get();
    // Had a single one of them been accepted, the request would have ended with "no error"
    // instead.
    EXPECT_EQ(out.error, "firmware request timed out after 1 attempts: status");
}

TEST_F(MqttFirmwareTransportTest, EveryAttemptRepublishesTheSameRequest) {
    auto transport = started(0.3, 3);
    auto call = on_worker([&] { return transport->request(STATUS); });
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const auto command = next_command();
        ASSERT_TRUE(command) << i;
        seen.push_back(command->payload);
    }
    const Outcome out = call.get();
    EXPECT_EQ(out.error, "firmware request timed out after 3 attempts: status");
    // Three attempts of 0.3 s each must all run their full length.
    EXPECT_GE(out.seconds, 0.9);
    // Equal payloads mean an equal request_id, so an answer to whichever copy the module handled
    // still matches.
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    EXPECT_FALSE(next_command(300));

    // Without a "command" member the timeout message has no name to give and falls back to
    // "unknown".
    auto nameless = on_worker([&] { return transport->request(Json{{"offset", 0}}); });
    EXPECT_EQ(nameless.get().error, "firmware request timed out after 3 attempts: unknown");
}

TEST_F(MqttFirmwareTransportTest, AnAnswerArrivingDuringALaterAttemptCompletesTheRequest) {
    auto transport = started(0.5, 5);
    auto call = on_worker([&] { return transport->request(STATUS); });
    const auto first = next_command();
    const auto second = next_command();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(second->payload, first->payload);
    // The module was slow with the first copy and answers it now, during attempt two.
    ASSERT_TRUE(module->publish(FW_TOPIC, answer_text(request_id_of(*first), "late")));
    const Outcome out = call.get();
    EXPECT_EQ(out.error, "no error");
    EXPECT_EQ(out.answer["state"], "late");
    // The wait of 700 ms is longer than the 0.5 s attempt, so a third copy would have shown up
    // within it.
    EXPECT_FALSE(next_command(700));  // no third attempt
}

TEST_F(MqttFirmwareTransportTest, InstallGetsItsLongerWaitPerAttempt) {
    // One short attempt each: a status answer after 1.2 s comes too late, an
    // install answer does not.
    auto transport = started(0.3, 1);
    const struct {
        const char* command;
        std::string error;
    } cases[] = {{"status", "firmware request timed out after 1 attempts: status"}, {"install", "no error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto call = on_worker([&] { return transport->request(Json{{"command", c.command}}); });
        const auto command = next_command();
        ASSERT_TRUE(command);
        // Plays a slow module: 1.2 s is four times the configured 0.3 s, so an install that still
        // succeeds cannot be using that value as its limit. The late status answer carries an old
        // id and does not disturb the install that follows on the same transport.
        module->drain(1200);
        ASSERT_TRUE(module->publish(FW_TOPIC, answer_text(request_id_of(*command))));
        EXPECT_EQ(call.get().error, c.error);
    }
}

TEST_F(MqttFirmwareTransportTest, RequestsKeepThePacketGapAfterTheLastAnswer) {
    // The lower bound is 0.55 rather than 0.6 because the gap runs from the last answer, while the
    // second request is timed from its own slightly later start. With no delay, the 0.5 s ceiling
    // shows that no gap is added.
    const struct {
        double delay;
        double min_seconds;
        double max_seconds;
    } cases[] = {{0.6, 0.55, 3.0}, {0.0, 0.0, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        auto transport = started(2.0, 1, c.delay);
        auto first = on_worker([&] { return transport->request(STATUS); });
        answer_next();
        const Outcome first_out = first.get();
        ASSERT_EQ(first_out.error, "no error");
        EXPECT_LT(first_out.seconds, 0.5);  // the first request never waits

        auto second = on_worker([&] { return transport->request(STATUS); });
        answer_next();
        const Outcome out = second.get();
        EXPECT_EQ(out.error, "no error");
        EXPECT_GE(out.seconds, c.min_seconds);
        EXPECT_LT(out.seconds, c.max_seconds);
    }
}

TEST_F(MqttFirmwareTransportTest, StartFailuresNameTheirCause) {
    const QString passwords = broker.write_password_file({{QStringLiteral("alice"), QStringLiteral("secret")}});
    ASSERT_FALSE(passwords.isEmpty());
    MosquittoBroker secured({QStringLiteral("password_file ") + passwords, QStringLiteral("allow_anonymous false")});
    ASSERT_TRUE(secured.start()) << secured.error().toStdString();

    const auto with = [](int port, const QString& user, const QString& password, const QString& prefix) {
        AppConfig c;
        c.hostname = QStringLiteral("127.0.0.1");
        c.port = port;
        c.username = user;
        c.password = password;
        c.prefix = prefix;
        return c;
    };
    const QString alice = QStringLiteral("alice");
    const QString veltd = QStringLiteral("veltd");
    AppConfig no_host = with(broker.port(), QString(), QString(), veltd);
    no_host.hostname.clear();
    // The rejection cases allow 10 s to connect but must end within 3 s, which proves that the
    // broker's or library's refusal ends the wait rather than the timeout.
    const struct {
        const char* name;
        AppConfig config;
        double timeout;
        std::string error;
        double max_seconds;
    } cases[] = {
        {"good credentials", with(secured.port(), alice, QStringLiteral("secret"), veltd), 5.0, "no error", 5.0},
        {"wrong password", with(secured.port(), alice, QStringLiteral("wrong"), veltd), 10.0,
         "MQTT connection rejected: Not authorized", 3.0},
        {"anonymous", with(secured.port(), QString(), QString(), veltd), 10.0,
         "MQTT connection rejected: Not authorized", 3.0},
        {"nobody listening", with(MosquittoBroker::free_port(), QString(), QString(), veltd), 0.5,
         "timed out connecting and subscribing to MQTT", 3.0},
        // A prefix that is no valid topic level makes the library refuse the subscription.
        {"subscription refused", with(broker.port(), QString(), QString(), QStringLiteral("a+b")), 10.0,
         "MQTT connection rejected: subscribe failed with rc=3", 3.0},
        {"no host", no_host,
         10.0, "cannot start MQTT client: Invalid function arguments provided", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareClient transport(nullptr, c.config, QStringLiteral("0a1b2c3d"));
        const auto started_at = std::chrono::steady_clock::now();
        std::string error = "no error";
        try {
            transport.start(c.timeout);
        } catch (const OperationError& e) {
            error = e.what();
        }
        // Taken before the stop calls, so that only start is measured.
        const double took = seconds_since(started_at);
        EXPECT_EQ(error, c.error);
        EXPECT_LT(took, c.max_seconds);
        // Applies just to the case with nobody listening: with a 0.5 s timeout, start must keep
        // trying for that long and not give up at the first refused connection.
        if (c.timeout < 1.0) {
            EXPECT_GE(took, c.timeout);
        }
        // Stopping must be harmless after a failed start as well as a good one, and when repeated.
        transport.stop();
        transport.stop();
    }
}

TEST_F(MqttFirmwareTransportTest, RunsOverTlsWithTheConfiguredFilesAndNamesAHandshakeFailure) {
    const test::TlsFiles files;
    ASSERT_TRUE(files.ok()) << files.error().toStdString();
    int plain_port = 0;
    // The broker has two listeners, and plain_port receives the one without TLS. The module
    // connects there, so only the transport's side depends on the certificates.
    const auto secured = files.start_broker(true, plain_port);
    ASSERT_TRUE(secured);
    MqttTestClient tls_module(plain_port);
    ASSERT_TRUE(tls_module.connect());
    ASSERT_TRUE(tls_module.subscribe(SEND_TOPIC, 1));

    const AppConfig good =
        test::with_tls(test::broker_config(*secured), files.ca(), files.client_cert(), files.client_key());
    FirmwareClient transport(nullptr, good, QStringLiteral("0a1b2c3d"), 2.0, 5);
    transport.start(5.0);
    auto call = on_worker([&] { return transport.request(STATUS); });
    const auto command = tls_module.take_message_on(SEND_TOPIC, 5000);
    ASSERT_TRUE(command);
    const std::string id = request_id_of(*command);
    ASSERT_TRUE(tls_module.publish(FW_TOPIC, answer_text(id)));
    EXPECT_EQ(call.get().error, "no error");
    transport.stop();

    // The same broker without the client certificate: refused at once, with the reason.
    FirmwareClient refused(nullptr, test::with_tls(test::broker_config(*secured), files.ca()),
                                  QStringLiteral("0a1b2c3d"));
    const auto started_at = std::chrono::steady_clock::now();
    std::string error = "no error";
    try {
        refused.start(10.0);
    } catch (const OperationError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "MQTT connection rejected: The broker requires a TLS client certificate");
    // Well below the 10 s given to start, so the handshake failure itself must have ended the
    // wait.
    EXPECT_LT(seconds_since(started_at), 5.0);
}

TEST_F(MqttFirmwareTransportTest, LifecycleOutsideStartAndStop) {
    FirmwareClient transport(nullptr, config(), QStringLiteral("0a1b2c3d"));
    transport.stop();  // before start: nothing to release
    // Catches OperationError only; another exception type escapes and fails the test.
    const auto error_of = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const OperationError& e) {
            return e.what();
        }
        return "no error";
    };
    // Called directly on the test thread, since without a start the call has to throw at once
    // instead of waiting for an answer.
    EXPECT_EQ(error_of([&] { transport.request(STATUS); }), "MQTT firmware transport is not started");
    EXPECT_EQ(error_of([&] { transport.send_device_payload(Json{{"device", "restart"}}); }),
              "MQTT firmware transport is not started");

    transport.start(5.0);
    transport.stop();
    // A DISCONNECT, not a dropped socket.
    const QString clean = QStringLiteral("Client %1 disconnected.").arg(test::mqtt_channel_of(transport).client_id());
    EXPECT_TRUE(test::wait_until([&] { return broker.log_text().contains(clean); })) << broker.log_text().toStdString();
    transport.stop();
    // A stopped transport reports the same error as one that was never started.
    EXPECT_EQ(error_of([&] { transport.request(STATUS); }), "MQTT firmware transport is not started");
}

TEST_F(MqttFirmwareTransportTest, CancelBeforeStartConnectsNothing) {
    FirmwareClient transport(nullptr, config(), QStringLiteral("0a1b2c3d"));
    // The cancel has to be remembered: no wait exists yet for it to interrupt.
    transport.cancel();
    auto call = on_worker([&] {
        transport.start(5.0);
        return Json();
    });
    const Outcome out = call.get();
    EXPECT_EQ(out.error, "firmware operation cancelled");
    EXPECT_LT(out.seconds, 0.5);
    // Gives a stray connection time to reach the broker's log before the check that the client id
    // is absent.
    test::pump_events(200);
    EXPECT_FALSE(broker.log_text().contains(test::mqtt_channel_of(transport).client_id()));
    transport.stop();
}

TEST_F(MqttFirmwareTransportTest, CancelEndsTheWaitOfStartPromptly) {
    AppConfig unreachable = config();
    unreachable.port = MosquittoBroker::free_port();
    FirmwareClient transport(nullptr, unreachable, QStringLiteral("0a1b2c3d"));
    auto call = on_worker([&] {
        transport.start(30.0);
        return Json();
    });
    // Lets the worker get into the wait inside start. Cancelling sooner could merely repeat the
    // case of a cancel before start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    transport.cancel();
    const Outcome out = call.get();
    EXPECT_EQ(out.error, "firmware operation cancelled");
    EXPECT_LT(out.seconds, 3.0);
    transport.stop();
}

TEST_F(MqttFirmwareTransportTest, CancelEndsTheAnswerAndGapWaitsAndEveryLaterCall) {
    for (const bool in_gap : {false, true}) {
        SCOPED_TRACE(in_gap ? "packet gap" : "answer");
        // Both the answer timeout and the packet gap are 30 s, so a request ending within 3 s can
        // only have been ended by the cancel.
        auto transport = started(30.0, 5, 30.0);
        if (in_gap) {
            auto first = on_worker([&] { return transport->request(STATUS); });
            answer_next();
            ASSERT_EQ(first.get().error, "no error");
        }
        auto call = on_worker([&] { return transport->request(STATUS); });
        // In the gap case there is no command to take: the request waits out the gap before it
        // publishes.
        if (!in_gap) {
            ASSERT_TRUE(next_command());
        }
        // Gives the worker time to settle in its wait, and empties the queue so that the check
        // after the cancel sees new messages only.
        module->drain(300);
        transport->cancel();
        const Outcome out = call.get();
        EXPECT_EQ(out.error, "firmware operation cancelled");
        EXPECT_LT(out.seconds, 3.0);
        EXPECT_TRUE(module->drain(200).empty());  // nothing was published after the cancel

        // The cancel is permanent: later requests and device payloads fail with the same error,
        // although the transport has not been stopped.
        auto later = on_worker([&] { return transport->request(STATUS); });
        EXPECT_EQ(later.get().error, "firmware operation cancelled");
        auto device = on_worker([&] {
            transport->send_device_payload(Json{{"device", "restart"}});
            return Json();
        });
        EXPECT_EQ(device.get().error, "firmware operation cancelled");
        transport->stop();
        transport->cancel();
    }
}

TEST_F(MqttFirmwareTransportTest, AfterABrokerRestartTheNextRequestWaitsForTheNewSubscription) {
    auto transport = started(10.0, 1);
    auto first = on_worker([&] { return transport->request(STATUS); });
    answer_next();
    ASSERT_EQ(first.get().error, "no error");

    // Drops the module's connection before its broker stops. The transport is told nothing and has
    // to find its own way back.
    module.reset();
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.error().toStdString();
    module = connect_module();
    ASSERT_TRUE(module) << broker.log_text().toStdString();

    // One attempt only: had it published before the transport subscribed again,
    // the answer would be lost and the request would time out.
    auto second = on_worker([&] { return transport->request(STATUS); });
    // The long limit leaves room for the transport to reconnect and subscribe before it publishes.
    const auto command = next_command(15000);
    ASSERT_TRUE(command);
    ASSERT_TRUE(module->publish(FW_TOPIC, answer_text(request_id_of(*command), "back")));
    const Outcome out = second.get();
    EXPECT_EQ(out.error, "no error");
    EXPECT_EQ(out.answer["state"], "back");

    // The restarted broker acknowledged the new subscription before the request came in.
    const QString log = broker.log_text();
    // The log covers both runs of the broker. Without the cut at the last start, the SUBACK of the
    // first connection would satisfy the check.
    const QString since_restart = log.mid(log.lastIndexOf(QStringLiteral(" starting")));
    const qsizetype suback = since_restart.indexOf(QStringLiteral("Sending SUBACK to ") + test::mqtt_channel_of(*transport).client_id());
    const qsizetype publish = since_restart.indexOf(QStringLiteral("Received PUBLISH from ") + test::mqtt_channel_of(*transport).client_id());
    // indexOf gives -1 for a missing line. A missing SUBACK fails here, and a missing PUBLISH
    // fails the comparison below, as no position is less than -1.
    ASSERT_GE(suback, 0) << since_restart.toStdString();
    EXPECT_LT(suback, publish) << since_restart.toStdString();
}

TEST_F(MqttFirmwareTransportTest, DevicePayloadIsPublishedAsItIsAndAcknowledged) {
    auto transport = started();
    // Nobody answers on the fw topic, yet both calls return: a device payload waits for the
    // broker's acknowledgement, not for the module. The two messages queue up at the module and
    // are taken afterwards in the order sent.
    auto call = on_worker([&] {
        transport->send_device_payload(Json{{"device", "restart"}});
        transport->send_device_payload(Json{{"alias", "K\xc3\xbc" "che"}});
        return Json();
    });
    const Outcome out = call.get();
    EXPECT_EQ(out.error, "no error");
    const auto restart = next_command();
    const auto alias = next_command();
    ASSERT_TRUE(restart && alias);
    // Neither the "fw" wrapper nor a request_id is added, unlike for a request.
    EXPECT_EQ(restart->payload, R"({"device":"restart"})");
    EXPECT_EQ(restart->qos, 1);
    EXPECT_FALSE(restart->retain);
    EXPECT_EQ(alias->payload, R"({"alias":"K\u00fcche"})");
}

TEST_F(MqttFirmwareTransportTest, ADevicePayloadTheBrokerRefusesIsNotReportedAsSent) {
    // Anonymous clients may read everything but write nowhere: the broker answers the
    // publication with a PUBACK that refuses it.
    QFile acl(QDir(broker.directory()).filePath(QStringLiteral("acl")));
    ASSERT_TRUE(acl.open(QIODevice::WriteOnly));
    // Read access to every topic still lets the transport subscribe, so start succeeds and only
    // the publication is refused. Lines before any "user" line in a mosquitto ACL file apply to
    // anonymous clients.
    acl.write("topic read #\n");
    // Closing flushes the rule to disk, which must happen before the broker starts and reads the
    // file.
    acl.close();
    MosquittoBroker guarded({QStringLiteral("acl_file ") + acl.fileName()});
    ASSERT_TRUE(guarded.start()) << guarded.error().toStdString();
    AppConfig c = config();
    c.port = guarded.port();
    auto transport = std::make_shared<FirmwareClient>(nullptr, c, QStringLiteral("0a1b2c3d"), 2.0, 5);
    transport->start(5.0);
    const Outcome out = on_worker([&] {
                            transport->send_device_payload(Json{{"device", "restart"}});
                            return Json();
                        }).get();
    // The reason comes from the PUBACK, which carries a reason code only since MQTT v5. A check
    // that merely waited for the acknowledgement to arrive would count this payload as sent.
    EXPECT_EQ(out.error, "MQTT broker refused device command: Not authorized");
    transport->stop();
}

}  // namespace
}  // namespace velt
