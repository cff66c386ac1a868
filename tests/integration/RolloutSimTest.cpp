// The verified roll-out against the simulator on both roads: the program's own
// transport factories, roll-out job and per-module checks on one side, velt-sim's
// modules (one already up to date, one rejecting firmware requests) on the other.
#include "connection/DirectClient.h"
#include "firmware/Archive.h"
#include "firmware/FirmwareTransport.h"
#include "firmware/RolloutJob.h"
#include "json/Json.h"

#include "support/EventLoop.h"
#include "support/MosquittoBroker.h"
#include "support/SimProcess.h"
#include "support/SimRoad.h"
#include "support/VlpBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace velt {
namespace {

using test::Road;
using test::SimProcess;
using test::VlpBuilder;

// The simulator hands out these addresses in order for --count 4, so each one's place matches its
// place in the --sw list: the second runs 2.0.0 from the start.
const QString FIRST = QStringLiteral("1a2b3c01");
const QString CURRENT = QStringLiteral("1a2b3c02");  // already runs 2.0.0
const QString ROLLOUT_REJECTING = QStringLiteral("1a2b3c03");
const QString LAST = QStringLiteral("1a2b3c04");

class RolloutSimTest : public ::testing::TestWithParam<Road> {
protected:
    // Destruction runs from the bottom up: the client goes before the simulator, then the broker,
    // and last the directory that was handed to them for their files.
    QTemporaryDir dir;
    std::unique_ptr<test::MosquittoBroker> broker;
    std::unique_ptr<SimProcess> sim;
    std::shared_ptr<DirectClient> client;
    AppConfig config;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        config.firmware_packet_delay = 0.0;
        config.firmware_identify_wait = 30.0;
        const QStringList args = {QStringLiteral("--count"), QStringLiteral("4"), QStringLiteral("--sw"),
                                  QStringLiteral("1.4.2,2.0.0,1.4.2,1.4.2"), QStringLiteral("--seed"),
                                  QStringLiteral("17"), QStringLiteral("--state-interval"), QStringLiteral("DISABLED"),
                                  QStringLiteral("--restart-time"), QStringLiteral("0.5"), QStringLiteral("--fault"),
                                  ROLLOUT_REJECTING + QStringLiteral(":fw-reject")};
        QString road_error;
        // Fills in the config, the simulator and, where the road needs one, the broker; the client
        // below is started from that config, so this has to come first.
        ASSERT_TRUE(test::start_sim_on_road(GetParam(), dir.path(), config, args, broker, sim, &road_error))
            << road_error.toStdString();
        // On the MQTT road client stays null and the factories get that null pointer, leaving the
        // config to describe the connection.
        if (GetParam() == Road::Direct) {
            client = std::make_shared<DirectClient>();
            client->start(config);
        }
    }

    void TearDown() override {
        // Stopped here while the simulator still runs, before the members are destroyed.
        if (client) client->stop();
        if (HasFailure() && sim) std::cerr << "--- velt-sim log ---\n" << sim->log() << std::endl;
    }

    // The job as the batch dialog builds it: the window's factories for the active road.
    std::unique_ptr<RolloutJob> job(const QStringList& targets, const QString& archive, bool canary) {
        return std::make_unique<RolloutJob>(
            config, targets, archive, canary, make_firmware_transport_factory(client, config),
            make_settings_transport_factory(client, config, RolloutJob::IDENTIFY_RESPONSE_TIMEOUT, 1));
    }
};

// "{address} {outcome}" per module, in order.
QStringList run(RolloutJob& job) {
    // The job is a QThread that lives in the test's thread, and it is also the context of these
    // connections. Signals emitted from its run() are therefore queued and handled here while
    // wait_until processes events, so the list and the flag need no lock. finished is queued last,
    // after the outcomes.
    QStringList outcomes;
    QObject::connect(&job, &RolloutJob::target_succeeded, &job, [&](const QString& address, const Json& result) {
        outcomes << QStringLiteral("%1 %2 %3").arg(address, QString::fromStdString(result.value("state", "")),
                                                   QString::fromStdString(result.value("version", "")));
    });
    QObject::connect(&job, &RolloutJob::target_not_verified, &job,
                     [&](const QString& address, const QString& running) {
                         outcomes << QStringLiteral("%1 not verified %2").arg(address, running);
                     });
    QObject::connect(&job, &RolloutJob::target_failed, &job, [&](const QString& address, const QString& message) {
        outcomes << QStringLiteral("%1 failed %2").arg(address, message);
    });
    bool finished = false;
    QObject::connect(&job, &QThread::finished, &job, [&] { finished = true; });
    job.start();
    // Four minutes at most. EXPECT and not ASSERT, because the function returns a value.
    EXPECT_TRUE(test::wait_until([&] { return finished; }, 240000));
    return outcomes;
}

const QString REJECTED =
    QStringLiteral("failed device rejected firmware request: firmware store unavailable (simulated fault)");

TEST_P(RolloutSimTest, FourModulesVerifiedUpToDateAndRejected) {
    const QString archive =
        VlpBuilder::write(dir, QStringLiteral("fw-2.0.0.vlp"), VlpBuilder::simple("2.0.0", 3000).build());
    // The canary is the first target. It succeeds, so the others follow, and the later rejection
    // neither stops LAST nor counts as a failed canary.
    const auto rollout = job({FIRST, CURRENT, ROLLOUT_REJECTING, LAST}, archive, true);
    EXPECT_EQ(run(*rollout), (QStringList{FIRST + " verified 2.0.0", CURRENT + " up_to_date 2.0.0",
                                          ROLLOUT_REJECTING + " " + REJECTED, LAST + " verified 2.0.0"}));
    EXPECT_FALSE(rollout->canary_failed());
    // The up-to-date module was left alone.
    const std::string log = sim->log();
    EXPECT_EQ(log.find("module " + CURRENT.toStdString() + " restarting"), std::string::npos);
    // The counter-check: the same phrase is in the log for a module that was updated, so its
    // absence above means something.
    EXPECT_NE(log.find("module " + LAST.toStdString() + " restarting"), std::string::npos);
}

TEST_P(RolloutSimTest, AFailingCanaryLeavesTheRestToASecondJob) {
    const QString archive =
        VlpBuilder::write(dir, QStringLiteral("fw-2.0.0.vlp"), VlpBuilder::simple("2.0.0", 2000).build());
    const auto canary = job({ROLLOUT_REJECTING, FIRST}, archive, true);
    // One outcome for two targets: the first one failed as canary, so FIRST was not tried and
    // reports nothing.
    EXPECT_EQ(run(*canary), QStringList{ROLLOUT_REJECTING + " " + REJECTED});
    EXPECT_TRUE(canary->canary_failed());
    EXPECT_EQ(sim->log().find("module " + FIRST.toStdString() + " restarting"), std::string::npos);

    const auto rest = job({FIRST}, archive, false);
    EXPECT_EQ(run(*rest), QStringList{FIRST + " verified 2.0.0"});
}

TEST_P(RolloutSimTest, AProtectedArchiveIsVerifiedByTheInstalledTransfer) {
    const std::string sealed = VlpBuilder::simple("7.0.0", 1500).build_protected();
    const QString archive = VlpBuilder::write(dir, QStringLiteral("sealed.vlp"), sealed);
    // The simulator has no key and names a protected archive after its transfer.
    const std::string running = "protected-" + validate_archive(archive).transfer_id().substr(0, 8);
    // The archive was built as 7.0.0, but the module reports the name above, and the job has to
    // take that as proof of the update.
    const auto first = job({FIRST}, archive, true);
    EXPECT_EQ(run(*first), QStringList{FIRST + " verified " + QString::fromStdString(running)});
    // Once it runs, a second roll-out leaves it alone.
    const auto again = job({FIRST}, archive, true);
    EXPECT_EQ(run(*again), QStringList{FIRST + " up_to_date " + QString::fromStdString(running)});
}

INSTANTIATE_TEST_SUITE_P(BothRoads, RolloutSimTest, test::sim_roads(),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             // The suffix becomes part of the test name and may hold only letters,
                             // digits and underscores.
                             return info.param == Road::Direct ? std::string("Direct") : std::string("Mqtt");
                         });

}  // namespace
}  // namespace velt
