#pragma once
// The request channel over the direct RS-485 road: a DirectRequestSession for one
// module on the shared direct client; answers are picked from the module's
// payload packets: its "fw" object, or a table under its name (for "identify" the
// whole payload once it has "hw" and "sw").

#include "config/AppConfig.h"
#include "connection/DirectRequestSession.h"
#include "connection/RequestChannel.h"

#include <QString>

#include <memory>

namespace velt {

class DirectClient;

class DirectRequestChannel final : public RequestChannel {
public:
    // Throws ChannelError (Failed) without a client.
    DirectRequestChannel(std::shared_ptr<DirectClient> client, const AppConfig& config, const QString& address,
                         AnswerStream stream);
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

    // Sent as a reliable packet per attempt. Without an acceptor the session runs
    // all attempts in one go; with one the attempts are made here, one session
    // request each, so that a rejected answer leads to a new send. The filter runs
    // on the serial worker thread. Failures: Cancelled, TimedOut, Failed with the
    // session's text.
    Json request(const Request& request) override;

private:
    DirectRequestSession::Selector _selector_for(const Request& request) const;
    [[noreturn]] void _rethrow(const DirectSessionError& error) const;

    const AnswerStream _stream;
    DirectRequestSession _session;
};

}  // namespace velt
