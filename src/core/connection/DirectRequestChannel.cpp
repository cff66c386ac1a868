#include "connection/DirectRequestChannel.h"

#include "connection/DirectClient.h"

namespace velt {

namespace {

std::shared_ptr<DirectClient> required(std::shared_ptr<DirectClient> client) {
    // Runs in the constructor's initializer list, so a missing client is reported as a
    // ChannelError before the session can throw its own error type.
    if (!client) throw ChannelError(ChannelError::Kind::Failed, QStringLiteral("no direct RS-485 connection"));
    return client;
}

ChannelError timed_out(int attempts) {
    return ChannelError(ChannelError::Kind::TimedOut, QStringLiteral("no answer after %1 attempts").arg(attempts));
}

}  // namespace

DirectRequestChannel::DirectRequestChannel(std::shared_ptr<DirectClient> client, const AppConfig& config,
                                           const QString& address, AnswerStream stream)
    : RequestChannel(config.firmware_packet_delay), _stream(stream), _session(required(std::move(client)), address) {}

DirectRequestSession::Selector DirectRequestChannel::_selector_for(const Request& request) const {
    using Picked = std::pair<bool, Json>;
    if (_stream == AnswerStream::Firmware) {
        return [filter = request.filter](const Json& payload) -> Picked {
            const auto fw = payload.find("fw");
            if (fw == payload.end() || !fw->is_object()) return {false, nullptr};
            if (filter && !filter(*fw)) return {false, nullptr};
            return {true, *fw};
        };
    }
    if (request.snapshot == QLatin1String("identify")) {
        return [filter = request.filter](const Json& payload) -> Picked {
            if (!payload.is_object() || !payload.contains("hw") || !payload.contains("sw")) return {false, nullptr};
            if (filter && !filter(payload)) return {false, nullptr};
            return {true, payload};
        };
    }
    return [member = request.snapshot.toStdString(), filter = request.filter](const Json& payload) -> Picked {
        if (!payload.is_object()) return {false, nullptr};
        const auto it = payload.find(member);
        if (it == payload.end()) return {false, nullptr};
        if (filter && !filter(*it)) return {false, nullptr};
        return {true, *it};
    };
}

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
        // Reported with the session's own text; cancelled while waiting for the line,
        // that is "operation cancelled".
        const QString text = QString::fromUtf8(error.what());
        if (cancelled()) throw ChannelError::cancelled_as(text);
        throw ChannelError(ChannelError::Kind::Failed, text);
    }
}

void DirectRequestChannel::stop() { _session.stop(); }

void DirectRequestChannel::cancel() {
    // Set before the session is woken, so that _rethrow already sees the cancellation when the
    // session's failure reaches it.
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
    const DirectRequestSession::Selector selector = _selector_for(request);
    if (!request.accept) {
        Json answer;
        try {
            answer = _session.request(request.payload, selector, request.attempt_timeout, request.attempts,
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
            answer = request.accept(_session.request(request.payload, selector, request.attempt_timeout, 1));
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
