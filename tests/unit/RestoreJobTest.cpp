// The drift view's jobs over fake transports: reading modules in turn, and a
// restore that sends its plan, reads back and says what was confirmed.
#include "restore/RestoreJobs.h"

#include "support/EventLoop.h"
#include "support/FakeSettingsTransport.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

using test::FakeSettingsBehaviour;
using test::FakeSettingsHub;

// Drives DriftReadJob and RestoreApplyJob on their own threads against a FakeSettingsHub, which
// keeps a snapshot of each table per address and logs what the jobs do as text lines. A test sets
// up the snapshots, takes a backup and a current state from them, and passes the job to run(),
// which returns once the job has ended. It then compares the signals received, the job's own
// results and the hub's log. Sends change a snapshot only after play_modules() has been called;
// without it the hub stands for a module that ignores commands.
const QString RESTORE_A = QStringLiteral("0a000001");
const QString RESTORE_B = QStringLiteral("0a000002");
const QString SPARE = QStringLiteral("0a0000f2");

// Receives a job's signals in the test's thread. Signals emitted on the job's thread are queued to
// this object, so they arrive only while the test runs its event loop, and the plain members need
// no lock.
class JobEvents : public QObject {
public:
    QStringList lines;
    // Set once and not reset, so one fixture serves one run(): a second run would find it already
    // true and not wait for its signals.
    bool finished = false;

    // Must be called before the job starts, or a quick job could finish unnoticed.
    void watch(SettingsJob& job) {
        connect(&job, &SettingsJob::stage_changed, this,
                [this](const QString& address, const QString& stage) { lines << "stage " + address + " " + stage; });
        connect(&job, &QThread::finished, this, [this] { finished = true; });
    }
};

class RestoreJobTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSettingsHub> hub = FakeSettingsHub::create();
    JobEvents events;

    // Starts the job, runs `meanwhile` in the test's thread while the job works, then processes
    // events until the finished signal arrives. Tests connect their own handlers with `events` as
    // the context object, so those calls are queued ahead of the finished one and have been made
    // when this returns.
    void run(SettingsJob& job, const std::function<void()>& meanwhile = {}) {
        events.watch(job);
        // Whatever the job prints is captured and dropped, which keeps it out of the test's
        // output.
        testing::internal::CaptureStdout();
        job.start();
        if (meanwhile) meanwhile();
        const bool ended = test::wait_until([this] { return events.finished; }, 15000);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended) << "job did not finish";
        // Joins the thread after its finished signal, so the caller may read the job's results and
        // destroy it.
        job.wait();
    }

    // The fake module takes the commands a restore sends, as velt-sim would.
    void play_modules() {
        // The handler gets a plain pointer: a shared one, held by the hub's own handler, would
        // keep the hub alive for good.
        hub->on_send([hub = hub.get()](const QString& address, const Json& payload) {
            if (payload.contains("device")) {
                // Changes are made to a copy and stored in one go after the last key.
                Json settings = hub->snapshot(address, "device_settings");
                for (auto it = payload["device"].begin(); it != payload["device"].end(); ++it) {
                    if (it.key() == "set_alias") settings["alias"] = it.value();
                    if (it.key() == "set_velt_baudrate") settings["velt_baudrate"] = it.value();
                    if (it.key() == "set_device_address") {
                        // The module answers under its new address from now on.
                        const QString moved = to_q(it.value().get<std::string>());
                        settings["address"] = it.value();
                        for (const char* table : {"identify", "port", "compensation"})
                            hub->set_snapshot(moved, table, hub->snapshot(address, table));
                        hub->set_snapshot(moved, "device_settings", settings);
                        // Leaves before the store below, which would write the new address into
                        // the snapshot of the old one.
                        return;
                    }
                }
                hub->set_snapshot(address, "device_settings", settings);
            } else if (payload.contains("port")) {
                // "reset" is a string and empties the mapping; an object replaces it whole. After
                // a reset and {"A":"output"}, a former port B is gone.
                hub->set_snapshot(address, "port", payload["port"].is_object() ? payload["port"] : Json::object());
            } else if (payload.contains("compensation")) {
                hub->set_snapshot(address, "compensation", payload["compensation"]);
            }
        });
    }

    // Copies the four tables into the shape the diff and the plan take. Being a copy, it keeps the
    // state from before the sends, so a test can use it as the backup or as the current state.
    Json tables_of(const QString& address) const {
        Json tables = Json::object();
        for (const char* name : {"identify", "device_settings", "port", "compensation"})
            tables[name] = hub->snapshot(address, name);
        return tables;
    }

    // The send lines of the hub's log in the order they were made, each with the payload first and
    // the address last.
    QStringList commands_sent() const {
        QStringList sent;
        for (const QString& line : hub->events()) {
            if (line.startsWith(QStringLiteral("send "))) sent << line;
        }
        return sent;
    }

    // Runs after the test body, when the job declared there has been destroyed, so a transport
    // still held at this point is a leak.
    void TearDown() override {
        EXPECT_TRUE(hub->all_stopped_once_and_released()) << hub->events().join(QLatin1Char('\n')).toStdString();
    }
};

TEST_F(RestoreJobTest, ReadsEachModuleAndGoesOnPastOneThatIsSilent) {
    // Only the port request goes unanswered. The module still counts as failed as a whole: no
    // module_read with partial tables is expected for it.
    hub->set(RESTORE_A, FakeSettingsBehaviour::Silent, "port");
    DriftReadJob job(AppConfig{}, {RESTORE_A, RESTORE_B}, hub->factory());
    QStringList outcome;
    QObject::connect(&job, &DriftReadJob::module_read, &events, [&](const QString& address, const Json& tables) {
        outcome << "read " + address + " " + to_q(to_compact_json(tables));
    });
    QObject::connect(&job, &DriftReadJob::target_failed, &events, [&](const QString& address, const QString& message) {
        outcome << "failed " + address + " " + message;
    });
    run(job);
    EXPECT_EQ(outcome, (QStringList{"failed " + RESTORE_A + " settings request timed out after 5 attempts: port",
                                    "read " + RESTORE_B + " " + to_q(to_compact_json(tables_of(RESTORE_B)))}));
    EXPECT_EQ(hub->events().count(QStringLiteral("stop ") + RESTORE_B), 1);
}

TEST_F(RestoreJobTest, SendsThePlanAndConfirmsTheReadBack) {
    play_modules();
    // The module has only port B and the backup will have only port A, so the plan has to add one
    // port and remove another.
    hub->set_snapshot(RESTORE_A, "port", Json{{"B", "input"}});
    const Json current = tables_of(RESTORE_A);
    Json backup = current;
    backup["device_settings"]["alias"] = "office";
    backup["port"] = Json{{"A", "output"}};
    std::vector<DriftField> ticked;
    for (const DriftField& field : diff_tables(backup, current)) {
        if (field.kind != DriftKind::Equal) ticked.push_back(field);
    }
    RestorePlan plan = plan_restore(RESTORE_A, RESTORE_A, backup, current, ticked);
    RestoreApplyJob job(AppConfig{}, plan, backup, hub->factory());
    QStringList outcome;
    QObject::connect(&job, &RestoreApplyJob::restore_checked, &events,
                     [&](const QString& address) { outcome << address; });
    run(job);

    EXPECT_EQ(outcome, QStringList{RESTORE_A});
    EXPECT_FALSE(job.error().has_value());
    EXPECT_TRUE(job.sent());
    // The two ticked port fields share one reset and one mapping. B does not appear in the
    // mapping, since the backup has no such port.
    EXPECT_EQ(commands_sent(), (QStringList{R"(send {"device":{"set_alias":"office"}} )" + RESTORE_A,
                                            R"(send {"port":"reset"} )" + RESTORE_A,
                                            R"(send {"port":{"A":"output"}} )" + RESTORE_A}));
    // B is confirmed by being absent, in the read-back as in the backup.
    QStringList checks;
    for (const FieldCheck& check : job.checks()) checks << check.field.name() + (check.confirmed ? " yes" : " no");
    EXPECT_EQ(checks, (QStringList{"alias yes", "A yes", "B yes"}));
    EXPECT_EQ(job.read_back(), tables_of(RESTORE_A));
    // All confirmed at the first read-back: no second round.
    EXPECT_EQ(
        hub->events().count(QStringLiteral("request device_settings {\"device\":\"get_settings\"} ") + RESTORE_A),
        1);
}

TEST_F(RestoreJobTest, AFieldTheModuleDoesNotTakeIsNotConfirmedAfterEveryRound) {
    // No module plays along: the sends change nothing.
    const Json current = tables_of(RESTORE_A);
    Json backup = current;
    backup["device_settings"]["velt_baudrate"] = 19200;
    const std::vector<DriftField> fields =
        diff_table("device_settings", backup["device_settings"], current["device_settings"]);
    std::vector<DriftField> ticked;
    for (const DriftField& field : fields) {
        if (field.kind != DriftKind::Equal) ticked.push_back(field);
    }
    RestoreApplyJob job(AppConfig{}, plan_restore(RESTORE_A, RESTORE_A, backup, current, ticked), backup,
                        hub->factory());
    run(job);
    ASSERT_EQ(job.checks().size(), 1u);
    EXPECT_FALSE(job.checks()[0].confirmed);
    // The check carries the value the module reported, not the one that was sent.
    EXPECT_EQ(*job.checks()[0].field.current, 115200);
    EXPECT_TRUE(job.plan().needs_restart);
    // The settings are requested again in each round, so the count equals the number of rounds
    // when a field never matches.
    EXPECT_EQ(hub->events().count(QStringLiteral("request device_settings {\"device\":\"get_settings\"} ") + RESTORE_A),
              RestoreApplyJob::READ_BACK_ROUNDS);
}

TEST_F(RestoreJobTest, OntoAnotherModuleTheAddressGoesLastAndIsReadBackThere) {
    play_modules();
    const Json backup = tables_of(RESTORE_A);
    const Json current = tables_of(SPARE);
    // Whatever answered under the old address before, the read-back must see the moved module.
    hub->set_snapshot(RESTORE_A, "device_settings", Json{{"address", to_std(RESTORE_A)}, {"alias", "gone"}});
    std::vector<DriftField> ticked;
    for (const DriftField& field : diff_tables(backup, current)) {
        if (field.kind != DriftKind::Equal && is_restorable(field, true)) ticked.push_back(field);
    }
    RestoreApplyJob job(AppConfig{}, plan_restore(RESTORE_A, SPARE, backup, current, ticked, true), backup,
                        hub->factory());
    run(job);
    EXPECT_FALSE(job.error().has_value());
    // The alias must go out first, while the module still answers under its spare address; after
    // the second command it is found only under the new one.
    EXPECT_EQ(commands_sent(), (QStringList{R"(send {"device":{"set_alias":"hall 0a000001"}} )" + SPARE,
                                            R"(send {"device":{"set_device_address":"0a000001"}} )" + SPARE}));
    // The alias matches only if the tables were read under the new address after the move, because
    // the value planted there before was "gone".
    for (const FieldCheck& check : job.checks()) EXPECT_TRUE(check.confirmed) << to_std(check.field.name());
    EXPECT_EQ(job.checks().size(), 2u);
    EXPECT_EQ(hub->events().count(QStringLiteral("create ") + RESTORE_A), 1);  // the read-back under the new address
}

TEST_F(RestoreJobTest, CancelEndsARestoreWithAFailure) {
    hub->set(RESTORE_A, FakeSettingsBehaviour::Hang, "identify");
    const Json current = tables_of(RESTORE_A);
    Json backup = current;
    backup["device_settings"]["alias"] = "office";
    // Row 0 of the diff is the address and row 1 the alias. Equal rows are part of the diff, so
    // this index holds although the address does not differ.
    RestoreApplyJob job(AppConfig{},
                        plan_restore(RESTORE_A, RESTORE_A, backup, current, {diff_tables(backup, current)[1]}),
                        backup, hub->factory());
    QStringList failures;
    QObject::connect(&job, &RestoreApplyJob::restore_failed, &events,
                     [&](const QString& address, const QString& message) { failures << address + " " + message; });
    run(job, [&] {
        // Waits until the identify request hangs, so the cancel hits the read-back, after the
        // command has gone out. A failed ASSERT leaves only this lambda, and the job is then not
        // cancelled.
        ASSERT_TRUE(hub->hanging().wait(5.0));
        job.cancel();
    });
    EXPECT_EQ(failures, QStringList{RESTORE_A + " settings backup cancelled"});
    EXPECT_EQ(job.error(), QStringLiteral("settings backup cancelled"));
    // Cancelling does not take back what was sent: the job still reports it, but has no checks
    // because no read-back was completed.
    EXPECT_TRUE(job.sent());
    EXPECT_TRUE(job.checks().empty());
}

}  // namespace
}  // namespace velt
