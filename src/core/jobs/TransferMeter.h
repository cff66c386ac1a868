#pragma once
// What a running firmware job is doing, in words: the rate and time left of an
// upload (also across the modules of a batch), the attempt of a request that had
// to be repeated, and where an interrupted upload resumes. Widget-free and driven
// by the job's signals on the GUI thread; the firmware tab and the batch dialog
// only draw its texts.

#include "util/Clock.h"
#include "util/JobOperation.h"

#include <QString>
#include <QtGlobal>

#include <deque>
#include <optional>

namespace velt {

class TransferMeter {
public:
    // Samples older than this do not count for the rate: it follows the line as it is now.
    static constexpr double RATE_WINDOW_SECONDS = 20.0;
    // The rate is only given once the samples span this much time.
    static constexpr double MIN_RATE_SPAN_SECONDS = 2.0;
    static constexpr size_t MAX_SAMPLES = 256;

    explicit TransferMeter(const Clock& clock = SteadyClock::instance()) : _clock(&clock) {}
    void set_clock(const Clock& clock) { _clock = &clock; }

    // A new module's turn. `uploads_after`: how many modules of the same upload
    // follow it (a batch); their time counts in the batch's time left. The last
    // module's rate stays the estimate until this one has its own.
    void begin(int uploads_after = 0);
    // An upload progress report: `offset` of `size` bytes are on the module.
    void progress(qint64 offset, qint64 size);
    // A request goes out: `attempt` (from 1) of `attempts`. A repeated one shows.
    void attempt(int attempt, int attempts);

    // Bytes per second over the recent samples; none until they span enough time.
    std::optional<double> rate() const;
    // Seconds until this module's upload is done; none without a rate.
    std::optional<double> seconds_left() const;
    // The same for the whole batch: this module and those after it.
    std::optional<double> batch_seconds_left() const;
    // The bytes on the module by the last report; none before one.
    std::optional<qint64> offset() const { return _offset; }
    qint64 size() const { return _size; }
    int current_attempt() const { return _attempt; }

    // "1.5 KiB/s · about 2 min 10 s left", the rate alone while the time is not
    // known, empty before there is a rate.
    QString rate_text() const;
    // "1.5 KiB/s · about 2 min 10 s left for this module, about 12 min for the batch"
    QString batch_rate_text() const;
    // "waiting for the module, attempt 2 of 5" while a repeated request is out; empty otherwise.
    QString attempt_text() const;
    // For an upload that stopped short: "press Upload archive again to resume at byte 4608";
    // empty when nothing or everything was on the module.
    QString resume_hint(const QString& button = QStringLiteral("Upload archive")) const;

private:
    struct Sample {
        double time;
        qint64 offset;
    };

    const Clock* _clock;
    std::deque<Sample> _samples;
    std::optional<double> _carried_rate;
    std::optional<qint64> _offset;
    qint64 _size = 0;
    int _uploads_after = 0;
    int _attempt = 0;
    int _attempts = 0;
};

// The status of a running single firmware job: "Upload in progress…" and, after " · ",
// the repeated attempt or else the rate and time left.
QString firmware_activity_text(JobOperation operation, const TransferMeter& meter);
// A job the user cancelled: "Upload cancelled at byte 4608 of 409600 · press Upload
// archive again to resume at byte 4608", "Status cancelled".
QString firmware_cancelled_text(JobOperation operation, const TransferMeter& meter);
// What to do after a failed upload that left part of the archive on the module
// ("press Upload archive again to resume at byte 4608"); empty otherwise.
QString firmware_failure_hint(JobOperation operation, const TransferMeter& meter);

// "512 B/s", "1.5 KiB/s", "2.0 MiB/s"
QString rate_words(double bytes_per_second);
// "45 s", "2 min 10 s", "1 h 5 min"; whole seconds rounded up, so never "0 s" before the end.
QString duration_words(double seconds);

}  // namespace velt
