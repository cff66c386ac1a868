// One turn's lines appended to the shown traffic log: 20 lines into a view that keeps
// 50 or 2,000 (the most it keeps), laid out and drawn as the event loop would. The
// last lines print the full log's turn against the short log's, and a tree view with
// uniform row heights over the same model (which lays out every kept line per turn)
// against the tab's view, all measured in the same run.

#include "LogModel.h"
#include "TimeRecorder.h"
#include "support/RecordingTabHost.h"
#include "tabs/DiagnosticsTab.h"

#include <QApplication>
#include <QTableView>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int TURN_LINES = 20;
const QSize SIZE(1000, 600);

QStringList turn(int first) {
    QStringList lines;
    for (int i = 0; i < TURN_LINES; ++i)
        lines << QStringLiteral("RX veltd/%1/read/ds/28ff/tmp 21.%2").arg(first + i, 8, 16, QLatin1Char('0')).arg(i);
    return lines;
}

// Layout and paint, as the event loop does them after a turn.
void settle() {
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

void BM_TabAppend(benchmark::State& state) {
    velt::test::RecordingTabHost host;
    velt::DiagnosticsTab tab(host);
    tab.resize(SIZE);
    tab.show();
    const int kept = static_cast<int>(state.range(0));
    for (int first = 0; first < kept; first += TURN_LINES) tab.append_log_lines(turn(first));
    settle();
    int first = kept;
    for (auto _ : state) {
        tab.append_log_lines(turn(first));
        first += TURN_LINES;
        settle();
    }
    state.counters["kept"] = tab.log_model()->rowCount();
}
BENCHMARK(BM_TabAppend)->Arg(velt::DiagnosticsTab::MAX_LOG_LINES)->Unit(benchmark::kMicrosecond);

// The same view and model as the tab's, with a bound of `kept` lines.
template <typename View>
void view_append(benchmark::State& state) {
    const int kept = static_cast<int>(state.range(0));
    velt::LogModel model(kept);
    velt::LogFilterModel filter;
    filter.setSourceModel(&model);
    View view;
    view.setModel(&filter);
    if constexpr (std::is_same_v<View, QTreeView>) {
        view.setUniformRowHeights(true);
        view.setHeaderHidden(true);
        view.setRootIsDecorated(false);
    } else {
        velt::DiagnosticsTab::shape_log_view(view);
    }
    view.resize(SIZE);
    view.show();
    QObject::connect(&filter, &QAbstractItemModel::rowsInserted, &view, [&view] { view.scrollToBottom(); });
    for (int first = 0; first < kept; first += TURN_LINES) model.append(turn(first), 0);
    settle();
    int first = kept;
    for (auto _ : state) {
        model.append(turn(first), 0);
        first += TURN_LINES;
        settle();
    }
    state.counters["kept"] = model.rowCount();
}

void BM_TableAppend(benchmark::State& state) { view_append<QTableView>(state); }
BENCHMARK(BM_TableAppend)->Arg(50)->Arg(velt::DiagnosticsTab::MAX_LOG_LINES)->Unit(benchmark::kMicrosecond);

void BM_TreeAppend(benchmark::State& state) { view_append<QTreeView>(state); }
BENCHMARK(BM_TreeAppend)->Arg(50)->Arg(velt::DiagnosticsTab::MAX_LOG_LINES)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimeRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const auto find = [&](const std::string& name) { return recorder.time(name); };
    const std::string full = std::to_string(velt::DiagnosticsTab::MAX_LOG_LINES);
    const double tab = find("BM_TabAppend/" + full);
    const double table_short = find("BM_TableAppend/50");
    const double table_full = find("BM_TableAppend/" + full);
    const double tree_short = find("BM_TreeAppend/50");
    const double tree_full = find("BM_TreeAppend/" + full);
    if (tab > 0 && table_short > 0)
        std::printf("turn of %d lines, shown log of %s kept: tab %.1f us = %.2f x the turn with 50 kept (goal <= 1.5 x)\n",
                    TURN_LINES, full.c_str(), tab, tab / table_short);
    if (table_full > 0 && table_short > 0)
        std::printf("the tab's view alone: %s kept %.1f us = %.2f x its 50 kept\n", full.c_str(), table_full,
                    table_full / table_short);
    if (tree_full > 0 && tree_short > 0 && table_full > 0)
        std::printf("tree view with uniform rows: %s kept %.1f us = %.2f x its 50 kept, %.2f x the tab's view\n",
                    full.c_str(), tree_full, tree_full / tree_short, tree_full / table_full);
    return 0;
}
