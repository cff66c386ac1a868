#pragma once
// The ranges a plot shows and the ticks along its axes, without drawing anything:
// zooming and panning as fractions of the view, steps a reader takes in at a glance
// (whole seconds, minutes, hours and days of local time; 1, 2 or 5 times a power of
// ten for values), and labels as precise as the step.

#include <QString>
#include <QTimeZone>

#include <vector>

namespace velt {

// Times in wall-clock seconds since the Unix epoch, from < to and low < high.
struct PlotRange {
    double from = 0.0;
    double to = 1.0;
    double low = 0.0;
    double high = 1.0;

    bool operator==(const PlotRange&) const = default;
};

// Narrower than a millisecond a plot of millisecond times shows nothing; a range
// beyond a few centuries or the double limits has no labels to give.
inline constexpr double MIN_TIME_SPAN = 0.001;
inline constexpr double MAX_TIME_SPAN = 1.0e10;
inline constexpr double TIME_LIMIT = 1.0e11;

// Within the limits above and the finite doubles, with room between the ends for
// labels that differ; what cannot be shown is moved or widened, never dropped.
PlotRange clamped(PlotRange range);

// Zoomed in by `factor` (below 1 zooms out) around the point at fractions `x` and `y`
// of the view from its left and bottom edges, which stays where it is.
PlotRange zoomed(const PlotRange& range, double factor, double x, double y);
// Moved by fractions of its width and height: positive `dx` shows later times,
// positive `dy` higher values.
PlotRange panned(const PlotRange& range, double dx, double dy);

// Everything from `first` to `last` and `low` to `high` with a margin above and below;
// a single moment or a flat line still gets a range with some width.
PlotRange fitted(double first, double last, double low, double high);

struct Tick {
    double at = 0.0;
    QString label;

    bool operator==(const Tick&) const = default;
};

// At most `max_ticks` ticks between `from` and `to`, at whole steps of `zone`'s local
// time: "HH:mm:ss.zzz" below a second, "HH:mm:ss" below a minute, "HH:mm" below a day,
// "MM-dd" below 30 days, "yyyy-MM-dd" from there on.
std::vector<Tick> time_ticks(double from, double to, int max_ticks, const QTimeZone& zone);
// The dates the range spans in `zone`: "2026-12-15", or "2026-12-15 – 2026-12-17".
QString time_caption(double from, double to, const QTimeZone& zone);

// At most `max_ticks` ticks between `low` and `high` at 1, 2 or 5 times a power of ten.
std::vector<Tick> value_ticks(double low, double high, int max_ticks);

}  // namespace velt
