// Routing throughput of the main window: a burst of 20,000 topic messages from
// 200 modules (100 values each, identify values among them) with one module
// selected, delivered through a backend as the gateway would. Prints messages
// per second and where the time goes: display passes, log appends, cache saves.

#include "BurstBackend.h"
#include "MainWindow.h"
#include "model/ModuleCache.h"
#include "tabs/DiagnosticsTab.h"
#include "support/TestAccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int MODULES = 200;
constexpr int VALUES_PER_MODULE = 100;

// Value j of a module: four identify values, four device settings, the rest sensor readings.
std::pair<QString, QString> value(int j) {
    static const char* const identify[] = {"hw", "sw", "sw_source", "alias"};
    static const char* const settings[][2] = {
        {"address", "\"%1\""}, {"alias", "\"room\""}, {"velt_baudrate", "19200"}, {"identify_interval", "5"}};
    if (j < 4) return {QString::fromLatin1(identify[j]), QStringLiteral("value-%1").arg(j)};
    if (j < 8) return {QStringLiteral("device_settings/") + QString::fromLatin1(settings[j - 4][0]),
                       QString::fromLatin1(settings[j - 4][1])};
    return {QStringLiteral("sensor/s%1/value").arg(j), QStringLiteral("%1.5").arg(j)};
}

double ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir cache_home;
    qputenv("XDG_CACHE_HOME", cache_home.path().toUtf8());

    velt::MainWindow window{velt::AppConfig{}};
    BurstBackend* backend = &show_with_burst_backend(window);

    // Topics in the order a busy bus delivers them: every module's first value, then every second one...
    std::vector<std::pair<QString, QString>> burst;
    burst.reserve(MODULES * VALUES_PER_MODULE);
    for (int j = 0; j < VALUES_PER_MODULE; ++j) {
        const auto [path, payload] = value(j);
        for (int m = 0; m < MODULES; ++m) {
            const QString address = QStringLiteral("%1").arg(0x10000000 + m, 8, 16, QLatin1Char('0'));
            burst.emplace_back(QStringLiteral("veltd/%1/read/%2").arg(address, path),
                               payload.contains(QStringLiteral("%1")) ? payload.arg(address) : payload);
        }
    }
    // The first module to appear becomes the selected one.

    window.route_stats = {};
    QElapsedTimer timer;
    timer.start();
    for (const auto& [topic, payload] : burst) backend->deliver(topic, payload);
    // What the window leaves for the event loop's next turn (log lines, the cache save) is part of the cost.
    window.flush_pending();
    const qint64 total_ns = timer.nsecsElapsed();
    const velt::RouteStats stats = window.route_stats;

    timer.restart();
    constexpr int REFRESHES = 20;
    const qint64 display_before = window.route_stats.display_ns;
    for (int i = 0; i < REFRESHES; ++i) velt::TestAccess::refresh(window);
    const qint64 refresh_ns = timer.nsecsElapsed() / REFRESHES;
    const qint64 refresh_display_ns = (window.route_stats.display_ns - display_before) / REFRESHES;

    // How much of a cache save is forming the text (the rest is the atomic write and its flush to disk).
    std::vector<velt::CachedModule> modules;
    for (const auto& device : window.registry().devices()) {
        velt::Json identify = velt::Json::object();
        for (std::string_view field : velt::IDENTIFY_FIELDS) {
            if (const velt::Json* v = device->value({field})) identify[std::string(field)] = *v;
        }
        modules.push_back({device->address, identify, device->last_identify_at.value_or(0.0)});
    }
    timer.restart();
    constexpr int RENDERS = 50;
    size_t rendered = 0;
    for (int i = 0; i < RENDERS; ++i) rendered += velt::ModuleCache::render(modules).size();
    const qint64 render_ns = timer.nsecsElapsed() / RENDERS;

    // Idle cost: the one-second refresh with the first module selected and no traffic,
    // as CPU time of the whole process over a few seconds of wall time.
    constexpr int IDLE_SECONDS = 10;
    // The window first lays out and paints what the burst left (2000 log lines, 200 entries):
    // that is the burst's cost, not the idle one.
    {
        QEventLoop settle;
        QTimer::singleShot(1500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    const auto cpu_ns = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    window.refresh_timer->start();
    const qint64 idle_cpu_start = cpu_ns();
    QElapsedTimer idle;
    idle.start();
    QEventLoop loop;
    QTimer::singleShot(IDLE_SECONDS * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double idle_share = 100.0 * static_cast<double>(cpu_ns() - idle_cpu_start) /
                              static_cast<double>(idle.nsecsElapsed());
    window.refresh_timer->stop();

    const double total_ms = ms(total_ns);
    const auto share = [&](qint64 ns) { return 100.0 * static_cast<double>(ns) / static_cast<double>(total_ns); };
    const qint64 rest_ns = total_ns - stats.display_ns - stats.log_ns - stats.cache_save_ns;
    std::printf("messages           %zu from %d modules, selected %s\n", burst.size(), MODULES,
                qPrintable(window.selected_address()));
    std::printf("total              %.1f ms, %.0f messages/s\n", total_ms,
                static_cast<double>(burst.size()) / (total_ms / 1000.0));
    std::printf("display passes     %6lld  %9.1f ms  %5.1f %%\n", static_cast<long long>(stats.display_passes),
                ms(stats.display_ns), share(stats.display_ns));
    std::printf("log appends        %6lld  %9.1f ms  %5.1f %%\n", static_cast<long long>(stats.log_lines),
                ms(stats.log_ns), share(stats.log_ns));
    std::printf("cache saves        %6lld  %9.1f ms  %5.1f %%\n", static_cast<long long>(stats.cache_saves),
                ms(stats.cache_save_ns), share(stats.cache_save_ns));
    std::printf("registry and list          %9.1f ms  %5.1f %%\n", ms(rest_ns), share(rest_ns));
    std::printf("one refresh of %d modules: %.2f ms, of which the display pass %.2f ms\n", MODULES, ms(refresh_ns),
                ms(refresh_display_ns));
    std::printf("forming one full cache text (%zu bytes): %.2f ms of %.2f ms per save\n", rendered / RENDERS,
                ms(render_ns), stats.cache_saves ? ms(stats.cache_save_ns) / static_cast<double>(stats.cache_saves) : 0.0);
    std::printf("idle with a module selected: %.2f %% of a core over %d s\n", idle_share, IDLE_SECONDS);
    return 0;
}
