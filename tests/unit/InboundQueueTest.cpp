// Events that a backend's network thread hands to its own thread: in order, in
// batches, never more waiting than the bound, and no producer left waiting at a stop.
#include "connection/Backend.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velt {
namespace {

// A backend whose "network thread" is the test's.
class PostingBackend final : public Backend {
public:
    void start(const AppConfig&) override {}
    void stop() override { close_inbound(); }
    bool send_payload(const QString&, const Json&) override { return false; }
    bool scan() override { return false; }
    bool connected() const override { return true; }

    using Backend::close_inbound;
    using Backend::post_connection_changed;
    using Backend::post_log;
    using Backend::post_message;
};

TEST(InboundQueue, AFloodArrivesInOrderWithinTheBoundWhileTimersStillRun) {
    PostingBackend backend;
    constexpr int MESSAGES = 60000;
    int received = 0;
    bool in_order = true;
    std::size_t most_waiting = 0;
    QObject::connect(&backend, &Backend::message_received, [&](const ModuleMessagePtr& message) {
        in_order = in_order && message->topic() == QStringLiteral("veltd/0000000b/read/n") &&
                   message->payload().toInt() == received;
        ++received;
        most_waiting = std::max(most_waiting, backend.inbound_waiting());
    });
    QStringList lines;
    QObject::connect(&backend, &Backend::log_message, [&](const QString& text) { lines << text; });
    QObject::connect(&backend, &Backend::connection_changed,
                     [&](bool, const QString& text) { lines << QStringLiteral("status ") + text; });
    // A timer stands for the interrupt polling: it must get its turn during the flood.
    int ticks_during_flood = 0;
    qint64 longest_gap_ms = 0;  // between two ticks while the flood lasts: how late an interrupt is seen
    QElapsedTimer since_tick;
    since_tick.start();
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (received > 0 && received < MESSAGES) {
            ++ticks_during_flood;
            longest_gap_ms = std::max(longest_gap_ms, since_tick.elapsed());
        }
        since_tick.restart();
    });
    tick.start();

    // Decoded beforehand: the producer must outpace the slowed consumer below.
    std::vector<ModuleMessage> made;
    made.reserve(MESSAGES);
    for (int i = 0; i < MESSAGES; ++i) {
        made.push_back(ModuleMessage::from_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0000000b/read/n"),
                                                 QString::number(i)));
    }
    std::thread producer([&] {
        backend.post_connection_changed(true, QStringLiteral("Connected"));
        for (ModuleMessage& message : made) backend.post_message(std::move(message));
        backend.post_log(QStringLiteral("last"));
    });
    // Slow the consumer so the producer meets the bound: a busy slot per message.
    QObject::connect(&backend, &Backend::message_received, [] {
        QElapsedTimer busy;
        busy.start();
        while (busy.nsecsElapsed() < 5000) {
        }
    });
    EXPECT_TRUE(test::wait_until([&] { return lines.size() == 2; }, 60000));
    producer.join();
    EXPECT_EQ(received, MESSAGES);
    EXPECT_TRUE(in_order);
    EXPECT_LE(most_waiting, Backend::MAX_INBOUND_EVENTS);
    EXPECT_GT(most_waiting, Backend::MAX_INBOUND_EVENTS / 2);  // the bound was reached, not just respected
    EXPECT_EQ(lines, (QStringList{QStringLiteral("status Connected"), QStringLiteral("last")}));
    EXPECT_GT(ticks_during_flood, 0);
    // Rounds end after DELIVERY_ROUND_MS; the interrupt's poll must come well within a second.
    EXPECT_LT(longest_gap_ms, 500) << ticks_during_flood << " ticks";
}

TEST(InboundQueue, AStreamOfSingleEventsIsDeliveredInFewRoundsAllInOrder) {
    PostingBackend backend;
    constexpr int MESSAGES = 500;
    // A timer that fires on every turn of the loop tells one round from the next.
    int turns = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    turn.start();
    int received = 0;
    int rounds = 0;
    int last_turn = -1;
    bool in_order = true;
    QObject::connect(&backend, &Backend::message_received, [&](const ModuleMessagePtr& message) {
        in_order = in_order && message->payload().toInt() == received;
        ++received;
        if (turns != last_turn) ++rounds;
        last_turn = turns;
    });
    // One event at a time, as messages come from a broker: each alone would be a round.
    std::thread producer([&] {
        for (int i = 0; i < MESSAGES; ++i) {
            backend.post_message(
                ModuleMessage::from_topic(QStringLiteral("veltd"), QStringLiteral("t"), QString::number(i)));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The loop itself, not a polling wait that would gather events by sleeping.
    QEventLoop loop;
    QObject::connect(&backend, &Backend::message_received, &loop, [&] {
        if (received == MESSAGES) loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    producer.join();
    EXPECT_EQ(received, MESSAGES);
    EXPECT_TRUE(in_order);
    // At least 100 ms of posting, rounds at most every few milliseconds.
    EXPECT_LT(rounds, MESSAGES / 3) << rounds << " rounds";
}

// Counts the queued calls that reach an object: each is one wake-up of its thread.
class QueuedCallCounter final : public QObject {
public:
    int calls = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++calls;
        return false;
    }
};

TEST(InboundQueue, AContinuingStreamWakesTheThreadOnceAndAPauseEndsIt) {
    PostingBackend backend;
    QueuedCallCounter wakes;
    backend.installEventFilter(&wakes);
    std::vector<int> received;
    QObject::connect(&backend, &Backend::message_received,
                     [&](const ModuleMessagePtr& message) { received.push_back(message->payload().toInt()); });
    const auto stream = [&backend](int from, int count) {
        return std::thread([&backend, from, count] {
            for (int i = from; i < from + count; ++i) {
                backend.post_message(
                    ModuleMessage::from_topic(QStringLiteral("veltd"), QStringLiteral("t"), QString::number(i)));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    };
    // Well inside the settle time between two events: the rounds follow one another
    // by the backend's own timer, and only the first event had to wake the thread.
    std::thread first = stream(0, 2000);
    EXPECT_TRUE(test::wait_until([&] { return received.size() == 2000; }, 60000));
    first.join();
    // A scheduler that held the producer back beyond the settle time now and then
    // makes a pause, and a pause costs one wake-up more; per event it would be 2,000.
    EXPECT_LE(wakes.calls, 10);
    const int after_first = wakes.calls;
    // The stream paused: the next event wakes the thread again, at once.
    test::pump_events(3 * Backend::DELIVERY_SETTLE_MS);
    std::thread second = stream(2000, 1);
    EXPECT_TRUE(test::wait_until([&] { return received.size() == 2001; }));
    second.join();
    EXPECT_EQ(wakes.calls, after_first + 1);
    std::vector<int> expected(2001);
    for (int i = 0; i < 2001; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(received, expected);
}

TEST(InboundQueue, StoppingReleasesAProducerWaitingForRoomAndDropsWhatWaits) {
    PostingBackend backend;
    int received = 0;
    QObject::connect(&backend, &Backend::message_received, [&] { ++received; });
    std::atomic<int> posted{0};
    // Nobody delivers (no event loop runs): the producer fills the queue and waits.
    std::thread producer([&] {
        for (std::size_t i = 0; i < Backend::MAX_INBOUND_EVENTS + 100; ++i) {
            backend.post_message(ModuleMessage::from_topic(QStringLiteral("veltd"), QStringLiteral("t"), QStringLiteral("p")));
            ++posted;
        }
    });
    QElapsedTimer waited;
    waited.start();
    while (backend.inbound_waiting() < Backend::MAX_INBOUND_EVENTS && waited.elapsed() < 10000) std::this_thread::yield();
    EXPECT_EQ(backend.inbound_waiting(), Backend::MAX_INBOUND_EVENTS);
    EXPECT_LE(posted.load(), static_cast<int>(Backend::MAX_INBOUND_EVENTS));
    backend.stop();
    producer.join();
    EXPECT_EQ(backend.inbound_waiting(), 0u);
    test::pump_events(50);
    EXPECT_EQ(received, 0);
}

TEST(InboundQueue, OnItsOwnThreadAnEventIsEmittedAtOnceEvenBehindWaitingOnes) {
    PostingBackend backend;
    QStringList lines;
    QObject::connect(&backend, &Backend::log_message, [&](const QString& text) { lines << text; });
    std::thread([&] { backend.post_log(QStringLiteral("from the network thread")); }).join();
    ASSERT_EQ(backend.inbound_waiting(), 1u);
    backend.post_log(QStringLiteral("Cannot publish: MQTT is not connected"));
    EXPECT_EQ(lines, QStringList{QStringLiteral("Cannot publish: MQTT is not connected")});
    EXPECT_TRUE(test::wait_until([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines.back(), QStringLiteral("from the network thread"));
}

}  // namespace
}  // namespace velt
