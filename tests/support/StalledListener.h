#pragma once
// A loopback port whose accept queue is full: the kernel drops every further SYN,
// so a connect to it neither succeeds nor fails, the way a broker behind a
// black-holing firewall behaves. Once closed, the next retransmitted SYN meets a
// reset and the connect fails within a few seconds.

#include "support/Loopback.h"

namespace velt::test {

class StalledListener {
public:
    StalledListener();
    ~StalledListener();

    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    // False when the port could not be set up.
    bool ok() const { return _port > 0; }
    int port() const { return _port; }
    void close();

private:
    NativeSocket _listener = NO_SOCKET;
    NativeSocket _filler = NO_SOCKET;  // the one connection that fills the queue
    int _port = 0;
};

}  // namespace velt::test
