// The verified roll-out: what counts as running an archive, one module's way
// from status check to verification with scripted transports, the job's canary
// and cancellation, and the run's texts and summary.
#include "firmware/RolloutJob.h"
#include "firmware/RolloutModule.h"
#include "jobs/RolloutRun.h"
#include "util/OperationError.h"

#include "support/EventLoop.h"
#include "support/FakeFirmwareTransport.h"
#include "support/FakeSettingsTransport.h"
#include "support/SizedArchive.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

namespace velt {
namespace {

using test::FakeBehaviour;
using test::FakeSettingsBehaviour;
using test::FakeSettingsHub;
using test::FakeTransportHub;

// The job tests also write these three addresses out as literals in their expected lines, so a
// change here has to be repeated there.
const QString ROLLOUT_A = QStringLiteral("0b000001");
const QString ROLLOUT_B = QStringLiteral("0b000002");
const QString ROLLOUT_C = QStringLiteral("0b000003");

// An identify answer in which only the firmware version varies; the hardware name is the same in
// all the tests here.
Json identify(const std::string& sw) { return Json{{"hw", "VELT-IO3"}, {"sw", sw}}; }

// Builds the answers a module gives to successive identify requests. A nullptr becomes nullopt,
// which stands for a request left unanswered. Tests that list fewer answers than requests rely on
// the last one being repeated: {"1.4.2"} means the old version every time, {"1.4.2", nullptr} one
// answer and then silence.
std::vector<std::optional<Json>> identifies(std::initializer_list<const char*> versions) {
    std::vector<std::optional<Json>> answers;
    for (const char* sw : versions) answers.push_back(sw ? std::optional<Json>(identify(sw)) : std::nullopt);
    return answers;
}

// A plain archive names its version, so the identified version alone decides. A protected one
// names none, so the status must show this very transfer as installed, and the identified version
// is compared only with the one that status names.
TEST(RolloutRules, WhatCountsAsRunningTheArchive) {
    // The two archives differ where it matters: the last member is the version, which is set for
    // the plain archive and nullopt for the sealed one. Their hashes differ as well.
    ArchiveInfo plain{QStringLiteral("a.vlp"), 100, std::string(64, 'a'), std::string("2.0.0")};
    ArchiveInfo sealed{QStringLiteral("b.vlp"), 100, std::string(64, 'b'), std::nullopt};
    // The id comes from the archive itself, so a status carrying it speaks of this transfer. The
    // row with 0123456789abcdef has the right state and the right version and still fails, because
    // the id belongs to another transfer.
    const std::string id = sealed.transfer_id();
    const Json installed{{"state", "installed"}, {"id", id}, {"version", "p-7"}};
    // Each row changes one thing against a row that passes. The least obvious one is the installed
    // status without a version: 1.4.2 still runs, yet the result is true, because there is no
    // version to compare with. A rolled-back status is refused even though its id and version both
    // match.
    const struct {
        const char* name;
        // A reference to one of the two locals above, which outlive the table; the rows copy no
        // archive.
        const ArchiveInfo& archive;
        Json status;
        const char* running;
        bool expected;
    } cases[] = {
        {"plain, same version, any status", plain, Json{{"state", "idle"}}, "2.0.0", true},
        {"plain, other version although installed", plain,
         Json{{"state", "installed"}, {"id", plain.transfer_id()}, {"version", "2.0.0"}}, "1.4.2", false},
        {"protected, installed and identifying with it", sealed, installed, "p-7", true},
        {"protected, installed but the old one still runs", sealed, installed, "1.4.2", false},
        {"protected, installed without a version named", sealed, Json{{"state", "installed"}, {"id", id}}, "1.4.2",
         true},
        {"protected, another transfer installed", sealed,
         Json{{"state", "installed"}, {"id", "0123456789abcdef"}, {"version", "p-7"}}, "p-7", false},
        {"protected, only ready", sealed, Json{{"state", "ready"}, {"id", id}}, "p-7", false},
        {"protected, rolled back", sealed, Json{{"state", "rolled_back"}, {"id", id}, {"version", "p-7"}}, "p-7",
         false},
    };
    // The row's name is printed on failure, since all the rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(runs_archive(c.archive, c.status, c.running), c.expected) << c.name;
    EXPECT_TRUE(rolled_back(Json{{"state", "rolled_back"}, {"reason", "boot loop"}}));
    EXPECT_FALSE(rolled_back(Json{{"state", "installed"}}));
    // A status that is a bare string instead of an object must give false rather than throw, even
    // when its text is the state looked for.
    EXPECT_FALSE(rolled_back(Json("rolled_back")));
}

// Runs one RolloutModule on the test's own thread against scripted transports. The hubs hold the
// scripts and record what was asked. A test sets the answers up first, calls roll_out once per
// address and then reads the hubs, the stages and the time taken.
class RolloutModuleTest : public ::testing::Test {
protected:
    // Has to stay above the two paths: members are initialised in declaration order, and writing
    // the archives needs the directory. The directory and the files in it are removed with the
    // fixture.
    QTemporaryDir dir;
    std::shared_ptr<FakeTransportHub> hub = FakeTransportHub::create();
    std::shared_ptr<FakeSettingsHub> settings = FakeSettingsHub::create();
    // The size fixes the expected chunk in the resume test: with 1024 of the 1500 bytes already
    // held, 476 are left to send.
    std::string archive = test::plain_archive_of_size(1500, "2.0.0");
    QString archive_path = test::VlpBuilder::write(dir, QStringLiteral("app.vlp"), archive);
    std::string sealed = test::VlpBuilder::protected_archive(1000, test::pattern_bytes(700));
    QString sealed_path = test::VlpBuilder::write(dir, QStringLiteral("sealed.vlp"), sealed);
    // In seconds, the wait for the restarted module and the pause between polls, then the number
    // of identify attempts before the update. The values are short because these tests wait in
    // real time; a wait of 0.4 s leaves room for many polls 0.02 s apart.
    RolloutTiming timing{0.4, 0.02, 3};
    // Handed to each module run but left unset in these tests; cancellation is tested through the
    // job instead.
    ThreadEvent cancelled;
    // Collects the stage texts of each roll_out in the test, so a second call appends to those of
    // the first.
    QStringList stages;
    // How long the last run took, for the tests that check whether the whole wait was used.
    double seconds = 0;

    // "up_to_date {sw}", "verified {sw}", "not_verified {sw}" or "failed {message}".
    QString roll_out(const QString& path, const QString& address = ROLLOUT_A) {
        // Both transports are made for the same address and started before the module gets them,
        // because run() sends its first request straight away.
        FirmwareTransportPtr firmware = hub->factory()(address);
        SettingsTransportPtr identify = settings->factory()(address);
        firmware->start(1.0);
        identify->start(1.0);
        RolloutModule module(validate_archive(path), *firmware, *identify, cancelled, timing,
                             [this](const QString& stage) { stages << stage; });
        // Started after the transports are up and the archive is validated, so that the time
        // covers run() alone.
        QElapsedTimer timer;
        timer.start();
        QString outcome;
        try {
            const RolloutOutcome result = module.run();
            // Indexed by the numeric value of the outcome's kind, so the order of these words must
            // match the order of the enumerators.
            const char* kinds[] = {"up_to_date", "verified", "not_verified"};
            outcome = QStringLiteral("%1 %2").arg(QLatin1String(kinds[static_cast<int>(result.kind)]),
                                                  QString::fromStdString(result.running));
        } catch (const OperationError& error) {
            // An expected failure becomes text like the other outcomes, which lets one comparison
            // cover both ways out of run(). It also means that the stops below are reached after a
            // failure.
            outcome = QStringLiteral("failed ") + error.message();
        }
        seconds = timer.elapsed() / 1000.0;
        // Both transports are stopped once, on success and on failure alike; the job fixture's
        // TearDown checks the same rule for the job.
        identify->stop();
        firmware->stop();
        return outcome;
    }
};

// The first identify answer already shows the archive's version, so the run has to end after one
// status command and one identify, with no upload and no restart.
TEST_F(RolloutModuleTest, UpToDateModulesAreOnlyAsked) {
    settings->set_answers(ROLLOUT_A, "identify", identifies({"2.0.0"}));
    EXPECT_EQ(roll_out(archive_path), QStringLiteral("up_to_date 2.0.0"));
    EXPECT_EQ(hub->module(ROLLOUT_A)->commands(), QStringList{"status"});
    // Restarts are counted through the device requests; zero means the module was left running.
    EXPECT_EQ(hub->count(QStringLiteral("device")), 0);
    EXPECT_EQ(stages, QStringList{"Checking firmware…"});

    // A protected archive: this very transfer installed and running.
    auto sealed_module = hub->module(ROLLOUT_B);
    // The module is set up as one that took this archive earlier: all of its bytes are held, the
    // state is installed and the version is p-7. The status then carries the archive's own
    // transfer id, and identifying as p-7 completes the match.
    sealed_module->set_install_version("p-7");
    sealed_module->hold(sealed, "installed", static_cast<qint64>(sealed.size()));
    settings->set_answers(ROLLOUT_B, "identify", identifies({"p-7"}));
    EXPECT_EQ(roll_out(sealed_path, ROLLOUT_B), QStringLiteral("up_to_date p-7"));
    EXPECT_EQ(sealed_module->commands(), QStringList{"status"});
}

// Follows the full path of an update. The three identify answers serve three moments: 1.4.2 for
// the check before the upload, 1.4.2 for the first poll after the restart, and 2.0.0 for the poll
// that verifies.
TEST_F(RolloutModuleTest, UpdatedModuleIsRestartedAndVerified) {
    // Half the archive is there already: the upload resumes.
    hub->module(ROLLOUT_A)->hold(archive, "receiving", 1024);
    hub->module(ROLLOUT_A)->set_install_version("2.0.0");
    settings->set_answers(ROLLOUT_A, "identify", identifies({"1.4.2", "1.4.2", "2.0.0"}));
    EXPECT_EQ(roll_out(archive_path), QStringLiteral("verified 2.0.0"));
    // Offset and length of the single chunk: it starts where the held bytes end, and 1024 + 476
    // gives the 1500 bytes of the archive.
    EXPECT_EQ(hub->module(ROLLOUT_A)->chunks(), QStringList{"1024:476"});
    EXPECT_EQ(hub->module(ROLLOUT_A)->state(), "installed");
    // The old firmware's answer right after the restart only meant "not yet".
    EXPECT_EQ(hub->module(ROLLOUT_A)->commands(),
              (QStringList{"status", "begin", "chunk", "finish", "status", "install", "status"}));
    // The trailing space in the filter keeps to the device requests themselves. Exactly one
    // restart may be sent, however many polls follow it.
    EXPECT_EQ(hub->events().filter(QStringLiteral("device ")),
              QStringList{QStringLiteral("device {\"device\":\"restart\"} ") + ROLLOUT_A});
    EXPECT_EQ(stages, (QStringList{"Checking firmware…", "Uploading archive…", "Installing archive…", "Restarting…",
                                   "Waiting for the module to identify again…"}));
    // One request before the upload and two after the restart, which shows that the first old
    // answer did not end the wait.
    EXPECT_EQ(settings->count(QStringLiteral("request identify {\"device\":\"identify\"}")), 3);
}

// The archive names no version, so the identify answer alone cannot prove anything; the status has
// to be read once more after the restart to learn which transfer is installed and under which
// version.
TEST_F(RolloutModuleTest, ProtectedArchiveIsVerifiedByItsInstalledTransfer) {
    hub->module(ROLLOUT_A)->set_install_version("p-7");
    settings->set_answers(ROLLOUT_A, "identify", identifies({"1.4.2", "p-7"}));
    EXPECT_EQ(roll_out(sealed_path), QStringLiteral("verified p-7"));
    // Only the end of the list is compared, as the number of chunks before it is not the point
    // here.
    const QStringList commands = hub->module(ROLLOUT_A)->commands();
    // The status after the restart shows the transfer installed.
    EXPECT_EQ(commands.mid(commands.size() - 3), (QStringList{"status", "install", "status"}));

    // Another module installs it but keeps identifying with its old firmware.
    hub->module(ROLLOUT_B)->set_install_version("p-7");
    // The single answer is repeated, so the version never changes to p-7. The installed status is
    // not enough by itself, and the run ends as not verified with the version that really
    // answered.
    settings->set_answers(ROLLOUT_B, "identify", identifies({"1.4.2"}));
    EXPECT_EQ(roll_out(sealed_path, ROLLOUT_B), QStringLiteral("not_verified 1.4.2"));
}

// Separates the two bad endings. A module that answers with the wrong version is not verified,
// while one that stays silent is a failure with its own message. The third case shows which status
// cuts the wait short.
TEST_F(RolloutModuleTest, ModulesThatDoNotComeBackRightAreNotVerifiedAfterTheWait) {
    const struct {
        const char* name;
        std::vector<std::optional<Json>> answers;
        bool rolls_back;
        double wait;
        QString expected;
        bool whole_wait;
    } cases[] = {
        {"old firmware after the restart", identifies({"1.4.2"}), false, 0.4, "not_verified 1.4.2", true},
        {"silent after the restart", identifies({"1.4.2", nullptr}), false, 0.4,
         "failed module did not identify again within 0.4 s", true},
        // A roll-back is final: no reason to wait any longer.
        {"rolled back", identifies({"1.4.2"}), true, 10.0, "not_verified 1.4.2", false},
    };
    // Fresh hubs for each row, because the counts and scripts of one module would otherwise carry
    // over to the next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub = FakeTransportHub::create();
        settings = FakeSettingsHub::create();
        settings->set_answers(ROLLOUT_A, "identify", c.answers);
        // Shared with the hook, which is stored in the hub and keeps its own copy of the pointer,
        // so the flag lives as long as the hook does. It is atomic so that the hook may be called
        // on another thread.
        auto installed = std::make_shared<std::atomic<bool>>(false);
        // The roll-back may show only after the install command. A status request also comes at
        // the very start of a run, and that one must still get the module's ordinary answer.
        if (c.rolls_back) {
            hub->module(ROLLOUT_A)->set_tamper([installed](int, const Json& request, Json& answer) {
                if (request.value("command", "") == "install") *installed = true;
                if (*installed && request.value("command", "") == "status") {
                    // Replaces the whole answer, so neither a transfer id nor a version is left in
                    // it; the state alone has to end the wait.
                    answer = Json{{"state", "rolled_back"}, {"reason", "entry module raised an exception"}};
                }
            });
        }
        timing.identify_wait = c.wait;
        EXPECT_EQ(roll_out(archive_path), c.expected);
        // A module that comes back wrong is not restarted a second time.
        EXPECT_EQ(hub->count(QStringLiteral("device")), 1);
        if (c.whole_wait) {
            // The wait must be used up before the verdict, since a slow module could still
            // identify correctly until then.
            EXPECT_GE(seconds, c.wait);
        } else {
            // With a wait of 10 s the run must be over in less than 5 s, a margin wide enough for
            // a slow machine and still clear proof that the wait was cut short.
            EXPECT_LT(seconds, c.wait / 2);
        }
    }
}

// Covers the two checks that come before any upload: the status request and the identify request.
// Whichever fails, the module keeps its firmware and nothing further is sent.
TEST_F(RolloutModuleTest, FailuresBeforeTheRestartTouchNothingMore) {
    // A module that rejects firmware requests fails at its first one.
    hub->module(ROLLOUT_A)->fail_at(1, QStringLiteral("device rejected firmware request: firmware store unavailable"));
    EXPECT_EQ(roll_out(archive_path),
              QStringLiteral("failed device rejected firmware request: firmware store unavailable"));
    // The firmware status comes first, so its failure ends the run before a single identify is
    // sent.
    EXPECT_EQ(settings->count(QStringLiteral("request")), 0);

    // One that never identifies is not updated blind.
    settings->set_answers(ROLLOUT_B, "identify", identifies({nullptr}));
    EXPECT_EQ(roll_out(archive_path, ROLLOUT_B),
              QStringLiteral("failed module did not identify: settings request timed out after 1 attempts: identify"));
    // The error text speaks of 1 attempt because each request is made without repeats of its own;
    // the module asks anew, three times with the timing used here.
    EXPECT_EQ(settings->count(QStringLiteral("request identify {\"device\":\"identify\"}")), timing.identify_attempts);
    EXPECT_EQ(hub->module(ROLLOUT_B)->commands(), QStringList{"status"});
}

// What a roll-out job reported, in order.
class RolloutEvents : public QObject {
public:
    // Written by the handlers below and read after the job has finished. The formats are the ones
    // the expected lists in the job tests are written in.
    QStringList lines;
    bool finished = false;

    // Passing this object as the context makes Qt run each handler on the thread the object lives
    // in. Signals from the job's thread are therefore queued, no lock is needed for the lines, and
    // they arrive only while the test's event loop is running.
    void watch(RolloutJob& job) {
        connect(&job, &RolloutJob::target_started, this,
                [this](const QString& address, int index, int total) {
                    lines << QStringLiteral("started %1 %2/%3").arg(address).arg(index).arg(total);
                });
        connect(&job, &RolloutJob::target_succeeded, this, [this](const QString& address, const Json& result) {
            lines << "succeeded " + address + " " + QString::fromStdString(to_compact_json(result));
        });
        connect(&job, &RolloutJob::target_not_verified, this,
                [this](const QString& address, const QString& running) {
                    lines << "not verified " + address + " " + running;
                });
        connect(&job, &RolloutJob::target_failed, this, [this](const QString& address, const QString& message) {
            lines << "failed " + address + " " + message;
        });
        // Queued behind the target signals sent earlier to the same receiver, so by the time the
        // flag is set their lines have been added.
        connect(&job, &QThread::finished, this, [this] { finished = true; });
    }
};

// Runs whole jobs on their own thread, with the archives, hubs and timing of the module fixture.
class RolloutJobTest : public RolloutModuleTest {
protected:
    // Starts the job, lets the optional step act while it runs, then turns the event loop until
    // the finished signal arrives. The watching object lives just for this call, so it is
    // connected before the start in order to see the first target.
    QStringList run_job(RolloutJob& job, const std::function<void()>& meanwhile = {}) {
        RolloutEvents events;
        events.watch(job);
        // Keeps whatever the job prints out of the test output; the matching call below ends the
        // capture and drops the text.
        testing::internal::CaptureStdout();
        job.start();
        if (meanwhile) meanwhile();
        EXPECT_TRUE(test::wait_until([&] { return events.finished; }, 15000));
        testing::internal::GetCapturedStdout();
        // The finished signal is sent while the thread is still winding down. Waiting for its end
        // makes it possible to destroy the job afterwards.
        job.wait();
        return events.lines;
    }
    // Checked after each test, but only for the hubs held at that moment. Tests that replace the
    // hubs in a loop therefore make the same two checks within each row.
    void TearDown() override {
        EXPECT_TRUE(hub->all_stopped_once_and_released()) << hub->events().join('\n').toStdString();
        EXPECT_TRUE(settings->all_stopped_once_and_released()) << settings->events().join('\n').toStdString();
    }
};

// The canary is the first module that actually has to be updated. Its failure ends the job; once
// it has passed, or when no canary is asked for, a failing module does not keep the next from
// starting. The index in the started lines counts from 0.
TEST_F(RolloutJobTest, ACanaryThatFailsStopsTheRollOutBeforeTheRest) {
    const QString verified = QStringLiteral("{\"state\":\"verified\",\"version\":\"2.0.0\"}");
    const QString current = QStringLiteral("{\"state\":\"up_to_date\",\"version\":\"2.0.0\"}");
    const QString timed_out = QStringLiteral("firmware request timed out after 5 attempts: status");
    const struct {
        const char* name;
        bool canary;
        const char* up_to_date;  // module answering with the archive's version already
        const char* silent;      // module whose firmware requests time out
        QStringList expected;
        bool canary_failed;
    } cases[] = {
        {"the first module fails", true, nullptr, "0b000001",
         {"started 0b000001 0/3", "failed 0b000001 " + timed_out}, true},
        // An up-to-date module proves nothing: the next one is the canary.
        {"the canary follows an up-to-date module", true, "0b000001", "0b000002",
         {"started 0b000001 0/3", "succeeded 0b000001 " + current, "started 0b000002 1/3",
          "failed 0b000002 " + timed_out},
         true},
        {"after a passed canary failures go on", true, nullptr, "0b000002",
         {"started 0b000001 0/3", "succeeded 0b000001 " + verified, "started 0b000002 1/3",
          "failed 0b000002 " + timed_out, "started 0b000003 2/3", "succeeded 0b000003 " + verified},
         false},
        {"without a canary nothing stops", false, nullptr, "0b000001",
         {"started 0b000001 0/3", "failed 0b000001 " + timed_out, "started 0b000002 1/3",
          "succeeded 0b000002 " + verified, "started 0b000003 2/3", "succeeded 0b000003 " + verified},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub = FakeTransportHub::create();
        settings = FakeSettingsHub::create();
        for (const QString& address : {ROLLOUT_A, ROLLOUT_B, ROLLOUT_C}) {
            // The row's up-to-date module gives the archive's version on its first answer. The
            // others answer 1.4.2 first and 2.0.0 after the restart, so each of them can be
            // verified.
            const bool current_module = c.up_to_date && address == QLatin1String(c.up_to_date);
            settings->set_answers(address, "identify", identifies({current_module ? "2.0.0" : "1.4.2", "2.0.0"}));
        }
        if (c.silent) hub->set(QString::fromLatin1(c.silent), FakeBehaviour::Silent);
        RolloutJob job(AppConfig{}, {ROLLOUT_A, ROLLOUT_B, ROLLOUT_C}, archive_path, c.canary, hub->factory(), settings->factory(), timing);
        EXPECT_EQ(run_job(job), c.expected);
        EXPECT_EQ(job.canary_failed(), c.canary_failed);
        EXPECT_FALSE(job.cancelled());
        // Asked while the job object still exists, so the transports must have been released by
        // the run itself and not by the job's destructor.
        EXPECT_TRUE(hub->all_stopped_once_and_released());
        EXPECT_TRUE(settings->all_stopped_once_and_released());
    }
}

// Cancels at three points where the job's thread is blocked for different reasons. Each must end
// with the same failure text and without a second module being started.
TEST_F(RolloutJobTest, CancelEndsTheModuleAtAnyStepAndStartsNoOther) {
    const struct {
        const char* name;
        // These capture the fixture and not a hub, so they act on the hubs that the loop creates
        // for their own row.
        std::function<void()> arrange;
        std::function<bool()> reached;
    } cases[] = {
        {"during a firmware request", [this] { hub->set(ROLLOUT_A, FakeBehaviour::Hang); },
         [this] { return hub->hanging().wait(10.0); }},
        {"during an identify request", [this] { settings->set(ROLLOUT_A, FakeSettingsBehaviour::Hang); },
         [this] { return settings->hanging().wait(10.0); }},
        {"while waiting for the restarted module",
         [this] {
             settings->set_answers(ROLLOUT_A, "identify", identifies({"1.4.2", nullptr}));
             timing.identify_wait = 60.0;
             timing.poll_interval = 30.0;
         },
         [this] { return test::wait_until([&] { return hub->count(QStringLiteral("device")) == 1; }, 10000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub = FakeTransportHub::create();
        settings = FakeSettingsHub::create();
        timing = RolloutTiming{0.4, 0.02, 3};
        // Must follow the resets above, which would wipe out its script or timing, and come before
        // the job is built, as the job receives the timing then.
        c.arrange();
        RolloutJob job(AppConfig{}, {ROLLOUT_A, ROLLOUT_B}, archive_path, true, hub->factory(), settings->factory(), timing);
        QElapsedTimer timer;
        const QStringList lines = run_job(job, [&] {
            // Holds back the cancel until the job is known to be at the step under test; otherwise
            // the row could pass by cancelling earlier.
            ASSERT_TRUE(c.reached());
            timer.start();
            job.cancel();
        });
        // In the last row the poll pause is 30 s and the whole wait 60 s, so staying under 5 s is
        // possible only if the cancel wakes a sleeping job.
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(lines, (QStringList{"started 0b000001 0/2", "failed 0b000001 firmware operation cancelled"}));
        EXPECT_TRUE(job.cancelled());
        // The cancelled module is reported as failed and was the canary, yet this must not count
        // as a failed canary.
        EXPECT_FALSE(job.canary_failed());
        // One transport was created, so the second module was not even connected to.
        EXPECT_EQ(hub->count(QStringLiteral("create")), 1);
        EXPECT_TRUE(hub->all_stopped_once_and_released());
        EXPECT_TRUE(settings->all_stopped_once_and_released());
    }
}

// The job is built without a timing argument here. The 0.3 s in the message can then come only
// from the configuration.
TEST_F(RolloutJobTest, TheWaitComesFromTheConfiguration) {
    AppConfig config;
    config.firmware_identify_wait = 0.3;
    settings->set_answers(ROLLOUT_A, "identify", identifies({"1.4.2", nullptr}));
    RolloutJob job(config, {ROLLOUT_A}, archive_path, true, hub->factory(), settings->factory());
    EXPECT_EQ(run_job(job), (QStringList{"started 0b000001 0/1",
                                         "failed 0b000001 module did not identify again within 0.3 s"}));
}

// Plays one run by hand, without a job: the first module is up to date, the second fails as the
// canary, and a second job carries on with the last two. Progress is on a scale of 1000 over all
// four modules.
TEST(RolloutRunTexts, CellsCanaryQuestionContinuationAndSummary) {
    const QStringList four = {ROLLOUT_A, ROLLOUT_B, ROLLOUT_C, QStringLiteral("0b000004")};
    FirmwareViewStates views;
    RolloutRun run(four, &views, QStringLiteral("2.0.0"));
    EXPECT_EQ(rollout_operation().button, QStringLiteral("Verified roll-out"));
    EXPECT_EQ(run.starting().status_line,
              QStringLiteral("Starting verified roll-out of firmware 2.0.0 to 4 module(s)…"));

    run.target_started(ROLLOUT_A, 0, 4);
    EXPECT_EQ(run.target_succeeded(ROLLOUT_A, Json{{"state", "up_to_date"}, {"version", "2.0.0"}}).cell,
              QStringLiteral("Up to date · running 2.0.0"));
    run.target_started(ROLLOUT_B, 1, 4);
    const BatchUpdate not_verified = run.target_not_verified(ROLLOUT_B, QStringLiteral("1.4.2"));
    EXPECT_EQ(not_verified.cell, QStringLiteral("Not verified: running 1.4.2"));
    // Two of four modules are done, and one that is not verified counts as done: 2 / 4 of 1000 is
    // 500.
    EXPECT_EQ(not_verified.progress->value, 500);
    EXPECT_EQ(views.state(ROLLOUT_B).status, QStringLiteral("Roll-out: not verified, running 1.4.2"));

    // The question appears only with the first flag set and the second clear; the other two
    // combinations tried here give none.
    EXPECT_FALSE(run.canary_question(false, false));
    EXPECT_FALSE(run.canary_question(true, true));
    const auto question = run.canary_question(true, false);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->title, QStringLiteral("Canary module failed"));
    // The text calls 0b000002 the first module although 0b000001 came before it, because an
    // up-to-date module does not serve as the canary. The remaining ones are counted and listed.
    EXPECT_EQ(question->text, QStringLiteral("The roll-out stopped after its first module 0b000002: Not verified: "
                                             "running 1.4.2\n\nContinue with the remaining 2 module(s)?\n\n"
                                             "0b000003, 0b000004"));
    EXPECT_EQ(run.remaining(), (QStringList{ROLLOUT_C, QStringLiteral("0b000004")}));

    // The second job counts from 0 again; the run places it after the first.
    EXPECT_EQ(run.continuing().status_line, QStringLiteral("Continuing the roll-out with 2 module(s)…"));
    EXPECT_EQ(run.target_started(ROLLOUT_C, 0, 2).status_line, QStringLiteral("Module 3/4: 0b000003 · connecting…"));
    // Two modules are done and the third is at 50 of 100, so (2 + 0.5) / 4 of 1000 gives 625.
    // Without the offset from the first job the value would start low again.
    EXPECT_EQ(run.progress_changed(ROLLOUT_C, 50, 100)->progress->value, 625);
    EXPECT_EQ(run.target_succeeded(ROLLOUT_C, Json{{"state", "verified"}, {"version", "2.0.0"}}).cell,
              QStringLiteral("Verified · running 2.0.0"));
    EXPECT_EQ(views.state(ROLLOUT_C).status, QStringLiteral("Roll-out: verified, running 2.0.0"));
    run.target_started(QStringLiteral("0b000004"), 1, 2);
    EXPECT_EQ(run.target_failed(QStringLiteral("0b000004"), QStringLiteral("timed out")).cell,
              QStringLiteral("Error: timed out"));

    // The counts cover both jobs: 0b000003 verified, 0b000001 up to date, and two failed, since
    // the module that was not verified is counted and named among the failures.
    const BatchSummary summary = run.finished(false, std::nullopt);
    EXPECT_EQ(summary.status_line,
              QStringLiteral("Roll-out finished: 1 verified, 1 up to date, 2 failed, 0 not started. Failed: 0b000002, 0b000004."));
    EXPECT_EQ(summary.box, BatchSummary::Box::Warning);
    EXPECT_EQ(summary.title, QStringLiteral("Firmware roll-out finished"));
}

// The first of three modules fails and the run ends there. The reason given for the other two
// depends on whether the run was cancelled, and a cancelled run asks for no message box.
TEST(RolloutRunTexts, ModulesLeftBehindAreNotStarted) {
    const QStringList three = {ROLLOUT_A, ROLLOUT_B, ROLLOUT_C};
    const struct {
        bool cancelled;
        QString line;
        QString cell;
        BatchSummary::Box box;
    } cases[] = {
        {false, "Roll-out finished: 0 verified, 0 up to date, 1 failed, 2 not started. Failed: " + ROLLOUT_A + ".", "Not started · canary failed",
         BatchSummary::Box::Warning},
        {true, "Roll-out cancelled: 0 verified, 0 up to date, 1 failed, 2 not started. Failed: " + ROLLOUT_A + ".", "Not started · cancelled",
         BatchSummary::Box::None},
    };
    for (const auto& c : cases) {
        // Runs without view states and without a version; the starting text then speaks of the
        // encrypted archive instead of a version number.
        RolloutRun run(three, nullptr, std::nullopt);
        EXPECT_EQ(run.starting().status_line,
                  QStringLiteral("Starting verified roll-out of the encrypted firmware archive to 3 module(s)…"));
        run.target_started(ROLLOUT_A, 0, 3);
        run.target_failed(ROLLOUT_A, QStringLiteral("device rejected firmware request: no"));
        const BatchSummary summary = run.finished(c.cancelled, std::nullopt);
        EXPECT_EQ(summary.status_line, c.line);
        EXPECT_EQ(summary.not_started, (QStringList{ROLLOUT_B, ROLLOUT_C}));
        EXPECT_EQ(summary.not_started_text, c.cell);
        // Read after finished(), to check that the run's own status for a module left behind
        // agrees with the text in the summary.
        EXPECT_EQ(run.status_of(ROLLOUT_C), c.cell);
        EXPECT_EQ(summary.box, c.box);
    }
    // The counterpart to the warning above: a run in which no module failed or was left behind
    // ends with an information box.
    RolloutRun clean({ROLLOUT_A}, nullptr, QStringLiteral("2.0.0"));
    clean.target_started(ROLLOUT_A, 0, 1);
    clean.target_succeeded(ROLLOUT_A, Json{{"state", "verified"}, {"version", "2.0.0"}});
    EXPECT_EQ(clean.finished(false, std::nullopt).box, BatchSummary::Box::Information);
}

}  // namespace
}  // namespace velt
