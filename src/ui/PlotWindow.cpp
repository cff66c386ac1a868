/*
 * Shows recorded values on a live chart, beside a list of what can be plotted and a list of what
 * is. While the window is visible a timer runs update_chart(), which refreshes the picker and then
 * has the view take in new points. The lower list mirrors the view's series row for row, so adding
 * and removing must change both at the same index. The button, a chart move and outside callers
 * all pause through set_paused(). Export builds its text in the window's thread and leaves the
 * file to a background job.
 */
#include "PlotWindow.h"

#include "BackgroundWrite.h"
#include "PlainText.h"
#include "PlotView.h"
#include "Prompts.h"
#include "SeriesListModel.h"

#include <QHBoxLayout>
#include <QListView>
#include <QStringListModel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velt {

// Both references are kept, not copied, so the history and the prompts must outlive the window.
// The timer stays stopped until showEvent().
PlotWindow::PlotWindow(const ValueHistory& history, Prompts& prompts, QWidget* parent)
    : QWidget(parent, Qt::Window), _history(history), _prompts(prompts) {
    setWindowTitle(tr("Plots"));
    resize(1000, 600);

    _view = new PlotView(history, this);

    _picker_model = new SeriesListModel(this);
    _picker = new QListView(this);
    _picker->setModel(_picker_model);
    _picker->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _picker->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Thousands of values: every row is as high as the first, so none is measured.
    _picker->setUniformItemSizes(true);
    _add_button = new QPushButton(tr("Add to plot"), this);
    // The plotted values, in the view's order of series.
    _series_model = new QStringListModel(this);
    _series_list = new QListView(this);
    _series_list->setModel(_series_model);
    _series_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _remove_button = new QPushButton(tr("Remove from plot"), this);
    _pause_button = new QPushButton(tr("Pause"), this);
    _pause_button->setCheckable(true);
    _pause_button->setToolTip(plain_tooltip(
        tr("Keep the view where it is; values go on being recorded. Zooming or panning pauses too.")));
    _export_button = new QPushButton(tr("Export CSV..."), this);
    // Not a Qt child: members are destroyed before the base class deletes the child widgets, so
    // the button handed over here still exists while this object goes away.
    _export = std::make_unique<BackgroundWrite>(
        this, _export_button, [this](const QString& path, const QString& error) { _export_written(path, error); });

    auto* side = new QVBoxLayout();
    side->addWidget(new PlainLabel(tr("Recorded values"), this));
    side->addWidget(_picker, 2);
    side->addWidget(_add_button);
    side->addWidget(new PlainLabel(tr("Plotted"), this));
    side->addWidget(_series_list, 1);
    side->addWidget(_remove_button);
    side->addSpacing(12);
    side->addWidget(_pause_button);
    side->addWidget(_export_button);
    auto* hint = new PlainLabel(
        tr("Drag a rectangle or turn the wheel to zoom, drag with the middle button to pan."), this);
    hint->setWordWrap(true);
    side->addWidget(hint);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(_view, 1);
    auto* side_widget = new QWidget(this);
    side_widget->setLayout(side);
    side_widget->setFixedWidth(280);
    layout->addWidget(side_widget);

    connect(_add_button, &QPushButton::clicked, this, [this] { _add_picked(); });
    connect(_picker, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { add_series(_picker_model->id(index.row())); });
    // Without a current row the index is -1, which remove_series() ignores.
    connect(_remove_button, &QPushButton::clicked, this, [this] { remove_series(_series_list->currentIndex().row()); });
    connect(_pause_button, &QPushButton::toggled, this, [this](bool checked) { set_paused(checked); });
    connect(_export_button, &QPushButton::clicked, this, [this] { export_csv(); });
    // Zooming or panning is the user's view: it pauses.
    connect(_view, &PlotView::moved_by_user, this, [this] {
        if (!_paused) set_paused(true);
    });

    _timer = new QTimer(this);
    _timer->setInterval(UPDATE_INTERVAL_MS);
    connect(_timer, &QTimer::timeout, this, &PlotWindow::update_chart);
}

// The view decides about duplicates, and the list gets its row only after the view has accepted
// the series. With two series plotted the new row is 2.
bool PlotWindow::add_series(const SeriesId& id) {
    if (!_view->add_series(id)) return false;
    const int row = _series_model->rowCount();
    _series_model->insertRows(row, 1);
    _series_model->setData(_series_model->index(row), id.name());
    _series_list->setCurrentIndex(_series_model->index(row));
    update_chart();
    return true;
}

void PlotWindow::remove_series(int index) {
    if (index < 0 || index >= _view->series_count()) return;
    _view->remove_series(index);
    _series_model->removeRows(index, 1);
}

std::vector<SeriesId> PlotWindow::plotted() const {
    std::vector<SeriesId> ids;
    for (int i = 0; i < _view->series_count(); ++i) ids.push_back(_view->series(i));
    return ids;
}

// After a chart move setChecked() emits toggled, which calls this method again. That nested call
// finds the button already checked and stops the following; back in the outer call following() no
// longer equals paused, so nothing is done twice.
void PlotWindow::set_paused(bool paused) {
    _paused = paused;
    if (_pause_button->isChecked() != paused) _pause_button->setChecked(paused);
    // Following again shows everything, whatever zoom came before.
    if (_view->following() == paused) _view->set_following(!paused);
}

// Defined here because destroying the unique_ptr needs the complete BackgroundWrite, which the
// header only forward-declares.
PlotWindow::~PlotWindow() = default;

void PlotWindow::update_chart() {
    refresh_picker();
    _view->take_new_points();
}

void PlotWindow::refresh_picker() { _picker_model->update(_history); }

void PlotWindow::_add_picked() {
    QModelIndexList rows = _picker->selectionModel()->selectedRows();
    // The selection comes in no promised order; sorted, rows 7, 2 and 5 are plotted as 2, 5, 7.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) add_series(_picker_model->id(index.row()));
}

void PlotWindow::export_csv() {
    if (_view->series_count() == 0) {
        _prompts.information(this, tr("Nothing to export"),
                             tr("Add a value to the plot first."));
        return;
    }
    const QString path = _prompts.save_file_name(this, tr("Export CSV"), QString(),
                                                 tr("CSV files (*.csv);;All files (*)"));
    // Asked after the dialog has closed, since events go on being handled while it is open; for
    // the same reason the range is read only below.
    if (path.isEmpty() || _export->running()) return;
    const PlotRange shown = _view->range();
    // The text is taken here, where the history lives; the job writes its own copy.
    _export->start(path, [csv = history_csv(_history, plotted(), shown.from, shown.to)] { return csv; },
                   FileAccess::Default);
}

bool PlotWindow::exporting() const { return _export->running(); }

// An empty error means success. When the prompts are silenced no box appears, but the signal is
// still sent.
void PlotWindow::_export_written(const QString& path, const QString& error) {
    if (!error.isEmpty()) _prompts.critical(this, tr("Cannot export CSV"), error);
    emit exported(error.isEmpty(), path, error);
}

void PlotWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer first fires a full interval after start(), so without this call the chart would
    // lag 250 ms behind on each show.
    update_chart();
    _timer->start();
}

void PlotWindow::hideEvent(QHideEvent* event) {
    // Hidden, the chart costs nothing; the next show catches up from the history.
    _timer->stop();
    QWidget::hideEvent(event);
}

}  // namespace velt
