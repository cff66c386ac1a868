/*
 * Checks how a ConnectionClient drives one replaceable backend: commands go down to it, its
 * signals come back out, and a new start swaps it for a fresh one. A factory hands the client
 * fakes that write what they are told into a shared Journal, while Received writes down what the
 * client emits. Comparing both as ordered text lists shows the calls and their order. The last two
 * tests leave the fakes aside and look at the real backends chosen from the configured mode.
 */
#include "connection/ConnectionClient.h"
#include "connection/DirectClient.h"
#include "connection/MqttClient.h"

#include "support/EventLoop.h"
#include "support/Loopback.h"
#include "support/QStringPrinter.h"

#include "support/TopicMessage.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <ostream>
#include <thread>

// Readable failure output for texts and text lists.

namespace velt {
namespace {

// What every fake did, in order, across replacements.
struct Journal {
    QStringList events;
    // The answers the fakes give. They are read at the moment of the call, so a test can change
    // them while a backend is already running.
    bool send_result = true;
    bool scan_result = true;
    bool connected = false;
};

class JournalBackend : public Backend {
public:
    // Shares ownership of the journal, so the destructor can still write its line whenever the
    // client lets go of the fake.
    JournalBackend(std::shared_ptr<Journal> journal, int id) : _journal(std::move(journal)), _id(id) {}
    ~JournalBackend() override { _journal->events << QStringLiteral("destroyed %1").arg(_id); }

    void start(const AppConfig& config) override {
        _journal->events << QStringLiteral("start %1 %2").arg(_id).arg(config.hostname);
        // Emitted from inside start(), so a client that connected the backend's signals after
        // starting it would lose this first status.
        emit connection_changed(false, QStringLiteral("Connecting fake %1").arg(_id));
    }
    void stop() override { _journal->events << QStringLiteral("stop %1").arg(_id); }
    bool send_payload(const QString& address, const Json& payload) override {
        _journal->events << QStringLiteral("send %1 %2 %3").arg(_id).arg(address, to_q(to_compact_json(payload)));
        return _journal->send_result;
    }
    bool scan() override {
        _journal->events << QStringLiteral("scan %1").arg(_id);
        return _journal->scan_result;
    }
    bool connected() const override { return _journal->connected; }

private:
    std::shared_ptr<Journal> _journal;
    int _id;
};

// Everything the selector emitted, as one ordered list of readable lines.
struct Received {
    explicit Received(ConnectionClient& client) {
        // The lambdas have no context object, so they run directly in the thread that emits. They
        // hold this, so a Received must stay where it was built while the client can still emit.
        QObject::connect(&client, &ConnectionClient::connection_changed, [this](bool c, const QString& text) {
            lines << QStringLiteral("status %1 %2").arg(c ? "true" : "false", text);
        });
        QObject::connect(&client, &ConnectionClient::message_received, [this](const ModuleMessagePtr& message) {
            lines << QStringLiteral("message %1 %2").arg(message->topic(), message->payload());
        });
        QObject::connect(&client, &ConnectionClient::log_message,
                         [this](const QString& text) { lines << QStringLiteral("log ") + text; });
    }
    QStringList lines;
};

// Members are built in the order they are declared: received needs a finished client, and it
// subscribes before the constructor body installs the factory and before a test can start
// anything.
class ConnectionClientTest : public ::testing::Test {
protected:
    ConnectionClientTest() {
        client.set_backend_factory([this](const AppConfig&) {
            // Ids begin at 1, since the counter is raised before use. last does not own the fake
            // and dangles once the client releases it.
            auto backend = std::make_unique<JournalBackend>(journal, ++created);
            last = backend.get();
            return backend;
        });
    }

    AppConfig config_for(const QString& host) {
        AppConfig config;
        config.hostname = host;
        return config;
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    int created = 0;
    JournalBackend* last = nullptr;
    ConnectionClient client;
    Received received{client};
};

TEST_F(ConnectionClientTest, ReEmitsTheBackendsSignalsUnchangedFromItsFirstStatusOn) {
    client.start(config_for(QStringLiteral("alpha")));
    ASSERT_NE(last, nullptr);
    // Emitted in the test's own thread, so the lines are there at once and no event loop has to
    // run before the comparison.
    emit last->message_received(test::topic_message(QStringLiteral("veltd/0a1b2c3d/read/u"), QStringLiteral("3600")));
    emit last->log_message(QStringLiteral("TX veltd/control scan"));
    emit last->connection_changed(true, QStringLiteral("Connected to alpha:1883"));

    EXPECT_EQ(received.lines, (QStringList{
                                  QStringLiteral("status false Connecting fake 1"),
                                  QStringLiteral("message veltd/0a1b2c3d/read/u 3600"),
                                  QStringLiteral("log TX veltd/control scan"),
                                  QStringLiteral("status true Connected to alpha:1883"),
                              }));
}

TEST_F(ConnectionClientTest, StartStopsAndReleasesThePreviousBackendBeforeTheNewOneStarts) {
    client.start(config_for(QStringLiteral("alpha")));
    client.start(config_for(QStringLiteral("beta")));
    // The old fake is stopped and destroyed before the new one starts, so two never run side by
    // side. Construction leaves no line, so the test leaves open when fake 2 is built.
    EXPECT_EQ(journal->events, (QStringList{
                                   QStringLiteral("start 1 alpha"),
                                   QStringLiteral("stop 1"),
                                   QStringLiteral("destroyed 1"),
                                   QStringLiteral("start 2 beta"),
                               }));
    EXPECT_EQ(client.backend(), last);

    client.stop();
    // The second stop finds no backend and must add nothing: after the four earlier events just
    // one "stop 2" and one "destroyed 2" follow.
    client.stop();
    EXPECT_EQ(journal->events.mid(4), (QStringList{QStringLiteral("stop 2"), QStringLiteral("destroyed 2")}));
    EXPECT_EQ(client.backend(), nullptr);
}

TEST_F(ConnectionClientTest, WithoutBackendCommandsFailSilently) {
    // All three answers of the journal are now true, so a false below can come only from the
    // client having no backend.
    journal->connected = true;
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), Json{{"device", "get"}}));
    EXPECT_FALSE(client.scan());
    EXPECT_FALSE(client.connected());

    client.start(config_for(QStringLiteral("alpha")));
    client.stop();
    // The start above left a "Connecting" line; clearing it lets the check below show that failed
    // commands emit nothing, not even a log line.
    received.lines.clear();
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), Json{{"device", "get"}}));
    EXPECT_FALSE(client.scan());
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(received.lines.isEmpty());
    EXPECT_EQ(journal->events.filter(QStringLiteral("send")).size(), 0);
    EXPECT_EQ(journal->events.filter(QStringLiteral("scan")).size(), 0);
}

TEST_F(ConnectionClientTest, PassesCommandsAndResultsThroughToTheBackend) {
    client.start(config_for(QStringLiteral("alpha")));
    for (const bool result : {true, false}) {
        journal->send_result = result;
        // The scan answer is the opposite of the send answer, so a client that mixed the two up
        // would fail in both rounds.
        journal->scan_result = !result;
        journal->connected = result;
        Json payload = Json::object();
        // pwm goes in before alias and must come out in that order, so the expected text also
        // fixes the order of the members. The address keeps its capitals: the client hands it on
        // as given.
        payload["pwm"] = "get";
        payload["alias"] = "Hall";
        EXPECT_EQ(client.send_payload(QStringLiteral("0A1B2C3D"), payload), result);
        EXPECT_EQ(client.scan(), !result);
        EXPECT_EQ(client.connected(), result);
    }
    // Both rounds leave the same line, because the fake writes down the call before it returns its
    // result.
    EXPECT_EQ(journal->events.filter(QStringLiteral("send")),
              (QStringList{QStringLiteral("send 1 0A1B2C3D {\"pwm\":\"get\",\"alias\":\"Hall\"}"),
                           QStringLiteral("send 1 0A1B2C3D {\"pwm\":\"get\",\"alias\":\"Hall\"}")}));
    EXPECT_EQ(journal->events.filter(QStringLiteral("scan")).size(), 2);
}

// Backends emit on their own network thread; what a replaced backend queued
// before it was stopped must not show up after the new connection's first line.
TEST_F(ConnectionClientTest, SignalsQueuedByAReleasedBackendAreDropped) {
    client.start(config_for(QStringLiteral("alpha")));
    JournalBackend* first = last;
    // Emitting from another thread makes Qt queue the signals for the client's thread. The join
    // ensures both are emitted before the next start destroys this fake.
    std::thread([first] {
        emit first->connection_changed(true, QStringLiteral("Connected to alpha:1883"));
        emit first->message_received(test::topic_message(QStringLiteral("veltd/connect"), QStringLiteral("0a1b2c3d")));
    }).join();
    client.start(config_for(QStringLiteral("beta")));
    // Gives anything still queued the chance to arrive; without it the list would look right even
    // if the old signals were delivered later.
    test::pump_events(100);
    EXPECT_EQ(received.lines,
              (QStringList{QStringLiteral("status false Connecting fake 1"), QStringLiteral("status false Connecting fake 2")}));

    // The same from the active backend arrives, in order.
    JournalBackend* second = last;
    std::thread([second] {
        emit second->connection_changed(true, QStringLiteral("Connected to beta:1883"));
        emit second->message_received(test::topic_message(QStringLiteral("veltd/connect"), QStringLiteral("0a1b2c3d")));
    }).join();
    // Two "Connecting" lines plus the two new ones make four. The assert ends the test on a
    // timeout, before an incomplete list is compared.
    ASSERT_TRUE(test::wait_until([&] { return received.lines.size() == 4; }));
    EXPECT_EQ(received.lines.mid(2), (QStringList{QStringLiteral("status true Connected to beta:1883"),
                                                  QStringLiteral("message veltd/connect 0a1b2c3d")}));
}

TEST(ConnectionClientDefault, EveryModeButDirectGetsTheMqttBackend) {
    // Other words never make a mode: the configuration file refuses them.
    AppConfig config;
    config.connection_mode = ConnectionMode::Mqtt;
    const std::unique_ptr<Backend> mqtt = make_default_backend(config);
    // qobject_cast gives null for an object of another class, so a non-null result proves which
    // backend was built. Neither backend is started here.
    EXPECT_NE(qobject_cast<MqttClient*>(mqtt.get()), nullptr);
    AppConfig direct;
    direct.connection_mode = ConnectionMode::Direct;
    const std::unique_ptr<Backend> backend = make_default_backend(direct);
    EXPECT_NE(qobject_cast<DirectClient*>(backend.get()), nullptr);
}

TEST(ConnectionClientDefault, MqttRoadHasNoDirectClient) {
    ConnectionClient client;
    AppConfig config;
    config.port = test::free_loopback_port();  // nothing listens: stays connecting
    client.start(config);
    // No factory was set on this client, so the backend comes from its default choice.
    EXPECT_NE(qobject_cast<MqttClient*>(client.backend()), nullptr);
    EXPECT_EQ(client.direct_client(), nullptr);
    EXPECT_FALSE(client.connected());
    client.stop();
}

}  // namespace
}  // namespace velt
