#pragma once
// Keeps a flood of one kind of log line from burying everything else (and from
// filling a disk through standard output): the first lines of a kind in an interval
// go out as they are, further ones are only counted, and one line then says how
// many there were, e.g. "Invalid VELT packet … 1,234 more in the last 10 s".

#include "util/Clock.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <mutex>

namespace velt {

class LogThrottle {
public:
    static constexpr double INTERVAL = 10.0;
    // Lines of a kind written in full per interval: a short burst (a module's six
    // tries, a connection's subscriptions) is still seen line by line.
    static constexpr std::uint64_t BURST = 10;
    // Kinds followed at once; beyond that a line of a new kind is never held back.
    static constexpr std::size_t MAX_KINDS = 64;

    explicit LogThrottle(const Clock& clock = SteadyClock::instance(), double interval = INTERVAL,
                         std::uint64_t burst = BURST);

    // The lines to write for one occurrence of `kind`: summaries of intervals that
    // have ended, then `text` unless the kind's interval already had its burst (then
    // it is only counted). Any thread.
    QStringList admit(const QString& kind, const QString& text);
    // Summaries of the intervals that have ended with lines held back; called now
    // and then, so that the count of a flood that stopped is still told.
    QStringList due();

    // "{kind} … {count} more in the last {interval} s", the count with thousands separators.
    static QString summary(const QString& kind, std::uint64_t count, double interval);

private:
    struct Window {
        double started = 0.0;
        std::uint64_t written = 0;
        std::uint64_t held = 0;
    };
    void _close_ended(double now, QStringList& out);

    const Clock& _clock;
    const double _interval;
    const std::uint64_t _burst;
    // Producers log from several threads (a backend's worker, the GUI thread).
    std::mutex _lock;
    std::map<QString, Window> _windows;
};

}  // namespace velt
