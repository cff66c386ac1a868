#pragma once
// 127.0.0.1 and a port, for the tests' own sockets.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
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
inline constexpr NativeSocket NO_SOCKET = INVALID_SOCKET;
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
// Not inherited: the brokers and simulators a test starts must not hold its sockets open.
inline NativeSocket tcp_socket() {
    if (!sockets_ready()) return INVALID_SOCKET;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}
inline NativeSocket accept_connection(NativeSocket listener) {
    const SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}
inline bool wait_readable(NativeSocket s, int timeout_ms) {
    WSAPOLLFD fd{s, POLLIN, 0};
    return ::WSAPoll(&fd, 1, timeout_ms) == 1;
}
// Bytes written, or -1 (no signal to suppress: Windows raises none for a closed peer).
inline long send_bytes(NativeSocket s, const char* data, std::size_t size) {
    return ::send(s, data, static_cast<int>(size), 0);
}
inline long receive_bytes(NativeSocket s, char* out, std::size_t size) {
    return ::recv(s, out, static_cast<int>(size), 0);
}
inline bool interrupted() { return false; }
#else
using NativeSocket = int;
inline constexpr NativeSocket NO_SOCKET = -1;
inline bool socket_valid(NativeSocket s) { return s >= 0; }
inline void close_socket(NativeSocket s) { ::close(s); }
inline bool sockets_ready() { return true; }
// Close-on-exec: the brokers and simulators a test starts must not hold its sockets open.
inline NativeSocket tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline NativeSocket accept_connection(NativeSocket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
inline bool wait_readable(NativeSocket s, int timeout_ms) {
    pollfd fd{s, POLLIN, 0};
    return ::poll(&fd, 1, timeout_ms) == 1;
}
// A peer that has gone must give an error here, not SIGPIPE.
inline long send_bytes(NativeSocket s, const char* data, std::size_t size) {
    return ::send(s, data, size, MSG_NOSIGNAL);
}
inline long receive_bytes(NativeSocket s, char* out, std::size_t size) { return ::recv(s, out, size, 0); }
inline bool interrupted() { return errno == EINTR; }
#endif

// A listening socket on 127.0.0.1 with this backlog, and its port in `port`; NO_SOCKET
// when it could not be set up.
inline NativeSocket loopback_listener(int backlog, int& port) {
    port = 0;
    const NativeSocket s = tcp_socket();
    if (!socket_valid(s)) return NO_SOCKET;
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof(address);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_socket(s);
        return NO_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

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
