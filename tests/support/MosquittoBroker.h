#pragma once
// A private mosquitto broker on a free loopback port, for tests that need a real one.

#include "config/AppConfig.h"

#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace velt::test {

class MosquittoBroker {
public:
    // Picks a free port on 127.0.0.1 at once; the broker itself starts with start().
    // `extra_config` lines are appended to the generated configuration; a later
    // line wins, so "allow_anonymous false" here overrides the default.
    explicit MosquittoBroker(QStringList extra_config = {});
    ~MosquittoBroker();

    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker (again, on the same port) and waits until it accepts
    // connections. False with error() set when it did not come up in time.
    bool start(int timeout_ms = 10000);
    // Adds one line to the configuration of the next start.
    void add_config(const QString& line) { _extra_config << line; }
    // SIGTERM, then waits for the process to end (SIGKILL as a last resort); on
    // Windows the broker is ended at once.
    void stop();
    bool running() const;

    int port() const { return _port; }
    QString error() const { return _error; }
    // Folder for the configuration, the log and any files a test adds.
    QString directory() const { return _dir.path(); }
    // Everything the broker has logged so far (log_type all).
    QString log_text() const;

    // Writes a mosquitto password file with these user/password pairs into
    // directory() and returns its path (empty on failure).
    QString write_password_file(const QList<QPair<QString, QString>>& users) const;

    // The broker executable: the one the build was configured with, else the PATH
    // first, then /usr/sbin where Debian puts it.
    static QString executable();
    // A port on 127.0.0.1 that nothing listens on right now.
    static int free_port();
    // True when something accepts TCP connections on 127.0.0.1:port.
    static bool port_accepts(int port);

private:
    QTemporaryDir _dir;
    QStringList _extra_config;
    int _port = 0;
    std::unique_ptr<QProcess> _process;
    QString _error;
};

// A configuration whose MQTT road leads to `broker`, with this packet gap.
AppConfig broker_config(const MosquittoBroker& broker, double packet_delay = 0.0);

}  // namespace velt::test
