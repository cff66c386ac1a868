// The drift view's road end to end on both roads against velt-sim: a backup, a
// change made on the module, the drift showing exactly that change, a restore and
// its read-back.
#include "restore/BackupFile.h"
#include "restore/RestoreJobs.h"
#include "settings/BatchSettingsBackupJob.h"

#include "support/EventLoop.h"
#include "support/SimRoad.h"

#include <gtest/gtest.h>

#include <QFile>

namespace velt {
namespace {

using test::Road;

// Must be the address given to the simulator in SetUp.
const QString MODULE = QStringLiteral("1a2b3c01");

class DriftRestoreSimTest : public test::SimRoadTest {
protected:
    // The expected differences rest on this setup: "hall" is the alias on the backup side, and
    // port C is left out here, so the backup holds "sensor-autodetect" for it.
    void SetUp() override {
        start_sim(R"({"modules": [{"address": "1a2b3c01", "alias": "hall", "ports": {"A": "output", "B": "input"},
                                   "sensors": {"sht3x": 1}}]})");
    }

    // The function captures the fixture, so it must not outlive the test. Both jobs and
    // change_module get their transports through it, on whichever road the test runs.
    SettingsTransportFactory factory() {
        return [this](const QString& address) { return settings_transport(address, 5.0, 2); };
    }

    // The test:: prefix is needed: without it the name would find this member instead of the
    // helper.
    void change_module(const std::vector<Json>& commands) { test::change_module(*factory()(MODULE), commands); }

    // The job object belongs to the test thread, so its signals are queued there and the flag is
    // set while events are pumped, after the results the job sent earlier. The final wait covers
    // the moment between the finished signal and the real end of the thread, before the caller
    // destroys the job.
    void run(QThread& job) {
        bool finished = false;
        QObject::connect(&job, &QThread::finished, &job, [&] { finished = true; });
        job.start();
        ASSERT_TRUE(test::wait_until([&] { return finished; }, 60000));
        job.wait();
    }

    // If the module cannot be read, the failure text fails the test and the returned tables stay
    // null.
    Json read_now() {
        DriftReadJob job(config, {MODULE}, factory());
        Json tables;
        QString failure;
        QObject::connect(&job, &DriftReadJob::module_read, &job,
                         [&](const QString&, const Json& read) { tables = read; });
        QObject::connect(&job, &DriftReadJob::target_failed, &job,
                         [&](const QString&, const QString& message) { failure = message; });
        run(job);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return tables;
    }
};

// One line per field that differs, such as: alias changed "hall" -> "yard". Equal fields are left
// out.
std::vector<std::string> differences(const std::vector<DriftField>& fields) {
    std::vector<std::string> out;
    for (const DriftField& field : fields) {
        if (field.kind == DriftKind::Equal) continue;
        out.push_back(to_std(field.name() + QLatin1Char(' ') + drift_kind_text(field.kind) + QLatin1Char(' ') +
                             drift_value_text(field.backup) + QStringLiteral(" -> ") +
                             drift_value_text(field.current)));
    }
    return out;
}

TEST_P(DriftRestoreSimTest, ADriftShowsTheChangeAndARestoreIsConfirmedByReadBack) {
    // Sets hum but not tmp before the backup, so that the later command, which sets both, yields
    // one changed and one added field.
    change_module({Json::parse(R"({"compensation":{"sht3x":{"0":{"hum":2.0}}}})")});
    const QString path = dir.filePath(QStringLiteral("backup.json"));
    BatchSettingsBackupJob backup_job(config, {MODULE}, path, factory());
    run(backup_job);
    const LoadedBackup backup = load_backup_file(path);
    ASSERT_EQ(backup.records.size(), 1u);
    ASSERT_TRUE(backup.records[0].comparable()) << backup.records[0].error.toStdString();
    // A reference into backup, which therefore has to live as long as the restore uses it.
    const Json& saved = backup.records[0].tables;

    change_module({Json::parse(R"({"device":{"set_alias":"yard"}})"), Json::parse(R"({"port":{"C":"pwm_1khz"}})"),
                   Json::parse(R"({"device":{"set_identify_interval":60}})"),
                   Json::parse(R"({"compensation":{"sht3x":{"0":{"hum":3.5,"tmp":-1.25}}}})")});

    const Json current = read_now();
    const std::vector<DriftField> drift = diff_tables(saved, current);
    // Four commands give five differences, as the last one sets two fields. The order is compared
    // too.
    EXPECT_EQ(differences(drift),
              (std::vector<std::string>{R"(alias changed "hall" -> "yard")", R"(identify_interval changed 5 -> 60)",
                                        R"(C changed "sensor-autodetect" -> "pwm_1khz")",
                                        R"(sht3x/0/hum changed 2.0 -> 3.5)", R"(sht3x/0/tmp added (none) -> -1.25)"}));

    // Ticks all that drifted, so the restore must also undo the added tmp for the last comparison
    // to come out empty.
    std::vector<DriftField> ticked;
    for (const DriftField& field : drift) {
        if (field.kind != DriftKind::Equal) ticked.push_back(field);
    }
    RestoreApplyJob restore(config, plan_restore(MODULE, MODULE, saved, current, ticked), saved, factory());
    run(restore);
    ASSERT_FALSE(restore.error().has_value()) << restore.error()->toStdString();
    EXPECT_TRUE(restore.plan().needs_restart);  // the port mapping
    ASSERT_EQ(restore.checks().size(), ticked.size());
    for (const FieldCheck& check : restore.checks()) EXPECT_TRUE(check.confirmed) << to_std(check.field.name());

    // A fresh read agrees: nothing has drifted any more.
    EXPECT_EQ(differences(diff_tables(saved, read_now())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothRoads, DriftRestoreSimTest, test::sim_roads(), test::road_name);

}  // namespace
}  // namespace velt
