/*
 * Limits log lines per kind with one time window each, opened by the first line of the kind. Lines
 * within the burst pass, later ones only raise the held count, and an ended window yields its
 * summary at the next due() or the next admit() that finds no open window for its kind.
 */
#include "util/LogThrottle.h"

namespace velt {

namespace {

QString grouped(std::uint64_t value) {
    QString digits = QString::number(value);
    // Commas go in from the right so that earlier positions stay valid: 1234567 becomes 1234,567
    // and then 1,234,567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return digits;
}

}  // namespace

LogThrottle::LogThrottle(const Clock& clock, double interval, std::uint64_t burst)
    : _clock(clock), _interval(interval), _burst(burst) {}

QString LogThrottle::summary(const QString& kind, std::uint64_t count, double interval) {
    return QStringLiteral("%1 \u2026 %2 more in the last %3 s").arg(kind, grouped(count), QString::number(interval));
}

// The caller must hold _lock, since this erases from _windows.
void LogThrottle::_close_ended(double now, QStringList& out) {
    for (auto it = _windows.begin(); it != _windows.end();) {
        if (now < it->second.started + _interval) {
            ++it;
            continue;
        }
        if (it->second.held > 0) out << summary(it->first, it->second.held, _interval);
        it = _windows.erase(it);
    }
}

QStringList LogThrottle::admit(const QString& kind, const QString& text) {
    const double now = _clock.now();
    QStringList out;
    const std::lock_guard lock(_lock);
    const auto open = _windows.find(kind);
    if (open != _windows.end() && now < open->second.started + _interval) {
        if (open->second.written < _burst) {
            ++open->second.written;
            out << text;
        } else {
            ++open->second.held;
        }
        return out;
    }
    _close_ended(now, out);
    // The line written below counts as the first of the burst. Ended windows were removed just
    // before, which frees places under MAX_KINDS.
    if (_windows.size() < MAX_KINDS) _windows[kind] = Window{now, 1, 0};
    out << text;
    return out;
}

QStringList LogThrottle::due() {
    const double now = _clock.now();
    QStringList out;
    const std::lock_guard lock(_lock);
    _close_ended(now, out);
    return out;
}

}  // namespace velt
