#pragma once
// Synchronous request/response with one module over the shared direct backend:
// send a payload, then block until a packet from that module satisfies the
// caller's selector, with a time limit, attempts and cancellation.

#include "connection/ThreadEvent.h"
#include "json/Json.h"
#include "protocol/Packet.h"

#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velt {

class DirectClient;

// Any failure of a session other than a time-out; the message is shown as it stands.
class DirectSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No answer within any attempt. Deliberately outside the runtime_error family so
// callers handle it on its own.
class DirectTimeoutError : public std::exception {
public:
    explicit DirectTimeoutError(std::string message) : _message(std::move(message)) {}
    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

class DirectRequestSession {
public:
    // (is this the answer, the value to hand back); runs on the serial worker thread.
    using Selector = std::function<std::pair<bool, Json>(const Json& payload)>;

    // The session shares ownership of the client: a worker that still uses it can
    // never be left with a client the window has replaced and released.
    DirectRequestSession(std::shared_ptr<DirectClient> client, const QString& address);
    ~DirectRequestSession();

    DirectRequestSession(const DirectRequestSession&) = delete;
    DirectRequestSession& operator=(const DirectRequestSession&) = delete;

    // Registers the packet listener and waits for the connection.
    void start(double timeout = 10.0);
    void stop();
    // Any thread, any time; a cancelled session stays cancelled.
    void cancel();
    void check_cancelled() const;
    bool cancelled() const { return _cancelled.is_set(); }

    // Queues the payload for the module without waiting for an answer.
    void send(const Json& payload);
    // Sends the payload up to `attempts` times, each followed by a wait of `timeout`
    // seconds, and returns what the selector picked from the first matching packet.
    // `on_attempt` (optional) hears each attempt's number, from 1, before it sends.
    Json request(const Json& payload, Selector selector, double timeout, int attempts,
                 const std::function<void(int attempt)>& on_attempt = {});

    const QString& address() const { return _address; }
    bool started() const;
    // True while a request waits for its answer.
    bool request_in_progress() const;

private:
    void _on_packet(const PayloadPacket& packet);

    const std::shared_ptr<DirectClient> _client;
    const QString _address;
    const std::string _address_text;

    mutable std::mutex _mutex;
    std::condition_variable _condition;
    std::shared_ptr<const Selector> _selector;
    std::optional<Json> _response;
    bool _response_received = false;

    ThreadEvent _cancelled;
    mutable std::mutex _token_lock;
    std::optional<int> _listener_token;
};

}  // namespace velt
