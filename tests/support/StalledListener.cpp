/*
 * Makes connects to a loopback port hang by listening with the smallest backlog and filling it
 * with a connection of its own. The port is stored only once both sockets are in place.
 */
#include "support/StalledListener.h"

#include "support/Loopback.h"

#include <sys/socket.h>
#include <unistd.h>

namespace velt::test {

StalledListener::StalledListener() {
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listener < 0) return;
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof(address);
    // A backlog of 0 holds one connection that is never accepted.
    if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(_listener, 0) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close();
        return;
    }
    const int port = ntohs(address.sin_port);
    _filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = loopback_address(port);
    // The kernel completes this connect without an accept() on the other side.
    if (_filler < 0 || ::connect(_filler, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        close();
        return;
    }
    _port = port;
}

StalledListener::~StalledListener() { close(); }

// Resetting both descriptors makes a second call harmless, such as the destructor's after an
// explicit close(). _port keeps its value.
void StalledListener::close() {
    if (_filler >= 0) ::close(_filler);
    if (_listener >= 0) ::close(_listener);
    _filler = _listener = -1;
}

}  // namespace velt::test
