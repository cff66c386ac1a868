#pragma once
// The request channel over the direct RS-485 road: a DirectRequestSession for one
// module on the shared direct client; answers are picked from the module's packets.

#include "config/AppConfig.h"
#include "connection/DirectRequestSession.h"
#include "connection/RequestChannel.h"

#include <QString>

#include <memory>

namespace velt {

class DirectClient;

class DirectRequestChannel final : public RequestChannel {
public:
    struct Request {
        Json payload;                             // sent as a reliable packet, again for every attempt
        DirectRequestSession::Selector selector;  // runs on the serial worker thread
        Acceptor accept;                          // optional
        double attempt_timeout = 10.0;  // per attempt: the wait for the connection, then for the answer
        int attempts = 5;
        std::function<void(int attempt)> on_attempt;  // optional; before each send, from 1
    };

    // Throws ChannelError (Failed) without a client.
    DirectRequestChannel(std::shared_ptr<DirectClient> client, const AppConfig& config, const QString& address);
    ~DirectRequestChannel() override;

    // Registers the packet listener and waits for the client to be connected.
    // Failures: Cancelled when cancelled before; Failed with the session's text
    // ("timed out connecting to direct RS-485", "operation cancelled" when cancel
    // ended the wait).
    void start(double timeout) override;
    void stop() override;
    void cancel() override;
    // Queues a reliable packet and returns; does not wait for its delivery.
    // Failures: Cancelled, Failed with the session's text.
    void send_command(const Json& payload) override;

    // Waits for the packet gap, then sends and waits per attempt; an answer that
    // arrives late, during a later attempt, still counts. Without an acceptor the
    // session runs all attempts in one go; with one the attempts are made here,
    // one session request each, so that a rejected answer leads to a new send.
    // Failures: Cancelled, TimedOut, Failed with the session's text.
    Json request(const Request& request);

private:
    [[noreturn]] void _rethrow(const DirectSessionError& error) const;

    DirectRequestSession _session;
};

}  // namespace velt
