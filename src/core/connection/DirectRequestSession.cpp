#include "connection/DirectRequestSession.h"

#include "connection/DirectClient.h"
#include "util/Clock.h"

#include <chrono>

namespace velt {

// The address is lower-cased once, because _on_packet compares it exactly with the packet's
// source.
DirectRequestSession::DirectRequestSession(std::shared_ptr<DirectClient> client, const QString& address)
    : _client(std::move(client)), _address(address.toLower()), _address_text(_address.toStdString()) {
    if (!_client) throw DirectSessionError("no direct RS-485 connection");
}

DirectRequestSession::~DirectRequestSession() { stop(); }

bool DirectRequestSession::started() const {
    const std::lock_guard lock(_token_lock);
    return _listener_token.has_value();
}

bool DirectRequestSession::request_in_progress() const {
    const std::lock_guard lock(_mutex);
    return _selector != nullptr;
}

void DirectRequestSession::start(double timeout) {
    {
        const std::lock_guard lock(_token_lock);
        if (_listener_token) throw DirectSessionError("direct request session is already started");
        _listener_token = _client->add_packet_listener([this](const PayloadPacket& packet) { _on_packet(packet); });
    }
    if (_client->wait_connected(timeout, _cancelled)) return;
    // Takes the registration back, so a failed start leaves no listener behind.
    stop();
    if (_cancelled.is_set()) throw DirectSessionError("operation cancelled");
    throw DirectSessionError("timed out connecting to direct RS-485");
}

void DirectRequestSession::stop() {
    std::optional<int> token;
    {
        const std::lock_guard lock(_token_lock);
        // Taking the token out makes a second stop do nothing. The removal runs outside the lock
        // and waits for a running _on_packet, so the destructor cannot pull members from under it.
        token.swap(_listener_token);
    }
    if (token) _client->remove_packet_listener(*token);
}

void DirectRequestSession::cancel() {
    _cancelled.set();
    // Taking the lock orders the flag before any waiter's next look at it.
    const std::lock_guard lock(_mutex);
    _condition.notify_all();
}

void DirectRequestSession::check_cancelled() const {
    if (_cancelled.is_set()) throw DirectSessionError("operation cancelled");
}

void DirectRequestSession::send(const Json& payload) {
    check_cancelled();
    if (!_client->send_payload(_address, payload)) throw DirectSessionError("cannot queue direct VELT request");
}

Json DirectRequestSession::request(const Json& payload, Selector selector, double timeout, int attempts,
                                   const std::function<void(int attempt)>& on_attempt) {
    if (!started()) throw DirectSessionError("direct request session is not started");
    check_cancelled();
    {
        const std::lock_guard lock(_mutex);
        _selector = std::make_shared<const Selector>(std::move(selector));
        _response.reset();
        _response_received = false;
    }
    struct Uninstall {
        DirectRequestSession& session;
        ~Uninstall() {
            const std::lock_guard lock(session._mutex);
            session._selector.reset();
            session._response.reset();
            session._response_received = false;
        }
    } uninstall{*this};

    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (on_attempt) on_attempt(attempt + 1);
        if (!_client->wait_connected(timeout, _cancelled)) {
            check_cancelled();
            continue;
        }
        if (!_client->send_payload(_address, payload)) continue;
        const double deadline = monotonic_now() + timeout;
        std::unique_lock lock(_mutex);
        while (true) {
            if (_response_received) return *_response;
            if (_cancelled.is_set()) throw DirectSessionError("operation cancelled");
            const double left = deadline - monotonic_now();
            if (left <= 0) break;
            _condition.wait_for(lock, std::chrono::duration<double>(left));
        }
    }
    {
        // An answer that came in while the last attempt could not send still counts.
        const std::lock_guard lock(_mutex);
        if (_response_received) return *_response;
    }
    throw DirectTimeoutError("direct VELT response timed out");
}

void DirectRequestSession::_on_packet(const PayloadPacket& packet) {
    if (packet.source() != _address_text) return;
    std::shared_ptr<const Selector> selector;
    {
        const std::lock_guard lock(_mutex);
        selector = _selector;
    }
    if (!selector) return;
    std::pair<bool, Json> result;
    try {
        // Runs without _mutex, so a slow selector does not block cancel or the waiting request.
        result = (*selector)(packet.payload());
    } catch (...) {
        return;  // a selector that cannot read this payload does not match it
    }
    if (!result.first) return;
    {
        const std::lock_guard lock(_mutex);
        // The request may have ended or been replaced while the selector ran; its answer is then
        // dropped. Of several matches the first is kept.
        if (_selector != selector || _response_received) return;
        _response = std::move(result.second);
        _response_received = true;
    }
    _condition.notify_all();
}

}  // namespace velt
