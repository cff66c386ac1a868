#include "jobs/TransferMeter.h"

#include "jobs/FirmwareViewState.h"

#include <cmath>

namespace velt {

namespace {

bool is_upload(JobOperation operation) { return operation == JobOperation::Upload; }

}  // namespace

QString firmware_activity_text(JobOperation operation, const TransferMeter& meter) {
    QString extra = meter.attempt_text();
    if (extra.isEmpty() && is_upload(operation)) extra = meter.rate_text();
    const QString head = firmware_in_progress_text(operation);
    return extra.isEmpty() ? head : head + QStringLiteral(" · ") + extra;
}

QString firmware_cancelled_text(JobOperation operation, const TransferMeter& meter) {
    const QString head = job_operation_title(operation) + QStringLiteral(" cancelled");
    const QString hint = firmware_failure_hint(operation, meter);
    if (hint.isEmpty()) return head;
    return QStringLiteral("%1 at byte %2 of %3 · %4").arg(head).arg(*meter.offset()).arg(meter.size()).arg(hint);
}

QString firmware_failure_hint(JobOperation operation, const TransferMeter& meter) {
    return is_upload(operation) ? meter.resume_hint() : QString();
}

QString rate_words(double bytes_per_second) {
    if (bytes_per_second < 1024.0) return QStringLiteral("%1 B/s").arg(std::lround(bytes_per_second));
    if (bytes_per_second < 1024.0 * 1024.0) return QStringLiteral("%1 KiB/s").arg(bytes_per_second / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MiB/s").arg(bytes_per_second / (1024.0 * 1024.0), 0, 'f', 1);
}

QString duration_words(double seconds) {
    const long long total = std::max(1LL, static_cast<long long>(std::ceil(seconds)));
    if (total < 60) return QStringLiteral("%1 s").arg(total);
    if (total < 3600) {
        const long long s = total % 60;
        return s == 0 ? QStringLiteral("%1 min").arg(total / 60) : QStringLiteral("%1 min %2 s").arg(total / 60).arg(s);
    }
    const long long minutes = (total % 3600) / 60;
    return minutes == 0 ? QStringLiteral("%1 h").arg(total / 3600)
                        : QStringLiteral("%1 h %2 min").arg(total / 3600).arg(minutes);
}

void TransferMeter::begin(int uploads_after) {
    if (const auto own = rate()) _carried_rate = own;
    _samples.clear();
    _offset.reset();
    _size = 0;
    _uploads_after = std::max(0, uploads_after);
    _attempt = 0;
    _attempts = 0;
}

void TransferMeter::progress(qint64 offset, qint64 size) {
    if (size <= 0) return;
    const double now = _clock->now();
    // A module that went back (it restarted the transfer) starts a new measurement.
    if (!_samples.empty() && offset < _samples.back().offset) _samples.clear();
    _samples.push_back({now, offset});
    while (_samples.size() > MAX_SAMPLES || (_samples.size() > 2 && now - _samples[1].time >= RATE_WINDOW_SECONDS)) {
        _samples.pop_front();
    }
    _offset = offset;
    _size = size;
    // The answer came: the request is no longer repeated.
    _attempt = 0;
    _attempts = 0;
}

void TransferMeter::attempt(int attempt, int attempts) {
    _attempt = attempt;
    _attempts = attempts;
}

std::optional<double> TransferMeter::rate() const {
    if (_samples.size() >= 2) {
        const Sample& first = _samples.front();
        const Sample& last = _samples.back();
        const double span = last.time - first.time;
        if (span >= MIN_RATE_SPAN_SECONDS && last.offset > first.offset) return (last.offset - first.offset) / span;
    }
    return _carried_rate;
}

std::optional<double> TransferMeter::seconds_left() const {
    const auto r = rate();
    if (!r || *r <= 0 || !_offset) return std::nullopt;
    return static_cast<double>(std::max<qint64>(0, _size - *_offset)) / *r;
}

std::optional<double> TransferMeter::batch_seconds_left() const {
    const auto here = seconds_left();
    if (!here) return std::nullopt;
    // The modules after this one take the whole archive each, at the same rate.
    return *here + static_cast<double>(_uploads_after) * static_cast<double>(_size) / *rate();
}

QString TransferMeter::rate_text() const {
    const auto r = rate();
    if (!r) return {};
    const auto left = seconds_left();
    if (!left) return rate_words(*r);
    if (*left <= 0) return rate_words(*r);
    return QStringLiteral("%1 · about %2 left").arg(rate_words(*r), duration_words(*left));
}

QString TransferMeter::batch_rate_text() const {
    const QString text = rate_text();
    const auto left = seconds_left();
    const auto batch = batch_seconds_left();
    if (text.isEmpty() || !left || !batch || _uploads_after == 0) return text;
    return QStringLiteral("%1 for this module, about %2 for the batch").arg(text, duration_words(*batch));
}

QString TransferMeter::attempt_text() const {
    if (_attempt < 2) return {};
    return QStringLiteral("waiting for the module, attempt %1 of %2").arg(_attempt).arg(_attempts);
}

QString TransferMeter::resume_hint(const QString& button) const {
    if (!_offset || *_offset <= 0 || *_offset >= _size) return {};
    return QStringLiteral("press %1 again to resume at byte %2").arg(button).arg(*_offset);
}

}  // namespace velt
