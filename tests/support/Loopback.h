#pragma once
// 127.0.0.1 and a port, for the tests' own sockets.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace velt::test {

inline sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

#ifdef _WIN32
using NativeSocket = SOCKET;
inline bool socket_valid(NativeSocket s) { return s != INVALID_SOCKET; }
inline void close_socket(NativeSocket s) { ::closesocket(s); }
// Winsock wants one start per process before any socket call; later calls only count up.
inline bool sockets_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
#else
using NativeSocket = int;
inline bool socket_valid(NativeSocket s) { return s >= 0; }
inline void close_socket(NativeSocket s) { ::close(s); }
inline bool sockets_ready() { return true; }
#endif

// A port on 127.0.0.1 that nothing listens on right now; 0 when none could be had.
inline int free_loopback_port() {
    if (!sockets_ready()) return 0;
    const NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!socket_valid(s)) return 0;
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close_socket(s);
    return port;
}

// True when something accepts TCP connections on 127.0.0.1:port.
inline bool loopback_accepts(int port) {
    if (!sockets_ready()) return false;
    const NativeSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!socket_valid(s)) return false;
    sockaddr_in address = loopback_address(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close_socket(s);
    return ok;
}

}  // namespace velt::test
