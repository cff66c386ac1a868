/*
 * Draws recorded series as a chart and turns mouse, wheel and key input into a new visible range.
 * Points come in through take_new_points(), which brings each series' pyramid up to date with its
 * ring; painting then reduces them to one entry per pixel column. A single range drives ticks,
 * lines and zooming: _follow() fits it to the points taken, while _user_range() sets it from input
 * and ends following. The layout is kept nowhere, so painting and the input handlers each compute
 * it from the present size, font, range and series.
 */
#include "PlotView.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTimeZone>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velt {

namespace {

constexpr double WHEEL_ZOOM_STEP = 1.25;  // per notch of 120
constexpr int KEY_PAN_PIXELS = 40;
constexpr int MIN_ZOOM_PIXELS = 4;  // a smaller rectangle is a click
// Names beyond these rows are only counted, so a long list of series cannot take the plot's
// height.
constexpr int MAX_LEGEND_ROWS = 3;
constexpr int SWATCH = 18;
constexpr int PAD = 6;
// Fewer points than a third of the columns: each gets a dot, a single one is seen.
constexpr int DOTS_BELOW_SHARE = 3;

// Distinct on white and to most colour-blind readers (Tableau 10).
const QColor PALETTE[] = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28),
    QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
    QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf),
};

const QColor GRID(0xe4, 0xe4, 0xe4);
const QColor FRAME(0x90, 0x90, 0x90);

// Labels of what a module sent are plain text; QPainter::drawText never reads markup.
QString time_caption_text(const PlotRange& range) {
    // The same zone as the tick labels in _layout(), so that caption and labels agree.
    return PlotView::tr("Time, ") + time_caption(range.from, range.to, QTimeZone::systemTimeZone());
}

}  // namespace

// The history is held by reference and must outlive the view.
PlotView::PlotView(const ValueHistory& history, QWidget* parent) : QWidget(parent), _history(history) {
    // Keys arrive only with the focus; this policy gives it by Tab and by click.
    setFocusPolicy(Qt::StrongFocus);
    // Only drags use move events, and those come while a button is held even without tracking.
    setMouseTracking(false);
    setMinimumSize(320, 220);
    // Qt no longer clears the background, so paintEvent() must fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Until points come: the last minute, and labels with some width.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Positions are divided by both extents of the range, so it needs some width and height even
    // with no data.
    _range = clamped({now - 60.0, now, 0.0, 100.0});
}

bool PlotView::add_series(const SeriesId& id) {
    for (const Series& series : _series) {
        if (series.id == id) return false;
    }
    Series added;
    added.id = id;
    added.color = _free_color();
    _series.push_back(std::move(added));
    // No refit here, even while following: without a ring the new series has nothing to add to the
    // range yet.
    update();
    return true;
}

// An index out of range is ignored. The series behind the removed one move down by one, so indices
// a caller kept are no longer valid.
void PlotView::remove_series(int index) {
    if (index < 0 || index >= series_count()) return;
    _series.erase(_series.begin() + index);
    if (_following) _follow();
    update();
}

// Takes the first palette colour no series holds, so a removed series' colour becomes available
// again. It must run before the new series is in the list. When all ten are taken, colours repeat
// by count: the eleventh series gets 10 % 10 = 0, the first colour.
QColor PlotView::_free_color() const {
    for (const QColor& color : PALETTE) {
        const bool used = std::any_of(_series.begin(), _series.end(), [&](const Series& s) { return s.color == color; });
        if (!used) return color;
    }
    return PALETTE[_series.size() % std::size(PALETTE)];
}

// Asks the history by id every time, because the stored pointer may belong to a ring that is gone.
// That pointer is only compared, never followed. Null until the first take.
const HistoryRing* PlotView::_ring_of(const Series& series) const {
    // Only the ring that was summed: any other (or none) is drawn after the next take.
    const HistoryRing* ring = _history.find(series.id);
    return ring && ring == series.ring ? ring : nullptr;
}

// A bad index throws std::out_of_range through at(), unlike in remove_series(). The result is
// empty when the pyramid does not belong to the history's present ring.
std::vector<HistoryPoint> PlotView::points(int index) const {
    const Series& series = _series.at(static_cast<std::size_t>(index));
    const HistoryRing* ring = _ring_of(series);
    return ring ? taken_points(*ring, series.pyramid) : std::vector<HistoryPoint>{};
}

void PlotView::take_new_points() {
    for (Series& series : _series) {
        const HistoryRing* ring = _history.find(series.id);
        // A pyramid sums one ring only. When the history now gives another ring or none, the old
        // sums are dropped before the sync, or they would be mixed with points they do not
        // describe.
        if (ring != series.ring) {
            series.pyramid.clear();
            series.ring = ring;
        }
        if (ring) series.pyramid.sync(*ring);
    }
    // After the loop, since the fit needs every pyramid up to date.
    if (_following) _follow();
    update();
}

// Switching it off keeps the present range and, unlike _user_range(), emits nothing.
void PlotView::set_following(bool following) {
    _following = following;
    if (following) _follow();
    update();
}

// Joins the extents of all series that have taken points: times 10 to 50 and 5 to 40 give 5 to 50,
// and the value spans are merged likewise. Series without a ring or points are skipped; if none
// has any, the range stays as it was.
void PlotView::_follow() {
    std::optional<SeriesExtent> all;
    for (const Series& series : _series) {
        const HistoryRing* ring = _ring_of(series);
        if (!ring) continue;
        const std::optional<SeriesExtent> extent = series_extent(*ring, series.pyramid);
        if (!extent) continue;
        if (!all) {
            all = extent;
            // The first point's time need not be the smaller one: a first of 100 and a last of 90
            // still give 90 to 100.
            all->first = std::min(extent->first, extent->last);
            all->last = std::max(extent->first, extent->last);
            continue;
        }
        all->first = std::min({all->first, extent->first, extent->last});
        all->last = std::max({all->last, extent->first, extent->last});
        all->values.add(extent->values);
    }
    if (all) _range = fitted(all->first, all->last, all->values.low, all->values.high);
}

void PlotView::set_range(const PlotRange& range) { _user_range(range); }

void PlotView::_user_range(const PlotRange& range) {
    _range = clamped(range);
    _following = false;
    update();
    // Last, so that a receiver already sees the new range and following() as false. It is emitted
    // even if clamping left the range as it was.
    emit moved_by_user();
}

// ---- Layout ----

std::vector<PlotView::LegendEntry> PlotView::_legend_entries(int width, int top, QString& more,
                                                              QRect& more_rect) const {
    // Sets the names from left to right and starts a new row when one would cross the right
    // padding. `top` only shifts the rectangles, so a trial call and the final one break rows
    // alike.
    std::vector<LegendEntry> entries;
    const QFontMetrics metrics = fontMetrics();
    // _layout() divides by this same height to count the rows; the two must change together.
    const int row_height = metrics.height() + 2;
    // Long names lose their middle: the module address and the last path part stay.
    const int max_text = std::min(std::max(240, width / 2), std::max(40, width - 2 * PAD - SWATCH - 4));
    int row = 0;
    int x = PAD;
    std::size_t shown = 0;
    for (const Series& series : _series) {
        const QString text = metrics.elidedText(series.id.name(), Qt::ElideMiddle, max_text);
        const int entry_width = SWATCH + 4 + metrics.horizontalAdvance(text);
        // The first entry of a row stays whatever its width; moving it down would only leave an
        // empty row.
        if (x > PAD && x + entry_width > width - PAD) {
            ++row;
            x = PAD;
        }
        if (row >= MAX_LEGEND_ROWS) break;
        entries.push_back({text, series.color, QRect(x, top + row * row_height, entry_width, row_height)});
        x += entry_width + 3 * PAD;
        ++shown;
    }
    more.clear();
    more_rect = {};
    if (shown < _series.size()) {
        more = tr("and %1 more").arg(_series.size() - shown);
        // In place of the last entry of the last row, so it always fits.
        if (!entries.empty()) {
            more_rect = entries.back().rect;
            entries.pop_back();
            // The entry given up is hidden now as well: of 12 series with 9 placed, the text says
            // 4 more, not 3.
            more = tr("and %1 more").arg(_series.size() - shown + 1);
        }
    }
    return entries;
}

// The order matters: the legend sets the plot's height, the height sets the number of value ticks,
// their labels set the left edge and width, and the width sets the number of time ticks.
PlotView::Layout PlotView::_layout() const {
    Layout out;
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const int width = this->width();
    const int height = this->height();

    // The legend's rows first: they decide how much height the plot gets.
    std::vector<LegendEntry> probe = _legend_entries(width, 0, out.legend_more, out.legend_more_rect);
    int legend_rows = 0;
    // A rectangle's bottom() is its last row of pixels. With rows 17 high, the second one ends at
    // 33, and 33 / 17 + 1 gives 2 rows.
    for (const LegendEntry& entry : probe) legend_rows = std::max(legend_rows, entry.rect.bottom() / (line + 2) + 1);
    // The "more" text may stand alone in the last row, which the entries would then not count.
    if (!out.legend_more_rect.isNull()) {
        legend_rows = std::max(legend_rows, out.legend_more_rect.bottom() / (line + 2) + 1);
    }
    const int legend_height = legend_rows * (line + 2);
    // Downwards from the plot: gap, time labels, gap, caption, the legend with its gap if there is
    // one, margin. The positions of caption and legend below must fit into this.
    const int bottom_space = PAD + line + PAD + line + (legend_height > 0 ? PAD + legend_height : 0) + PAD;
    // Half a line above the plot, as a value label is centred on its tick and the topmost would be
    // cut.
    const int top = PAD + line / 2;
    // Never zero, since positions and drags are divided by it.
    const int plot_height = std::max(20, height - top - bottom_space);

    // Asks for one tick per two and a half lines: with a line of 16 and a plot 400 high, 400 / 40
    // = 10.
    out.value_ticks = value_ticks(_range.low, _range.high, std::max(2, plot_height / (line * 5 / 2)));
    // Room for labels of most values from the start, so that zooming, which changes the
    // labels, moves nothing under the pointer.
    int label_width = metrics.horizontalAdvance(QStringLiteral("-00000.00"));
    for (const Tick& tick : out.value_ticks) label_width = std::max(label_width, metrics.horizontalAdvance(tick.label));
    const int left = PAD + label_width + PAD;
    // Room for half of the last time label past the plot's right edge.
    const int right = PAD + metrics.horizontalAdvance(QStringLiteral("00:00:00")) / 2;
    const int plot_width = std::max(20, width - left - right);
    out.plot = QRect(left, top, plot_width, plot_height);

    // Time labels: as many as fit with a gap between them, sized by what they turn out to say.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    int guess = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
    // The number of ticks depends on the label width, and the labels on the ticks. On 600 pixels a
    // guess of 50 asks for 600 / 68 = 8 ticks; if a label measures 80, the second pass asks for
    // 600 / 98 = 6. That result is taken as it is, so the loop ends.
    for (int pass = 0; pass < 2; ++pass) {
        out.time_ticks = time_ticks(_range.from, _range.to, std::max(1, plot_width / (guess + 3 * PAD)), zone);
        int widest = 0;
        for (const Tick& tick : out.time_ticks) widest = std::max(widest, metrics.horizontalAdvance(tick.label));
        if (widest <= guess) break;
        guess = widest;
    }

    const int caption_top = out.plot.bottom() + 1 + PAD + line + PAD / 2;
    out.caption = QRect(left, caption_top, plot_width, line);
    const int legend_top = caption_top + line + PAD;
    // Also replaces the "more" text and rectangle of the trial call, which was placed at the top.
    out.legend = _legend_entries(width, legend_top, out.legend_more, out.legend_more_rect);
    return out;
}

QRect PlotView::plot_area() const { return _layout().plot; }

std::vector<PlotView::LegendEntry> PlotView::legend() const { return _layout().legend; }

// Must agree with x_of and y_of in paintEvent(). For values 0 to 100 on a plot 200 high with its
// top at 10, 25 lands at 10 + 200 - 50 = 160. Points outside the range land outside the plot.
QPointF PlotView::position_of(double time, double value) const {
    const QRect plot = plot_area();
    return {plot.left() + (time - _range.from) / (_range.to - _range.from) * plot.width(),
            plot.top() + plot.height() - (value - _range.low) / (_range.high - _range.low) * plot.height()};
}

// ---- Drawing ----

void PlotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Layout layout = _layout();
    const QRect& plot = layout.plot;
    const QFontMetrics metrics = fontMetrics();
    const QColor text = palette().color(QPalette::WindowText);

    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(plot, Qt::white);

    // Grid and tick labels.
    painter.setPen(GRID);
    const auto x_of = [&](double time) {
        return plot.left() + (time - _range.from) / (_range.to - _range.from) * plot.width();
    };
    const auto y_of = [&](double value) {
        return plot.bottom() + 1 - (value - _range.low) / (_range.high - _range.low) * plot.height();
    };
    for (const Tick& tick : layout.time_ticks) {
        const double x = x_of(tick.at);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    for (const Tick& tick : layout.value_ticks) {
        const double y = y_of(tick.at);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter.setPen(text);
    for (const Tick& tick : layout.time_ticks) {
        const int x = static_cast<int>(std::lround(x_of(tick.at)));
        const int w = metrics.horizontalAdvance(tick.label);
        painter.drawText(QRect(x - w / 2 - 1, plot.bottom() + PAD, w + 2, metrics.height()), Qt::AlignCenter,
                         tick.label);
    }
    for (const Tick& tick : layout.value_ticks) {
        const int y = static_cast<int>(std::lround(y_of(tick.at)));
        painter.drawText(QRect(0, y - metrics.height() / 2, plot.left() - PAD, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, tick.label);
    }
    painter.drawText(layout.caption, Qt::AlignCenter, time_caption_text(_range));

    // The values, within the plot area only.
    painter.save();
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Series& series : _series) _draw_series(painter, plot, series);
    painter.restore();
    painter.setPen(FRAME);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so it is shrunk
    // to stay on the plot.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    if (_series.empty()) {
        painter.setPen(FRAME);
        painter.drawText(plot, Qt::AlignCenter, tr("Add a recorded value to plot it."));
    } else if (!_following) {
        painter.setPen(text);
        painter.drawText(plot.adjusted(PAD, PAD / 2, -PAD, 0), Qt::AlignRight | Qt::AlignTop, tr("Paused"));
    }

    // Legend: a stroke of the series' colour, then its name as written.
    for (const LegendEntry& entry : layout.legend) {
        const int mid = entry.rect.center().y();
        painter.setPen(QPen(entry.color, 3));
        painter.drawLine(entry.rect.left(), mid, entry.rect.left() + SWATCH, mid);
        painter.setPen(text);
        painter.drawText(entry.rect.adjusted(SWATCH + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, entry.text);
    }
    if (!layout.legend_more.isEmpty()) {
        painter.setPen(text);
        // The rectangle is that of the entry given up, which may be narrower than this text.
        painter.drawText(layout.legend_more_rect.adjusted(0, 0, 200, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         layout.legend_more);
    }

    if (_drag == Drag::zoom) {
        // The drag may run in any direction and leave the plot.
        const QRect band = QRect(_drag_from, _drag_to).normalized().intersected(plot);
        QColor fill = palette().color(QPalette::Highlight);
        painter.setPen(fill);
        // After setPen(), so only the fill is translucent.
        fill.setAlpha(50);
        painter.setBrush(fill);
        painter.drawRect(band);
    }
}

void PlotView::_draw_series(QPainter& painter, const QRect& plot, const Series& series) const {
    const HistoryRing* ring = _ring_of(series);
    if (!ring) return;
    const int columns = plot.width();
    const Decimation d = decimate(*ring, series.pyramid, _range.from, _range.to, columns);
    // Without a point in view there is still a line to draw if the series has a value at both
    // edges: it crosses the whole plot.
    if (d.points == 0 && !(d.enters && d.leaves)) return;

    const double bottom = plot.bottom() + 1;
    const double scale = plot.height() / (_range.high - _range.low);
    // Far outside, a value still gets a coordinate the rasteriser takes; the clip hides it.
    const double limit = plot.height() * 1000.0;
    const auto y_of = [&](double value) {
        return std::clamp(bottom - (value - _range.low) * scale, plot.top() - limit, bottom + limit);
    };

    // Each column's extent as one vertical stroke, pixel-aligned so it needs no
    // antialiasing; between columns, smooth strokes from one column's last point to
    // the next one's first.
    QVector<QLineF> extents;
    QVector<QLineF> joins;
    std::optional<QPointF> previous;
    if (d.enters) previous = QPointF(plot.left(), y_of(*d.enters));
    for (int c = 0; c < columns; ++c) {
        const PlotColumn& column = d.columns[static_cast<std::size_t>(c)];
        if (column.count == 0) continue;
        // The middle of the pixel column, so the stroke covers this column alone.
        const double x = plot.left() + c + 0.5;
        if (column.span.high > column.span.low) {
            extents.append(QLineF(x, y_of(column.span.low), x, y_of(column.span.high)));
        }
        // Empty columns leave `previous` alone: with points in columns 4 and 9 only, the join runs
        // from the last value at 4.5 to the first value at 9.5.
        if (previous) joins.append(QLineF(*previous, QPointF(x, y_of(column.first))));
        previous = QPointF(x, y_of(column.last));
    }
    if (d.leaves && previous) joins.append(QLineF(*previous, QPointF(plot.left() + columns, y_of(*d.leaves))));

    // One pixel wide: the raster engine draws such lines directly, a wider pen as outlines.
    painter.setPen(QPen(series.color, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawLines(extents);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawLines(joins);

    // With 600 columns, 199 points get dots and 200 do not. Multiplying avoids the rounding of a
    // division.
    if (d.points * DOTS_BELOW_SHARE < static_cast<std::size_t>(columns)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(series.color);
        for (int c = 0; c < columns; ++c) {
            const PlotColumn& column = d.columns[static_cast<std::size_t>(c)];
            if (column.count == 0) continue;
            const double x = plot.left() + c + 0.5;
            painter.drawEllipse(QPointF(x, y_of(column.first)), 2.5, 2.5);
            // A column gets two dots at most, however many points it holds.
            if (column.last != column.first) painter.drawEllipse(QPointF(x, y_of(column.last)), 2.5, 2.5);
        }
    }
}

// ---- Zoom and pan ----

void PlotView::mousePressEvent(QMouseEvent* event) {
    // Left and right presses count only within the plot, a middle press anywhere on the widget.
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && plot_area().contains(at)) {
        _drag = Drag::zoom;
    } else if (event->button() == Qt::MiddleButton) {
        _drag = Drag::pan;
    } else if (event->button() == Qt::RightButton && plot_area().contains(at)) {
        // As the chart before it did: a right click zooms out.
        const QRect plot = plot_area();
        _user_range(zoomed(_range, 0.5, static_cast<double>(at.x() - plot.left()) / plot.width(),
                           static_cast<double>(plot.bottom() - at.y()) / plot.height()));
        event->accept();
        // A right click is complete at once, so no drag start is recorded.
        return;
    } else {
        QWidget::mousePressEvent(event);
        return;
    }
    // For a zoom, _drag_from stays as the fixed corner; for a pan, _drag_to is the last position
    // dealt with.
    _drag_from = _drag_to = at;
    event->accept();
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (_drag == Drag::zoom) {
        _drag_to = at;
        update();
    } else if (_drag == Drag::pan) {
        const QRect plot = plot_area();
        // Measured from the last move, as the range has already followed the earlier ones.
        // Dragging 30 pixels right on a plot 600 wide pans by -0.05, so the picture goes with the
        // pointer; y grows downwards, hence no minus there.
        const QPoint delta = at - _drag_to;
        _drag_to = at;
        // A move of no distance must not end following.
        if (!delta.isNull()) {
            _user_range(panned(_range, -static_cast<double>(delta.x()) / plot.width(),
                               static_cast<double>(delta.y()) / plot.height()));
        }
    } else {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
}

void PlotView::mouseReleaseEvent(QMouseEvent* event) {
    if (_drag == Drag::zoom && event->button() == Qt::LeftButton) {
        // Before the range changes, so that receivers of moved_by_user() find no drag in progress.
        _drag = Drag::none;
        const QRect plot = plot_area();
        const QRect band = QRect(_drag_from, event->position().toPoint()).normalized().intersected(plot);
        // Tested after cutting to the plot, and both sides must be long enough; a wide but flat
        // band changes nothing.
        if (band.width() >= MIN_ZOOM_PIXELS && band.height() >= MIN_ZOOM_PIXELS) {
            const auto time_at = [&](double x) { return _range.from + (x - plot.left()) / plot.width() * (_range.to - _range.from); };
            const auto value_at = [&](double y) {
                return _range.low + (plot.bottom() + 1 - y) / plot.height() * (_range.high - _range.low);
            };
            // right() and bottom() are the last pixels inside, so the far edges are one further.
            // On a plot 400 wide showing 0 to 40, a band over pixels 100 to 199 gives 10 to 20.
            // The band's bottom is the lower value.
            _user_range({time_at(band.left()), time_at(band.right() + 1), value_at(band.bottom() + 1),
                         value_at(band.top())});
        } else {
            // Wipes the band drawn so far.
            update();
        }
        event->accept();
        return;
    }
    if (_drag == Drag::pan && event->button() == Qt::MiddleButton) {
        _drag = Drag::none;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PlotView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely sideways turn is left to the parent widget.
    if (delta == 0) {
        event->ignore();
        return;
    }
    const QRect plot = plot_area();
    const QPointF at = event->position();
    // The point under the pointer stays where it is; fine-grained wheels zoom by parts of a notch.
    const double x = std::clamp((at.x() - plot.left()) / plot.width(), 0.0, 1.0);
    const double y = std::clamp((plot.bottom() + 1 - at.y()) / plot.height(), 0.0, 1.0);
    // One notch forward gives 1.25, a quarter notch of 30 about 1.06, one notch back 0.8, which
    // undoes the first.
    _user_range(zoomed(_range, std::pow(WHEEL_ZOOM_STEP, delta / 120.0), x, y));
    event->accept();
}

void PlotView::keyPressEvent(QKeyEvent* event) {
    const QRect plot = plot_area();
    // A fixed number of pixels as a share of the plot: 40 of 800 is 0.05, so a key press moves the
    // picture equally far at every zoom.
    const double dx = static_cast<double>(KEY_PAN_PIXELS) / plot.width();
    const double dy = static_cast<double>(KEY_PAN_PIXELS) / plot.height();
    switch (event->key()) {
        case Qt::Key_Left: _user_range(panned(_range, -dx, 0)); break;
        case Qt::Key_Right: _user_range(panned(_range, dx, 0)); break;
        case Qt::Key_Up: _user_range(panned(_range, 0, dy)); break;
        case Qt::Key_Down: _user_range(panned(_range, 0, -dy)); break;
        case Qt::Key_Plus: _user_range(zoomed(_range, WHEEL_ZOOM_STEP, 0.5, 0.5)); break;
        // The inverse of the plus key's factor, about the same centre.
        case Qt::Key_Minus: _user_range(zoomed(_range, 1.0 / WHEEL_ZOOM_STEP, 0.5, 0.5)); break;
        // Returns before accept(), so that a parent can still use the key.
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

}  // namespace velt
