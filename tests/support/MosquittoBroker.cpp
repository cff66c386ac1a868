#include "MosquittoBroker.h"

#include "Loopback.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace velt::test {

namespace {

QString current_user_name() {
    if (const passwd* entry = getpwuid(geteuid())) return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("root");
}

// Waits up to `timeout_ms` for the child to end and collects it; its exit code,
// or -1 when it did not end normally in time.
int reap(pid_t pid, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (timer.elapsed() > timeout_ms) return -1;
        QThread::msleep(5);
    }
}

// Starts a program with fork/exec, its output going to `output_path`. Not QProcess:
// Qt spawns children in a way ThreadSanitizer cannot follow, which leaves it
// reporting races that are not there. Returns the pid, or -1.
pid_t spawn(const QStringList& arguments, const QString& output_path) {
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> storage;
    for (const QString& argument : arguments) storage.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string output_name = output_path.toStdString();
    const int output = ::open(output_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (output >= 0) ::close(output);
    return pid;
}

}  // namespace

MosquittoBroker::MosquittoBroker(QStringList extra_config)
    : _extra_config(std::move(extra_config)), _port(free_port()) {}

MosquittoBroker::~MosquittoBroker() { stop(); }

QString MosquittoBroker::executable() {
    QString path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return path;
}

int MosquittoBroker::free_port() { return free_loopback_port(); }

bool MosquittoBroker::port_accepts(int port) { return loopback_accepts(port); }

bool MosquittoBroker::running() const {
    if (_pid <= 0) return false;
    // Look without collecting: the pid stays ours until stop() reaps it.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

QString MosquittoBroker::log_text() const {
    QFile file(_dir.filePath(QStringLiteral("mosquitto.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString MosquittoBroker::write_password_file(const QList<QPair<QString, QString>>& users) const {
    const QString path = _dir.filePath(QStringLiteral("passwords"));
    QFile::remove(path);
    QFile create(path);
    if (!create.open(QIODevice::WriteOnly)) return {};
    create.close();
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd"));
    if (tool.isEmpty()) return {};
    for (const auto& [user, password] : users) {
        const pid_t pid = spawn({tool, QStringLiteral("-b"), path, user, password},
                                _dir.filePath(QStringLiteral("mosquitto_passwd.out")));
        if (pid < 0 || reap(pid, 10000) != 0) return {};
    }
    return path;
}

bool MosquittoBroker::start(int timeout_ms) {
    _error.clear();
    if (running()) return true;
    if (!_dir.isValid() || _port == 0) {
        _error = QStringLiteral("no temporary folder or no free port");
        return false;
    }
    const QString program = executable();
    if (program.isEmpty()) {
        _error = QStringLiteral("mosquitto not found");
        return false;
    }
    QStringList lines = {
        QStringLiteral("listener %1 127.0.0.1").arg(_port),
        QStringLiteral("allow_anonymous true"),
        QStringLiteral("persistence false"),
        QStringLiteral("log_dest file %1").arg(_dir.filePath(QStringLiteral("mosquitto.log"))),
        QStringLiteral("log_type all"),
        QStringLiteral("connection_messages true"),
        // As root the broker would otherwise switch to the "mosquitto" user and
        // lose access to the private temporary folder.
        QStringLiteral("user %1").arg(current_user_name()),
    };
    lines += _extra_config;
    const QString config_path = _dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile config(config_path);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        _error = QStringLiteral("cannot write %1").arg(config_path);
        return false;
    }
    config.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    config.close();

    const pid_t pid = spawn({program, QStringLiteral("-c"), config_path}, _dir.filePath(QStringLiteral("mosquitto.out")));
    if (pid < 0) {
        _error = QStringLiteral("cannot start mosquitto: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    _pid = pid;
    QElapsedTimer timer;
    timer.start();
    while (!port_accepts(_port)) {
        if (!running() || timer.elapsed() > timeout_ms) {
            QFile output(_dir.filePath(QStringLiteral("mosquitto.out")));
            const QString printed = output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll()) : QString();
            _error = QStringLiteral("mosquitto is not listening on %1: %2").arg(_port).arg(printed + log_text());
            stop();
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

void MosquittoBroker::stop() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    if (reap(_pid, 10000) == -1 && running()) {
        ::kill(_pid, SIGKILL);
        reap(_pid, 5000);
    }
    _pid = -1;
}

AppConfig broker_config(const MosquittoBroker& broker, double packet_delay) {
    AppConfig config;
    config.hostname = QStringLiteral("127.0.0.1");
    config.port = broker.port();
    config.firmware_packet_delay = packet_delay;
    return config;
}

}  // namespace velt::test
