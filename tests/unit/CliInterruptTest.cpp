// velt-cli ends an interrupted run in order and says so with status 130, for each way
// the platform interrupts a console program: SIGINT and SIGTERM on Linux; Ctrl+C and
// Ctrl+Break through the console control handler on Windows. (Closing the console
// window cannot be done from a program; that event takes the same path in the handler.)
#include "support/Loopback.h"
#include "support/ProcessInterrupt.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace velt::test {
namespace {

TEST(CliInterrupt, EachInterruptOfTheConsoleEndsTheWaitWith130) {
    QTemporaryDir home;
    const int port = free_loopback_port();
    ASSERT_NE(port, 0);
    for (const Interrupt kind : {Interrupt::Keyboard, Interrupt::Stop}) {
        SCOPED_TRACE(interrupt_name(kind).toStdString());
        // Wine passes Ctrl+C on but has no Ctrl+Break for a process group (not implemented there).
        if (kind == Interrupt::Stop && under_wine()) continue;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        process.setProcessEnvironment(env);
        prepare_for_interrupts(process);
        // Nothing listens on the port: the run waits for its connection (a minute at most).
        process.start(QStringLiteral(VELT_BINARY_DIR "/src/cli/velt-cli"),
                      {QStringLiteral("monitor"), QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:%1").arg(port),
                       QStringLiteral("--connect-timeout"), QStringLiteral("60"), QStringLiteral("--verbose")});
        ASSERT_TRUE(process.waitForStarted(20000)) << process.errorString().toStdString();
        // Its first log line comes after the handler is in place.
        process.setReadChannel(QProcess::StandardError);
        ASSERT_TRUE(process.waitForReadyRead(30000)) << "no log line from velt-cli";
        QString error;
        ASSERT_TRUE(send_interrupt(process, kind, &error)) << error.toStdString();
        ASSERT_TRUE(process.waitForFinished(30000)) << "still waiting after the interrupt";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();
    }
}

}  // namespace
}  // namespace velt::test
