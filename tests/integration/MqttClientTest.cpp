// The gateway backend against a real mosquitto on a private loopback port.
#include "connection/MqttClient.h"

#include "support/EventLoop.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"
#include "support/StalledListener.h"
#include "support/TlsFiles.h"
#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

// Readable failure output for texts and text lists.

namespace velt {
namespace {

using test::MosquittoBroker;
using test::MqttMessage;
using test::MqttTestClient;

// Reconnection waits up to 15 s between attempts; leave room for a slow machine.
constexpr int RECONNECT_TIMEOUT_MS = 45000;

// Everything the backend emitted, in order: "status true|false {text}",
// "log {text}", "message {topic} {payload}".
struct Recorder {
    // `context` is the receiver of the connections: a signal from another thread is queued and its
    // lambda runs in the thread that made the recorder, so the lists need no lock, but such
    // entries appear only once events are processed. Messages go to `messages` and not into
    // `lines`, so their order against status lines is not kept.
    explicit Recorder(MqttClient& client) {
        QObject::connect(&client, &MqttClient::connection_changed, &context, [this](bool c, const QString& text) {
            lines << QStringLiteral("status %1 %2").arg(c ? "true" : "false", text);
        });
        QObject::connect(&client, &MqttClient::log_message, &context,
                         [this](const QString& text) { lines << QStringLiteral("log ") + text; });
        QObject::connect(&client, &MqttClient::message_received, &context, [this](const ModuleMessagePtr& message) {
            messages << qMakePair(message->topic(), message->payload());
        });
    }

    int count(const QString& line) const { return static_cast<int>(lines.count(line)); }
    int count_prefix(const QString& prefix) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const QString& l) { return l.startsWith(prefix); }));
    }
    // Counts from the start of `lines`, so a line that came earlier already satisfies it. To wait
    // for a new one, raise `times` or clear `lines` first.
    bool wait_for(const QString& line, int times = 1, int timeout_ms = RECONNECT_TIMEOUT_MS) {
        return test::wait_until([&] { return count(line) >= times; }, timeout_ms);
    }
    // The status lines and the backend's own log lines, without the library's chatter.
    QStringList own_lines() const {
        // The library's lines carry a colon right after the name, "log MQTT: "; a line such as
        // "log MQTT CONNACK: Success" does not match that prefix and stays.
        QStringList out;
        for (const QString& l : lines)
            if (!l.startsWith(QStringLiteral("log MQTT: "))) out << l;
        return out;
    }
    bool received(const QString& topic) const {
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.first == topic; });
    }

    QObject context;
    QStringList lines;
    QList<QPair<QString, QString>> messages;
};

// The default prefix is the one that most topics in these tests are written with; settings not
// named here keep AppConfig's defaults.
AppConfig config_for(int port, const QString& prefix = QStringLiteral("veltd")) {
    AppConfig config;
    config.hostname = QStringLiteral("127.0.0.1");
    config.port = port;
    config.prefix = prefix;
    return config;
}

// Must spell the host just as config_for() sets it, since the expected status lines are compared
// as whole texts.
QString endpoint(const MosquittoBroker& broker) { return QStringLiteral("127.0.0.1:%1").arg(broker.port()); }

class MqttClientTest : public ::testing::Test {
protected:
    // An ASSERT in a helper leaves only the helper: the test itself goes on, with the failure
    // recorded.
    void start_broker(MosquittoBroker& b) { ASSERT_TRUE(b.start()) << b.error().toStdString(); }

    // Connects the backend to `broker` and waits for its "Connected to" status.
    void connect_client(MosquittoBroker& b, const QString& prefix = QStringLiteral("veltd")) {
        // Counts the status lines already there, so that a second connection to the same broker is
        // not taken for done at once: with one line present it waits for two.
        const int before = recorder.count(QStringLiteral("status true Connected to ") + endpoint(b));
        client.start(config_for(b.port(), prefix));
        ASSERT_TRUE(recorder.wait_for(QStringLiteral("status true Connected to ") + endpoint(b), before + 1))
            << recorder.lines.join(QLatin1Char('\n')).toStdString();
    }

    // The backend's SUBSCRIBEs are sent before "Connected to" but acknowledged
    // later: publish a probe on the last filter until it comes through.
    static bool wait_subscribed(MqttTestClient& gateway, Recorder& rec, const QString& prefix = QStringLiteral("veltd"),
                                int timeout_ms = 20000) {
        const QString topic = prefix + QStringLiteral("/status/probe");
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms) {
            // QoS 0 is enough here: a probe sent before the subscription is in force is simply
            // lost, and the next one follows after 200 ms.
            if (!gateway.publish(topic.toStdString(), "probe", 0)) return false;
            if (test::wait_until([&] { return rec.received(topic); }, 200)) {
                // Drops the probe, so that tests can compare `messages` from an empty list.
                rec.messages.clear();
                return true;
            }
        }
        return false;
    }

    // Waits until `total` SUBACKs have come in over the test's life. A session that
    // is closed while the broker still answers is cut short by TCP (reset), so
    // tests that check for a clean DISCONNECT let the broker finish first.
    bool wait_acknowledged_subscriptions(int total) {
        // The count is not reset by a new connection: with four filters each, the first session is
        // complete at 4 and a second one at 8.
        const QString suback =
            QStringLiteral("log MQTT: Client ") + MqttClient::client_id() + QStringLiteral(" received SUBACK");
        return test::wait_until([&] { return recorder.count_prefix(suback) >= total; });
    }

    static std::unique_ptr<MqttTestClient> gateway_for(const MosquittoBroker& b) {
        auto gateway = std::make_unique<MqttTestClient>(b.port());
        // Null when the connection fails, which is why callers ASSERT on the pointer before using
        // it.
        return gateway->connect() ? std::move(gateway) : nullptr;
    }

    MosquittoBroker broker;
    MqttClient client;
    // Declared after `client`, which it needs when built, and so destroyed before it: signals sent
    // while `client` goes down find no receiver. `broker` is destroyed last of the three.
    Recorder recorder{client};
};

TEST_F(MqttClientTest, ConnectsAsV5ClientAndReportsEachStepInOrder) {
    start_broker(broker);
    connect_client(broker);

    EXPECT_TRUE(client.connected());
    // Compares the whole list, so an extra or repeated status line fails the test as much as a
    // missing one.
    EXPECT_EQ(recorder.own_lines(), (QStringList{
                                        QStringLiteral("status false Connecting to ") + endpoint(broker),
                                        QStringLiteral("log MQTT CONNACK: Success"),
                                        QStringLiteral("status true Connected to ") + endpoint(broker),
                                    }));
    // The library's own lines are passed on.
    EXPECT_GT(recorder.count_prefix(QStringLiteral("log MQTT: Client ") + MqttClient::client_id()), 0);
    // MQTT v5, clean start, keep-alive 30 s, our identity.
    const QString connect_line = QStringLiteral("as %1 (p5, c1, k30)").arg(MqttClient::client_id());
    // The broker's log is the output of another process and can lag behind our status line, hence
    // the wait.
    EXPECT_TRUE(test::wait_until([&] { return broker.log_text().contains(connect_line); }))
        << broker.log_text().toStdString();
    EXPECT_EQ(MqttClient::client_id(), QStringLiteral("velt-ui-%1").arg(QCoreApplication::applicationPid()));
}

// The table shows what gets through: `modules`, `connect` and the topics below an address's `read`
// and below `status`, under our prefix only. One publisher sends the cases in order and a last
// message marks the end, so that absent messages can be checked without a fixed sleep.
TEST_F(MqttClientTest, DeliversExactlyTheSubscribedTopicsWithLossyUtf8Payloads) {
    start_broker(broker);
    connect_client(broker);
    auto gateway = gateway_for(broker);
    ASSERT_TRUE(gateway);
    ASSERT_TRUE(wait_subscribed(*gateway, recorder));

    // Well above any firmware answer or settings snapshot, yet within the announced maximum.
    const std::string big(1000 * 1000, 'x');
    // The payload alone is one byte over the limit, before topic and header are added.
    const std::string oversized(MqttLink::MAX_INCOMING_PACKET_SIZE + 1, 'z');
    // In the raw case 0xFF and 0xFE cannot start a UTF-8 sequence and the final 0xC3 lacks its
    // second byte; each becomes one U+FFFD, which gives five characters: a, two marks, b, one
    // mark. The literals are split after an escape because a following `c` or `b` would be read as
    // another hex digit.
    const struct {
        std::string topic;
        std::string payload;
        bool delivered;
        QString text;  // the payload as the window gets it
    } cases[] = {
        {"veltd/modules", "0a1b2c3d 0b0b0b0b", true, QStringLiteral("0a1b2c3d 0b0b0b0b")},
        {"veltd/connect", " 0a1b2c3d\n", true, QStringLiteral(" 0a1b2c3d\n")},
        {"veltd/0a1b2c3d/read/u", "3600", true, QStringLiteral("3600")},
        {"veltd/0a1b2c3d/read/device_settings/alias", "K\xc3\xbc" "che", true, QStringLiteral("K\u00fcche")},
        {"veltd/0a1b2c3d/read/fw", "{\"status\":\"ok\"}", true, QStringLiteral("{\"status\":\"ok\"}")},
        {"veltd/status/daemon", "online", true, QStringLiteral("online")},
        {"veltd/0a1b2c3d/read/raw", "a\xff\xfe" "b\xc3", true, QStringLiteral("a\uFFFD\uFFFDb\uFFFD")},
        {"veltd/0a1b2c3d/read/empty", "", true, QString()},
        {"veltd/0a1b2c3d/read/big", big, true, QString::fromStdString(big)},
        {"veltd/0a1b2c3d/read/huge", oversized, false, {}},
        {"veltd/0a1b2c3d/send", "{\"device\":\"get\"}", false, {}},
        {"veltd/0a1b2c3d/snapshot/ports", "{}", false, {}},
        {"veltd/control", "scan", false, {}},
        {"veltd/0a1b2c3d/write/u", "1", false, {}},
        {"other/modules", "0a1b2c3d", false, {}},
        {"other/0a1b2c3d/read/u", "1", false, {}},
    };
    QList<QPair<QString, QString>> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(gateway->publish(c.topic, c.payload, 1)) << c.topic;
        if (c.delivered) expected << qMakePair(QString::fromStdString(c.topic), c.text);
    }
    ASSERT_TRUE(gateway->publish("veltd/status/end", "end", 1));
    // Nine of the cases are expected to arrive; with this one the list has ten entries.
    expected << qMakePair(QStringLiteral("veltd/status/end"), QStringLiteral("end"));

    ASSERT_TRUE(test::wait_until([&] { return recorder.received(QStringLiteral("veltd/status/end")); }, 20000));
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(recorder.messages.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.messages[i].first, expected[i].first);
        // Compared inside EXPECT_TRUE so that a mismatch does not print a payload of a million
        // characters; the topic names the case instead.
        EXPECT_TRUE(recorder.messages[i].second == expected[i].second) << expected[i].first.toStdString();
    }
    // Received messages are the window's to log, not the backend's.
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("log RX ")), 0);
    // The broker withheld the oversized one itself, as announced in CONNECT, and
    // the session went on.
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("log MQTT: Dropped")), 0);
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("status false")), 1);  // "Connecting to"
}

// The library writes a debug line per received message; a flood of messages must
// not become a flood of log lines (they also go to standard output).
TEST_F(MqttClientTest, LibraryLinesPerMessageAreRateLimited) {
    start_broker(broker);
    connect_client(broker);
    auto gateway = gateway_for(broker);
    ASSERT_TRUE(gateway);
    ASSERT_TRUE(wait_subscribed(*gateway, recorder));
    const QString per_message =
        QStringLiteral("log MQTT: Client ") + MqttClient::client_id() + QStringLiteral(" received PUBLISH");
    const int before = recorder.count_prefix(per_message);
    // Proves that the prefix still matches the library's wording; otherwise the upper bound below
    // would hold with a count of zero.
    ASSERT_GE(before, 1) << "the library reports received messages";
    constexpr int MESSAGES = 500;
    for (int i = 0; i < MESSAGES; ++i) ASSERT_TRUE(gateway->publish("veltd/0a1b2c3d/read/u", std::to_string(i), 0));
    ASSERT_TRUE(gateway->publish("veltd/status/end", "end", 1));
    ASSERT_TRUE(test::wait_until([&] { return recorder.received(QStringLiteral("veltd/status/end")); }, 20000));
    // Log lines may be held back, messages may not: 500 values and the end marker make 501.
    EXPECT_EQ(recorder.messages.size(), MESSAGES + 1);
    // One interval, or two on a slow machine, each with its burst and its count.
    EXPECT_LE(recorder.count_prefix(per_message), static_cast<int>(2 * LogThrottle::BURST + 1));
}

// Where nobody reads the log, the library is not asked for its lines at all; the
// messages and the backend's own lines are the same.
TEST_F(MqttClientTest, WithoutLibraryLinesMessagesAndOwnLinesAreUnchanged) {
    start_broker(broker);
    // Set before the first start, so that not even the library's lines about connecting are passed
    // on.
    client.set_library_log(false);
    connect_client(broker);
    auto gateway = gateway_for(broker);
    ASSERT_TRUE(gateway);
    ASSERT_TRUE(wait_subscribed(*gateway, recorder));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(gateway->publish("veltd/0a1b2c3d/read/u", std::to_string(i), 0));
    ASSERT_TRUE(gateway->publish("veltd/status/end", "end", 1));
    ASSERT_TRUE(test::wait_until([&] { return recorder.received(QStringLiteral("veltd/status/end")); }, 20000));
    ASSERT_EQ(recorder.messages.size(), 51);
    // Checks the order as well as the content: the value i must sit at index i.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(recorder.messages[i].second, QString::number(i));
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("log MQTT: ")), 0) << recorder.lines.join('\n').toStdString();
    EXPECT_EQ(recorder.own_lines(),
              (QStringList{QStringLiteral("status false Connecting to ") + endpoint(broker),
                           QStringLiteral("log MQTT CONNACK: Success"),
                           QStringLiteral("status true Connected to ") + endpoint(broker)}));
}

TEST_F(MqttClientTest, SendsCommandsAsCompactJsonAndScanAsText) {
    start_broker(broker);
    connect_client(broker);
    auto observer = gateway_for(broker);
    ASSERT_TRUE(observer);
    // Covers the whole prefix, so a stray extra message would show up in drain() at the end.
    ASSERT_TRUE(observer->subscribe("veltd/#"));

    // `z` is put in before `a`, and the expected text keeps it so: keys go out in insertion order,
    // not sorted.
    Json ordered = Json::object();
    ordered["z"] = 1;
    ordered["a"] = Json::object();
    ordered["a"]["y"] = 2.5;
    ordered["a"]["b"] = Json::array({true, nullptr, "x y"});
    Json mapping = Json::object();
    mapping["port"] = Json::object({{"1", "pwm"}});
    // Characters outside ASCII go out as escapes, so the text sent is plain ASCII. Beyond U+FFFF
    // it takes two: U+1F600 less 0x10000 is 0xF600, whose upper ten bits, 0x3D, give D83D and
    // whose lower ten, 0x200, give DE00.
    const struct {
        QString address;
        Json payload;
        std::string text;
    } cases[] = {
        {QStringLiteral("0a1b2c3d"), Json{{"port", "reset"}}, R"({"port":"reset"})"},
        {QStringLiteral("0a1b2c3d"), mapping, R"({"port":{"1":"pwm"}})"},
        {QStringLiteral("0a1b2c3d"), ordered, R"({"z":1,"a":{"y":2.5,"b":[true,null,"x y"]}})"},
        {QStringLiteral("0a1b2c3d"), Json{{"alias", "K\xc3\xbc" "che \xe2\x98\x83"}}, R"({"alias":"K\u00fcche \u2603"})"},
        {QStringLiteral("0a1b2c3d"), Json{{"alias", "\xf0\x9f\x98\x80"}}, R"({"alias":"\ud83d\ude00"})"},
        // The address goes out as given.
        {QStringLiteral("0A1B2C3D"), Json{{"device", "identify"}}, R"({"device":"identify"})"},
    };
    for (const auto& c : cases) {
        const QString topic = QStringLiteral("veltd/") + c.address + QStringLiteral("/send");
        ASSERT_TRUE(client.send_payload(c.address, c.payload)) << c.text;
        const auto seen = observer->take_message_on(topic.toStdString());
        ASSERT_TRUE(seen) << c.text;
        EXPECT_EQ(seen->payload, c.text);
        EXPECT_EQ(seen->qos, 0);
        EXPECT_FALSE(seen->retain);
        EXPECT_EQ(recorder.count(QStringLiteral("log TX ") + topic + QLatin1Char(' ') + QString::fromStdString(c.text)),
                  1);
    }

    ASSERT_TRUE(client.scan());
    const auto scan = observer->take_message_on("veltd/control");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->payload, "scan");
    EXPECT_EQ(recorder.count(QStringLiteral("log TX veltd/control scan")), 1);
    // Each expected message was taken off as it was checked, so anything left would be a second
    // copy or an unexpected topic.
    EXPECT_TRUE(observer->drain(300).empty());
}

TEST_F(MqttClientTest, RefusedCommandsAreLoggedAndNothingIsSent) {
    start_broker(broker);
    connect_client(broker);
    auto observer = gateway_for(broker);
    ASSERT_TRUE(observer);
    // Listens beyond the prefix, so a command published on a wrong topic would be noticed too.
    ASSERT_TRUE(observer->subscribe("#"));

    // JSON has no NaN: the command is refused before anything is published.
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"),
                                     Json{{"pwm", std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("log Cannot send payload to 0a1b2c3d: ")), 1);
    // A wildcard in the address makes a topic the library will not publish on.
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b+c3d"), Json{{"device", "get"}}));
    // Unlike the NaN, this payload passes as JSON and fails only when the library is asked to
    // publish, so the log line names the topic and the library's return code.
    EXPECT_EQ(recorder.count(QStringLiteral("log MQTT publish failed for veltd/0a1b+c3d/send: rc=3")), 1);
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("log TX ")), 0);
    EXPECT_TRUE(observer->drain(300).empty());
}

TEST_F(MqttClientTest, CommandsBeforeTheFirstStartFailSilently) {
    // With no configuration yet there is no log line either; after a first start the same calls
    // report "Cannot publish".
    EXPECT_FALSE(client.scan());
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), Json{{"device", "get"}}));
    EXPECT_FALSE(client.connected());
    client.stop();
    // Gives queued signals a chance to arrive before `lines` is checked for being empty.
    test::pump_events(50);
    EXPECT_TRUE(recorder.lines.isEmpty()) << recorder.lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MqttClientTest, CommandsWhileConnectingAreRefusedWithALogLine) {
    client.start(config_for(broker.port()));  // broker not running
    EXPECT_FALSE(client.scan());
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), Json{{"device", "get"}}));
    // Checked without processing events in between: each refusal must be logged in the calling
    // thread, before the command returns.
    EXPECT_EQ(recorder.count(QStringLiteral("log Cannot publish: MQTT is not connected")), 2);
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("log TX ")), 0);

    // A stop during the wait between attempts does not sit out the delay.
    ASSERT_TRUE(recorder.wait_for(QStringLiteral("status false Cannot connect to ") + endpoint(broker) +
                                  QStringLiteral(": connection refused")));
    QElapsedTimer timer;
    timer.start();
    client.stop();
    // The wait between attempts can reach 15 s; stop() must interrupt it rather than let it run
    // out.
    EXPECT_LT(timer.elapsed(), 5000);
    // The configuration stays: a command after stop is refused the same way.
    EXPECT_FALSE(client.scan());
    // Two refusals from before the stop and this one.
    EXPECT_EQ(recorder.count(QStringLiteral("log Cannot publish: MQTT is not connected")), 3);
}

TEST_F(MqttClientTest, KeepsTryingWhileTheBrokerIsDownAndConnectsWhenItComesUp) {
    // `broker` has its port before it is started, so the client can aim at an address where
    // nothing listens yet, and the later start_broker() needs no new client.start().
    client.start(config_for(broker.port()));
    // Named by its cause, on the first (blocking) attempt and on the retries after it.
    const QString cannot =
        QStringLiteral("status false Cannot connect to ") + endpoint(broker) + QStringLiteral(": connection refused");
    ASSERT_TRUE(recorder.wait_for(cannot, 2)) << recorder.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(recorder.own_lines().first(), QStringLiteral("status false Connecting to ") + endpoint(broker));

    start_broker(broker);
    ASSERT_TRUE(recorder.wait_for(QStringLiteral("status true Connected to ") + endpoint(broker)))
        << recorder.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(client.connected());
    // "Connecting to" belongs to start(), not to each attempt, and a client that has not been
    // connected yet has no connection to report as lost.
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("status false Disconnected")), 0);
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("status false Connecting to")), 1);

    auto gateway = gateway_for(broker);
    ASSERT_TRUE(gateway);
    ASSERT_TRUE(wait_subscribed(*gateway, recorder));
    ASSERT_TRUE(gateway->publish("veltd/0a1b2c3d/read/u", "42"));
    ASSERT_TRUE(test::wait_until([&] { return recorder.received(QStringLiteral("veltd/0a1b2c3d/read/u")); }));
}

TEST_F(MqttClientTest, ReconnectsAfterABrokerRestartAndRenewsItsSubscriptions) {
    start_broker(broker);
    connect_client(broker);

    broker.stop();
    // Only the prefix is matched, so the test does not depend on the cause that follows it.
    ASSERT_TRUE(test::wait_until(
        [&] { return recorder.count_prefix(QStringLiteral("status false Disconnected: ")) == 1; }, 20000))
        << recorder.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(client.connected());

    start_broker(broker);
    // The first connection left one such line, so the reconnect is the second.
    ASSERT_TRUE(recorder.wait_for(QStringLiteral("status true Connected to ") + endpoint(broker), 2))
        << recorder.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(recorder.count(QStringLiteral("log MQTT CONNACK: Success")), 2);
    EXPECT_TRUE(client.connected());
    // The loss is reported once; the attempts after it are no new loss.
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("status false Disconnected")), 1);

    // The restarted broker remembers nothing: values only flow if we subscribed anew.
    auto gateway = gateway_for(broker);
    ASSERT_TRUE(gateway);
    ASSERT_TRUE(wait_subscribed(*gateway, recorder));
    ASSERT_TRUE(gateway->publish("veltd/connect", "0a1b2c3d"));
    ASSERT_TRUE(test::wait_until([&] { return recorder.received(QStringLiteral("veltd/connect")); }));
}

TEST_F(MqttClientTest, StopEndsTheSessionCleanlyAndSilently) {
    start_broker(broker);
    connect_client(broker);
    // Let the subscriptions settle so that every line queued before stop() is in.
    ASSERT_TRUE(wait_acknowledged_subscriptions(4));
    // From here on only the lines after this index matter; what connecting left is not compared.
    const qsizetype before = recorder.lines.size();

    client.stop();
    // Checked before any event is processed: the state must change inside stop().
    EXPECT_FALSE(client.connected());
    // Half a second in which late status or log lines could still come in.
    test::pump_events(500);
    EXPECT_EQ(recorder.lines.size(), before) << recorder.lines.mid(before).join(QLatin1Char('\n')).toStdString();
    // The broker got a DISCONNECT, not a dropped socket.
    const QString clean = QStringLiteral("Client %1 disconnected.").arg(MqttClient::client_id());
    EXPECT_TRUE(test::wait_until([&] { return broker.log_text().contains(clean); }))
        << broker.log_text().toStdString();

    // A second stop() adds no line; the one new entry comes from the refused scan.
    client.stop();
    EXPECT_FALSE(client.scan());
    EXPECT_EQ(recorder.lines.mid(before), QStringList{QStringLiteral("log Cannot publish: MQTT is not connected")});
}

TEST_F(MqttClientTest, StopReturnsAtOnceWhileTheConnectHangs) {
    test::StalledListener stalled;
    ASSERT_TRUE(stalled.ok());
    // A baseline instead of zero, since the count is not tied to this test's client.
    const int before = MqttLink::live_clients();
    client.start(config_for(stalled.port()));
    test::pump_events(300);  // the network thread is in connect() by now
    const qsizetype lines = recorder.lines.size();

    QElapsedTimer timer;
    timer.start();
    client.stop();
    // stop() may not wait for the network thread, which is held up in connect(); it leaves the old
    // client behind and returns.
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_FALSE(client.connected());

    // The old client goes once its connect fails, without a word to the window.
    stalled.close();
    // The abandoned client must still be freed: the count falls back to the baseline only when it
    // is gone.
    EXPECT_TRUE(test::wait_until([&] { return MqttLink::live_clients() == before; }, 30000));
    test::pump_events(100);
    EXPECT_EQ(recorder.lines.mid(lines), QStringList()) << recorder.lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MqttClientTest, RestartWithNewSettingsSwitchesBrokersWithoutADisconnectedLine) {
    start_broker(broker);
    MosquittoBroker second;
    start_broker(second);
    connect_client(broker);
    // Needed for the check at the end that the first broker logged a clean disconnect.
    ASSERT_TRUE(wait_acknowledged_subscriptions(4));
    const qsizetype before = recorder.lines.size();

    // Started again without a stop(): start() itself has to end the old session as well as open
    // the new one.
    connect_client(second, QStringLiteral("site2"));
    // Like own_lines(), but only for what came after the switch.
    const QStringList after = [&] {
        QStringList own;
        for (const QString& l : recorder.lines.mid(before))
            if (!l.startsWith(QStringLiteral("log MQTT: "))) own << l;
        return own;
    }();
    EXPECT_EQ(after, (QStringList{
                         QStringLiteral("status false Connecting to ") + endpoint(second),
                         QStringLiteral("log MQTT CONNACK: Success"),
                         QStringLiteral("status true Connected to ") + endpoint(second),
                     }));
    EXPECT_EQ(recorder.count_prefix(QStringLiteral("status false Disconnected")), 0);

    // Only the new broker and prefix count now.
    auto old_gateway = gateway_for(broker);
    auto new_gateway = gateway_for(second);
    ASSERT_TRUE(old_gateway && new_gateway);
    // Also empties `messages`, so the two checks below see only what arrives from now on.
    ASSERT_TRUE(wait_subscribed(*new_gateway, recorder, QStringLiteral("site2")));
    ASSERT_TRUE(old_gateway->publish("veltd/connect", "0a1b2c3d"));
    ASSERT_TRUE(new_gateway->publish("site2/connect", "0b0b0b0b"));
    ASSERT_TRUE(test::wait_until([&] { return recorder.received(QStringLiteral("site2/connect")); }));
    // There is no order between two brokers: the message from the second proves nothing about the
    // first, so a stray one gets 200 ms more to show up.
    test::pump_events(200);
    EXPECT_FALSE(recorder.received(QStringLiteral("veltd/connect")));
    const QString clean = QStringLiteral("Client %1 disconnected.").arg(MqttClient::client_id());
    EXPECT_TRUE(test::wait_until([&] { return broker.log_text().contains(clean); }))
        << broker.log_text().toStdString();
}

TEST_F(MqttClientTest, LoginResultsFollowTheBrokersRules) {
    // A `connack` of "Success" selects the branch that expects a session, any other text the one
    // that expects refusals and retries.
    const struct {
        bool allow_anonymous;
        QString username;
        QString password;
        QString connack;  // reason name
    } cases[] = {
        // No user name at all is an anonymous login, which this broker allows
        // even though it also has a password file.
        {true, QString(), QString(), QStringLiteral("Success")},
        {true, QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("Success")},
        {false, QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("Success")},
        {false, QString(), QString(), QStringLiteral("Not authorized")},
        {false, QStringLiteral("alice"), QStringLiteral("wrong"), QStringLiteral("Not authorized")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("anonymous %1, user '%2', password '%3'")
                         .arg(c.allow_anonymous)
                         .arg(c.username, c.password)
                         .toStdString());
        // Each row gets its own broker, as the login rules are put into its configuration before
        // it starts.
        MosquittoBroker secured;
        const QString passwords = secured.write_password_file({{QStringLiteral("alice"), QStringLiteral("secret")}});
        ASSERT_FALSE(passwords.isEmpty());
        secured.add_config(QStringLiteral("password_file ") + passwords);
        secured.add_config(QStringLiteral("allow_anonymous %1").arg(c.allow_anonymous ? "true" : "false"));
        start_broker(secured);

        // Client and recorder are shared by the rows, so old lines must go or wait_for() would
        // count them.
        recorder.lines.clear();
        AppConfig config = config_for(secured.port());
        config.username = c.username;
        config.password = c.password;
        client.start(config);
        const QString connack = QStringLiteral("log MQTT CONNACK: ") + c.connack;
        if (c.connack == QStringLiteral("Success")) {
            ASSERT_TRUE(recorder.wait_for(QStringLiteral("status true Connected to ") + endpoint(secured)))
                << recorder.lines.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(recorder.count(connack), 1);
            // Empty credentials are no credentials, not the user "".
            const QString login = c.username.isEmpty()
                                      ? QStringLiteral("as %1 (p5, c1, k30).").arg(MqttClient::client_id())
                                      : QStringLiteral("as %1 (p5, c1, k30, u'%2').").arg(MqttClient::client_id(),
                                                                                         c.username);
            // For an anonymous login the expected text ends with `k30).`: with a user name a comma
            // follows the 30 instead, so a login that names a user cannot match.
            EXPECT_TRUE(test::wait_until([&] { return secured.log_text().contains(login); }))
                << secured.log_text().toStdString();
        } else {
            // Refused, and tried again without any user action.
            ASSERT_TRUE(recorder.wait_for(connack, 2)) << recorder.lines.join(QLatin1Char('\n')).toStdString();
            const QString rejected = QStringLiteral("status false MQTT rejected connection: ") + c.connack;
            // Only the first four lines are compared because the retries go on. The second CONNACK
            // line shows the retry, with no new "Connecting to" in between.
            EXPECT_EQ(recorder.own_lines().mid(0, 4), (QStringList{
                                                          QStringLiteral("status false Connecting to ") +
                                                              endpoint(secured),
                                                          connack,
                                                          rejected,
                                                          connack,
                                                      }));
            EXPECT_FALSE(client.connected());
        }
        // Ends the session before `secured` is destroyed, so that the broker's end is not taken
        // for a lost connection.
        client.stop();
    }
}

// The same client with TLS on, against a broker whose first listener speaks TLS
// and whose second, plain one serves the test's gateway.
class MqttClientTlsTest : public MqttClientTest {
protected:
    // The certificate files are made once and shared by the suite's tests. The pointer is static
    // because GoogleTest calls these two functions outside any fixture object.
    static void SetUpTestSuite() { files = new test::TlsFiles; }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs with
    // incomplete files.
    void SetUp() override { ASSERT_TRUE(files->ok()) << files->error().toStdString(); }

    // A started TLS broker; its plain listener is on `plain_port`.
    std::unique_ptr<MosquittoBroker> tls_broker(bool require_client = false) {
        // `plain_port` is set anew by each call; with two brokers it holds the port of the last
        // one started.
        return files->start_broker(require_client, plain_port);
    }
    // Certificate and key go in as a pair or are both empty. An empty `ca` selects the system's
    // certificate store.
    AppConfig tls_config(const MosquittoBroker& b, const QString& ca, bool client_cert = false, bool verify = true) {
        return test::with_tls(config_for(b.port()), ca, client_cert ? files->client_cert() : QString(),
                              client_cert ? files->client_key() : QString(), verify);
    }
    QString dump() const { return recorder.lines.join(QLatin1Char('\n')); }

    static test::TlsFiles* files;
    int plain_port = 0;
};

test::TlsFiles* MqttClientTlsTest::files = nullptr;

// Only the start of the warning; the endpoint and the rest are added where the whole line is
// compared.
const QString VERIFY_OFF_WARNING = QStringLiteral("log MQTT: Warning: TLS server certificate verification is off; ");

TEST_F(MqttClientTlsTest, ConnectsOverTlsAndReceivesWhatTheGatewayPublishes) {
    const auto secured = tls_broker();
    ASSERT_TRUE(secured);
    client.start(tls_config(*secured, files->ca()));
    ASSERT_TRUE(recorder.wait_for(QStringLiteral("status true Connected to ") + endpoint(*secured)))
        << dump().toStdString();
    // tls_config() leaves verification on unless told otherwise, so no warning may appear here.
    EXPECT_EQ(recorder.count_prefix(VERIFY_OFF_WARNING), 0);

    // The gateway side stays on the plain listener: what the two clients exchange passes through
    // the broker, so only the client under test needs TLS.
    MqttTestClient gateway(plain_port);
    ASSERT_TRUE(gateway.connect());
    ASSERT_TRUE(wait_subscribed(gateway, recorder));
    ASSERT_TRUE(gateway.publish("veltd/modules", "0a1b2c3d"));
    ASSERT_TRUE(test::wait_until([&] { return recorder.received(QStringLiteral("veltd/modules")); }));
    // A command goes back over the same TLS session.
    ASSERT_TRUE(gateway.subscribe("veltd/control", 0));
    EXPECT_TRUE(client.scan());
    const auto scan = gateway.take_message_on("veltd/control");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->payload, "scan");
}

TEST_F(MqttClientTlsTest, HandshakesFollowCertificatesAndVerification) {
    // `open` lets clients in without a certificate, `strict` demands one.
    const auto open = tls_broker();
    ASSERT_TRUE(open);
    const auto strict = tls_broker(true);
    ASSERT_TRUE(strict);
    // With verification off neither a foreign CA nor the system store stops the connection, but
    // each such start has to leave a warning.
    const struct {
        const char* name;
        const MosquittoBroker* broker;
        AppConfig config;
        QString failure;  // empty: connects
        bool warned;
    } cases[] = {
        {"client certificate required and given", strict.get(), tls_config(*strict, files->ca(), true), {}, false},
        {"client certificate offered but not required", open.get(), tls_config(*open, files->ca(), true), {}, false},
        {"verification off against a CA we do not trust", open.get(),
         tls_config(*open, files->other_ca(), false, false), {}, true},
        {"verification off with the system store", open.get(), tls_config(*open, QString(), false, false), {}, true},
        {"wrong CA", open.get(), tls_config(*open, files->other_ca()),
         QStringLiteral("TLS server certificate not trusted by the CA file ") + files->other_ca() +
             QStringLiteral(" (wrong CA or host name)"),
         false},
        {"server certificate not in the system store", open.get(), tls_config(*open, QString()),
         QStringLiteral("TLS server certificate not trusted by the system's certificate store (wrong CA or host "
                        "name)"),
         false},
        {"client certificate required but not given", strict.get(), tls_config(*strict, files->ca()),
         QStringLiteral("The broker requires a TLS client certificate"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.lines.clear();
        client.start(c.config);
        if (c.failure.isEmpty()) {
            ASSERT_TRUE(recorder.wait_for(QStringLiteral("status true Connected to ") + endpoint(*c.broker)))
                << dump().toStdString();
        } else {
            // Named, and tried again as any failed attempt is.
            ASSERT_TRUE(recorder.wait_for(QStringLiteral("status false Cannot connect to ") + endpoint(*c.broker) +
                                              QStringLiteral(": ") + c.failure,
                                          2))
                << dump().toStdString();
            // Two failures have come by now, so the retry did not turn a refused handshake into a
            // session.
            EXPECT_FALSE(client.connected());
            EXPECT_EQ(recorder.count_prefix(QStringLiteral("status true")), 0);
        }
        // The whole line must appear just once for a start with verification off, and not at all
        // with it on, failed handshakes included.
        const QString warning = VERIFY_OFF_WARNING + endpoint(*c.broker) + QStringLiteral(" is not authenticated");
        EXPECT_EQ(recorder.count(warning), c.warned ? 1 : 0) << dump().toStdString();
        client.stop();
    }
}

TEST_F(MqttClientTlsTest, UnusableFilesAreNamedAndNothingOfAKeyIsLogged) {
    const auto open = tls_broker();
    ASSERT_TRUE(open);
    QTemporaryDir dir;
    // The folder is new and this file is not created in it, so the path surely leads nowhere.
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));
    // These errors lie in our own files and show without an answer from the broker, so the status
    // names the file at fault instead of an endpoint.
    const struct {
        const char* name;
        AppConfig config;
        QString status;
    } cases[] = {
        {"CA file missing", tls_config(*open, missing), QStringLiteral("TLS CA file not found: ") + missing},
        {"CA file is a folder", tls_config(*open, dir.path()),
         QStringLiteral("TLS CA file is not a file: ") + dir.path()},
        {"client certificate missing",
         test::with_tls(config_for(open->port()), files->ca(), missing, files->client_key()),
         QStringLiteral("TLS client certificate not found: ") + missing},
        {"client key missing", test::with_tls(config_for(open->port()), files->ca(), files->client_cert(), missing),
         QStringLiteral("TLS client key not found: ") + missing},
        {"key of another certificate",
         test::with_tls(config_for(open->port()), files->ca(), files->client_cert(), files->stray_key()),
         QStringLiteral("TLS client key %1 does not match the client certificate %2")
             .arg(files->stray_key(), files->client_cert())},
        {"a key where the certificate belongs",
         test::with_tls(config_for(open->port()), files->ca(), files->client_key(), files->client_key()),
         QStringLiteral("TLS client certificate %1 cannot be loaded").arg(files->client_key())},
    };
    QFile key(files->client_key());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    // Empty lines must be skipped: an empty string is contained in any text and would fail the
    // search below. Each remaining line is searched for on its own, so a part of the key in the
    // log is found too.
    const QStringList key_lines = QString::fromLatin1(key.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.lines.clear();
        client.start(c.config);
        // One line and ten seconds are enough, as no retry has to be waited for.
        ASSERT_TRUE(recorder.wait_for(QStringLiteral("status false ") + c.status, 1, 10000)) << dump().toStdString();
        EXPECT_FALSE(client.connected());
        // Given up for good: no attempt follows an error in our own files.
        test::pump_events(1500);
        EXPECT_EQ(recorder.count_prefix(QStringLiteral("status false Cannot connect")), 0) << dump().toStdString();
        for (const QString& line : key_lines) EXPECT_FALSE(dump().contains(line)) << line.toStdString();
        client.stop();
    }
}

}  // namespace
}  // namespace velt
