#include "MosquittoBroker.h"

#include "Loopback.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace velt::test {

// tests/CMakeLists.txt writes it: the broker the build was configured with, or "".
const char* configured_mosquitto();

namespace {

#ifndef _WIN32
QString current_user_name() {
    if (const passwd* entry = getpwuid(geteuid())) return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("root");
}
#endif

// Runs a helper program to its end, its output into `output_path`; true when it exited with 0.
bool run_to_end(const QString& program, const QStringList& arguments, const QString& output_path) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(output_path, QIODevice::Append);
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

MosquittoBroker::MosquittoBroker(QStringList extra_config)
    : _extra_config(std::move(extra_config)), _port(free_port()) {}

MosquittoBroker::~MosquittoBroker() { stop(); }

QString MosquittoBroker::executable() {
    // Where no broker is installed (a Windows build), the build names one.
    if (const QString configured = QString::fromUtf8(configured_mosquitto()); !configured.isEmpty()) return configured;
    QString path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return path;
}

int MosquittoBroker::free_port() { return free_loopback_port(); }

bool MosquittoBroker::port_accepts(int port) { return loopback_accepts(port); }

bool MosquittoBroker::running() const {
    // A zero wait collects an end that has happened without an event loop to report it.
    return _process && _process->state() != QProcess::NotRunning && !_process->waitForFinished(0);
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
    if (tool.isEmpty()) {
        // Without the tool (Windows builds ship the broker only), the broker's salted
        // SHA-512 form: "$6$" base64(salt) "$" base64(SHA-512(password, salt)).
        if (!create.open(QIODevice::WriteOnly)) return {};
        for (const auto& [user, password] : users) {
            QByteArray salt(12, '\0');
            for (char& byte : salt) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
            const QByteArray hash = QCryptographicHash::hash(password.toUtf8() + salt, QCryptographicHash::Sha512);
            create.write(user.toUtf8() + ":$6$" + salt.toBase64() + '$' + hash.toBase64() + '\n');
        }
        return create.flush() ? path : QString();
    }
    for (const auto& [user, password] : users) {
        if (!run_to_end(tool, {QStringLiteral("-b"), path, user, password},
                        _dir.filePath(QStringLiteral("mosquitto_passwd.out"))))
            return {};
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
    };
#ifndef _WIN32
    // As root the broker would otherwise switch to the "mosquitto" user and
    // lose access to the private temporary folder.
    lines << QStringLiteral("user %1").arg(current_user_name());
#endif
    lines += _extra_config;
    const QString config_path = _dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile config(config_path);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        _error = QStringLiteral("cannot write %1").arg(config_path);
        return false;
    }
    config.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    config.close();

    // QProcess follows the child with a descriptor of its own; under ThreadSanitizer the
    // test programs start it through fork (tests/sanitizer/VforkAsFork.cpp).
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setStandardOutputFile(_dir.filePath(QStringLiteral("mosquitto.out")), QIODevice::Append);
    _process->start(program, {QStringLiteral("-c"), config_path});
    if (!_process->waitForStarted(timeout_ms)) {
        _error = QStringLiteral("cannot start mosquitto: %1").arg(_process->errorString());
        _process.reset();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!port_accepts(_port)) {
        if (_process->state() == QProcess::NotRunning || _process->waitForFinished(10) ||
            timer.elapsed() > timeout_ms) {
            QFile output(_dir.filePath(QStringLiteral("mosquitto.out")));
            const QString printed = output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll()) : QString();
            _error = QStringLiteral("mosquitto is not listening on %1: %2").arg(_port).arg(printed + log_text());
            stop();
            return false;
        }
    }
    return true;
}

void MosquittoBroker::stop() {
    if (!_process) return;
    if (_process->state() != QProcess::NotRunning) {
#ifdef _WIN32
        // A console program has no window to close; the broker keeps nothing on disk.
        _process->kill();
#else
        _process->terminate();
        if (!_process->waitForFinished(10000)) _process->kill();
#endif
        _process->waitForFinished(5000);
    }
    _process.reset();
    // The port is free again only once nothing accepts there: under Wine a killed broker
    // still listens for a moment after its end is reported, and a start right away would
    // take the old listener for the new one (whose own bind then fails).
    QElapsedTimer timer;
    timer.start();
    while (port_accepts(_port) && timer.elapsed() < 5000) QThread::msleep(10);
}

AppConfig broker_config(const MosquittoBroker& broker, double packet_delay) {
    AppConfig config;
    config.hostname = QStringLiteral("127.0.0.1");
    config.port = broker.port();
    config.firmware_packet_delay = packet_delay;
    return config;
}

}  // namespace velt::test
