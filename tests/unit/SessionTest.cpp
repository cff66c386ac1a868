/*
 * Runs a Session against a fake connection backend and a module cache file in a temporary
 * directory. The fixture opens the session, records its signals as strings in one list and feeds
 * messages straight into the receive handler, so a test can compare the order of signals right
 * after a call. The tests cover a change of config with and without a running job, the way of
 * identify values into the cache file, a session without history or cache, and the answers to a
 * restart offer.
 */
#include "session/Session.h"

#include "connection/ConnectionClient.h"
#include "jobs/JobController.h"
#include "model/DeviceState.h"
#include "model/ModuleCache.h"
#include "support/EventLoop.h"
#include "support/FakeBackend.h"
#include "support/TestAccess.h"
#include "support/TopicMessage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace velt {
namespace {

using test::wait_until;

const QString SESSION_ADDR = QStringLiteral("0000000a");

// A job that runs until it is cancelled.
class SessionJobThread : public QThread {
public:
    // Set by the cancel callback and polled by run() on the job's own thread, hence atomic. The
    // thread sleeps 2 ms between looks, so a test has to wait for running() to turn false after
    // cancel().
    std::atomic<bool> stop{false};
    void run() override {
        while (!stop) msleep(2);
    }
};

class SessionTest : public ::testing::Test {
protected:
    // Declared before the session, so that on destruction the session goes first and the directory
    // with modules.json last.
    QTemporaryDir dir;
    test::FakeBackendFactory backends;
    std::shared_ptr<ModuleCache> cache;
    std::unique_ptr<Session> session;
    // The session's signals as they came, in order.
    std::vector<std::string> events;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cache = std::make_shared<ModuleCache>(dir.filePath(QStringLiteral("modules.json")));
        open(SessionParts{.history = true, .module_cache = cache});
    }

    // Can be called again to replace the session SetUp opened; the new one is built before the old
    // one is destroyed. The factory and the connections are in place before start(), so that the
    // backend is a fake and signals sent while starting are recorded too. A test that compares
    // events therefore clears them first.
    void open(SessionParts parts) {
        session = std::make_unique<Session>(AppConfig{}, std::move(parts));
        session->connection().set_backend_factory(backends.function());
        // Without a context object the lambda runs directly in the thread that emits, so the event
        // is in the list by the time the emitting call returns.
        QObject::connect(session.get(), &Session::config_replacing, [this] { events.push_back("replacing"); });
        QObject::connect(session.get(), &Session::registry_cleared, [this] { events.push_back("cleared"); });
        QObject::connect(session.get(), &Session::module_cache_loading, [this] { events.push_back("loading"); });
        QObject::connect(session.get(), &Session::module_cache_loaded, [this] { events.push_back("loaded"); });
        QObject::connect(session.get(), &Session::message_received,
                         [this](const ModuleMessagePtr& message) { events.push_back("received " + message->topic().toStdString()); });
        QObject::connect(session.get(), &Session::message_routed, [this](const RoutedMessage& routed) {
            // The registry already holds what was routed.
            events.push_back(routed.kind == RoutedMessage::Kind::Value
                                 ? "routed " + to_compact_json(*routed.value)
                                 : "routed");
        });
        session->start();
    }

    // Skips the backend and calls the message handler directly, so no waiting is needed. For path
    // "u" the topic becomes veltd/0000000a/read/u, where veltd is the default prefix.
    void receive(const QString& path, const QString& payload) {
        TestAccess::on_message_received(*session,
                                        test::topic_message(QStringLiteral("veltd/%1/read/%2").arg(SESSION_ADDR, path),
                                                            payload));
    }
};

TEST_F(SessionTest, ANewConfigIsRefusedWhileAJobRunsAndOtherwiseStartsOver) {
    receive(QStringLiteral("hw"), QStringLiteral("VELT-IO4"));
    ASSERT_NE(session->registry().find(SESSION_ADDR), nullptr);
    ASSERT_EQ(backends.created(), 1);

    AppConfig changed;
    changed.prefix = QStringLiteral("site2");
    auto* job = new SessionJobThread;
    ASSERT_TRUE(session->jobs().start(job, JobController::Kind::Firmware, SESSION_ADDR, JobOperation::Status,
                                      [job] { job->stop = true; }));
    events.clear();
    EXPECT_FALSE(session->apply_config(changed));
    // Nothing moved: the job keeps its connection and its module.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(session->config().prefix, QStringLiteral("veltd"));
    EXPECT_EQ(backends.created(), 1);
    EXPECT_NE(session->registry().find(SESSION_ADDR), nullptr);

    session->jobs().cancel();
    ASSERT_TRUE(wait_until([&] { return !session->jobs().running(); }));
    // The config refused above goes through once the job has ended, so a refusal leaves nothing
    // behind that blocks a later try.
    EXPECT_TRUE(session->apply_config(changed));
    // The identify value was written before the registry went, so the module comes back from the file.
    EXPECT_EQ(events, (std::vector<std::string>{"replacing", "cleared", "loading", "loaded"}));
    EXPECT_EQ(session->config().prefix, QStringLiteral("site2"));
    ASSERT_EQ(backends.created(), 2);
    EXPECT_EQ(backends.last()->started_with.prefix, QStringLiteral("site2"));
    const DeviceState* device = session->registry().find(SESSION_ADDR);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->cached_only());
}

TEST_F(SessionTest, IdentifyValuesAreStampedAndCachedOtherValuesAreNot) {
    events.clear();
    receive(QStringLiteral("u"), QStringLiteral("5"));
    EXPECT_EQ(events, (std::vector<std::string>{"received veltd/0000000a/read/u", "routed 5"}));
    ASSERT_NE(session->registry().find(SESSION_ADDR), nullptr);
    EXPECT_FALSE(session->registry().find(SESSION_ADDR)->last_identify_at);
    session->flush_module_cache();
    EXPECT_TRUE(cache->load().empty());

    // 1.2.3 is not valid JSON and is kept as a string, as the cached object below shows. The value
    // of u is missing there although it came first.
    receive(QStringLiteral("sw"), QStringLiteral("1.2.3"));
    EXPECT_TRUE(session->registry().find(SESSION_ADDR)->last_identify_at);
    session->flush_module_cache();
    const std::vector<CachedModule> cached = cache->load();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].address, SESSION_ADDR);
    EXPECT_EQ(to_compact_json(cached[0].identify), R"({"sw":"1.2.3"})");

    // Cleared: the file goes, and the module seen in this run stays without its identify time.
    session->clear_module_cache();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("modules.json"))));
    ASSERT_NE(session->registry().find(SESSION_ADDR), nullptr);
    EXPECT_FALSE(session->registry().find(SESSION_ADDR)->last_identify_at);
}

TEST_F(SessionTest, WithoutHistoryOrCacheNothingIsRecordedOrRemembered) {
    // Replaces the session from SetUp. The fixture's cache object still exists but is not given to
    // this session, so the empty load() at the end shows that nothing reached the file.
    open(SessionParts{});
    EXPECT_EQ(session->history(), nullptr);
    EXPECT_EQ(session->module_cache(), nullptr);
    receive(QStringLiteral("sw"), QStringLiteral("1.2.3"));
    ASSERT_NE(session->registry().find(SESSION_ADDR), nullptr);
    // No cache: the identify time is only the cache's.
    EXPECT_FALSE(session->registry().find(SESSION_ADDR)->last_identify_at);
    session->flush_module_cache();
    session->clear_module_cache();
    EXPECT_NE(session->registry().find(SESSION_ADDR), nullptr);
    EXPECT_TRUE(cache->load().empty());
}

TEST_F(SessionTest, TheRestartOfferSendsOnlyOnYesAndTellsWhetherItWent) {
    // backends.last() is null until a backend exists, and the reference below needs one.
    ASSERT_TRUE(wait_until([&] { return backends.last() != nullptr; }));
    test::FakeBackend& backend = *backends.last();
    const RestartOffer offer = Session::restart_offer(SESSION_ADDR, QStringLiteral("Firmware installed"),
                                                      QStringLiteral("Done."));
    EXPECT_EQ(offer.title, QStringLiteral("Firmware installed"));
    EXPECT_EQ(offer.question, QStringLiteral("Done.\n\nRestart module 0000000a now?"));

    struct Case {
        bool accepted;
        bool backend_accepts;
        RestartOutcome outcome;
        int sent;
    };
    // The answer decides first: after a no the outcome is Declined, whether or not the backend
    // would accept a send.
    const Case cases[] = {
        {false, true, RestartOutcome::Declined, 0},
        {true, true, RestartOutcome::Sent, 1},
        {true, false, RestartOutcome::NotSent, 0},  // the backend refused it
        {false, false, RestartOutcome::Declined, 0},
    };
    for (const Case& c : cases) {
        // The fake is shared by all cases, so its list is emptied to count only the sends of this
        // one.
        backend.sent.clear();
        backend.accept_sends = c.backend_accepts;
        EXPECT_EQ(session->answer_restart_offer(offer, c.accepted), c.outcome) << c.accepted << c.backend_accepts;
        ASSERT_EQ(backend.sent.size(), c.sent);
        if (c.sent) {
            EXPECT_EQ(backend.sent[0].address, SESSION_ADDR);
            EXPECT_EQ(to_compact_json(backend.sent[0].payload), R"({"device":"restart"})");
        }
    }
    EXPECT_EQ(restart_failed_text(SESSION_ADDR), QStringLiteral("Could not send the restart command to module 0000000a."));
}

}  // namespace
}  // namespace velt
