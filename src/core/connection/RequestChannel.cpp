/*
 * Chooses the road for a request channel, and gives every implementation the same cancel check and
 * the same spacing between an answer and the next request.
 */
#include "connection/RequestChannel.h"

#include "connection/DirectRequestChannel.h"
#include "connection/MqttRequestChannel.h"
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
    // With a delay of 0.5 s and the last answer 0.2 s ago, 0.3 s remain. Waiting on the cancel
    // event instead of sleeping lets a cancel end the gap at once.
    const double remaining = _packet_delay - (monotonic_now() - *_last_response_time);
    if (remaining > 0 && _cancelled.wait(remaining)) throw channel_cancelled();
}

void RequestChannel::_record_response() { _last_response_time = monotonic_now(); }

std::unique_ptr<RequestChannel> open_request_channel(const std::shared_ptr<DirectClient>& direct,
                                                     const AppConfig& config, const QString& address,
                                                     AnswerStream stream) {
    if (direct) return std::make_unique<DirectRequestChannel>(direct, config, address, stream);
    return std::make_unique<MqttRequestChannel>(config, address, stream);
}

}  // namespace velt
