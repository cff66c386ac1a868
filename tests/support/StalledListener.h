#pragma once
// A loopback port whose accept queue is full: the kernel drops every further SYN,
// so a connect to it neither succeeds nor fails, the way a broker behind a
// black-holing firewall behaves. Once closed, the next retransmitted SYN meets a
// reset and the connect fails within a few seconds.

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
    int _listener = -1;
    int _filler = -1;  // the one connection that fills the queue
    int _port = 0;
};

}  // namespace velt::test
