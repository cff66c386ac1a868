// The real velt-ui, on the offscreen platform, interrupted while it uploads firmware
// to velt-sim: the job is cancelled, the window closes in order, no box appears and
// the process ends with the event loop's code well within the shutdown waits.
#include "config/Config.h"
#include "jobs/JobController.h"

#include "support/SimRoad.h"
#include "support/SizedArchive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <iostream>
#include <string>

namespace velt {
namespace {

using test::Road;

// One row of the parameter table below. GoogleTest takes `name` as the last part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct InterruptCase {
    const char* name;
    Road road;
    bool batch;
    int signal;
};

// Holds what one case needs; GoogleTest builds a new fixture per case, so nothing is carried over.
// Members go in reverse order: the process objects are destroyed before `dir` removes the files
// they work on.
class InterruptUiTest : public ::testing::TestWithParam<InterruptCase> {
protected:
    QTemporaryDir dir;
    std::unique_ptr<test::MosquittoBroker> broker;
    std::unique_ptr<test::SimProcess> sim;
    QProcess ui;
    std::string ui_output;

    void TearDown() override {
        // A failed ASSERT leaves the test body early with velt-ui still running, so it is killed
        // here and given up to 5 s to go.
        if (ui.state() != QProcess::NotRunning) {
            ui.kill();
            ui.waitForFinished(5000);
        }
        if (HasFailure()) {
            // `sim` is still null when the setup failed before the simulator was created.
            std::cerr << "--- velt-ui output ---\n" << ui_output << "\n--- velt-sim log ---\n"
                      << (sim ? sim->log() : std::string()) << std::endl;
        }
    }

    // Reads velt-ui's output until a line equals `wanted`; false after the timeout.
    bool wait_for_line(const std::string& wanted, int timeout_ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms && ui.state() != QProcess::NotRunning) {
            while (ui.canReadLine()) {
                // Whole lines are taken; a half-written one stays in the buffer until its newline
                // arrives. A line is kept in `ui_output` even when it matches, since readLine()
                // removes it from the process.
                const std::string line = ui.readLine().trimmed().toStdString();
                ui_output += line + '\n';
                if (line == wanted) return true;
            }
            // Without a running event loop this call is what takes in new output. It waits 50 ms
            // at most, so that the deadline and the process state are looked at again soon.
            ui.waitForReadyRead(50);
        }
        return false;
    }

    std::string rest_of_output() {
        ui_output += ui.readAll().toStdString();
        return ui_output;
    }
};

TEST_P(InterruptUiTest, EndsTheJobAndTheProgramInOrder) {
    const InterruptCase& c = GetParam();
    ASSERT_TRUE(dir.isValid());
    AppConfig config;
    config.firmware_packet_delay = 0.05;
    QString error;
    // Enough chunks that the upload is surely still running when the signal comes.
    ASSERT_TRUE(test::start_sim_on_road(c.road, dir.path(), config,
                                        {QStringLiteral("--count"), QString::fromLatin1(c.batch ? "2" : "1"),
                                         QStringLiteral("--seed"), QStringLiteral("3")},
                                        broker, sim, &error))
        << error.toStdString();
    const QString home = dir.filePath(QStringLiteral("config"));
    // Written only after start_sim_on_road() has had `config`, because velt-ui gets its settings
    // from this file; XDG_CONFIG_HOME below points at the folder that holds it.
    save_config(config, QDir(home).filePath(QStringLiteral("velt-ui/config.ini")));
    const QString archive = dir.filePath(QStringLiteral("big.vlp"));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(test::plain_archive_of_size(400 * 1024)));
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VELT_DRIVER_PLUGIN_DIR));
    // Has Qt load this plugin into velt-ui itself, from the folder named in QT_PLUGIN_PATH, so the
    // program can be driven without a user.
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("veltjobdriver"));
    env.insert(QStringLiteral("VELT_DRIVER_ARCHIVE"), archive);
    env.insert(QStringLiteral("VELT_DRIVER_MODE"), QString::fromLatin1(c.batch ? "batch" : "firmware"));
    ui.setProcessEnvironment(env);
    ui.setProcessChannelMode(QProcess::MergedChannels);
    ui.start(QStringLiteral(VELT_BINARY_DIR "/src/app/velt-ui"), {});
    ASSERT_TRUE(ui.waitForStarted(10000));
    ASSERT_TRUE(wait_for_line("driver: uploading", 60000)) << "the upload did not start";

    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(ui.processId()), c.signal);
    // Two seconds more than both shutdown waits together: a run that needed the forced end can
    // still finish here and then fail on the elapsed time, which says more than a timeout.
    const bool ended = ui.waitForFinished(static_cast<int>(JobController::CANCEL_WAIT_MS +
                                                           JobController::TERMINATE_WAIT_MS) + 2000);
    const qint64 elapsed = timer.elapsed();
    const std::string output = rest_of_output();
    ASSERT_TRUE(ended) << "velt-ui still runs " << elapsed << " ms after the signal";
    // A process killed by the signal itself would report CrashExit, so this shows that the signal
    // was handled.
    EXPECT_EQ(ui.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ui.exitCode(), 0);
    // The cancelled job ends promptly; the forced end is never needed.
    EXPECT_LT(elapsed, static_cast<qint64>(JobController::CANCEL_WAIT_MS));
    EXPECT_EQ(output.find("driver: box"), std::string::npos) << "a message box appeared while shutting down";
    EXPECT_EQ(output.find("did not stop"), std::string::npos);
    std::cout << c.name << ": ended " << elapsed << " ms after the signal" << std::endl;
}

// Four of the eight combinations: each road and each mode meets both signals once.
INSTANTIATE_TEST_SUITE_P(
    Jobs, InterruptUiTest,
    ::testing::Values(InterruptCase{"DirectUploadSigint", Road::Direct, false, SIGINT},
                      InterruptCase{"MqttUploadSigterm", Road::Mqtt, false, SIGTERM},
                      InterruptCase{"DirectBatchSigterm", Road::Direct, true, SIGTERM},
                      InterruptCase{"MqttBatchSigint", Road::Mqtt, true, SIGINT}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt
