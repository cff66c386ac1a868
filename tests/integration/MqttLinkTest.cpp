// The MQTT link's guards at the edge of the network thread, against a scripted
// broker that does what a real one would refuse to, and a port that never answers.
#include "connection/MqttLink.h"

#include "support/ScriptedMqttBroker.h"
#include "support/StalledListener.h"
#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace velt {
namespace {

using namespace std::chrono_literals;
using test::ScriptedMqttBroker;
using test::StalledListener;

MqttLinkOptions options_for(int port) {
    MqttLinkOptions options;
    options.client_id = QStringLiteral("velt-test-link");
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    return options;
}

// What a link's handlers saw, from any thread.
struct Events {
    mutable std::mutex mutex;
    std::condition_variable changed;
    int connacks = 0;
    int ended = 0;
    std::vector<std::pair<std::string, std::size_t>> messages;  // topic, payload size
    QStringList own_lines;  // the link's own log lines, without the library's

    MqttLink::Handlers handlers() {
        MqttLink::Handlers h;
        h.connected = [this](MqttLink&, int) { note([this] { ++connacks; }); };
        h.ended = [this](MqttLink::AttemptEnd, const QString&) { note([this] { ++ended; }); };
        h.message = [this](const std::string& topic, std::string_view payload) {
            note([&] { messages.emplace_back(topic, payload.size()); });
        };
        h.log = [this](const QString& text) {
            if (!text.startsWith(QStringLiteral("Client "))) note([&] { own_lines << text; });
        };
        return h;
    }
    template <class F>
    void note(F&& change) {
        {
            const std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    template <class P>
    bool wait(P&& condition, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, condition);
    }
    bool received(const std::string& topic) const {
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.first == topic; });
    }
};

// Starts `link` against `broker` and plays the broker's part of the handshake;
// returns the client's CONNECT body.
std::string handshake(MqttLink& link, ScriptedMqttBroker& broker, Events& events) {
    EXPECT_FALSE(link.open());
    EXPECT_FALSE(link.start());
    EXPECT_TRUE(broker.accept());
    const auto connect = broker.read_packet();
    if (!connect || connect->header != 0x10) {
        ADD_FAILURE() << "no CONNECT";
        return {};
    }
    EXPECT_TRUE(broker.send(ScriptedMqttBroker::connack()));
    EXPECT_TRUE(events.wait([&] { return events.connacks == 1; }));
    return connect->body;
}

TEST(MqttLink, AnnouncesItsMaximumPacketSizeAndDropsWhatExceedsIt) {
    ScriptedMqttBroker broker;
    ASSERT_TRUE(broker.ok());
    Events events;
    MqttLink link(options_for(broker.port()), events.handlers());
    const std::string connect = handshake(link, broker, events);
    EXPECT_EQ(ScriptedMqttBroker::maximum_packet_size(connect),
              std::optional<std::uint32_t>(MqttLink::MAX_INCOMING_PACKET_SIZE));

    // A broker that ignores the maximum: three oversized messages in a burst, then
    // a snapshot-sized one and a small one.
    const std::string oversized(MqttLink::MAX_INCOMING_PACKET_SIZE + 1, 'x');
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(broker.send(ScriptedMqttBroker::publish("veltd/big", oversized)));
    ASSERT_TRUE(broker.send(ScriptedMqttBroker::publish("veltd/snapshot", std::string(64 * 1024, 'y'))));
    ASSERT_TRUE(broker.send(ScriptedMqttBroker::publish("veltd/small", "ok")));
    ASSERT_TRUE(events.wait([&] { return events.received("veltd/small"); }));

    const std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.messages, (std::vector<std::pair<std::string, std::size_t>>{{"veltd/snapshot", 64 * 1024},
                                                                                  {"veltd/small", 2}}));
    // One line for the burst; the link stays up.
    EXPECT_EQ(events.own_lines,
              QStringList{QStringLiteral("Dropped a message of 1048577 bytes on veltd/big: larger than 1048576 bytes")});
    EXPECT_EQ(events.ended, 0);
}

TEST(MqttLink, AFailingHandlerLosesOnlyItsEventAndIsLoggedOnce) {
    ScriptedMqttBroker broker;
    ASSERT_TRUE(broker.ok());
    Events events;
    MqttLink::Handlers handlers = events.handlers();
    handlers.connected = [&events](MqttLink&, int) {
        events.note([&] { ++events.connacks; });
        throw std::runtime_error("cannot subscribe");
    };
    const auto record = handlers.message;
    handlers.message = [record](const std::string& topic, std::string_view payload) {
        if (topic == "veltd/bad") throw std::runtime_error("bad value");
        record(topic, payload);
    };
    MqttLink link(options_for(broker.port()), handlers);
    handshake(link, broker, events);

    for (const char* topic : {"veltd/bad", "veltd/bad", "veltd/good"})
        ASSERT_TRUE(broker.send(ScriptedMqttBroker::publish(topic, "1")));
    ASSERT_TRUE(events.wait([&] { return events.received("veltd/good"); }));

    const std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.messages.size(), 1u);
    // The first failure only: a handler failing on every event must not flood the log.
    EXPECT_EQ(events.own_lines, QStringList{QStringLiteral("connection handler failed: cannot subscribe")});
    EXPECT_EQ(events.ended, 0);
}

TEST(MqttLink, StopDoesNotWaitForAConnectThatHangsAndTheClientIsReleasedLater) {
    StalledListener stalled;
    ASSERT_TRUE(stalled.ok());
    const int before = MqttLink::live_clients();
    Events events;
    auto link = std::make_unique<MqttLink>(options_for(stalled.port()), events.handlers());
    ASSERT_FALSE(link->open());
    ASSERT_FALSE(link->start());
    std::this_thread::sleep_for(300ms);  // the network thread is in connect() by now

    const auto started = std::chrono::steady_clock::now();
    link->stop();
    link.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    // Still in connect(): the client is not released yet...
    EXPECT_EQ(MqttLink::live_clients(), before + 1);

    // ...until the connect fails, and then without a word to the handlers.
    stalled.close();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (MqttLink::live_clients() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(MqttLink::live_clients(), before);
    const std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.ended, 0);
    EXPECT_EQ(events.connacks, 0);
}

}  // namespace
}  // namespace velt
