// velt-cli as a process against velt-sim on both roads: every line it prints on
// standard output must be one JSON object, and the records must match the bus.
#include "connection/DirectClient.h"
#include "firmware/Archive.h"
#include "json/Json.h"
#include "restore/BackupFile.h"
#include "util/OperationError.h"

#include "model/DeviceRegistry.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"
#include "support/ProcessInterrupt.h"
#include "support/QStringPrinter.h"
#include "support/SimProcess.h"
#include "support/SimRoad.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace velt {
namespace {

using test::Road;

// These addresses are spelled out again in the JSON that SetUp() writes and must stay in step with
// it. The tests choose modules by their traits there: the kitchen starts with version 1.5.0, the
// rejecting module has the fault fw-reject, and the silent one has the fault silent, so it is
// missing from scans and makes requests time out.
const QString HALL = QStringLiteral("1a2b3c01");
const QString KITCHEN = QStringLiteral("1a2b3c02");
const QString REJECTING = QStringLiteral("1a2b3c03");
const QString SILENT = QStringLiteral("1a2b3c04");
// Its version, 1.5.0, is the one the kitchen module reports from the start, which is why a
// roll-out finds that module up to date. The upload, install and roll-out tests expect the same
// text.
const QString EXAMPLE_ARCHIVE = QStringLiteral(VELT_TEST_SOURCE_DIR "/../examples/velt-app-1.5.0.vlp");

QString cli_executable() { return QStringLiteral(VELT_BINARY_DIR "/src/cli/velt-cli"); }

struct CliResult {
    int exit_code = -1;  // -1: did not end normally in time
    // One entry per non-empty output line that parsed, in the order printed. It stays empty for
    // text runs, whose tests look at `output` instead.
    std::vector<Json> records;
    QString output;  // standard output as it came
    QString errors;
};

// The environment of a run: configuration only from `config_home`, no password.
QProcessEnvironment cli_environment(const QString& config_home) {
    // The rest of the environment is passed on unchanged. Replacing XDG_CONFIG_HOME keeps the
    // configuration of whoever runs the tests out of the result, and removing the password does
    // the same for a variable set in their shell.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
    env.remove(QStringLiteral("VELT_MQTT_PASSWORD"));
    return env;
}

// Collects the output of a finished process; unless `text`, every line on standard
// output must be one JSON object.
CliResult collect(QProcess& process, bool text = false) {
    // The reads below drain the process's buffers, so a process can be collected once. After a
    // crash or a kill the exit code means nothing, so the result keeps its -1.
    CliResult result;
    if (process.exitStatus() == QProcess::NormalExit) result.exit_code = process.exitCode();
    result.errors = QString::fromUtf8(process.readAllStandardError());
    QByteArray out = process.readAllStandardOutput();
#ifdef _WIN32
    // Standard output and error are in text mode on Windows: their lines end in CR LF there.
    result.errors.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace("\r\n", "\n");
#endif
    result.output = QString::fromUtf8(out);
    // Output that ends in a newline splits into a last empty piece: "a\nb\n" gives "a", "b" and
    // "". Skipping empty pieces handles that, and it also means that a blank line between records
    // is not reported.
    for (const QByteArray& line : out.split('\n')) {
        if (text) break;
        if (line.isEmpty()) continue;
        std::string error;
        const std::optional<Json> record = parse_json(line.toStdString(), &error);
        EXPECT_TRUE(record && record->is_object()) << "not a JSON object: " << line.toStdString() << " " << error;
        // A line that is valid JSON but no object, such as a bare number, has already failed the
        // expectation above and is still kept, so record counts match the lines that parsed.
        if (record) result.records.push_back(*record);
    }
    // This holds for text runs too. A program stopped in the middle of a write would leave a last
    // line without its newline.
    EXPECT_TRUE(out.isEmpty() || out.endsWith('\n')) << "torn last line: " << out.toStdString();
    return result;
}

// Runs velt-cli to its end and returns what it printed. Text mode is recognised from a separate
// argument "text" or "--help", so a test must pass "--format", "text" as two items;
// "--format=text" would be checked as JSON.
CliResult run_cli(const QStringList& args, const QString& config_home, int timeout_ms = 120000) {
    const bool text = args.contains(QStringLiteral("text")) || args.contains(QStringLiteral("--help"));
    QProcess process;
    process.setProcessEnvironment(cli_environment(config_home));
    process.start(cli_executable(), args);
    // False comes back on a timeout and also when the program could not be started, so a missing
    // binary is reported here as well. After the kill the output so far is still collected, and
    // the exit code stays -1.
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "velt-cli did not end: " << args.join(QLatin1Char(' ')).toStdString();
    }
    return collect(process, text);
}

// A set drops order and duplicates, so tests that care about the number of records check it
// separately. A record without an address adds the empty string, which then shows up as an
// unexpected element in the comparison.
std::set<std::string> addresses_of(const std::vector<Json>& records) {
    std::set<std::string> addresses;
    for (const Json& record : records) addresses.insert(record.value("address", std::string()));
    return addresses;
}

// ASSERT_TRUE needs a function returning void, and a failure leaves this helper but not the
// calling test. The file is flushed and closed when `file` goes out of scope, so a program started
// after the call sees the whole content.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Both an unreadable file and invalid JSON give a null value, so a caller's is_object() check
// turns either one into a test failure.
Json read_document(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return parse_json(file.readAll().toStdString()).value_or(nullptr);
}

// Names in `folder` that start with "." (the backup's temporary files).
QStringList hidden_files(const QString& folder) {
    // QDir leaves dot files out on Unix unless QDir::Hidden is given. A folder that does not exist
    // gives an empty list, the same as a clean one, so callers should know that the folder is
    // there.
    QStringList hidden;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QLatin1Char('.'))) hidden << name;
    }
    return hidden;
}

// Every test runs once per road with a fresh folder and simulator. Members are destroyed in
// reverse order of declaration, so the simulator goes before the broker and the folder holding
// their files goes last; keep the order when adding members.
class CliSimTest : public ::testing::TestWithParam<Road> {
protected:
    QTemporaryDir dir;
    std::unique_ptr<test::MosquittoBroker> broker;
    std::unique_ptr<test::SimProcess> sim;
    // Passed to start_sim_on_road(), and read afterwards for the port or the serial device by
    // road_args() and change_module(). It is of no use before SetUp() has started the simulator.
    AppConfig config;

    // The module list must be on disk before the simulator starts, and the simulator must run
    // before a test asks for road_args(). A failed assertion here makes GoogleTest skip the test
    // body but still call TearDown().
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const QString modules = dir.filePath(QStringLiteral("modules.json"));
        QFile file(modules);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Raw string literals do not process escapes, so the literal is interrupted to insert the
        // two UTF-8 bytes of "ü" and then resumed. The alias reads "Küche" and checks that text
        // beyond ASCII survives the way to the output.
        file.write(R"({"modules": [
            {"address": "1a2b3c01", "alias": "Hall"},
            {"address": "1a2b3c02", "alias": "K)" "\xc3\xbc" R"(che", "sw": "1.5.0"},
            {"address": "1a2b3c03", "faults": "fw-reject"},
            {"address": "1a2b3c04", "faults": "silent"}]})");
        // QFile buffers its writes. Without closing here, the simulator could read an empty or
        // partial module list.
        file.close();
        const QStringList args = {QStringLiteral("--config"), modules, QStringLiteral("--seed"), QStringLiteral("3"),
                                  QStringLiteral("--state-interval"), QStringLiteral("2")};
        QString road_error;
        ASSERT_TRUE(test::start_sim_on_road(GetParam(), dir.path(), config, args, broker, sim, &road_error))
            << road_error.toStdString();
        // The road comes from the command line; the file only makes uploads quick.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("config/velt-ui")));
        // The path must be velt-ui/config.ini below config_home(), which becomes XDG_CONFIG_HOME
        // of the runs. The file is closed when SetUp() returns, before any velt-cli is started.
        QFile ini(dir.filePath(QStringLiteral("config/velt-ui/config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[firmware]\npacket_delay = 0\n");
    }

    void TearDown() override {
        // The simulator may be missing when SetUp() failed early, hence the test for it before its
        // log is read.
        if (HasFailure() && sim) std::cerr << "--- velt-sim log ---\n" << sim->log() << std::endl;
    }

    QString config_home() const { return dir.filePath(QStringLiteral("config")); }

    // Connection options for the current road, built from what the simulator's start left in
    // `config`. The two forms exclude each other: velt-cli refuses --mqtt together with --serial,
    // as the usage tests check.
    QStringList road_args() const {
        if (GetParam() == Road::Mqtt) return {QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:%1").arg(config.port)};
        return {QStringLiteral("--serial"), config.serial_device, QStringLiteral("--baud"),
                QString::number(config.serial_baudrate)};
    }

    // Changes settings of a module between runs of velt-cli, through the program's own transport on the road.
    void change_module(const QString& address, const std::vector<Json>& commands) {
        std::shared_ptr<DirectClient> client;
        // Only the direct road needs a client of its own; on the MQTT road the pointer stays null
        // and is passed on like that. The client is stopped after the change so that it is no
        // longer on the line when the next velt-cli opens it.
        if (GetParam() == Road::Direct) {
            client = std::make_shared<DirectClient>();
            client->start(config);
        }
        // The namespace qualifier is needed: inside the class the plain name finds this member
        // function, which hides the free function.
        test::change_module(*test::road_settings_transport(GetParam(), client, config, address, 5.0, 2), commands);
        if (client) client->stop();
    }

    CliResult cli(const QStringList& args) {
        const CliResult result = run_cli(road_args() + args, config_home());
        // The check covers the whole test so far: after one failure, every later run prints its
        // errors too. A wrong exit code is noticed only after this method returns, which is why
        // the tests add `errors` to those expectations themselves.
        if (::testing::Test::HasFailure()) std::cerr << "--- velt-cli stderr ---\n" << result.errors.toStdString();
        return result;
    }
};

TEST_P(CliSimTest, ScanPrintsEveryAnsweringModuleWithItsIdentity) {
    const CliResult scan = cli({QStringLiteral("scan"), QStringLiteral("--wait"), QStringLiteral("4")});
    EXPECT_EQ(scan.exit_code, 0) << scan.errors.toStdString();
    // The silent module is on the bus but does not answer, so the set has three addresses and not
    // four. An extra address would fail the comparison just like a missing one.
    EXPECT_EQ(addresses_of(scan.records),
              (std::set<std::string>{HALL.toStdString(), KITCHEN.toStdString(), REJECTING.toStdString()}));
    for (const Json& record : scan.records) {
        SCOPED_TRACE(to_compact_json(record));
        EXPECT_TRUE(record.contains("hw") && record.contains("sw"));
        if (record["address"] == HALL.toStdString()) {
            EXPECT_EQ(record["alias"], "Hall");
        } else if (record["address"] == KITCHEN.toStdString()) {
            // The literal is split because a hex escape takes every hex digit that follows it: in
            // "\xbcche" the first "c" would become part of the escape.
            EXPECT_EQ(record["alias"], "K\xc3\xbc" "che");
        }
    }

    // This run relies on the default waiting time. Text output has one line per module, so three
    // answering modules give three lines.
    const CliResult text = cli({QStringLiteral("scan"), QStringLiteral("--format"), QStringLiteral("text")});
    EXPECT_EQ(text.exit_code, 0);
    const QStringList lines = text.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 3) << text.output.toStdString();
    // value(0) gives an empty string when no line names the hall, so the expectation fails with
    // the output shown instead of reading past the end of the list.
    EXPECT_TRUE(lines.filter(HALL).value(0).contains(QStringLiteral("alias=Hall"))) << text.output.toStdString();
}

// A retained announcement of more invented addresses than the registry keeps once
// left the scan empty (exit 0). Modules that answer are found all the same.
TEST_P(CliSimTest, ARetainedFloodOfAnnouncementsHidesNoModule) {
    if (GetParam() != Road::Mqtt) GTEST_SKIP() << "announcements come from the gateway";
    std::string invented;
    // The addresses count up from e0000000, e0000001 and so on, far from the simulated 1a2b3c0x,
    // so none of them hides a real one by being equal. Eight digits and the terminator fit into
    // the 16 bytes.
    for (size_t i = 0; i < MAX_DEVICES; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "%08zx", 0xe0000000 + i);
        invented += std::string(address) + ' ';
    }
    test::MqttTestClient gateway(config.port);
    ASSERT_TRUE(gateway.connect());
    // The message has to be retained: the publisher disconnects before velt-cli starts, and the
    // broker hands a retained message to a client that subscribes later.
    ASSERT_TRUE(gateway.publish(config.prefix.toStdString() + "/modules", invented, 1, true));
    gateway.disconnect();
    const CliResult scan = cli({QStringLiteral("scan"), QStringLiteral("--wait"), QStringLiteral("4")});
    EXPECT_EQ(scan.exit_code, 0) << scan.errors.toStdString();
    EXPECT_EQ(addresses_of(scan.records),
              (std::set<std::string>{HALL.toStdString(), KITCHEN.toStdString(), REJECTING.toStdString()}));
}

TEST_P(CliSimTest, MonitorPrintsValuesUntilItsDurationEnds) {
    QElapsedTimer timer;
    timer.start();
    const CliResult monitor = cli({QStringLiteral("monitor"), QStringLiteral("--duration"), QStringLiteral("5")});
    EXPECT_EQ(monitor.exit_code, 0) << monitor.errors.toStdString();
    // The time includes the program's start and end, so only the lower bound is exact. Output that
    // stopped before the five seconds were over would fail here.
    EXPECT_GE(timer.elapsed(), 5000);
    // Without this check the loop below would pass on an empty output.
    ASSERT_FALSE(monitor.records.empty());
    // The silent module is left out, so a value printed for it would fail. Not every known module
    // has to appear: the values of one would be enough.
    const std::set<std::string> known = {HALL.toStdString(), KITCHEN.toStdString(), REJECTING.toStdString()};
    for (const Json& record : monitor.records) {
        SCOPED_TRACE(to_compact_json(record));
        EXPECT_TRUE(known.count(record.value("address", std::string())));
        EXPECT_FALSE(record.value("path", std::string()).empty());
        EXPECT_TRUE(record.contains("value"));
    }
}

TEST_P(CliSimTest, BackupOfTheScannedModulesWritesOneDocument) {
    // The folder "out" does not exist yet, so velt-cli has to create it; the message about that is
    // the one line expected on standard error below.
    const QString path = dir.filePath(QStringLiteral("out/site.json"));
    const CliResult backup = cli({QStringLiteral("backup"), QStringLiteral("--out"), path, QStringLiteral("--wait"),
                                  QStringLiteral("4"), QStringLiteral("--timeout"), QStringLiteral("5")});
    EXPECT_EQ(backup.exit_code, 0) << backup.errors.toStdString();
    // Standard error is no terminal here: no progress, and the connection's log stays quiet;
    // only the folder made for the document is mentioned.
    EXPECT_EQ(backup.errors, QStringLiteral("velt-cli: created the folder %1 for --out\n").arg(dir.filePath("out")));
    // The count is checked apart from the addresses, because the sets compared at the end would
    // merge a module that was backed up twice.
    ASSERT_EQ(backup.records.size(), 3u);
    for (const Json& record : backup.records) {
        EXPECT_EQ(record["operation"], "backup");
        EXPECT_EQ(record["ok"], true) << to_compact_json(record);
    }
    const Json document = read_document(path);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["format"], "orvane-velt-settings-backup");
    EXPECT_EQ(document["cancelled"], false);
    ASSERT_EQ(document["modules"].size(), 3u);
    std::set<std::string> in_document;
    for (const Json& module : document["modules"]) {
        EXPECT_EQ(module["status"], "ok");
        // The address inside the settings comes from the module's own answer. Comparing it with
        // the entry's address shows that no answer was filed under another module.
        EXPECT_EQ(module["device_settings"]["address"], module["address"]);
        in_document.insert(module["address"].get<std::string>());
    }
    EXPECT_EQ(in_document, addresses_of(backup.records));
}

// The silent module is named first, so the backup has to go on after a failure. One failed module
// is enough for exit code 1, although the other one succeeds and the document is still written.
TEST_P(CliSimTest, ASilentModuleFailsTheBackupButNotTheOthers) {
    const QString path = dir.filePath(QStringLiteral("given.json"));
    const CliResult backup = cli({QStringLiteral("backup"), QStringLiteral("--out"), path, QStringLiteral("--timeout"),
                                  QStringLiteral("1"), QStringLiteral("--attempts"), QStringLiteral("2"), SILENT,
                                  HALL.toUpper()});
    EXPECT_EQ(backup.exit_code, 1);
    ASSERT_EQ(backup.records.size(), 2u);
    // Records follow the order of the command line. The hall was given in upper case, as 1A2B3C01,
    // and comes back in lower case in its record.
    EXPECT_EQ(backup.records[0]["address"], SILENT.toStdString());
    EXPECT_EQ(backup.records[0]["ok"], false);
    EXPECT_EQ(backup.records[0]["error"], "settings request timed out after 2 attempts: identify");
    EXPECT_EQ(backup.records[1]["address"], HALL.toStdString());
    EXPECT_EQ(backup.records[1]["ok"], true);
    const Json document = read_document(path);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["modules"][0]["status"], "error");
    EXPECT_EQ(document["modules"][1]["status"], "ok");
}

// Field records of a diff as "address table/field kind backup -> current", summaries as
// "address: N" or "address! error".
std::vector<std::string> diff_lines(const std::vector<Json>& records) {
    std::vector<std::string> lines;
    for (const Json& record : records) {
        const std::string address = record.value("address", std::string());
        // A summary is told from a field record by its "operation" key. A summary with ok set
        // shows the number of differences, as in "1a2b3c01: 1"; any other value of ok shows the
        // error text.
        if (record.contains("operation")) {
            EXPECT_EQ(record["operation"], "diff");
            lines.push_back(record["ok"] == true ? address + ": " + to_compact_json(record["differences"])
                                                 : address + "! " + record.value("error", std::string()));
            continue;
        }
        // A field changed from Hall to Yard becomes: 1a2b3c01 device_settings/alias changed "Hall"
        // -> "Yard". A side that is missing from the record is shown as "-", which keeps it apart
        // from a stored null, shown as "null".
        lines.push_back(address + " " + record.value("table", std::string()) + "/" +
                        record.value("field", std::string()) + " " + record.value("kind", std::string()) + " " +
                        (record.contains("backup") ? to_compact_json(record["backup"]) : "-") + " -> " +
                        (record.contains("current") ? to_compact_json(record["current"]) : "-"));
    }
    return lines;
}

TEST_P(CliSimTest, DiffShowsExactlyTheSettingChangedSinceTheBackup) {
    const QString path = dir.filePath(QStringLiteral("before.json"));
    const CliResult backup = cli({QStringLiteral("backup"), QStringLiteral("--out"), path, HALL, KITCHEN});
    ASSERT_EQ(backup.exit_code, 0) << backup.errors.toStdString();
    const std::string hall = HALL.toStdString();
    const std::string kitchen = KITCHEN.toStdString();
    const QString diff = QStringLiteral("diff");

    // Without addresses the diff covers the modules of the document. This run comes before the
    // change on purpose: it shows that a backup compared with untouched modules gives no
    // differences at all.
    const CliResult unchanged = cli({diff, path});
    EXPECT_EQ(unchanged.exit_code, 0) << unchanged.errors.toStdString();
    EXPECT_EQ(diff_lines(unchanged.records), (std::vector<std::string>{hall + ": 0", kitchen + ": 0"}));

    // The alias is changed on the module itself, after the backup. From here on the document holds
    // the old value and the bus the new one, and every later run in this test depends on that.
    change_module(HALL, {Json::parse(R"({"device":{"set_alias":"Yard"}})")});
    const std::string changed = hall + R"( device_settings/alias changed "Hall" -> "Yard")";
    const CliResult drift = cli({diff, path});
    // Differences alone are no error: the exit code stays 0 until --fail-on-drift asks for 1, as
    // the next run does.
    EXPECT_EQ(drift.exit_code, 0) << drift.errors.toStdString();
    EXPECT_EQ(drift.errors, QString());
    EXPECT_EQ(diff_lines(drift.records), (std::vector<std::string>{changed, hall + ": 1", kitchen + ": 0"}));

    const CliResult strict = cli({diff, path, QStringLiteral("--fail-on-drift"), HALL.toUpper()});
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_EQ(diff_lines(strict.records), (std::vector<std::string>{changed, hall + ": 1"}));
    // The hall still differs from the backup, but only the named module counts, so the exit code
    // is 0 even with --fail-on-drift.
    const CliResult calm = cli({diff, path, QStringLiteral("--fail-on-drift"), KITCHEN});
    EXPECT_EQ(calm.exit_code, 0);
    EXPECT_EQ(diff_lines(calm.records), (std::vector<std::string>{kitchen + ": 0"}));

    // --all adds the equal fields, each with the same value on both sides.
    const CliResult all = cli({diff, path, QStringLiteral("--all"), HALL});
    EXPECT_EQ(all.exit_code, 0);
    std::vector<Json> different;
    int equal = 0;
    for (const Json& record : all.records) {
        // The summary record has no "kind", so it reads as an empty string here and is kept with
        // the differing fields. That is why the expectation below lists the hall's summary as
        // well.
        if (record.value("kind", std::string()) != "equal") {
            different.push_back(record);
            continue;
        }
        ++equal;
        EXPECT_EQ(record["backup"], record["current"]) << to_compact_json(record);
    }
    // Some equal fields must really have been printed; without this the comparison inside the loop
    // could pass by not running.
    EXPECT_GT(equal, 3);
    EXPECT_EQ(diff_lines(different), (std::vector<std::string>{changed, hall + ": 1"}));

    const CliResult text = cli({diff, path, QStringLiteral("--format"), QStringLiteral("text")});
    EXPECT_EQ(text.exit_code, 0);
    // The text form differs from the strings made by diff_lines(): it has a colon after "changed",
    // and "difference" is singular for a count of 1 but plural for 0.
    EXPECT_EQ(text.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{HALL + QStringLiteral(" device_settings/alias changed: \"Hall\" -> \"Yard\""),
                           HALL + QStringLiteral(": 1 difference"), KITCHEN + QStringLiteral(": 0 differences")}));
}

TEST_P(CliSimTest, DiffOfModulesThatCannotBeComparedExitsWithOne) {
    const QString path = dir.filePath(QStringLiteral("site.json"));
    const CliResult backup = cli({QStringLiteral("backup"), QStringLiteral("--out"), path, KITCHEN});
    ASSERT_EQ(backup.exit_code, 0) << backup.errors.toStdString();
    // The document also lists a module that has left the bus and one whose backup failed.
    Json document = read_document(path);
    // A copy of the kitchen's complete entry under an unused address. The entry itself is fit for
    // comparison, so the expected error comes from the scan, where no such module answers.
    Json gone = document["modules"][0];
    gone["address"] = "1a2b3cff";
    document["modules"].push_back(gone);
    // The address is that of the silent module, but the expected error repeats the text stored in
    // this entry: the failed backup decides the result, not the missing answer.
    document["modules"].push_back(Json::parse(R"({"address": "1a2b3c04", "status": "error", "error": "timed out"})"));
    write_file(path, QByteArray::fromStdString(to_compact_json(document)));

    const CliResult diff = cli({QStringLiteral("diff"), path, QStringLiteral("--wait"), QStringLiteral("2")});
    // The kitchen compares without differences, and the run still exits with 1 because the two
    // other modules could not be compared. The results follow the order of the document.
    EXPECT_EQ(diff.exit_code, 1) << diff.errors.toStdString();
    EXPECT_EQ(diff_lines(diff.records),
              (std::vector<std::string>{KITCHEN.toStdString() + ": 0",
                                        "1a2b3cff! not on the bus (no answer to the scan)",
                                        "1a2b3c04! the backup of this module failed: timed out"}));
}

TEST_P(CliSimTest, FirmwareStatusUploadAndInstall) {
    // Checksum and size are computed from the archive on disk, so the archive can be rebuilt
    // without changing numbers here. The version is written out below and would have to follow.
    const ArchiveInfo info = validate_archive(EXAMPLE_ARCHIVE);
    const QString firmware = QStringLiteral("firmware");

    // The three runs build on each other, because the simulated module keeps its state between
    // processes: it is idle first, ready after the upload, and the install takes no archive but
    // uses the one uploaded before.
    const CliResult status = cli({firmware, QStringLiteral("status"), HALL});
    EXPECT_EQ(status.exit_code, 0) << status.errors.toStdString();
    ASSERT_EQ(status.records.size(), 1u);
    EXPECT_EQ(status.records[0]["operation"], "status");
    EXPECT_EQ(status.records[0]["result"]["state"], "idle");

    const CliResult upload = cli({firmware, QStringLiteral("upload"), HALL, EXAMPLE_ARCHIVE});
    EXPECT_EQ(upload.exit_code, 0) << upload.errors.toStdString();
    ASSERT_EQ(upload.records.size(), 1u);
    const Json& uploaded = upload.records[0]["result"];
    EXPECT_EQ(uploaded["state"], "ready");
    EXPECT_EQ(uploaded["sha256"], info.sha256);
    EXPECT_EQ(uploaded["size"], info.size);
    EXPECT_EQ(uploaded["version"], "1.5.0");

    const CliResult install = cli({firmware, QStringLiteral("install"), HALL});
    EXPECT_EQ(install.exit_code, 0) << install.errors.toStdString();
    ASSERT_EQ(install.records.size(), 1u);
    EXPECT_EQ(install.records[0]["result"]["state"], "installed");
    EXPECT_EQ(install.records[0]["result"]["version"], "1.5.0");
}

// A roll-out's module records as "address result" and its summary as "=verified/up to date/failed/not started [...]".
std::vector<std::string> rollout_lines(const std::vector<Json>& records) {
    std::vector<std::string> lines;
    for (const Json& record : records) {
        EXPECT_EQ(record["operation"], "rollout") << to_compact_json(record);
        // The summary is the record without an address. With one module verified, one up to date
        // and none failed or left over it becomes "=1/1/0/0 []"; the brackets hold the modules
        // that were not started.
        if (record.contains("address")) {
            const std::string result = record.value("result", std::string());
            // A failure's text is the transport's; only its being a failure is checked here.
            const bool success = result == "verified" || result == "up to date";
            // The "ok" flag and the result text must agree: true goes with "verified" and "up to
            // date", false with anything else.
            EXPECT_EQ(record["ok"], success) << to_compact_json(record);
            lines.push_back(record["address"].get<std::string>() + " " + (success ? result : "failed"));
            if (!success) {
                EXPECT_FALSE(result.empty());
            }
            continue;
        }
        lines.push_back("=" + to_compact_json(record["verified"]) + "/" + to_compact_json(record["up_to_date"]) +
                        "/" + to_compact_json(record["failed"]) + "/" + to_compact_json(record["not_started"]) +
                        " " + to_compact_json(record["not_started_modules"]));
    }
    return lines;
}

TEST_P(CliSimTest, RolloutVerifiesSkipsAndStopsAfterAFailedCanary) {
    const std::string hall = HALL.toStdString();
    const std::string kitchen = KITCHEN.toStdString();
    const std::string rejecting = REJECTING.toStdString();
    const QString rollout = QStringLiteral("rollout");
    const QStringList wait = {QStringLiteral("--identify-wait"), QStringLiteral("20")};
    // Runs one after the other on the same modules: the hall runs the archive after the second.
    const struct {
        // The first address of a run is its canary. When the rejecting module is the canary, the
        // hall is not started, unless --continue-after-canary is given. The kitchen already
        // reports the archive's version, so it is "up to date" at once, and the hall changes from
        // "verified" to "up to date" between the second and the third run; the order of the cases
        // therefore matters.
        QStringList args;
        int exit_code;
        std::vector<std::string> lines;
    } cases[] = {
        {{REJECTING, HALL}, 1, {rejecting + " failed", "=0/0/1/1 [\"" + hall + "\"]"}},
        {{HALL, KITCHEN}, 0, {hall + " verified", kitchen + " up to date", "=1/1/0/0 []"}},
        {{REJECTING, KITCHEN, HALL, QStringLiteral("--continue-after-canary")},
         1,
         {rejecting + " failed", kitchen + " up to date", hall + " up to date", "=0/2/1/0 []"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliResult result = cli(QStringList{rollout, EXAMPLE_ARCHIVE} + wait + c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.errors.toStdString();
        EXPECT_EQ(rollout_lines(result.records), c.lines);
    }
    // The hall identifies with the archive's version now.
    const CliResult scan = cli({QStringLiteral("scan"), QStringLiteral("--wait"), QStringLiteral("3")});
    // Without this flag the test would pass when the hall is missing from the scan, since the loop
    // would then compare nothing.
    bool seen = false;
    for (const Json& record : scan.records) {
        if (record["address"] != hall) continue;
        seen = true;
        EXPECT_EQ(record["sw"], "1.5.0");
    }
    EXPECT_TRUE(seen) << scan.output.toStdString();
}

TEST_P(CliSimTest, HealthAfterAScanShowsTheModulesTraffic) {
    const CliResult health =
        cli({QStringLiteral("health"), QStringLiteral("--scan"), QStringLiteral("--duration"), QStringLiteral("3")});
    EXPECT_EQ(health.exit_code, 0) << health.errors.toStdString();
    ASSERT_FALSE(health.records.empty());
    const bool direct = GetParam() == Road::Direct;
    // The first record describes the connection and the ones after it describe one module each,
    // which is why the loop below starts at 1.
    const Json& line = health.records.front();
    EXPECT_EQ(line["road"], direct ? "direct" : "mqtt");
    ASSERT_TRUE(line["line"].is_object()) << to_compact_json(line);
    std::set<std::string> answered;
    for (std::size_t i = 1; i < health.records.size(); ++i) {
        const Json& module = health.records[i];
        SCOPED_TRACE(to_compact_json(module));
        // A null age marks a module from which nothing was heard. It may be listed, but it has no
        // traffic to check and must not count as answered.
        if (module["last_message_age_s"].is_null()) continue;
        answered.insert(module["address"].get<std::string>());
        EXPECT_GT(module["messages_per_second"].get<double>(), 0.0);
        // Latency of acknowledgements is reported on the direct road alone, so on the MQTT road
        // its key has to be absent and the checks after the next line do not apply.
        EXPECT_EQ(module.contains("ack_latency_ms"), direct);
        if (!direct) continue;
        EXPECT_GT(module["packets_received"].get<std::uint64_t>(), 0u);
        EXPECT_GT(module["ack_latency_ms"]["samples"].get<std::uint64_t>(), 0u);
        EXPECT_LE(module["ack_latency_ms"]["min"].get<double>(), module["ack_latency_ms"]["max"].get<double>());
    }
    EXPECT_EQ(answered, (std::set<std::string>{HALL.toStdString(), KITCHEN.toStdString(), REJECTING.toStdString()}));
    if (direct) {
        // Three modules answered the scan, so at least one packet from each must have been
        // counted.
        EXPECT_GE(line["line"]["packets_received"].get<std::uint64_t>(), 3u);
        EXPECT_GT(line["line"]["ack_latency_ms"]["samples"].get<std::uint64_t>(), 0u);
    }
}

TEST_P(CliSimTest, AFailingModuleExitsWithOne) {
    // Two ways to fail: the first module answers with a refusal, the second does not answer at
    // all. One attempt of one second keeps the second case short. Both must end in a single record
    // that carries an error text.
    const struct {
        QStringList args;
        QString address;
    } cases[] = {
        {{QStringLiteral("firmware"), QStringLiteral("status"), REJECTING}, REJECTING},
        {{QStringLiteral("firmware"), QStringLiteral("status"), SILENT, QStringLiteral("--timeout"),
          QStringLiteral("1"), QStringLiteral("--attempts"), QStringLiteral("1")},
         SILENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliResult result = cli(c.args);
        EXPECT_EQ(result.exit_code, 1);
        ASSERT_EQ(result.records.size(), 1u);
        EXPECT_EQ(result.records[0]["address"], c.address.toStdString());
        EXPECT_EQ(result.records[0]["ok"], false);
        EXPECT_FALSE(result.records[0].value("error", std::string()).empty());
    }
}

TEST_P(CliSimTest, InterruptCancelsTheBackupAndLeavesAWholeDocument) {
    for (const test::Interrupt kind : {test::Interrupt::Keyboard, test::Interrupt::Stop}) {
        SCOPED_TRACE(test::interrupt_name(kind).toStdString());
        // Wine passes Ctrl+C on but has no Ctrl+Break for a process group.
        if (kind == test::Interrupt::Stop && test::under_wine()) continue;
        // Each kind of interrupt gets its own folder. Otherwise the document left by the first
        // round would satisfy the wait for the file in the second round before its job had begun.
        const QString folder = dir.filePath(QStringLiteral("signal-%1").arg(static_cast<int>(kind)));
        const QString path = QDir(folder).filePath(QStringLiteral("backup.json"));
        QProcess process;
        process.setProcessEnvironment(cli_environment(config_home()));
        // This has to happen before the start, since it prepares the process object for the way
        // the child is launched.
        test::prepare_for_interrupts(process);
        // The silent module keeps the job waiting long enough to be interrupted.
        process.start(cli_executable(), road_args() + QStringList{QStringLiteral("backup"), QStringLiteral("--out"),
                                                                   path, QStringLiteral("--timeout"),
                                                                   QStringLiteral("60"), SILENT, HALL});
        ASSERT_TRUE(process.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(path) && timer.elapsed() < 30000) process.waitForFinished(50);
        // The document appears while the first module is still being asked, so its existence is
        // the sign that the job is running and can be interrupted.
        ASSERT_TRUE(QFile::exists(path)) << process.readAllStandardError().toStdString();
        process.waitForFinished(500);  // the job is in its first request now
        QString refused;
        ASSERT_TRUE(test::send_interrupt(process, kind, &refused)) << refused.toStdString();
        ASSERT_TRUE(process.waitForFinished(20000));
        const CliResult result = collect(process);
        // 130 is the shell's value for an end by Ctrl+C, 128 + 2. It is expected for both kinds of
        // interrupt, so callers need not tell them apart.
        EXPECT_EQ(result.exit_code, 130) << result.errors.toStdString();
        // Only the module that was being worked on gets a record. The hall, which was never
        // reached, appears in the document alone, as "not_started".
        ASSERT_EQ(result.records.size(), 1u);
        EXPECT_EQ(result.records[0]["error"], "settings backup cancelled");

        const Json document = read_document(path);
        ASSERT_TRUE(document.is_object());
        EXPECT_EQ(document["cancelled"], true);
        EXPECT_TRUE(document["completed_at"].is_string());
        EXPECT_EQ(document["modules"][0]["status"], "error");
        EXPECT_EQ(document["modules"][1]["status"], "not_started");
        // A save that was cut off would leave its temporary file behind in this folder.
        EXPECT_EQ(hidden_files(folder), QStringList());
    }
}

// What velt-cli does before it touches a bus: the configuration file and early signals.
TEST(CliStartTest, ABrokenConfigurationFileNamedOnTheCommandLineExitsWithTwo) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("site.ini"));
    write_file(ini, "[mqtt]\nhostname = gateway\nport = 1884\nport = 1885\n");
    const CliResult result = run_cli({QStringLiteral("scan"), QStringLiteral("--config"), ini}, dir.path(), 20000);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.errors, QStringLiteral("velt-cli: %1, line 4: Duplicate key port\n").arg(ini));
    EXPECT_TRUE(result.records.empty());
}

#ifndef _WIN32
// A SIGTERM sent while the program is still starting: the parent holds the signal
// blocked, so it waits in the child until the child is ready for it, and is then
// an interrupt like any other (130), not the end by signal (143).
TEST(CliStartTest, ASignalWhileStartingIsAnInterrupt) {
    QTemporaryDir dir;
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t previous;
    // A child inherits the signal mask of the thread that starts it and keeps it across exec. The
    // signal must therefore be blocked before process.start().
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, &previous), 0);
    QProcess process;
    process.setProcessEnvironment(cli_environment(dir.path()));
    // A broker that is not there: without the signal this waits its whole connect time.
    process.start(cli_executable(), {QStringLiteral("scan"), QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:1"),
                                     QStringLiteral("--connect-timeout"), QStringLiteral("60")});
    // The result is kept and asserted only after the mask has been restored. An assertion here
    // would leave the test with SIGTERM still blocked for all tests that follow.
    const bool started = process.waitForStarted(10000);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(started);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();
}
#endif

#ifdef __linux__
// SIGTERM as the kernel sees it in a process: held blocked, or caught by a handler.
struct TerminateState {
    bool blocked = false;
    bool caught = false;
    bool ended = false;  // a zombie, or already reaped
};

TerminateState terminate_state(qint64 pid) {
    TerminateState state;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        // The status file disappears once the process has been reaped, so failing to open it is
        // taken as the end of the process.
        state.ended = true;
        return state;
    }
    const auto has_terminate = [](const QByteArray& line) {
        // Both labels, "SigBlk:" and "SigCgt:", are seven characters long, and a hexadecimal mask
        // follows. Signal n is bit n - 1: SIGTERM is 15 on Linux, so a mask of 0000000000004000
        // has its bit set.
        return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    };
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:")) state.ended = line.contains("zombie");
        if (line.startsWith("SigBlk:")) state.blocked = has_terminate(line);
        if (line.startsWith("SigCgt:")) state.caught = has_terminate(line);
    }
    return state;
}

// The file the process runs now.
QString running_program(qint64 pid) {
    // Between fork and exec this is still the name of the test program. Once the process is gone
    // the link cannot be read and the name is empty.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

// Whether a shared object (the dynamic loader, a library) is mapped into the process.
bool maps_shared_object(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The path stands at the end of a line. Searching after its last slash matches file names
        // such as libc.so.6 but not a folder with ".so" in its name, and mappings without a path
        // are passed over.
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && line.indexOf(".so", slash) > 0) return true;
    }
    return false;
}

void start_scan_without_broker(QProcess& process, const QString& config_home) {
    // The connect timeout of 60 seconds is longer than the 20 seconds the tests wait for the end,
    // so a signal that got lost shows up as a failed wait and not as a normal exit.
    process.setProcessEnvironment(cli_environment(config_home));
    // A broker that is not there: without a signal this waits its whole connect time.
    process.start(cli_executable(), {QStringLiteral("scan"), QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:1"),
                                     QStringLiteral("--connect-timeout"), QStringLiteral("60")});
}

// The earliest SIGTERM the program can answer: sent the moment the kernel shows a
// handler (installed before the libraries' initializers run), again and again. Each
// must end as an interrupt, whatever part of the start-up it falls into.
TEST(CliStartTest, TheEarliestSignalIsAnInterruptEveryTime) {
    QTemporaryDir dir;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        QProcess process;
        start_scan_without_broker(process, dir.path());
        ASSERT_TRUE(process.waitForStarted(10000));
        const qint64 pid = process.processId();
        // The loop polls without a pause on purpose: a sleep would let the program run on, and the
        // signal would miss the first moments after the handler appears.
        while (!terminate_state(pid).caught && process.state() == QProcess::Running) {
        }
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();
    }
}

// A SIGTERM while the started program is still being loaded: the command must hold
// the signals blocked before any shared object is mapped (the loader's work on the
// Qt libraries takes milliseconds, in which the signal would end it with 143). The
// signal goes out as soon as the new program is seen at all: holding or catching
// SIGTERM, or with a shared object mapped; then after a further 0 to 3 ms, which
// sweeps it across the loading and the hand-over to the program's own handler.
TEST(CliStartTest, ASignalWhileTheProgramIsLoadedIsAnInterrupt) {
    QTemporaryDir dir;
    // 31 runs in steps of 100 microseconds give the offsets 0, 100 and so on up to 3000
    // microseconds, which is the range of 0 to 3 ms described above. Changing either number
    // changes the range.
    constexpr int RUNS = 31;
    constexpr int STEP_US = 100;
    QStringList by_signal;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE(run);
        QProcess process;
        start_scan_without_broker(process, dir.path());
        ASSERT_TRUE(process.waitForStarted(10000));
        const qint64 pid = process.processId();
        for (;;) {
            // The state is read first and the program's name after it, and the signal is held back
            // until both show the new program. Signalling the copy of the test program before its
            // exec would test nothing of velt-cli.
            const TerminateState state = terminate_state(pid);
            ASSERT_FALSE(state.ended) << "velt-cli ended before the signal";
            // Not yet the test program's copy before its exec, which maps libraries too.
            if (running_program(pid) != QLatin1String("velt-cli")) continue;
            if (state.blocked || state.caught || maps_shared_object(pid)) break;
        }
        // The sweep's offset, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::microseconds(run * STEP_US));
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(20000));
        if (process.exitStatus() != QProcess::NormalExit) {
            // An end by the signal is collected instead of failing at once, so the final message
            // shows at which offsets the gap lies.
            by_signal << QStringLiteral("%1 us").arg(run * STEP_US);
            continue;
        }
        EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(by_signal.isEmpty()) << by_signal.size() << " of " << RUNS
                                     << " runs ended by the signal, at offsets: "
                                     << by_signal.join(QStringLiteral(", ")).toStdString();
}

// The command starts the program found relative to its own file, wherever it is called
// from: through a link elsewhere it is still the program beside the link's target; a copy
// without the program beside it says so in one line and exits as a missing command.
TEST(CliStartTest, TheLauncherStartsOnlyTheProgramBesideItsOwnFile) {
    // The launcher and the program it starts are both called velt-cli, in different folders. If
    // this second file does not exist there is no launcher to test.
    const QString program = QStringLiteral(VELT_BINARY_DIR "/src/libexec/velt-ui/velt-cli");
    if (!QFileInfo::exists(program)) GTEST_SKIP() << "built without the launcher (no static C library)";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("linked/bin")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("copied/bin")));
    const QString linked = dir.filePath(QStringLiteral("linked/bin/velt-cli"));
    const QString copied = dir.filePath(QStringLiteral("copied/bin/velt-cli"));
    ASSERT_TRUE(QFile::link(cli_executable(), linked));
    ASSERT_TRUE(QFile::copy(cli_executable(), copied));
    // Neither PATH nor the working folder may lead to the program instead.
    QProcessEnvironment env = cli_environment(dir.path());
    // PATH points straight at the real program, so a launcher that searched PATH would find it,
    // and the copy below would wrongly succeed.
    env.insert(QStringLiteral("PATH"), QFileInfo(program).path());

    QProcess through_link;
    through_link.setProcessEnvironment(env);
    through_link.setWorkingDirectory(dir.filePath(QStringLiteral("copied")));
    through_link.start(linked, {QStringLiteral("--help")});
    ASSERT_TRUE(through_link.waitForFinished(20000));
    EXPECT_EQ(through_link.exitCode(), 0) << through_link.readAllStandardError().toStdString();
    EXPECT_TRUE(through_link.readAllStandardOutput().startsWith("Usage: velt-cli "));

    QProcess copy;
    copy.setProcessEnvironment(env);
    // From this folder "../libexec/velt-ui/velt-cli" does lead to the real program. A launcher
    // that resolved the path against the working folder would start it, and the expected failure
    // would not occur.
    copy.setWorkingDirectory(QStringLiteral(VELT_BINARY_DIR "/src/cli"));
    copy.start(copied, {QStringLiteral("--help")});
    ASSERT_TRUE(copy.waitForFinished(20000));
    EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
    // 127 is the value shells use for a command that was not found.
    EXPECT_EQ(copy.exitCode(), 127);
    // The expected path uses the canonical form of the temporary folder, since that folder may
    // itself be reached through a link on some systems.
    EXPECT_EQ(QString::fromUtf8(copy.readAllStandardError()),
              QStringLiteral("velt-cli: cannot start %1/copied/bin/../libexec/velt-ui/velt-cli: No such file or "
                             "directory\n")
                  .arg(QFileInfo(dir.path()).canonicalFilePath()));
    EXPECT_TRUE(copy.readAllStandardOutput().isEmpty());
}
#endif

INSTANTIATE_TEST_SUITE_P(BothRoads, CliSimTest, test::sim_roads(),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             // The suffix replaces GoogleTest's running number, so a test can be
                             // picked by its road, as in
                             // BothRoads/CliSimTest.AFailingModuleExitsWithOne/Mqtt.
                             return info.param == Road::Direct ? std::string("Direct") : std::string("Mqtt");
                         });

// Command lines that are wrong before anything is contacted: status 2, one line on
// standard error, nothing on standard output.
TEST(CliUsageTest, WrongCommandLinesExitWithTwo) {
    const QTemporaryDir home;
    // Several cases are one detail away from a valid command: 1a2b3c0 is a digit short, 1a2b3c0g
    // ends in a character that is no hex digit, and "--all=yes" gives a value to an option that
    // takes none. A new case should likewise have a single fault, or it does not show which check
    // refused it.
    const QStringList cases[] = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("scan"), QStringLiteral("--bogus")},
        {QStringLiteral("scan"), QStringLiteral("--wait")},
        {QStringLiteral("scan"), QStringLiteral("--wait"), QStringLiteral("0")},
        {QStringLiteral("scan"), QStringLiteral("--wait=soon")},
        {QStringLiteral("scan"), QStringLiteral("--wait"), QStringLiteral("1e10")},
        {QStringLiteral("scan"), QStringLiteral("--verbose=yes")},
        {QStringLiteral("scan"), QStringLiteral("extra")},
        {QStringLiteral("scan"), QStringLiteral("--format"), QStringLiteral("xml")},
        {QStringLiteral("scan"), QStringLiteral("--password"), QStringLiteral("secret")},
        {QStringLiteral("scan"), QStringLiteral("--mqtt"), QStringLiteral("broker:99999")},
        {QStringLiteral("scan"), QStringLiteral("--mqtt"), QStringLiteral("h"), QStringLiteral("--serial"),
         QStringLiteral("/dev/ttyUSB0")},
        {QStringLiteral("scan"), QStringLiteral("--serial"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("--baud"),
         QStringLiteral("1234")},
        {QStringLiteral("scan"), QStringLiteral("--prefix"), QStringLiteral("a/b")},
        {QStringLiteral("scan"), QStringLiteral("--config"), QStringLiteral("/nonexistent/velt.ini")},
        {QStringLiteral("monitor"), QStringLiteral("--duration"), QStringLiteral("-1")},
        {QStringLiteral("backup"), HALL},
        {QStringLiteral("backup"), QStringLiteral("--out"), QStringLiteral("b.json"), QStringLiteral("1a2b3c0")},
        {QStringLiteral("backup"), QStringLiteral("--out"), QStringLiteral("b.json"), QStringLiteral("--attempts"),
         QStringLiteral("0")},
        {QStringLiteral("diff")},
        {QStringLiteral("diff"), QStringLiteral("b.json"), QStringLiteral("1a2b3c0")},
        {QStringLiteral("diff"), QStringLiteral("b.json"), QStringLiteral("--all=yes")},
        {QStringLiteral("diff"), QStringLiteral("b.json"), QStringLiteral("--wait"), QStringLiteral("0")},
        {QStringLiteral("diff"), QStringLiteral("/nonexistent/backup.json")},
        {QStringLiteral("firmware")},
        {QStringLiteral("firmware"), QStringLiteral("status")},
        {QStringLiteral("firmware"), QStringLiteral("flash"), HALL},
        {QStringLiteral("firmware"), QStringLiteral("status"), QStringLiteral("1a2b3c0g")},
        {QStringLiteral("firmware"), QStringLiteral("upload"), HALL},
        {QStringLiteral("firmware"), QStringLiteral("status"), HALL, EXAMPLE_ARCHIVE},
        {QStringLiteral("firmware"), QStringLiteral("upload"), HALL, EXAMPLE_ARCHIVE, QStringLiteral("more")},
        {QStringLiteral("rollout")},
        {QStringLiteral("rollout"), EXAMPLE_ARCHIVE, QStringLiteral("1a2b3c0")},
        {QStringLiteral("rollout"), EXAMPLE_ARCHIVE, QStringLiteral("--identify-wait"), QStringLiteral("0")},
        {QStringLiteral("rollout"), EXAMPLE_ARCHIVE, HALL, QStringLiteral("--identify-wait"), QStringLiteral("3601")},
        {QStringLiteral("rollout"), EXAMPLE_ARCHIVE, QStringLiteral("--continue-after-canary=yes")},
        {QStringLiteral("rollout"), QStringLiteral("/nonexistent/velt-app.vlp"), HALL},
        {QStringLiteral("health"), QStringLiteral("extra")},
        {QStringLiteral("health"), QStringLiteral("--duration"), QStringLiteral("0")},
        {QStringLiteral("health"), QStringLiteral("--scan=yes")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CliResult result = run_cli(args, home.path(), 30000);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(result.records.empty());
        EXPECT_TRUE(result.errors.startsWith(QStringLiteral("velt-cli: "))) << result.errors.toStdString();
        // Together with the expected prefix this shows that the message is exactly one line: a
        // second line, such as a usage text, would raise the count.
        EXPECT_EQ(result.errors.count(QLatin1Char('\n')), 1) << result.errors.toStdString();
    }
}

// A document diff cannot compare is refused with the loader's own message before the bus is contacted.
TEST(CliUsageTest, DiffRefusesADocumentItCannotCompare) {
    const QTemporaryDir home;
    // This document loads without error but holds just the module 1a2b3c04. The last case asks for
    // the hall, so it is refused because of the address and not because of the file.
    const QByteArray valid = R"({"format": "orvane-velt-settings-backup", "format_version": 1, "modules": [
        {"address": "1a2b3c04", "status": "error", "error": "timed out"}]})";
    const struct {
        QByteArray text;
        QStringList addresses;
        QString message;  // empty: the loader's
    } cases[] = {
        {"{not json", {}, {}},
        {R"({"format": "something-else", "format_version": 1, "modules": []})", {}, {}},
        {R"({"format": "orvane-velt-settings-backup", "format_version": 99, "modules": []})", {}, {}},
        {R"({"format": "orvane-velt-settings-backup", "format_version": 1, "modules": [
            {"address": "1a2b3c01", "status": "ok"}]})", {}, {}},
        {valid, {HALL}, QStringLiteral("module 1a2b3c01 is not in the backup")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString path = QDir(home.path()).filePath(QStringLiteral("backup.json"));
        write_file(path, c.text);
        // For the cases without a message the expected text is taken from the loader itself, run
        // on the same file, so rewording a loader message does not break this test. If the loader
        // accepts the file, the failure is recorded there.
        QString message = c.message;
        if (message.isEmpty()) {
            try {
                load_backup_file(path);
                ADD_FAILURE() << "the loader took it";
            } catch (const OperationError& error) {
                message = error.message();
            }
        }
        // No road is reachable here: anything past the document would fail with 1 instead.
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(test::MosquittoBroker::free_port());
        const CliResult result =
            run_cli(QStringList{QStringLiteral("diff"), path, QStringLiteral("--mqtt"), nowhere} + c.addresses,
                    home.path(), 30000);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.output, QString());
        EXPECT_EQ(result.errors, QStringLiteral("velt-cli: %1\n").arg(message));
    }
}

TEST(CliUsageTest, HelpExplainsEveryCommandAndTheConnectionFailureExitsWithOne) {
    const QTemporaryDir home;
    const CliResult help = run_cli({QStringLiteral("--help")}, home.path(), 30000);
    EXPECT_EQ(help.exit_code, 0);
    for (const char* command : {"scan", "monitor", "backup", "diff", "firmware", "rollout", "health"}) {
        SCOPED_TRACE(command);
        // The two spaces on either side match the command's own row in the list and not a mention
        // of the word within a sentence.
        EXPECT_TRUE(help.output.contains(QStringLiteral("  %1  ").arg(QString::fromLatin1(command))));
        QProcess process;
        process.setProcessEnvironment(cli_environment(home.path()));
        process.start(cli_executable(), {QString::fromLatin1(command), QStringLiteral("--help")});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0);
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(text.startsWith(QStringLiteral("Usage: velt-cli %1").arg(QString::fromLatin1(command))));
    }

    // A broker that is not there: no module could be reached.
    const CliResult unreachable =
        run_cli({QStringLiteral("scan"), QStringLiteral("--mqtt"),
                 QStringLiteral("127.0.0.1:%1").arg(test::MosquittoBroker::free_port()),
                 QStringLiteral("--connect-timeout"), QStringLiteral("1")},
                home.path(), 30000);
    // The command line is correct here and the connection fails, hence 1 and not the 2 of a usage
    // error.
    EXPECT_EQ(unreachable.exit_code, 1);
    EXPECT_TRUE(unreachable.records.empty());
    EXPECT_TRUE(unreachable.errors.contains(QStringLiteral("not connected"))) << unreachable.errors.toStdString();
    // ... named by its cause.
    EXPECT_TRUE(unreachable.errors.contains(QStringLiteral(": connection refused"))) << unreachable.errors.toStdString();
}

TEST(CliUsageTest, AMissingSerialDeviceFailsAtOnceWithItsCause) {
    const QTemporaryDir home;
    // The path lies inside a fresh temporary folder, so it cannot name a real device on the
    // machine that runs the test.
    const QString missing = home.filePath(QStringLiteral("ttyUSB7"));
    QElapsedTimer timer;
    timer.start();
    // The connect timeout stays at its default of 10 s: the run must not sit it out.
    const CliResult result = run_cli({QStringLiteral("scan"), QStringLiteral("--serial"), missing}, home.path(), 30000);
    // The limit leaves several seconds for a slow start of the program and is still well below the
    // connect timeout.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.records.empty());
    EXPECT_TRUE(result.errors.contains(QStringLiteral("not connected: Cannot open %1: no such device").arg(missing)))
        << result.errors.toStdString();
}

}  // namespace
}  // namespace velt
