// Start-up of the program to its first shown window: with a module cache of 2,000
// modules, with an empty cache, and a bare Qt main window as the floor. Each is a
// fresh process (this program started again in a child mode), timed from the
// start of the process to the line it prints on the first event-loop turn after
// the window is shown; the median of several interleaved runs. Printed as ratios:
// goal <= 1.5 x empty for the full cache, empty <= 2.0 x bare.

#include "MainWindow.h"
#include "model/ModuleCache.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int MODULES = 2000;
constexpr int RUNS = 7;

// The child: the window of the given kind, "shown" on the first turn after show().
int child(int argc, char** argv, bool bare) {
    QApplication app(argc, argv);
    std::unique_ptr<QMainWindow> window;
    if (bare) {
        window = std::make_unique<QMainWindow>();
        window->resize(1080, 700);
    } else {
        velt::AppConfig config;
        // Nothing listens there: the connection attempt stays out of the way.
        config.port = 1;
        window = std::make_unique<velt::MainWindow>(config);
    }
    window->show();
    QTimer::singleShot(0, [] {
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}

void write_cache(const QString& cache_home, int modules) {
    std::vector<velt::CachedModule> cached;
    for (int i = 0; i < modules; ++i) {
        cached.push_back({QStringLiteral("%1").arg(0x10000000 + i, 8, 16, QLatin1Char('0')),
                          velt::Json{{"alias", "Room " + std::to_string(i)},
                                     {"hw", i % 3 ? "VELT-IO8" : "VELT-ENV1"},
                                     {"sw", "1.4." + std::to_string(i % 7)},
                                     {"sw_source", "release"}},
                          1726912345.5 + i});
    }
    velt::ModuleCache(cache_home + QStringLiteral("/velt-ui/modules.json")).save(cached);
}

// Milliseconds from the start of the process to its "shown" line.
double run_child(const QString& program, const QString& mode, const QString& cache_home, const QString& config_home) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache_home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {QStringLiteral("--child"), mode});
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "child %s gave no line\n", qPrintable(mode));
            return -1;
        }
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    process.waitForFinished(30000);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv, std::strcmp(argv[2], "bare") == 0);
    QCoreApplication app(argc, argv);
    QTemporaryDir full_cache, empty_cache, config;
    write_cache(full_cache.path(), MODULES);
    const QString program = QCoreApplication::applicationFilePath();

    std::map<QString, std::vector<double>> times;
    // Interleaved, so a slow moment of the machine hits every kind alike.
    for (int run = 0; run < RUNS + 1; ++run) {
        const double bare = run_child(program, QStringLiteral("bare"), empty_cache.path(), config.path());
        const double empty = run_child(program, QStringLiteral("window"), empty_cache.path(), config.path());
        const double full = run_child(program, QStringLiteral("window"), full_cache.path(), config.path());
        if (run == 0) continue;  // warms the file cache
        times[QStringLiteral("bare")].push_back(bare);
        times[QStringLiteral("empty")].push_back(empty);
        times[QStringLiteral("full")].push_back(full);
    }
    const double bare = median(times[QStringLiteral("bare")]);
    const double empty = median(times[QStringLiteral("empty")]);
    const double full = median(times[QStringLiteral("full")]);
    std::printf("start to first shown window (median of %d runs)\n", RUNS);
    std::printf("  bare Qt main window          %8.1f ms\n", bare);
    std::printf("  program, empty module cache  %8.1f ms\n", empty);
    std::printf("  program, %d cached modules %8.1f ms\n", MODULES, full);
    std::printf("  %d cached / empty  %5.2f x  (goal <= 1.5)\n", MODULES, full / empty);
    std::printf("  empty / bare         %5.2f x  (goal <= 2.0)\n", empty / bare);
    return 0;
}
