// The module cache saver: requests coalesce into one save per interval, the
// modules are taken when the save is due, a flush writes what is pending (as the
// window does at exit), and a writer killed at any moment leaves a complete file.
#include "model/ModuleCacheSaver.h"
#include "support/EventLoop.h"
#include "support/Wine.h"
#include "util/Platform.h"
#ifndef _WIN32
#include "support/ReadyChild.h"
#endif

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

namespace velt {
namespace {

using namespace std::chrono_literals;

CachedModule module(int i, const std::string& alias) {
    return CachedModule{QStringLiteral("%1").arg(0x0c000000 + i, 8, 16, QLatin1Char('0')), Json{{"alias", alias}},
                        1726912345.0 + i};
}

class ModuleCacheSaverTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("velt-ui/modules.json"));
    std::vector<CachedModule> modules;
    int snapshots = 0;

    std::unique_ptr<ModuleCacheSaver> make(std::chrono::milliseconds interval) {
        return std::make_unique<ModuleCacheSaver>(ModuleCache(path), [this] {
            ++snapshots;
            return modules;
        }, interval);
    }
    std::vector<CachedModule> on_disk() const { return ModuleCache(path).load(); }
};

TEST_F(ModuleCacheSaverTest, RequestsWithinAnIntervalCostOneSaveOfTheLatestState) {
    // Long enough that a first write slowed by a loaded disk (fsync) still ends well
    // within it: the requests after it must find the interval running.
    auto saver = make(1000ms);
    QSignalSpy saved(saver.get(), &ModuleCacheSaver::saved);
    // The interval counts from the first save's start, which is after this; its
    // report comes only once the file is written.
    QElapsedTimer since_first;
    since_first.start();
    // A burst within one turn: one save, of the state when it is taken.
    for (int i = 0; i < 100; ++i) {
        modules.push_back(module(i, "first"));
        saver->request();
    }
    EXPECT_FALSE(QFile::exists(path)) << "nothing is written within the turn";
    ASSERT_TRUE(test::wait_until([&] { return saved.count() == 1; }));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(on_disk().size(), 100u);

    // More requests right after: held back until the interval has passed, then one save.
    for (int round = 0; round < 5; ++round) {
        modules.push_back(module(100 + round, "second"));
        saver->request();
        test::pump_events(5);
    }
    // The interval runs from the first save's start, after since_first started: while
    // since_first is within it, nothing may have been written yet. A first write slowed
    // past the interval by a loaded disk lets the next request save at once, as it should.
    const bool within_interval = since_first.elapsed() < 1000;
    if (within_interval) {
        EXPECT_EQ(saved.count(), 1);
        EXPECT_TRUE(saver->pending());
    }
    ASSERT_TRUE(test::wait_until([&] { return !saver->pending(); }));
    saver->wait_idle();
    ASSERT_TRUE(test::wait_until([&] { return saved.count() == saver->saves(); }));
    EXPECT_EQ(on_disk().size(), 105u);
    if (within_interval) {
        EXPECT_EQ(saved.count(), 2);
        EXPECT_GE(since_first.elapsed(), 950);
    } else {
        EXPECT_LE(saved.count(), 3) << "one save at the late request, one for the rest";
    }
    EXPECT_EQ(snapshots, saved.count());
    const int saves_so_far = saved.count();

    // Nothing asked, nothing written.
    test::pump_events(400);
    EXPECT_EQ(saved.count(), saves_so_far);
    EXPECT_EQ(saver->saves(), saves_so_far);
}

TEST_F(ModuleCacheSaverTest, FlushWritesWhatIsPendingAndWaitsForTheFile) {
    auto saver = make(60s);
    modules.push_back(module(1, "one"));
    saver->request();
    ASSERT_TRUE(test::wait_until([&] { return saver->saves() == 1; }));
    // Within the long interval: only the flush (as at exit) brings the last change out.
    modules.push_back(module(2, "two"));
    saver->request();
    test::pump_events(50);
    EXPECT_EQ(on_disk().size(), 1u);
    saver->flush();
    ASSERT_EQ(on_disk().size(), 2u);
    EXPECT_EQ(on_disk()[1].identify, Json({{"alias", "two"}}));
    EXPECT_EQ(saver->saves(), 2);
    // The file is owner-only and no temporary file stays beside it.
    EXPECT_TRUE(platform::is_owner_only(path) || test::under_wine());
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"modules.json"});
    // Nothing pending: a flush writes nothing.
    saver->flush();
    EXPECT_EQ(saver->saves(), 2);
}

TEST_F(ModuleCacheSaverTest, DiscardForgetsThePendingSaveAndFailuresAreReported) {
    auto saver = make(60s);
    modules.push_back(module(1, "one"));
    saver->request();
    saver->discard();
    test::pump_events(50);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(snapshots, 0);

    // A directory where the file should be: the save fails, the failure comes back.
    QDir().mkpath(path + QStringLiteral("/occupied"));
    QSignalSpy failed(saver.get(), &ModuleCacheSaver::save_failed);
    saver->flush();
    saver->request();
    saver->flush();
    ASSERT_TRUE(test::wait_until([&] { return failed.count() == 1; }));
    EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
}

// Killing the writer: POSIX spawn and SIGKILL, as in BackupKillTest.
#ifndef _WIN32
// What the file holds after a kill: "absent", "torn: ...", or "modules N".
std::string inspect(const QString& path) {
    QFile file(path);
    if (!file.exists()) return "absent";
    if (!file.open(QIODevice::ReadOnly)) return "torn: unreadable";
    const std::string text = file.readAll().toStdString();
    std::vector<CachedModule> modules;
    try {
        modules = ModuleCache::parse(text);
    } catch (const std::exception& error) {
        return std::string("torn: ") + error.what();
    }
    // Byte for byte what the saver writes for what it holds: nothing cut off.
    if (ModuleCache::render(modules) != text) return "torn: not the saver's exact text";
    if (modules.empty() || modules.size() % 50 != 0) return "torn: " + std::to_string(modules.size()) + " modules";
    if (QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup)) return "torn: readable by others";
    return modules.size() < 1500 ? "modules below 1500" : "modules from 1500";
}

TEST(ModuleCacheSaverKill, AWriterKilledAtAnyMomentLeavesACompleteCache) {
    const QString child = QStringLiteral(VELT_BINARY_DIR "/tests/velt_cache_saver_child");
    ASSERT_TRUE(QFile::exists(child)) << child.toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velt-ui/modules.json"));
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::map<std::string, int> states;
    constexpr int RUNS = 120;
    for (int run = 0; run < RUNS; ++run) {
        if (run % 2 == 0) QFile::remove(path);
        const bool had_file = QFile::exists(path);
        const pid_t pid =
            test::spawn_ready_child({QFile::encodeName(child).toStdString(), QFile::encodeName(path).toStdString()});
        ASSERT_GT(pid, 0);
        // Mostly within the first rounds of saves, now and then later on.
        const int delay_us = run % 10 == 0 ? std::uniform_int_distribution(0, 200000)(random)
                                           : std::uniform_int_distribution(0, 20000)(random);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        const std::string state = inspect(path);
        EXPECT_EQ(state.rfind("torn", 0), std::string::npos) << "run " << run << " seed " << seed << ": " << state;
        if (state == "absent") {
            EXPECT_FALSE(had_file) << "run " << run << ": the previous file vanished";
        }
        ++states[state];
        // A kill between writing the temporary file and renaming it leaves that file; the next save replaces it.
        QFile::remove(QFileInfo(path).dir().filePath(QStringLiteral("modules.tmp")));
    }
    std::string distribution;
    for (const auto& [state, count] : states) distribution += state + "=" + std::to_string(count) + " ";
    std::cout << "cache kill test: " << RUNS << " runs, seed " << seed << "; " << distribution << std::endl;
    // The kills must have hit files of different sizes, not all in one place.
    EXPECT_GE(states.size(), 2u) << distribution;
}

#endif  // !_WIN32

}  // namespace
}  // namespace velt
