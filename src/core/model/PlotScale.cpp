/*
 * Pure functions on ranges and ticks that share no state. Zooming, panning and fitting compute new
 * ends and pass them through the same clamping, which replaces non-finite ends and then fits each
 * axis to its permitted width and limits. The tick functions choose a round step from the span and
 * the tick budget, walk whole multiples of it by index, and label each one with a precision
 * derived from that step.
 */
#include "model/PlotScale.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velt {

namespace {

// Far enough below the largest double that the distance between two opposite limits, 2e300, is
// still finite.
constexpr double VALUE_LIMIT = 1.0e300;
constexpr double DAY = 86400.0;

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// [a, b] at least `min_span` and at most `max_span` wide, within [-limit, limit].
void fit_span(double& a, double& b, double min_span, double max_span, double limit) {
    if (b < a) std::swap(a, b);
    a = std::clamp(a, -limit, limit);
    b = std::clamp(b, -limit, limit);
    // Halves first: the sum of two large ends would overflow.
    const double centre = a / 2 + b / 2;
    if (b - a < min_span) {
        a = centre - min_span / 2;
        b = centre + min_span / 2;
    } else if (b - a > max_span) {
        a = centre - max_span / 2;
        b = centre + max_span / 2;
    }
    if (a < -limit) {
        b += -limit - a;
        a = -limit;
    }
    // Widening around the centre can push an end past the limit, so the whole span slides back and
    // keeps its width. With limit 100 and a minimum span of 10, both ends at 100 become 95 to 105,
    // then 90 to 100.
    if (b > limit) {
        a -= b - limit;
        b = limit;
    }
}

// Local-time steps a reader counts in, in seconds.
constexpr double TIME_STEPS[] = {
    0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
    1, 2, 5, 10, 15, 30,
    60, 2 * 60, 5 * 60, 10 * 60, 15 * 60, 30 * 60,
    3600, 2 * 3600, 3 * 3600, 6 * 3600, 12 * 3600,
    DAY, 2 * DAY, 7 * DAY, 14 * DAY, 30 * DAY, 60 * DAY, 91 * DAY, 182 * DAY,
    365 * DAY, 2 * 365 * DAY, 5 * 365 * DAY, 10 * 365 * DAY, 20 * 365 * DAY, 50 * 365 * DAY, 100 * 365 * DAY,
};

QDateTime moment(double seconds, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), zone);
}

int offset_at(double seconds, const QTimeZone& zone) { return zone.offsetFromUtc(moment(seconds, zone)); }

QString time_format(double step) {
    if (step < 1) return QStringLiteral("HH:mm:ss.zzz");
    if (step < 60) return QStringLiteral("HH:mm:ss");
    if (step < DAY) return QStringLiteral("HH:mm");
    if (step < 30 * DAY) return QStringLiteral("MM-dd");
    return QStringLiteral("yyyy-MM-dd");
}

QString value_label(double value, double step, double magnitude) {
    // The small addition keeps a logarithm that rounds to just under a whole number from losing a
    // digit place. A step of 0.02 gives -2, hence two decimals.
    const int step_digits = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    if (magnitude >= 1e7 || step_digits < -9) {
        const int top_digits = magnitude > 0 ? static_cast<int>(std::floor(std::log10(magnitude))) : step_digits;
        // Enough significant digits to tell neighbouring ticks apart: magnitude 2.5e7 with step
        // 5e6 gives 7 - 6 + 1 = 2 digits.
        return QString::number(value, 'g', std::clamp(top_digits - step_digits + 1, 1, 17));
    }
    return QString::number(value, 'f', std::max(0, -step_digits));
}

}  // namespace

PlotRange clamped(PlotRange range) {
    range.from = finite_or(range.from, 0.0);
    range.to = finite_or(range.to, range.from + 1.0);
    range.low = finite_or(range.low, 0.0);
    range.high = finite_or(range.high, range.low + 1.0);
    fit_span(range.from, range.to, MIN_TIME_SPAN, MAX_TIME_SPAN, TIME_LIMIT);
    // The least height grows with the values, because doubles far from zero lie further apart:
    // around 1e6 it is 0.001. The cap matches the limit that the ends are clamped to below.
    const double magnitude = std::min(VALUE_LIMIT, std::max(std::fabs(range.low), std::fabs(range.high)));
    fit_span(range.low, range.high, std::max(1e-12, magnitude * 1e-9), VALUE_LIMIT, VALUE_LIMIT);
    return range;
}

PlotRange zoomed(const PlotRange& range, double factor, double x, double y) {
    // Written as a negation so that NaN is refused along with zero and negative factors.
    if (!(factor > 0) || !std::isfinite(factor)) return range;
    const double width = range.to - range.from;
    const double height = range.high - range.low;
    const double at_time = range.from + x * width;
    const double at_value = range.low + y * height;
    PlotRange out;
    // The part of the view before the fixed point shrinks by the same factor as the whole. For 0
    // to 100 with x 0.25 and factor 2, the point 25 gives 12.5 to 62.5, where 25 is still a
    // quarter of the way in.
    out.from = at_time - x * width / factor;
    out.to = out.from + width / factor;
    out.low = at_value - y * height / factor;
    out.high = out.low + height / factor;
    return clamped(out);
}

PlotRange panned(const PlotRange& range, double dx, double dy) {
    const double shift = (range.to - range.from) * dx;
    const double lift = (range.high - range.low) * dy;
    return clamped({range.from + shift, range.to + shift, range.low + lift, range.high + lift});
}

PlotRange fitted(double first, double last, double low, double high) {
    if (last < first) std::swap(first, last);
    if (high < low) std::swap(low, high);
    if (last - first < 1.0) last = first + 1.0;
    // The margin is 5% of the height, halved before subtracting so that large ends do not
    // overflow: 0 to 100 becomes -5 to 105. A flat line at 200 gets a margin of 10, and one near
    // zero gets 1.
    const double margin = high > low ? (high / 2 - low / 2) * 0.1 : std::max(1.0, std::fabs(high) * 0.05);
    return clamped({first, last, low - margin, high + margin});
}

std::vector<Tick> time_ticks(double from, double to, int max_ticks, const QTimeZone& zone) {
    std::vector<Tick> out;
    if (max_ticks < 1 || !(to > from) || !std::isfinite(from) || !std::isfinite(to)) return out;
    const double span = to - from;
    double step = TIME_STEPS[std::size(TIME_STEPS) - 1];
    for (const double candidate : TIME_STEPS) {
        // The table ascends, so the first match is the finest step that fits. An hour with a
        // budget of 6 skips 5 minutes (12 parts) and takes 10 minutes (6 parts). If none fits, the
        // largest step stays.
        if (span / candidate <= max_ticks) {
            step = candidate;
            break;
        }
    }
    const QString format = time_format(step);
    if (step <= 900) {
        // Zones are whole quarter hours off UTC: steps up to that are whole in both.
        const double first = std::ceil(from / step);
        const double last = std::floor(to / step);
        for (double k = first; k <= last && static_cast<int>(out.size()) <= max_ticks; ++k) {
            const double at = k * step;
            if (at >= from && at <= to) out.push_back({at, moment(at, zone).toString(format)});
        }
        return out;
    }
    // Whole hours and days of local time: each tick corrected by the offset at its own
    // moment, so they stay whole across a change to or from summer time.
    const int offset = offset_at(from, zone);
    const double first = std::ceil((from + offset) / step);
    const double last = std::floor((to + offset_at(to, zone)) / step);
    for (double k = first; k <= last && static_cast<int>(out.size()) <= max_ticks; ++k) {
        const double local = k * step;
        // The offset at the start of the range only serves to estimate the moment; the offset
        // found there is the one subtracted. If the zone has moved from +1 h to +2 h by then, the
        // tick lies 2 h before its local reading, not 1 h.
        const double at = local - offset_at(local - offset, zone);
        // A local hour skipped by a clock change can land on the previous tick. With hourly steps
        // and a jump from 02:00 to 03:00, the missing 02:00 resolves to the same moment as 01:00
        // and is dropped here.
        if (at < from || at > to || (!out.empty() && at <= out.back().at)) continue;
        out.push_back({at, moment(at, zone).toString(format)});
    }
    return out;
}

QString time_caption(double from, double to, const QTimeZone& zone) {
    const QDateTime start = moment(from, zone);
    const QDateTime end = moment(to, zone);
    QString dates = start.date().toString(Qt::ISODate);
    if (end.date() != start.date()) dates += QStringLiteral(" \u2013 ") + end.date().toString(Qt::ISODate);
    // The abbreviation is the one in force at the start, even if the offset changes within the
    // range.
    const QString name = zone.abbreviation(start);
    return name.isEmpty() ? dates : dates + QStringLiteral(" (") + name + QLatin1Char(')');
}

std::vector<Tick> value_ticks(double low, double high, int max_ticks) {
    std::vector<Tick> out;
    if (max_ticks < 1 || !(high > low) || !std::isfinite(low) || !std::isfinite(high)) return out;
    // Divided before subtracting, so that ends near the double limits do not overflow. For 0 to 37
    // with a budget of 5 this is 7.4; 1, 2 and 5 are too small, so the step remains 10.
    const double raw = (high / max_ticks) - (low / max_ticks);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * power;
    for (const double mantissa : {1.0, 2.0, 5.0}) {
        if (mantissa * power >= raw) {
            step = mantissa * power;
            break;
        }
    }
    // For extremely small spans the power can underflow to zero, which would make the divisions
    // below meaningless.
    if (!(step > 0) || !std::isfinite(step)) return out;
    const double magnitude = std::max(std::fabs(low), std::fabs(high));
    const double first = std::ceil(low / step);
    const double last = std::floor(high / step);
    // Counted, not stepped: where the step is below the doubles' resolution, k + 1 == k.
    const int count = static_cast<int>(std::min<double>(last - first, max_ticks));
    // When no multiple of the step lies in the range, the count is -1 and the loop does not run.
    for (int i = 0; i <= count; ++i) {
        double at = (first + i) * step;
        if (std::fabs(at) < step * 1e-6) at = 0.0;  // no "-0"
        if (at < low || at > high || (!out.empty() && at <= out.back().at)) continue;
        out.push_back({at, value_label(at, step, magnitude)});
    }
    return out;
}

}  // namespace velt
