// 2,000 modules identify at once: 8,000 messages (hw, sw, sw_source and alias of
// each module) published as fast as a client can through a real mosquitto on
// loopback. Measured: the time from the first publish until the last alias is in
// the window's module model, against mosquitto_sub receiving the same messages
// (goal <= 3 x), and the longest stall of the window's GUI thread meanwhile,
// seen by a 5 ms timer (goal <= 50 ms). The publisher is this program started
// again in a child mode, so the window's process does nothing but receive.

#include "MainWindow.h"
#include "connection/ConnectionClient.h"
#include "support/MosquittoBroker.h"
#if __has_include("ModuleTableModel.h")
#include "ModuleTableModel.h"
#define VELT_BENCH_MODEL 1
#endif

#include <mosquitto.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int MODULES = 2000;
const char* const FIELDS[] = {"hw", "sw", "sw_source", "alias"};

QString address(int i) { return QStringLiteral("%1").arg(0x20000000 + i, 8, 16, QLatin1Char('0')); }
std::string alias(int i) { return "Room " + std::to_string(i); }

double steady_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The child: publishes every module's identify values and prints the steady-clock
// moment of its first publish once the last one is written.
int publisher(int port) {
    mosquitto_lib_init();
    std::atomic<int> sent{0};
    std::atomic<bool> connected{false};
    mosquitto* client = mosquitto_new(nullptr, true, &sent);
    if (!client) return 1;
    mosquitto_user_data_set(client, &sent);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* sent, int) { ++*static_cast<std::atomic<int>*>(sent); });
    static std::atomic<bool>* connected_flag = &connected;
    mosquitto_connect_callback_set(client, [](mosquitto*, void*, int rc) { *connected_flag = rc == 0; });
    if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return 1;
    mosquitto_loop_start(client);
    while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double start = steady_ms();
    for (int i = 0; i < MODULES; ++i) {
        for (const char* field : FIELDS) {
            const std::string topic = "veltd/" + address(i).toStdString() + "/read/" + field;
            const std::string name = field;
            const std::string payload = name == "alias" ? alias(i)
                                        : name == "hw"  ? "VELT-IO8"
                                        : name == "sw"  ? "1.4.2"
                                                        : "release";
            mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                              false);
        }
    }
    // QoS 0: told once each message is written to the socket.
    while (sent < MODULES * 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("%.3f\n", start);
    std::fflush(stdout);
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}

// Starts the publisher; its first-publish moment once it is done.
double publish(const QString& program, int port) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--publish"), QString::number(port)});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) return -1;
    return child.readAllStandardOutput().trimmed().toDouble();
}

void wait_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool last_alias_known(velt::MainWindow& window) {
#ifdef VELT_BENCH_MODEL
    const QModelIndex cell = window.module_model().index_of(address(MODULES - 1), velt::ModuleTableModel::AliasColumn);
    return cell.isValid() && cell.data().toString() == QString::fromStdString(alias(MODULES - 1));
#else
    // Without a model the registry is the nearest: the list follows in the same turn.
    const velt::DeviceState* device = window.registry().find(address(MODULES - 1));
    const velt::Json* value = device ? device->value({"alias"}) : nullptr;
    return value && *value == velt::Json(alias(MODULES - 1));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--publish") == 0) return publisher(std::atoi(argv[2]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    velt::test::MosquittoBroker broker({QStringLiteral("max_queued_messages 0")});
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto: %s\n", qPrintable(broker.error()));
        return 1;
    }
    const QString program = QCoreApplication::applicationFilePath();

    // The reference: mosquitto_sub taking the same 8,000 messages.
    QProcess sub;
    sub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sub.start(QStringLiteral("mosquitto_sub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                QString::number(broker.port()), QStringLiteral("-t"),
                                                QStringLiteral("veltd/#"), QStringLiteral("-C"),
                                                QString::number(MODULES * 4)});
    wait_ms(1000);  // subscribed
    const double sub_start = publish(program, broker.port());
    sub.waitForFinished(60000);
    const double sub_ms = steady_ms() - sub_start;

    velt::AppConfig config;
    config.port = broker.port();
    velt::MainWindow window(config);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.connection().connected() && waited.elapsed() < 10000) QCoreApplication::processEvents();
    wait_ms(1000);  // subscribed, first paints done

    // A 5 ms timer on the GUI thread: the longest gap between its ticks is the longest stall.
    double last_tick = steady_ms();
    double longest_stall = 0;
    double done_at = -1;
    QTimer ticker;
    ticker.setInterval(5);
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = steady_ms();
        longest_stall = std::max(longest_stall, now - last_tick);
        last_tick = now;
        if (done_at < 0 && last_alias_known(window)) {
            done_at = now;
            loop.quit();
        }
    });
    ticker.start();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--publish"), QString::number(broker.port())});
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    child.waitForFinished(60000);
    const double window_start = child.readAllStandardOutput().trimmed().toDouble();
    const double window_ms = done_at - window_start;
    // The stall counted from the first publish only.
    std::printf("%d modules identify at once (%d messages through mosquitto on loopback)\n", MODULES, MODULES * 4);
    std::printf("  mosquitto_sub receives them          %8.1f ms\n", sub_ms);
    std::printf("  last alias in the window's model     %8.1f ms   %5.2f x  (goal <= 3)\n", window_ms,
                window_ms / sub_ms);
    std::printf("  longest GUI-thread stall (5 ms timer) %7.1f ms           (goal <= 50)\n", longest_stall);
    std::printf("  module cache writes so far: %lld\n", static_cast<long long>(window.route_stats.cache_saves));
    return done_at < 0 ? 1 : 0;
}
