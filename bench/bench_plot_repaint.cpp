// Repaint of the plot view into an image of a typical window's size: 10 recorded
// values of 1,000, 100,000 and 1,000,000 points each, all shown and zoomed in; taking
// a value's points the first time (its pyramid). The last lines print each repaint as
// a ratio to a plain fill of the same image and to a repaint of an empty plot,
// measured in the same run, against the goal of one frame at 60 Hz (16 ms).

#include "PlotView.h"
#include "TimeRecorder.h"
#include "model/ValueHistory.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int SERIES = 10;
const QSize SIZE(1000, 600);
constexpr double START = 1.8e9;  // a wall-clock time in 2027

// A reading a second: a slow swing, a faster ripple and a spike now and then, so each
// column holds a real minimum and maximum.
double reading(int series, int i) {
    return 20.0 + 3.0 * series + 2.0 * std::sin(i * 0.001 * (series + 1)) + 0.3 * std::sin(i * 0.37) +
           (i % 9973 == 0 ? 5.0 : 0.0);
}

struct Plot {
    std::unique_ptr<velt::ValueHistory> history;
    std::unique_ptr<velt::PlotView> view;
};

// One plot per size, built on first use and kept for the repeats.
Plot& plot_of(int points) {
    static std::map<int, Plot> plots;
    Plot& plot = plots[points];
    if (plot.view) return plot;
    plot.history = std::make_unique<velt::ValueHistory>(static_cast<std::size_t>(points));
    const QString address = QStringLiteral("1a2b3c01");
    for (int s = 0; s < SERIES; ++s) {
        const std::vector<std::string> path{"sensor", std::to_string(s), "value"};
        for (int i = 0; i < points; ++i) plot.history->record(address, path, velt::Json(reading(s, i)), START + i);
    }
    plot.view = std::make_unique<velt::PlotView>(*plot.history);
    plot.view->resize(SIZE);
    for (const velt::SeriesId& id : plot.history->series()) plot.view->add_series(id);
    plot.view->take_new_points();
    return plot;
}

void paint(benchmark::State& state, velt::PlotView& view) {
    QImage image(SIZE, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_PlainFill(benchmark::State& state) {
    QImage image(SIZE, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::white);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);

void BM_EmptyPlot(benchmark::State& state) {
    velt::ValueHistory history;
    velt::PlotView view(history);
    view.resize(SIZE);
    paint(state, view);
}
BENCHMARK(BM_EmptyPlot)->Unit(benchmark::kMillisecond);

void BM_Repaint(benchmark::State& state) {
    Plot& plot = plot_of(static_cast<int>(state.range(0)));
    plot.view->set_following(true);
    paint(state, *plot.view);
    state.counters["points"] = static_cast<double>(SERIES * state.range(0));
}
BENCHMARK(BM_Repaint)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A thousandth of the time shown: few points per column, the line and its dots.
void BM_RepaintZoomedIn(benchmark::State& state) {
    Plot& plot = plot_of(static_cast<int>(state.range(0)));
    plot.view->set_following(true);
    velt::PlotRange range = plot.view->range();
    const double middle = range.from / 2 + range.to / 2;
    const double width = (range.to - range.from) / 1000;
    range.from = middle - width / 2;
    range.to = middle + width / 2;
    plot.view->set_range(range);
    paint(state, *plot.view);
    plot.view->set_following(true);
}
BENCHMARK(BM_RepaintZoomedIn)->Arg(100000)->Unit(benchmark::kMillisecond);

// Adding a value with a full history: its pyramid is built from every point once.
void BM_FirstTake(benchmark::State& state) {
    Plot& plot = plot_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        velt::PlotView view(*plot.history);
        view.add_series(plot.history->series().front());
        view.take_new_points();
        benchmark::DoNotOptimize(view.series_count());
    }
}
BENCHMARK(BM_FirstTake)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimeRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    const auto find = [&](const std::string& name) { return recorder.time(name); };
    const double fill = find("BM_PlainFill");
    const double empty = find("BM_EmptyPlot");
    for (const char* name : {"BM_Repaint/1000", "BM_Repaint/100000", "BM_Repaint/1000000", "BM_RepaintZoomedIn/100000"}) {
        const double ms = find(name);
        if (ms <= 0 || fill <= 0 || empty <= 0) continue;
        std::printf("%-26s %7.2f ms = %6.1f x plain fill, %5.1f x empty plot, %4.2f of the 16 ms goal\n", name, ms,
                    ms / fill, ms / empty, ms / 16.0);
    }
    return 0;
}
