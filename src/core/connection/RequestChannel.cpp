/*
 * Spaces requests by a minimum delay after the last recorded answer and turns a cancel, even
 * during that pause, into a Cancelled error.
 */
#include "connection/RequestChannel.h"

#include "util/Clock.h"

namespace velt {

ChannelError channel_cancelled() {
    return ChannelError(ChannelError::Kind::Cancelled, QStringLiteral("operation cancelled"));
}

void RequestChannel::_check_cancelled() const {
    if (_cancelled.is_set()) throw channel_cancelled();
}

void RequestChannel::_wait_for_packet_gap() const {
    if (!_last_response_time || _packet_delay <= 0) return;
    // With a delay of 0.5 s and an answer 0.2 s ago, 0.3 s remain.
    const double remaining = _packet_delay - (monotonic_now() - *_last_response_time);
    if (remaining > 0 && _cancelled.wait(remaining)) throw channel_cancelled();
}

void RequestChannel::_record_response() { _last_response_time = monotonic_now(); }

}  // namespace velt
