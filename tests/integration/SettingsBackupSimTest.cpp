// A settings backup of three simulated modules on both roads, one of them silent:
// the program's transports and job on one side, velt-sim on the other.
#include "settings/BatchSettingsBackupJob.h"

#include "support/EventLoop.h"
#include "support/SimRoad.h"

#include <gtest/gtest.h>

#include <QFile>

namespace velt {
namespace {

using test::Road;

const QString BACKUP_FIRST = QStringLiteral("1a2b3c01");
const QString BACKUP_SILENT = QStringLiteral("1a2b3c02");
const QString NO_PORTS = QStringLiteral("1a2b3c03");

class SettingsBackupSimTest : public test::SimRoadTest {
protected:
    void SetUp() override {
        start_sim(R"({"modules": [
            {"address": "1a2b3c01", "alias": "K)" "\xc3\xbc" R"(che"},
            {"address": "1a2b3c02", "faults": "silent"},
            {"address": "1a2b3c03", "ports": {}}]})");
    }

    // Short waits keep the silent module's time-out brief. The others get room: on the direct
    // road the bus still repeats the silent module's last frame when the next module is asked,
    // and a sanitizer build is several times slower.
    SettingsTransportFactory factory() {
        return [this](const QString& address) { return settings_transport(address, address == BACKUP_SILENT ? 1.0 : 5.0, 2); };
    }
};

TEST_P(SettingsBackupSimTest, BackupOfThreeModulesRecordsTheSilentOneAndGoesOn) {
    const QString path = dir.filePath(QStringLiteral("out/site backup.json"));
    BatchSettingsBackupJob job(config, {BACKUP_FIRST, BACKUP_SILENT, NO_PORTS}, path, factory());
    QStringList outcomes;
    QObject::connect(&job, &BatchSettingsBackupJob::target_succeeded, &job,
                     [&](const QString& address, const Json&) { outcomes << "ok " + address; });
    QObject::connect(&job, &BatchSettingsBackupJob::target_failed, &job,
                     [&](const QString& address, const QString& message) { outcomes << address + " " + message; });
    bool finished = false;
    QObject::connect(&job, &QThread::finished, &job, [&] { finished = true; });
    job.start();
    ASSERT_TRUE(test::wait_until([&] { return finished; }, 60000));
    job.wait();

    const QString timeout = QStringLiteral("settings request timed out after 2 attempts: identify");
    EXPECT_EQ(outcomes, (QStringList{"ok " + BACKUP_FIRST, BACKUP_SILENT + " " + timeout, "ok " + NO_PORTS}));
    EXPECT_FALSE(job.output_error().has_value());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    const Json document = Json::parse(text);
    EXPECT_EQ(document, job.document());
    EXPECT_EQ(document["cancelled"], false);
    EXPECT_TRUE(document["completed_at"].is_string());
    const Json& modules = document["modules"];
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[1], (Json{{"address", BACKUP_SILENT.toStdString()}, {"status", "error"}, {"error", timeout.toStdString()}}));
    for (const size_t i : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(i);
        const Json& record = modules[i];
        EXPECT_EQ(record["status"], "ok");
        for (const char* table : {"identify", "device_settings", "port", "compensation"})
            EXPECT_TRUE(record.contains(table) && record[table].is_object()) << table;
        EXPECT_EQ(record["device_settings"]["address"], record["address"]);
        EXPECT_TRUE(record["identify"]["sw"].is_string());
    }
    EXPECT_FALSE(modules[0]["port"].empty());
    EXPECT_EQ(modules[2]["port"], Json::object());  // the module reports an empty table
    // The alias went into the file as UTF-8 characters.
    EXPECT_EQ(modules[0]["identify"]["alias"], "K\xc3\xbc" "che");
    EXPECT_NE(text.find("\"alias\": \"K\xc3\xbc" "che\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, SettingsBackupSimTest, test::sim_roads(), test::road_name);

}  // namespace
}  // namespace velt
