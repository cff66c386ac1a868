#pragma once
// The built velt-sim as a child process; its log goes to a file for failure reports.

#include "support/ProcessInterrupt.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace velt::test {

class SimProcess {
public:
    SimProcess(const QStringList& args, const QString& log_path);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    static QString executable();

    bool started();
    // Next line on standard output, or empty after the timeout.
    std::string line(int timeout_ms = 15000);
#ifndef _WIN32
    void signal(int number);
#endif
    // Sends a console interrupt (Windows) or its signal; false when it could not be sent.
    bool interrupt(Interrupt kind);
    // Waits for the end; the exit code, or -1 when it did not end normally in time.
    int finish(int timeout_ms = 10000);
    std::string log() const;
    // Waits until the log holds `text`; false when the simulator ended or the timeout passed.
    bool wait_for_log(const std::string& text, int timeout_ms = 15000);

private:
    QProcess _process;
    QString _log_path;
};

}  // namespace velt::test
