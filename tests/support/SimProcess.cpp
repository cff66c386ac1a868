/*
 * Runs velt-sim as a child process and reads it over two paths: standard output through QProcess's
 * buffer, a line at a time, and standard error from a file that is read afresh on each look. The
 * constructor starts the child without waiting, so started() comes first, and the destructor ends
 * a child that still runs.
 */
#include "support/SimProcess.h"

#include <QElapsedTimer>
#include <QFile>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

namespace velt::test {

QString SimProcess::executable() { return QStringLiteral(VELT_BINARY_DIR "/tools/velt-sim/velt-sim"); }

SimProcess::SimProcess(const QStringList& args, const QString& log_path) : _log_path(log_path) {
    _process.setProgram(executable());
    _process.setArguments(args);
    _process.setStandardErrorFile(log_path);
    prepare_for_interrupts(_process);
    _process.start();
}

SimProcess::~SimProcess() {
    if (_process.state() != QProcess::NotRunning) {
#ifdef _WIN32
        // terminate() only closes windows; velt-sim ends in order on the console's Ctrl+C.
        send_interrupt(_process, Interrupt::Keyboard, nullptr);
#else
        _process.terminate();
#endif
        // A child that ignores the request for five seconds is killed; the second wait collects
        // it.
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(2000);
        }
    }
}

bool SimProcess::started() { return _process.waitForStarted(10000); }

std::string SimProcess::line(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!_process.canReadLine()) {
        // A complete line already in the buffer is returned even if the child has ended, since the
        // loop condition is tested first.
        if (timer.elapsed() > timeout_ms || _process.state() == QProcess::NotRunning) return {};
        // Without a running event loop, only a waiting call moves the child's output into the
        // buffer.
        _process.waitForReadyRead(50);
    }
    return _process.readLine().trimmed().toStdString();
}

#ifndef _WIN32
void SimProcess::signal(int number) { ::kill(static_cast<pid_t>(_process.processId()), number); }
#endif

bool SimProcess::interrupt(Interrupt kind) { return send_interrupt(_process, kind, nullptr); }

int SimProcess::finish(int timeout_ms) {
    if (!_process.waitForFinished(timeout_ms) || _process.exitStatus() != QProcess::NormalExit) return -1;
    return _process.exitCode();
}

std::string SimProcess::log() const {
    QFile file(_log_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

bool SimProcess::wait_for_log(const std::string& text, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    // The whole file is searched each time, so text logged before the call counts too.
    while (log().find(text) == std::string::npos) {
        if (timer.elapsed() > timeout_ms || _process.state() == QProcess::NotRunning) return false;
        // The log is a file of the child's: nothing to wait on but a short poll.
        _process.waitForFinished(10);
    }
    return true;
}

}  // namespace velt::test
