#include "connection/DirectRequestChannel.h"

#include "connection/DirectClient.h"

namespace velt {

namespace {

std::shared_ptr<DirectClient> required(std::shared_ptr<DirectClient> client) {
    if (!client) throw ChannelError(ChannelError::Kind::Failed, QStringLiteral("no direct RS-485 connection"));
    return client;
}

ChannelError timed_out(int attempts) {
    return ChannelError(ChannelError::Kind::TimedOut, QStringLiteral("no answer after %1 attempts").arg(attempts));
}

}  // namespace

DirectRequestChannel::DirectRequestChannel(std::shared_ptr<DirectClient> client, const AppConfig& config,
                                           const QString& address)
    : RequestChannel(config.firmware_packet_delay), _session(required(std::move(client)), address) {}

DirectRequestChannel::~DirectRequestChannel() { stop(); }

// A session failure while this channel is cancelled is the cancellation, whatever
// the session made of it.
void DirectRequestChannel::_rethrow(const DirectSessionError& error) const {
    _check_cancelled();
    throw ChannelError(ChannelError::Kind::Failed, QString::fromUtf8(error.what()));
}

void DirectRequestChannel::start(double timeout) {
    _check_cancelled();
    try {
        _session.start(timeout);
    } catch (const DirectSessionError& error) {
        // Reported with the session's own text, also "operation cancelled".
        throw ChannelError(ChannelError::Kind::Failed, QString::fromUtf8(error.what()));
    }
}

void DirectRequestChannel::stop() { _session.stop(); }

void DirectRequestChannel::cancel() {
    _cancelled.set();
    _session.cancel();
}

void DirectRequestChannel::send_command(const Json& payload) {
    _check_cancelled();
    try {
        _session.send(payload);
    } catch (const DirectSessionError& error) {
        _rethrow(error);
    }
}

Json DirectRequestChannel::request(const Request& request) {
    _check_cancelled();
    _wait_for_packet_gap();
    if (!request.accept) {
        Json answer;
        try {
            answer = _session.request(request.payload, request.selector, request.attempt_timeout, request.attempts,
                                      request.on_attempt);
        } catch (const DirectTimeoutError&) {
            throw timed_out(request.attempts);
        } catch (const DirectSessionError& error) {
            _rethrow(error);
        }
        _record_response();
        return answer;
    }
    for (int attempt = 0; attempt < request.attempts; ++attempt) {
        if (request.on_attempt) request.on_attempt(attempt + 1);
        std::optional<Json> answer;
        try {
            answer = request.accept(_session.request(request.payload, request.selector, request.attempt_timeout, 1));
        } catch (const DirectTimeoutError&) {
            continue;
        } catch (const DirectSessionError& error) {
            _rethrow(error);
        }
        if (!answer) continue;
        _record_response();
        return std::move(*answer);
    }
    throw timed_out(request.attempts);
}

}  // namespace velt
