#pragma once
// The chart of the plot window, drawn with QPainter: recorded values over time with a
// time axis, a value axis and a legend. Each value is drawn per pixel column from its
// history ring's min/max pyramid, so a repaint costs the same whatever the number of
// points. A dragged rectangle or the wheel zooms, the middle button and the arrow keys
// pan; the view follows all points until the user moves it.

#include "model/PlotScale.h"
#include "model/SeriesPyramid.h"
#include "model/ValueHistory.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace velt {

class PlotView : public QWidget {
    Q_OBJECT
public:
    struct LegendEntry {
        QString text;  // drawn as written, never as markup
        QColor color;
        QRect rect;    // swatch and text
    };

    explicit PlotView(const ValueHistory& history, QWidget* parent = nullptr);

    // False when the value is shown already. Its points come with the next take_new_points().
    bool add_series(const SeriesId& id);
    void remove_series(int index);
    int series_count() const { return static_cast<int>(_series.size()); }
    SeriesId series(int index) const { return _series.at(static_cast<std::size_t>(index)).id; }
    QColor color(int index) const { return _series.at(static_cast<std::size_t>(index)).color; }
    // The points of a value the view has taken and draws, oldest first.
    std::vector<HistoryPoint> points(int index) const;

    // Takes the points recorded since the last call; while following, the view then
    // shows all points. Costs as much as the new points, not all of them.
    void take_new_points();
    // Following again shows everything, whatever the zoom before.
    void set_following(bool following);
    bool following() const { return _following; }

    PlotRange range() const { return _range; }
    // Shows this range (within what can be shown). Like zooming, it stops following
    // and says so through moved_by_user().
    void set_range(const PlotRange& range);

    // Where the points are drawn, and where a time and value land within the widget.
    QRect plot_area() const;
    QPointF position_of(double time, double value) const;
    std::vector<LegendEntry> legend() const;

signals:
    // Zoomed or panned by the user (or set_range()); the view no longer follows.
    void moved_by_user();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Series {
        SeriesId id;
        QColor color;
        const HistoryRing* ring = nullptr;  // the one the pyramid sums; looked up again before use
        MinMaxPyramid pyramid;
    };
    struct Layout {
        QRect plot;
        std::vector<Tick> time_ticks;
        std::vector<Tick> value_ticks;
        std::vector<LegendEntry> legend;
        QString legend_more;  // "and 3 more" when not every name fits
        QRect legend_more_rect;
        QRect caption;
    };

    Layout _layout() const;
    std::vector<LegendEntry> _legend_entries(int width, int top, QString& more, QRect& more_rect) const;
    const HistoryRing* _ring_of(const Series& series) const;
    void _follow();
    void _user_range(const PlotRange& range);
    QColor _free_color() const;
    void _draw_series(QPainter& painter, const QRect& plot, const Series& series) const;

    const ValueHistory& _history;
    std::vector<Series> _series;
    PlotRange _range;
    bool _following = true;

    enum class Drag { none, zoom, pan };
    Drag _drag = Drag::none;
    QPoint _drag_from;
    QPoint _drag_to;
};

}  // namespace velt
