/*
 * Makes a port that never answers by letting one connection of its own fill the accept queue.
 * _port is set last, so it stays 0 after a failed step.
 */
#include "support/StalledListener.h"

namespace velt::test {

StalledListener::StalledListener() {
    // A backlog of 0 holds one connection that is never accepted.
    int port = 0;
    _listener = loopback_listener(0, port);
    if (!socket_valid(_listener)) return;
    _filler = tcp_socket();
    const sockaddr_in target = loopback_address(port);
    if (!socket_valid(_filler) ||
        ::connect(_filler, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        close();
        return;
    }
    _port = port;
}

StalledListener::~StalledListener() { close(); }

void StalledListener::close() {
    if (socket_valid(_filler)) close_socket(_filler);
    if (socket_valid(_listener)) close_socket(_listener);
    // With both handles reset, the destructor can call close() again.
    _filler = _listener = NO_SOCKET;
}

}  // namespace velt::test
