// Live load: 2,000 modules publishing one reading each per second (2,000 messages/s)
// through a real mosquitto on loopback, watched at the same time by mosquitto_sub
// (the reference), velt-cli monitor and the window (a module selected, the Sensors
// tab shown, a small history budget so it fills during the warm-up). Prints the CPU
// each consumer spent during the measured minute, the ratios against mosquitto_sub,
// and the resident memory of each at the start and the end of that minute.
//
//   bench_live_load [--warmup S] [--seconds S] [--rate N] [--modules N]

#include "MainWindow.h"
#include "config/AppConfig.h"
#include "tabs/SensorsTab.h"

#include <mosquitto.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One executable plays three parts: started plainly it runs the measurement, and it starts itself
// again with --publish or --window for the load and the window, so each consumer is a separate
// process with its own CPU and memory figures. The parent writes a broker configuration on a free
// loopback port, starts the broker, then the consumers, then the publisher. It reads each
// consumer's counters from /proc after the warm-up and again after the measured span, and prints
// the differences. The children inherit the environment set by the parent, so that has to be in
// place before the first one starts.
QString address_of(int module) { return QStringLiteral("%1").arg(0x20000000 + module, 8, 16, QLatin1Char('0')); }

// Publishes `rate` messages a second, round robin over the modules, for `seconds`.
int run_publisher(int port, int rate, int modules, double seconds) {
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new("bench-live-publisher", true, nullptr);
    if (!client || mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return 1;
    // Runs the network traffic on a thread of the library, so the sending loop below only queues
    // and keeps time.
    mosquitto_loop_start(client);
    std::vector<std::string> topics;
    // Formed once, ahead of the timed loop: module 5 gets veltd/20000005/read/sht3x/0/tmp.
    for (int m = 0; m < modules; ++m) topics.push_back("veltd/" + address_of(m).toStdString() + "/read/sht3x/0/tmp");
    constexpr int TICK_MS = 10;
    // At 2,000 messages a second a 10 ms tick sends 2000 * 10 / 1000 = 20.
    const int per_tick = std::max(1, rate * TICK_MS / 1000);
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    for (long tick = 0;; ++tick) {
        // Each deadline counts from the start, not from the previous tick, so a late wake-up
        // doesn't add up: the ticks that follow find their time already passed and catch up.
        const auto due = start + std::chrono::milliseconds(tick * TICK_MS);
        std::this_thread::sleep_until(due);
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) break;
        for (int i = 0; i < per_tick; ++i, ++sent) {
            const std::string& topic = topics[static_cast<size_t>(sent % modules)];
            // Runs from 20.00 to 29.99 and starts over: message 1234 carries 20 + 234 / 100 =
            // 22.34.
            const std::string payload = std::to_string(20.0 + static_cast<double>(sent % 1000) / 100.0);
            mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                              false);
        }
    }
    // The disconnect has to come first: without force, stopping the loop waits for its thread,
    // which ends once the client has disconnected.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}

int run_window(int argc, char** argv, int port) {
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    velt::AppConfig config;
    config.port = port;
    config.history_mib = 1;  // small, so it is full well within the warm-up
    velt::MainWindow window{config};
    window.show();
    window.tab_widget()->setCurrentWidget(window.sensors_tab());
    return QApplication::exec();
}

struct Sample {
    // Counted since the process started, so only the difference of two samples tells what a span
    // cost.
    double cpu = 0;  // seconds of user and system time
    double rss_mib = 0;
};

// Reads the kernel's figures for one process; a figure whose file can't be opened stays 0.
Sample sample(qint64 pid) {
    Sample s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name in parentheses: utime is the 14th field, stime the 15th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        // The split starts at field 3, so field 14 sits at index 11 and field 15 at index 12. With
        // 100 ticks a second, 250 + 50 ticks are 3.0 s.
        if (fields.size() > 12) s.cpu = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // The line gives kB after its label: 204800 becomes 200 MiB.
            if (line.startsWith("VmRSS:")) s.rss_mib = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return s;
}

// Binding with port 0 lets the kernel pick an unused port, which getsockname then reads back; the
// socket is closed so that the broker can bind the number.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The value is the argument after the name; a name that is missing or comes last gives the
// fallback.
double option(const QStringList& args, const QString& name, double fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toDouble() : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    // Both child roles branch off before the QCoreApplication below, since a process may hold one
    // application object and the window needs a QApplication.
    if (argc >= 3 && std::strcmp(argv[1], "--publish") == 0) {
        return run_publisher(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "--window") == 0) return run_window(argc, argv, std::atoi(argv[2]));

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double warmup = option(args, QStringLiteral("--warmup"), 30);
    const double seconds = option(args, QStringLiteral("--seconds"), 60);
    const int rate = static_cast<int>(option(args, QStringLiteral("--rate"), 2000));
    const int modules = static_cast<int>(option(args, QStringLiteral("--modules"), 2000));

    QTemporaryDir home;
    // Keeps the window's cache and settings in the temporary directory, apart from the user's own.
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int port = free_port();
    QFile conf(home.path() + QStringLiteral("/mosquitto.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n").arg(port).toUtf8());
    conf.close();

    const auto spawn = [&](const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        // The parent sleeps instead of running an event loop, so nobody would drain a pipe; a full
        // one would block the child and falsify its figures.
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        process->waitForStarted();
        return process;
    };
    const QString self = QCoreApplication::applicationFilePath();
    const QString cli = QStringLiteral(VELT_BINARY_DIR "/src/cli/velt-cli");
    const QString broker_path = QFile::exists(QStringLiteral("/usr/sbin/mosquitto")) ? QStringLiteral("/usr/sbin/mosquitto")
                                                                                 : QStringLiteral("mosquitto");
    auto broker = spawn(broker_path, {QStringLiteral("-c"), conf.fileName()});
    // Gives the broker time to listen before the clients connect.
    QThread::msleep(500);
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
    auto sub = spawn(QStringLiteral("mosquitto_sub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                       QString::number(port), QStringLiteral("-t"), QStringLiteral("veltd/#"),
                                                       QStringLiteral("-v")});
    auto monitor = spawn(cli, {QStringLiteral("monitor"), QStringLiteral("--mqtt"), endpoint});
    auto window = spawn(self, {QStringLiteral("--window"), QString::number(port)});
    // Lets the consumers connect and subscribe before the first message.
    QThread::msleep(2000);
    // The extra second keeps the load running until the second samples are taken: 30 + 60 + 1 = 91
    // s by default.
    auto publisher = spawn(self, {QStringLiteral("--publish"), QString::number(port), QString::number(rate),
                                  QString::number(modules), QString::number(warmup + seconds + 1)});

    QThread::msleep(static_cast<unsigned long>(warmup * 1000));
    // Taken after the warm-up, so start-up and filling the history stay out of the differences.
    const Sample sub0 = sample(sub->processId()), cli0 = sample(monitor->processId()), win0 = sample(window->processId());
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    const Sample sub1 = sample(sub->processId()), cli1 = sample(monitor->processId()), win1 = sample(window->processId());
    publisher->waitForFinished(5000);

    // The broker goes last, so the consumers don't lose their connection while they are still
    // shutting down.
    for (auto* p : {window.get(), monitor.get(), sub.get(), broker.get()}) {
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
    }

    const double sub_cpu = sub1.cpu - sub0.cpu;
    const double cli_cpu = cli1.cpu - cli0.cpu;
    const double win_cpu = win1.cpu - win0.cpu;
    std::printf("live load: %d msg/s from %d modules, %.0f s warm-up, %.0f s measured\n", rate, modules, warmup, seconds);
    std::printf("%-16s %10s %8s %12s %12s %10s\n", "consumer", "cpu s", "ratio", "rss start", "rss end", "MiB/min");
    const auto row = [&](const char* name, double cpu, const Sample& a, const Sample& b) {
        // Growth is scaled to a minute: 3 MiB more over 30 s prints as 6.00. The ratio prints 0
        // when the reference used no measurable CPU.
        std::printf("%-16s %10.2f %8.2f %10.1f MiB %8.1f MiB %10.2f\n", name, cpu, sub_cpu > 0 ? cpu / sub_cpu : 0.0,
                    a.rss_mib, b.rss_mib, (b.rss_mib - a.rss_mib) * 60.0 / seconds);
    };
    row("mosquitto_sub", sub_cpu, sub0, sub1);
    row("velt-cli monitor", cli_cpu, cli0, cli1);
    row("window", win_cpu, win0, win1);
    return 0;
}
