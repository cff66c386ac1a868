// A writer killed at any moment leaves either no file (killed before its first
// save) or a complete backup document, never a torn one.
// Kills a writer process at random moments: POSIX spawn and SIGKILL. The Windows build
// writes through the same replace-and-flush path, not yet killed by a test of its own.
#if !defined(_WIN32)
#include "settings/BackupDocument.h"
#include "support/ReadyChild.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velt {
namespace {

constexpr int RUNS = 300;
constexpr int MODULES = 12;
const QString CHILD = QStringLiteral(VELT_BINARY_DIR "/tests/velt_backup_writer_child");

// What the file says after a kill: "absent", "torn: ...", or the job's progress.
std::string inspect(const QString& path) {
    QFile file(path);
    if (!file.exists()) return "absent";
    if (!file.open(QIODevice::ReadOnly)) return "torn: unreadable";
    const std::string text = file.readAll().toStdString();
    const std::optional<Json> parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return "torn: not a JSON object";
    const Json& document = *parsed;
    // Byte for byte what the writer produces: nothing cut off, the final newline there.
    if (text != backup_document_text(document)) return "torn: not the writer's exact text";
    if (document.value("format", "") != "orvane-velt-settings-backup" || document.value("format_version", 0) != 1)
        return "torn: format";
    const QRegularExpression utc(QStringLiteral(R"(\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00\z)"));
    if (!utc.match(QString::fromStdString(document.value("created_at", ""))).hasMatch()) return "torn: created_at";
    const Json& modules = document.at("modules");
    if (!modules.is_array() || modules.size() != MODULES) return "torn: modules";
    int done = 0;
    bool pending_seen = false;
    for (size_t i = 0; i < modules.size(); ++i) {
        const Json& record = modules[i];
        const std::string status = record.value("status", "");
        if (record.value("address", "") != QStringLiteral("0b%1").arg(i, 6, 16, QLatin1Char('0')).toStdString())
            return "torn: address";
        if (status == "pending") {
            pending_seen = true;
            if (record.size() != 2) return "torn: pending record";
            continue;
        }
        // Done modules come first, in order.
        if (pending_seen) return "torn: order";
        ++done;
        if (status == "ok") {
            for (const char* table : {"identify", "device_settings", "port", "compensation"}) {
                if (!record.contains(table) || !record[table].is_object()) return "torn: ok record";
            }
        } else if (status != "error" || !record.value("error", Json()).is_string()) {
            return "torn: status " + status;
        }
    }
    // Completed only once no module is pending; until then null.
    const Json& completed_at = document.at("completed_at");
    if (!completed_at.is_null()) {
        if (pending_seen || !completed_at.is_string() ||
            !utc.match(QString::fromStdString(completed_at.get<std::string>())).hasMatch())
            return "torn: completed_at";
        return "completed";
    }
    return done == 0 ? "initial" : "modules done " + std::string(done < MODULES / 2 ? "1-5" : "6-12");
}

TEST(BackupKill, AWriterKilledAtAnyMomentLeavesACompleteDocument) {
    ASSERT_TRUE(QFile::exists(CHILD)) << CHILD.toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("site.json"));
    const std::string native = QFile::encodeName(path).toStdString();
    const std::string child = QFile::encodeName(CHILD).toStdString();
    const std::string modules = std::to_string(MODULES);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::map<std::string, int> states;
    int leftovers = 0;
    int fresh_runs = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < RUNS; ++run) {
        // Every other run starts without a file; the rest replace the last run's document.
        if (run % 2 == 0) {
            QFile::remove(path);
            ++fresh_runs;
        }
        const bool had_file = QFile::exists(path);
        // Timed from the writer's first save: mostly anywhere in its rounds (one
        // takes a few milliseconds), sometimes right at the start.
        const int delay_us = run % 10 == 0 ? std::uniform_int_distribution(0, 300)(random)
                                           : std::uniform_int_distribution(0, 15000)(random);
        const pid_t pid = test::spawn_ready_child({child, native, modules});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended by itself: " << status;

        const std::string state = inspect(path);
        EXPECT_EQ(state.rfind("torn", 0), std::string::npos) << "run " << run << " seed " << seed << ": " << state;
        if (state == "absent") {
            EXPECT_FALSE(had_file) << "run " << run << ": the previous document vanished";
        }
        ++states[state];
        // A kill between creating the temporary file and renaming it leaves that
        // file behind; only a clean exit could remove it. The destination is never
        // affected, and the next save uses a new name.
        const QStringList temporary = QDir(dir.path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
        EXPECT_LE(temporary.size(), 1) << temporary.join(' ').toStdString();
        for (const QString& name : temporary) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\A\.site\.json\.[0-9a-f]{8}\.tmp\z)")).match(name).hasMatch())
                << name.toStdString();
            QFile::remove(dir.filePath(name));
            ++leftovers;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::string distribution;
    for (const auto& [state, count] : states) distribution += state + "=" + std::to_string(count) + " ";
    std::cout << "kill test: " << RUNS << " runs (" << fresh_runs << " without a previous file) in " << seconds
              << " s, seed " << seed << "; state at kill: " << distribution << "; documents checked "
              << RUNS - states["absent"] << "; leftover temporary files " << leftovers << std::endl;
    ::testing::Test::RecordProperty("runs", RUNS);
    ::testing::Test::RecordProperty("states", distribution);
    ::testing::Test::RecordProperty("leftover_temporary_files", leftovers);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    // The kills must have landed across the writer's work, not all in one place.
    EXPECT_GE(states.size(), 3u) << distribution;
}

}  // namespace
}  // namespace velt

#endif  // !_WIN32
