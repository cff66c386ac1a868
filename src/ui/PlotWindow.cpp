#include "PlotWindow.h"

#include "PlainText.h"
#include "Prompts.h"
#include "util/AtomicFile.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLegend>
#include <QLineSeries>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velt {

namespace {

constexpr int ID_ADDRESS_ROLE = Qt::UserRole;
constexpr int ID_PATH_ROLE = Qt::UserRole + 1;
constexpr double WHEEL_ZOOM_STEP = 1.25;
constexpr int KEY_PAN_PIXELS = 40;

QPointF to_chart_point(const HistoryPoint& point) { return {point.time * 1000.0, point.value}; }

QListWidgetItem* id_item(const SeriesId& id) {
    auto* item = new QListWidgetItem(id.name());
    item->setData(ID_ADDRESS_ROLE, id.address);
    item->setData(ID_PATH_ROLE, id.path);
    return item;
}

SeriesId item_id(const QListWidgetItem* item) {
    return {item->data(ID_ADDRESS_ROLE).toString(), item->data(ID_PATH_ROLE).toStringList()};
}

}  // namespace

// ---- PlotView ----

PlotView::PlotView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
}

void PlotView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    const double factor = delta > 0 ? WHEEL_ZOOM_STEP : 1.0 / WHEEL_ZOOM_STEP;
    const QRectF area = chart()->plotArea();
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    // The point under the pointer stays where it is.
    const double left = at.x() - (at.x() - area.left()) / factor;
    const double top = at.y() - (at.y() - area.top()) / factor;
    chart()->zoomIn(QRectF(left, top, area.width() / factor, area.height() / factor));
    event->accept();
}

void PlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        _panning = true;
        _pan_from = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    if (_panning) {
        const QPointF delta = event->position() - _pan_from;
        _pan_from = event->position();
        chart()->scroll(-delta.x(), delta.y());
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void PlotView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton && _panning) {
        _panning = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void PlotView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left: chart()->scroll(-KEY_PAN_PIXELS, 0); break;
        case Qt::Key_Right: chart()->scroll(KEY_PAN_PIXELS, 0); break;
        case Qt::Key_Up: chart()->scroll(0, KEY_PAN_PIXELS); break;
        case Qt::Key_Down: chart()->scroll(0, -KEY_PAN_PIXELS); break;
        case Qt::Key_Plus: chart()->zoom(WHEEL_ZOOM_STEP); break;
        case Qt::Key_Minus: chart()->zoom(1.0 / WHEEL_ZOOM_STEP); break;
        default: QChartView::keyPressEvent(event); return;
    }
    event->accept();
}

// ---- PlotWindow ----

PlotWindow::PlotWindow(const ValueHistory& history, Prompts& prompts, QWidget* parent)
    : QWidget(parent, Qt::Window), _history(history), _prompts(prompts) {
    setWindowTitle(QStringLiteral("Plots"));
    resize(1000, 600);

    _chart = new QChart();
    _chart->legend()->setAlignment(Qt::AlignBottom);
    _time_axis = new QDateTimeAxis(_chart);
    _time_axis->setFormat(QStringLiteral("HH:mm:ss"));
    _time_axis->setTitleText(QStringLiteral("Time"));
    _value_axis = new QValueAxis(_chart);
    // Labels from the start: the layout sizes the axes by the labels they first had.
    const QDateTime now = QDateTime::currentDateTime();
    _time_axis->setRange(now.addSecs(-60), now);
    _value_axis->setRange(0.0, 100.0);
    _chart->addAxis(_time_axis, Qt::AlignBottom);
    _chart->addAxis(_value_axis, Qt::AlignLeft);
    _view = new PlotView(_chart, this);

    _picker = new QListWidget(this);
    _picker->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _add_button = new QPushButton(QStringLiteral("Add to plot"), this);
    _series_list = new QListWidget(this);
    _remove_button = new QPushButton(QStringLiteral("Remove from plot"), this);
    _pause_button = new QPushButton(QStringLiteral("Pause"), this);
    _pause_button->setCheckable(true);
    _pause_button->setToolTip(plain_tooltip(
        QStringLiteral("Keep the view where it is; values go on being recorded. Zooming or panning pauses too.")));
    _export_button = new QPushButton(QStringLiteral("Export CSV..."), this);

    auto* side = new QVBoxLayout();
    side->addWidget(new PlainLabel(QStringLiteral("Recorded values"), this));
    side->addWidget(_picker, 2);
    side->addWidget(_add_button);
    side->addWidget(new PlainLabel(QStringLiteral("Plotted"), this));
    side->addWidget(_series_list, 1);
    side->addWidget(_remove_button);
    side->addSpacing(12);
    side->addWidget(_pause_button);
    side->addWidget(_export_button);
    auto* hint = new PlainLabel(
        QStringLiteral("Drag a rectangle or turn the wheel to zoom, drag with the middle button to pan."), this);
    hint->setWordWrap(true);
    side->addWidget(hint);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(_view, 1);
    auto* side_widget = new QWidget(this);
    side_widget->setLayout(side);
    side_widget->setFixedWidth(280);
    layout->addWidget(side_widget);

    connect(_add_button, &QPushButton::clicked, this, [this] { _add_picked(); });
    connect(_picker, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { add_series(item_id(item)); });
    connect(_remove_button, &QPushButton::clicked, this, [this] { remove_series(_series_list->currentRow()); });
    connect(_pause_button, &QPushButton::toggled, this, [this](bool checked) { set_paused(checked); });
    connect(_export_button, &QPushButton::clicked, this, [this] { export_csv(); });
    connect(_time_axis, &QDateTimeAxis::rangeChanged, this, [this] { _view_changed_by_user(); });
    connect(_value_axis, &QValueAxis::rangeChanged, this, [this] { _view_changed_by_user(); });

    _timer = new QTimer(this);
    _timer->setInterval(UPDATE_INTERVAL_MS);
    connect(_timer, &QTimer::timeout, this, &PlotWindow::update_chart);
}

bool PlotWindow::add_series(const SeriesId& id) {
    for (const Plotted& plotted : _plotted) {
        if (plotted.id == id) return false;
    }
    auto* line = new QLineSeries(_chart);
    // Legend labels take markup; a name is whatever a module put into its topics.
    line->setName(id.name().toHtmlEscaped());
    _moving_view = true;
    _chart->addSeries(line);
    line->attachAxis(_time_axis);
    line->attachAxis(_value_axis);
    _moving_view = false;
    _plotted.push_back({id, line, 0});
    _series_list->addItem(id_item(id));
    _series_list->setCurrentRow(_series_list->count() - 1);
    update_chart();
    return true;
}

void PlotWindow::remove_series(int index) {
    if (index < 0 || static_cast<size_t>(index) >= _plotted.size()) return;
    QLineSeries* line = _plotted[static_cast<size_t>(index)].line;
    _plotted.erase(_plotted.begin() + index);
    _chart->removeSeries(line);
    delete line;
    delete _series_list->takeItem(index);
    if (!_paused) _follow();
}

std::vector<SeriesId> PlotWindow::plotted() const {
    std::vector<SeriesId> ids;
    for (const Plotted& plotted : _plotted) ids.push_back(plotted.id);
    return ids;
}

void PlotWindow::set_paused(bool paused) {
    _paused = paused;
    if (_pause_button->isChecked() != paused) _pause_button->setChecked(paused);
    if (!paused) {
        // Following again shows everything, whatever zoom came before.
        _moving_view = true;
        _chart->zoomReset();
        _moving_view = false;
        _follow();
    }
}

void PlotWindow::update_chart() {
    if (_history.series_count() != _picker_count) refresh_picker();
    // The chart may rescale its axes for new points; only the user's zoom and pan pause.
    _moving_view = true;
    for (Plotted& plotted : _plotted) {
        const HistoryRing* ring = _history.find(plotted.id);
        if (!ring || ring->appended() == plotted.seen) continue;
        const std::uint64_t fresh = ring->appended() - plotted.seen;
        plotted.seen = ring->appended();
        const std::vector<HistoryPoint> taken =
            ring->newest(static_cast<size_t>(std::min<std::uint64_t>(fresh, ring->size())));
        // One replace per update: the series redraws its whole path on every single
        // append, so points added one by one would cost the square of their number.
        QList<QPointF> points;
        if (fresh < ring->size()) {
            points = plotted.line->points();
            const qsizetype keep = static_cast<qsizetype>(ring->bound() - taken.size());
            if (points.size() > keep) points.remove(0, points.size() - keep);
        }
        points.reserve(points.size() + static_cast<qsizetype>(taken.size()));
        for (const HistoryPoint& point : taken) points.append(to_chart_point(point));
        plotted.line->replace(points);
    }
    _moving_view = false;
    if (!_paused) _follow();
}

void PlotWindow::_follow() {
    double first = std::numeric_limits<double>::infinity();
    double last = -first;
    double low = first;
    double high = -first;
    for (const Plotted& plotted : _plotted) {
        const QList<QPointF> points = plotted.line->points();
        if (points.isEmpty()) continue;
        first = std::min(first, points.front().x());
        last = std::max(last, points.back().x());
        for (const QPointF& point : points) {
            low = std::min(low, point.y());
            high = std::max(high, point.y());
        }
    }
    if (!std::isfinite(first)) return;
    _moving_view = true;
    {
        // A single moment or a flat line still gets an axis with some width.
        if (last - first < 1000.0) last = first + 1000.0;
        const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::fabs(high) * 0.05);
        _time_axis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first)),
                             QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(last))));
        _value_axis->setRange(low - margin, high + margin);
        // Long spans need the date too.
        const QString format = last - first > 24.0 * 3600.0 * 1000.0 ? QStringLiteral("MM-dd HH:mm")
                                                                      : QStringLiteral("HH:mm:ss");
        if (_time_axis->format() != format) _time_axis->setFormat(format);
    }
    _moving_view = false;
}

void PlotWindow::_view_changed_by_user() {
    if (_moving_view || _paused) return;
    set_paused(true);
}

void PlotWindow::refresh_picker() {
    _picker_count = _history.series_count();
    const QString current = _picker->currentItem() ? _picker->currentItem()->text() : QString();
    _picker->clear();
    for (const SeriesId& id : _history.series()) {
        _picker->addItem(id_item(id));
        if (id.name() == current) _picker->setCurrentRow(_picker->count() - 1);
    }
}

void PlotWindow::_add_picked() {
    for (const QListWidgetItem* item : _picker->selectedItems()) add_series(item_id(item));
}

void PlotWindow::export_csv() {
    if (_plotted.empty()) {
        _prompts.information(this, QStringLiteral("Nothing to export"),
                             QStringLiteral("Add a value to the plot first."));
        return;
    }
    const QString path = _prompts.save_file_name(this, QStringLiteral("Export CSV"), QString(),
                                                 QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) return;
    const double from = static_cast<double>(_time_axis->min().toMSecsSinceEpoch()) / 1000.0;
    const double to = static_cast<double>(_time_axis->max().toMSecsSinceEpoch()) / 1000.0;
    try {
        write_file_replacing(path, history_csv(_history, plotted(), from, to), FileAccess::Default);
    } catch (const FileError& error) {
        _prompts.critical(this, QStringLiteral("Cannot export CSV"), QString::fromStdString(error.what()));
    }
}

void PlotWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    update_chart();
    _timer->start();
}

void PlotWindow::hideEvent(QHideEvent* event) {
    // Hidden, the chart costs nothing; the next show catches up from the history.
    _timer->stop();
    QWidget::hideEvent(event);
}

}  // namespace velt
