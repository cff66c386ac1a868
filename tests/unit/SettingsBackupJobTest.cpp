// The backup job over scripted fake transports: what the records, the file on
// disk and the signals say after success, failure, cancellation and failed saves.
#include "settings/BatchSettingsBackupJob.h"

#include "settings/BackupDocument.h"
#include "support/EventLoop.h"
#include "support/FakeSettingsTransport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace velt {
namespace {

using test::FakeSettingsBehaviour;
using test::FakeSettingsHub;

const QString A = QStringLiteral("0a000001");
const QString B = QStringLiteral("0a000002");
const QString C = QStringLiteral("0a000003");

// A record that JSON cannot write (a NaN snapshot) still shows in the event list.
QString compact(const Json& value) {
    // Slots in BackupEvents call this while queued events are being delivered, and Qt does not
    // support an exception leaving a slot, so the encoding error is caught here and the record is
    // turned into display text instead.
    try {
        return QString::fromStdString(to_compact_json(value));
    } catch (const JsonEncodeError&) {
        return display_qtext(value);
    }
}

// Keys come back in iteration order. The lists the tests compare with are not alphabetical, so
// these checks also fix the order in which the job adds the keys.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Signals as the GUI thread receives them through queued connections.
class BackupEvents : public QObject {
public:
    // One line per signal in order of arrival, kept in a single list so that the order between
    // different signals can be checked too. The thread's end is left out, so the last line is the
    // job's own last report.
    QStringList lines;
    // Queued after the signals the worker emitted earlier, to the same receiver, so once this is
    // true their lines are already in the list. Nothing sets it back to false.
    bool finished = false;

    // Must be called before the job starts, or early signals are lost. Passing this as the context
    // makes the lambdas run in the thread that owns this object, so the list needs no lock.
    void watch(BatchSettingsBackupJob& job) {
        connect(&job, &BatchSettingsBackupJob::target_started, this,
                [this](const QString& address, int index, int total) {
                    // The index is written as the job sends it, counted from zero: the second of
                    // three modules gives "1/3".
                    lines << QStringLiteral("started %1 %2/%3").arg(address).arg(index).arg(total);
                });
        connect(&job, &BatchSettingsBackupJob::stage_changed, this,
                [this](const QString& address, const QString& stage) { lines << "stage " + address + " " + stage; });
        connect(&job, &BatchSettingsBackupJob::target_succeeded, this,
                [this](const QString& address, const Json& record) { lines << "succeeded " + address + " " + compact(record); });
        connect(&job, &BatchSettingsBackupJob::target_failed, this,
                [this](const QString& address, const QString& message) { lines << "failed " + address + " " + message; });
        connect(&job, &QThread::finished, this, [this] { finished = true; });
    }
};

// Each test gets a new fixture, and so its own folder, hub and event list. Tests script the hub
// first, then hand its factory to the job.
class SettingsBackupJobTest : public ::testing::Test {
protected:
    // Removed with its contents when the fixture is destroyed. It is declared before path, whose
    // initializer reads it.
    QTemporaryDir dir;
    std::shared_ptr<FakeSettingsHub> hub = FakeSettingsHub::create();
    // Used by run(), which waits for its finished flag. As the flag stays true, run() can serve
    // only one job per test; tests that loop over jobs make their own BackupEvents.
    BackupEvents events;
    // The "backups" folder does not exist at this point, so a successful save also shows that the
    // job makes the folder.
    QString path = dir.filePath(QStringLiteral("backups/site.json"));

    // Runs the job to its end and returns what it wrote to standard output.
    QString run(BatchSettingsBackupJob& job, const std::function<void()>& meanwhile = {}) {
        events.watch(job);
        testing::internal::CaptureStdout();
        job.start();
        // Runs in the test's thread while the worker is busy. Queued signals are not delivered
        // until the wait below, so a callback has to synchronize through the hub and not through
        // events.
        if (meanwhile) meanwhile();
        const bool ended = test::wait_until([this] { return events.finished; }, 15000);
        // The capture is closed before the result is checked, so a timeout still gives standard
        // output back and its message can be seen.
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(ended) << "job did not finish";
        // The finished signal is emitted just before the thread really ends, and a QThread must
        // not be destroyed while it runs, so the caller's job may go out of scope only after this.
        job.wait();
        return out;
    }

    // A file that cannot be opened gives a null document, which matches no expected one. Text that
    // is not complete JSON makes the parser throw, which fails the test.
    Json file_document(const QString& file) const {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return Json();
        return Json::parse(f.readAll().toStdString());
    }

    // The Hidden flag is needed to count temporary files whose names start with a dot; QDir leaves
    // them out otherwise.
    QStringList temporary_files(const QString& folder) const {
        return QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    }

    // The stage lines of a module that is read to its end. For a module that fails earlier, a test
    // takes the leading part of the list.
    QStringList reads_of(const QString& address) const {
        QStringList lines;
        for (const char* stage : {"Connecting...", "Reading identify...", "Reading device settings...",
                                     "Reading port configuration...", "Reading compensation..."})
            lines << "stage " + address + " " + QLatin1String(stage);
        return lines;
    }

    // Runs after the test body, when its local jobs are already destroyed, so a transport still
    // held by then is a leak. The hub's event log is printed to show which one.
    void TearDown() override {
        EXPECT_TRUE(hub->all_stopped_once_and_released()) << hub->events().join(QLatin1Char('\n')).toStdString();
    }
};

// The record expected for a module whose four reads all return the hub's default snapshots.
Json ok_record(const QString& address) {
    Json record{{"address", address.toStdString()}, {"status", "ok"}};
    for (const char* name : {"identify", "device_settings", "port", "compensation"})
        record[name] = FakeSettingsHub::default_snapshot(address, name);
    return record;
}

TEST_F(SettingsBackupJobTest, ASilentModuleIsRecordedWithWhatWasReadAndTheJobGoesOn) {
    hub->set(B, FakeSettingsBehaviour::Silent, "device_settings");
    BatchSettingsBackupJob job(AppConfig{}, {A, B, C}, path, hub->factory());
    const QString out = run(job);

    const QString timeout = QStringLiteral("settings request timed out after 5 attempts: device_settings");
    // What was read before the failure is kept: identify is there, the timed-out device_settings
    // and the later reads have no key, and the error comes last.
    Json failed{{"address", B.toStdString()}, {"status", "error"}};
    failed["identify"] = FakeSettingsHub::default_snapshot(B, "identify");
    failed["error"] = timeout.toStdString();
    const Json modules = Json::array({ok_record(A), failed, ok_record(C)});

    QStringList expected;
    expected << "started " + A + " 0/3" << reads_of(A) << "succeeded " + A + " " + compact(ok_record(A));
    // A stage is announced before its request is sent, so the failing read still has its line:
    // connecting, identify and device settings make three, and the last two stages never appear.
    expected << "started " + B + " 1/3" << reads_of(B).mid(0, 3) << "failed " + B + " " + timeout;
    expected << "started " + C + " 2/3" << reads_of(C) << "succeeded " + C + " " + compact(ok_record(C));
    EXPECT_EQ(events.lines, expected);

    const Json document = file_document(path);
    // After a normal end the file and the job's own document agree.
    EXPECT_EQ(document, job.document());
    EXPECT_EQ(keys_of(document), (std::vector<std::string>{"format", "format_version", "created_at", "completed_at",
                                                           "cancelled", "modules"}));
    EXPECT_EQ(document["format"], "orvane-velt-settings-backup");
    EXPECT_EQ(document["format_version"], 1);
    EXPECT_EQ(document["modules"], modules);
    EXPECT_EQ(keys_of(document["modules"][1]), (std::vector<std::string>{"address", "status", "identify", "error"}));
    EXPECT_EQ(document["cancelled"], false);
    // The anchors demand the whole string: whole seconds and a "+00:00" offset, with no fraction,
    // no "Z" and no trailing newline.
    const QRegularExpression utc(QStringLiteral(R"(\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00\z)"));
    EXPECT_TRUE(utc.match(QString::fromStdString(document["created_at"].get<std::string>())).hasMatch());
    EXPECT_TRUE(utc.match(QString::fromStdString(document["completed_at"].get<std::string>())).hasMatch());
    EXPECT_FALSE(job.cancelled());
    EXPECT_FALSE(job.output_error().has_value());
    EXPECT_TRUE(out.contains("Settings backup failed on " + B + ": " + timeout + "\n")) << out.toStdString();
    EXPECT_TRUE(temporary_files(QFileInfo(path).absolutePath()).isEmpty());

    // The reads went out in order, one transport per module, each stopped before the next was made.
    EXPECT_EQ(hub->events().mid(0, 8),
              (QStringList{"create " + A, "start " + A, R"(request identify {"device":"identify"} )" + A,
                           R"(request device_settings {"device":"get_settings"} )" + A,
                           R"(request port {"port":"get"} )" + A,
                           R"(request compensation {"compensation":"get"} )" + A, "stop " + A, "destroy " + A}));
}

TEST_F(SettingsBackupJobTest, CancelDuringTheFirstModuleLeavesTheOthersNotStarted) {
    hub->set(A, FakeSettingsBehaviour::Hang, "device_settings");
    BatchSettingsBackupJob job(AppConfig{}, {A, B, C}, path, hub->factory());
    const QString out = run(job, [&] {
        // Waits until the worker is inside the hanging request, so the cancel lands at a known
        // point: after identify was read and before device_settings is answered.
        ASSERT_TRUE(hub->hanging().wait(5.0));
        job.cancel();
    });

    EXPECT_EQ(events.lines.filter(QStringLiteral("started ")), QStringList{"started " + A + " 0/3"});
    // B and C get no signal of their own; their state shows only in the document.
    EXPECT_EQ(events.lines.last(), "failed " + A + " settings backup cancelled");
    const Json document = file_document(path);
    EXPECT_EQ(document, job.document());
    EXPECT_EQ(document["cancelled"], true);
    // A cancelled job still completes its file, so the completion time is set here as well.
    EXPECT_TRUE(document["completed_at"].is_string());
    Json first{{"address", A.toStdString()}, {"status", "error"}};
    first["identify"] = FakeSettingsHub::default_snapshot(A, "identify");
    first["error"] = "settings backup cancelled";
    EXPECT_EQ(document["modules"], Json::array({first, Json{{"address", B.toStdString()}, {"status", "not_started"}},
                                                Json{{"address", C.toStdString()}, {"status", "not_started"}}}));
    EXPECT_TRUE(job.cancelled());
    EXPECT_EQ(hub->count(QStringLiteral("create")), 1);
    EXPECT_TRUE(out.contains("Settings backup failed on " + A + ": settings backup cancelled\n")) << out.toStdString();
}

TEST_F(SettingsBackupJobTest, CancelBeforeTheThreadRunsContactsNoModule) {
    BatchSettingsBackupJob job(AppConfig{}, {A, B}, path, hub->factory());
    // The request has to survive start(). QThread clears its own interruption flag there, so a
    // cancel kept only in that flag would be lost.
    job.cancel();
    run(job);
    // No module is reported, yet the file is still written, with every module marked as not
    // started.
    EXPECT_TRUE(events.lines.isEmpty()) << events.lines.join('\n').toStdString();
    EXPECT_EQ(hub->count(QStringLiteral("create")), 0);
    const Json document = file_document(path);
    EXPECT_EQ(document["cancelled"], true);
    EXPECT_EQ(document["modules"][0]["status"], "not_started");
    EXPECT_EQ(document["modules"][1]["status"], "not_started");
}

TEST_F(SettingsBackupJobTest, AnOutputThatCannotBeWrittenStopsTheJobBeforeAnyModule) {
    // A folder where the file's folder should be made, and a folder where the file should be.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Makes taken.json a folder with something in it, so the job cannot put a file in its place.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("taken.json/inside")));
    const struct {
        QString path;
        QString error_start;
    } cases[] = {
        {dir.filePath(QStringLiteral("not-a-folder/site.json")),
         QStringLiteral("cannot save settings backup: Cannot create directory ")},
        {dir.filePath(QStringLiteral("taken.json")), QStringLiteral("cannot save settings backup: Cannot replace ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A fresh recorder for each case: the first one's finished flag would end the second wait
        // at once.
        BackupEvents seen;
        BatchSettingsBackupJob job(AppConfig{}, {A, B}, c.path, hub->factory());
        seen.watch(job);
        testing::internal::CaptureStdout();
        job.start();
        ASSERT_TRUE(test::wait_until([&] { return seen.finished; }));
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        job.wait();
        EXPECT_TRUE(seen.lines.isEmpty()) << seen.lines.join('\n').toStdString();
        EXPECT_EQ(hub->count(QStringLiteral("create")), 0);
        ASSERT_TRUE(job.output_error().has_value());
        EXPECT_TRUE(job.output_error()->startsWith(c.error_start)) << job.output_error()->toStdString();
        // Compares the whole output, so the error is printed exactly once: the job gives up after
        // its first save and does not try a final one.
        EXPECT_EQ(out, "Settings backup output failed: " + *job.output_error() + "\n");
        // This folder holds taken.json, so a temporary file left behind by the failed replace
        // would show up here.
        EXPECT_TRUE(temporary_files(dir.path()).isEmpty()) << temporary_files(dir.path()).join(' ').toStdString();
    }
}

TEST_F(SettingsBackupJobTest, ASaveThatFailsAfterAModuleCancelsTheJobAndKeepsTheLastGoodFile) {
    // A's compensation holds a number JSON cannot write: from then on every save fails.
    hub->set_snapshot(A, "compensation", Json{{"0", {{"temperature", std::nan("")}}}});
    BatchSettingsBackupJob job(AppConfig{}, {A, B}, path, hub->factory());
    const QString out = run(job);

    EXPECT_EQ(hub->count(QStringLiteral("create")), 1);  // B was never contacted
    EXPECT_EQ(events.lines.filter(QStringLiteral("started ")), QStringList{"started " + A + " 0/2"});
    EXPECT_TRUE(job.cancelled());
    ASSERT_TRUE(job.output_error().has_value());
    EXPECT_EQ(*job.output_error(),
              "cannot save settings backup: Out of range float values are not JSON compliant: nan");
    EXPECT_EQ(out.count(QStringLiteral("Settings backup output failed: ")), 2);  // after A, and at the end
    // The file is still the one written before the first module.
    const Json document = file_document(path);
    // Both modules are still pending because the save made before the first module was the last to
    // succeed.
    EXPECT_EQ(document["modules"], Json::array({Json{{"address", A.toStdString()}, {"status", "pending"}},
                                                Json{{"address", B.toStdString()}, {"status", "pending"}}}));
    EXPECT_TRUE(document["completed_at"].is_null());
    EXPECT_TRUE(temporary_files(QFileInfo(path).absolutePath()).isEmpty());
    // The document in memory has moved on although the file could not: it is marked cancelled, and
    // B has gone from pending to not started.
    EXPECT_EQ(job.document()["cancelled"], true);
    EXPECT_EQ(job.document()["modules"][1]["status"], "not_started");
}

TEST_F(SettingsBackupJobTest, ModuleFailuresBeforeTheReadsAreRecordedToo) {
    hub->set(A, FakeSettingsBehaviour::StartFails);
    // The upper-case address shows where case is kept: signals repeat it as given, while the
    // record stores it in lower case.
    BatchSettingsBackupJob job(AppConfig{}, {A.toUpper(), B},
                               path, [this](const QString& address) -> SettingsTransportPtr {
                                   // A factory may return null. The job has to record that as this
                                   // module's error and not use the pointer.
                                   if (address == B) return nullptr;
                                   // The hub's behaviour was set under the lower-case address, so
                                   // the lookup needs the same form.
                                   return hub->factory()(address.toLower());
                               });
    run(job);
    EXPECT_EQ(events.lines,
              (QStringList{"started " + A.toUpper() + " 0/2", "stage " + A.toUpper() + " Connecting...",
                           "failed " + A.toUpper() + " timed out connecting and subscribing to MQTT",
                           "started " + B + " 1/2", "stage " + B + " Connecting...",
                           "failed " + B + " no settings transport for " + B}));
    const Json document = file_document(path);
    EXPECT_EQ(document["modules"][0],
              (Json{{"address", A.toStdString()}, {"status", "error"}, {"error", "timed out connecting and subscribing to MQTT"}}));
    EXPECT_EQ(document["modules"][1]["error"], "no settings transport for " + B.toStdString());
    // Both modules failed, but a module's failure alone does not count as a cancellation.
    EXPECT_EQ(document["cancelled"], false);
}

TEST_F(SettingsBackupJobTest, CancelRacingTheWorkerAlwaysEndsTheJobPromptly) {
    // Cancels at random moments, also while a transport is being made; the job must
    // end quickly, every transport stopped once, and the file complete.
    hub->set(A, FakeSettingsBehaviour::Hang, "port");
    // With a hang scripted in both modules, a round does not reach its end by normal reads; the
    // cancel has to end it.
    hub->set(B, FakeSettingsBehaviour::Hang, "identify");
    for (int round = 0; round < 30; ++round) {
        BackupEvents seen;
        BatchSettingsBackupJob job(AppConfig{}, {A, B}, path, hub->factory());
        seen.watch(job);
        job.start();
        // The delay grows by 150 microseconds a round, from 0 to 4350 in the last, so the cancel
        // meets the worker at different steps.
        QThread::usleep(static_cast<unsigned long>(round * 150));
        job.cancel();
        ASSERT_TRUE(test::wait_until([&] { return seen.finished; }, 5000)) << "round " << round;
        job.wait();
        const Json document = file_document(path);
        EXPECT_EQ(document["cancelled"], true);
        // Whether a module ends as failed or not started depends on where the cancel landed, so
        // only the unfinished state is ruled out.
        for (const Json& record : document["modules"]) EXPECT_NE(record["status"], "pending");
    }
}

}  // namespace
}  // namespace velt
