// The views of a large site: a window with 2,000 modules and 10,000 recorded values
// (five readings each), and seconds of their traffic (a reading from every module)
// with the traffic log, the batch table, the bus health, the plots (ten values
// plotted) and the drift view (a backup of every module) shown in turn. Per view: opening it, and the longest step of a second (the burst with its
// layout and paint, the window's one-second refresh, the view's own refresh), the
// median over a few seconds, against the same second with no view open, measured in
// the same run. Goal: no step above 50 ms.

#include "BatchDialog.h"
#include "BurstBackend.h"
#include "BusHealthDialog.h"
#include "DriftDialog.h"
#include "MainWindow.h"
#include "PlotWindow.h"
#include "support/TestAccess.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int MODULES = 2000;
constexpr int READINGS = 5;
constexpr int SECONDS = 5;

QString address(int m) { return QStringLiteral("%1").arg(0x10000000 + m, 8, 16, QLatin1Char('0')); }

void settle(velt::MainWindow& window) {
    window.flush_pending();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

double ms_since(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

struct Second {
    double burst = 0, window_refresh = 0, view_refresh = 0;
    double longest() const { return std::max({burst, window_refresh, view_refresh}); }
};

struct Site {
    velt::MainWindow& window;
    BurstBackend& backend;
    int round = 0;
    // Each module's reading of a second goes to a value never seen before.
    bool new_values = false;

    // One reading of every module, then the refreshes that run once a second.
    Second second(const std::function<void()>& view_refresh) {
        ++round;
        Second out;
        QElapsedTimer timer;
        timer.start();
        for (int m = 0; m < MODULES; ++m) {
            const QString path = new_values ? QStringLiteral("sensor/n%1/value").arg(round)
                                            : QStringLiteral("sensor/s%1/value").arg(m % READINGS);
            backend.deliver(QStringLiteral("veltd/%1/read/%2").arg(address(m), path),
                            QStringLiteral("%1.25").arg(round + m % 7));
        }
        settle(window);
        out.burst = ms_since(timer);
        timer.restart();
        velt::TestAccess::refresh(window);
        settle(window);
        out.window_refresh = ms_since(timer);
        if (view_refresh) {
            timer.restart();
            view_refresh();
            settle(window);
            out.view_refresh = ms_since(timer);
        }
        return out;
    }

    // The median second by its longest step.
    Second median(const std::function<void()>& view_refresh) {
        std::vector<Second> seconds;
        for (int i = 0; i < SECONDS; ++i) seconds.push_back(second(view_refresh));
        std::sort(seconds.begin(), seconds.end(),
                  [](const Second& a, const Second& b) { return a.longest() < b.longest(); });
        return seconds[seconds.size() / 2];
    }
};

void report(const char* name, double open_ms, const Second& s, const Second& none) {
    std::printf("%-12s open %7.1f ms | burst %6.1f ms (%4.2f x none), window refresh %6.1f ms (%4.2f x none), "
                "own refresh %6.1f ms | longest %6.1f ms = %4.2f of the 50 ms goal\n",
                name, open_ms, s.burst, s.burst / none.burst, s.window_refresh, s.window_refresh / none.window_refresh,
                s.view_refresh, std::max(open_ms, s.longest()), std::max(open_ms, s.longest()) / 50.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir cache_home;
    qputenv("XDG_CACHE_HOME", cache_home.path().toUtf8());

    velt::MainWindow window{velt::AppConfig{}};
    BurstBackend* backend = &show_with_burst_backend(window);

    for (int m = 0; m < MODULES; ++m) {
        const QString a = address(m);
        backend->deliver(QStringLiteral("veltd/%1/read/alias").arg(a), QStringLiteral("\"room %1\"").arg(m));
        backend->deliver(QStringLiteral("veltd/%1/read/hw").arg(a), QStringLiteral("\"velt-%1\"").arg(m % 3));
        for (int r = 0; r < READINGS; ++r)
            backend->deliver(QStringLiteral("veltd/%1/read/sensor/s%2/value").arg(a).arg(r), QStringLiteral("20.5"));
    }
    settle(window);
    std::printf("%d modules, %zu recorded values\n", static_cast<int>(window.registry().devices().size()),
                window.history().series_count());

    Site site{window, *backend};
    site.second({});  // the list's and the log's first layout are not part of a second
    const Second none_first = site.median({});

    struct Result {
        const char* name;
        double open_ms;
        Second second;
    };
    std::vector<Result> results;
    QElapsedTimer timer;
    timer.start();
    // The traffic log, the window's last tab, takes each second's 2,000 "RX" lines.
    window.tab_widget()->setCurrentIndex(window.tab_widget()->count() - 1);
    settle(window);
    results.push_back({"traffic log", ms_since(timer), site.median({})});
    window.tab_widget()->setCurrentIndex(0);
    settle(window);

    timer.restart();
    window.batch_action()->trigger();
    settle(window);
    results.push_back({"batch table", ms_since(timer), site.median({})});
    window.batch_dialog()->table()->sortByColumn(velt::BatchDialog::ModuleColumn, Qt::DescendingOrder);
    results.push_back({"  sorted", 0.0, site.median({})});
    window.batch_dialog()->hide();

    timer.restart();
    velt::BusHealthDialog* health = velt::show_bus_health(window);
    settle(window);
    const double health_open = ms_since(timer);
    results.push_back({"bus health", health_open, site.median([health] { health->refresh(); })});
    health->hide();

    const std::vector<velt::SeriesId> series = window.history().series();
    timer.restart();
    window.plots_action()->trigger();
    velt::PlotWindow* plots = window.plot_window();
    for (std::size_t i = 0; i < 10 && i < series.size(); ++i) plots->add_series(series[i * series.size() / 10]);
    settle(window);
    const double plots_open = ms_since(timer);
    const auto plots_refresh = [plots] {
        plots->update_chart();
        plots->refresh_picker();
    };
    results.push_back({"plots", plots_open, site.median(plots_refresh)});
    site.new_values = true;
    results.push_back({"  new values", 0.0, site.median(plots_refresh)});
    site.new_values = false;
    plots->hide();

    // A backup of every module (100 settings each) compared in the drift view: the
    // file is read on a worker; the stretches the window spends while it is read and
    // put into the tables count as its opening.
    {
        QByteArray text = R"({"format":"orvane-velt-settings-backup","format_version":1,)"
                          R"("created_at":"2027-01-01T10:00:00Z","modules":[)";
        for (int m = 0; m < MODULES; ++m) {
            const QByteArray a = address(m).toLatin1();
            if (m > 0) text += ',';
            text += R"({"address":")" + a + R"(","status":"ok","identify":{},"port":{},"compensation":{},)" +
                    R"("device_settings":{"address":")" + a + '"';
            for (int v = 0; v < 100; ++v) text += ",\"setting_" + QByteArray::number(v) + "\":" + QByteArray::number(v);
            text += "}}";
        }
        text += "]}";
        const QString path = cache_home.filePath(QStringLiteral("backup.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return 1;
        file.close();
        timer.restart();
        window.drift_action()->trigger();
        velt::DriftDialog* drift = window.drift_dialog();
        velt::TestAccess::load_backup(*drift, path);
        double longest = ms_since(timer);
        QElapsedTimer wall;
        wall.start();
        while (drift->loading() && wall.elapsed() < 60000) {
            timer.restart();
            settle(window);
            longest = std::max(longest, ms_since(timer));
        }
        timer.restart();
        settle(window);
        longest = std::max(longest, ms_since(timer));
        std::printf("drift: backup of %d modules read and shown in %.0f ms, %d rows\n", MODULES,
                    static_cast<double>(wall.elapsed()), drift->module_table()->model()->rowCount());
        results.push_back({"drift", longest, site.median({})});
        drift->hide();
    }

    // The reference second again; the quicker of the two counts.
    const Second none_last = site.median({});
    const Second& none = none_first.longest() <= none_last.longest() ? none_first : none_last;
    report("no view", 0.0, none, none);
    for (const Result& result : results) report(result.name, result.open_ms, result.second, none);
    std::printf("%zu recorded values at the end\n", window.history().series_count());
    return 0;
}
