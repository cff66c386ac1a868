/*
 * Imitates a serial line with a pseudo-terminal: the constructor opens and unlocks the master,
 * makes it raw and non-blocking, and the test then talks through it to whoever opens the slave
 * path. The reads wait in poll() and not in read(), which is how they keep their timeouts. Once
 * the master is closed, _master is -1. On Windows nothing here is compiled.
 */
#include "Pty.h"

#if !defined(_WIN32)

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace velt::test {

Pty::Pty() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    _master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (_master < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand.
    if (::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
        ::close(_master);
        throw std::runtime_error("cannot unlock pseudo-terminal");
    }
    const char* name = ::ptsname(_master);
    _slave_path = QString::fromLocal8Bit(name ? name : "");
    // Without raw mode the terminal would echo bytes and translate line ends, which corrupts
    // binary frames.
    termios tio{};
    if (::tcgetattr(_master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(_master, TCSANOW, &tio);
    }
    ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() { close_master(); }

void Pty::write(std::string_view bytes) {
    // One write may take only part: if 4096 of 5000 bytes go out, the loop continues with the
    // remaining 904. A full buffer is waited on in steps of 100 ms.
    while (!bytes.empty()) {
        const ssize_t n = ::write(_master, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                pollfd pfd{_master, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string Pty::read_some(double timeout) {
    std::string out;
    if (_master < 0) return out;
    pollfd pfd{_master, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout * 1000)) <= 0 || !(pfd.revents & POLLIN)) return out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(_master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string Pty::read_exactly(std::size_t count, double timeout) {
    using clock = std::chrono::steady_clock;
    // A fixed deadline, so data trickling in does not extend the wait.
    const auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    std::string out;
    while (out.size() < count) {
        const double left = std::chrono::duration<double>(deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{_master, POLLIN, 0};
        // At least 1 ms: a remainder of 0.0004 s would round down to 0 and make the loop spin.
        if (::poll(&pfd, 1, std::max(1, static_cast<int>(left * 1000))) <= 0) continue;
        char buf[4096];
        // Asks only for what is missing, so with 6 of 10 bytes read it requests 4 and leaves later
        // bytes for the next call.
        const ssize_t n = ::read(_master, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void Pty::close_master() {
    if (_master >= 0) {
        ::close(_master);
        _master = -1;
    }
}

void Pty::link_as(const QString& link) const {
    const QByteArray target = _slave_path.toLocal8Bit();
    // The link is built under a second name and renamed over the old one, so `link` never goes
    // missing. A leftover temporary is removed first because symlink() fails on an existing name.
    const QByteArray temp = (link + QStringLiteral(".new")).toLocal8Bit();
    ::unlink(temp.constData());
    if (::symlink(target.constData(), temp.constData()) != 0 ||
        ::rename(temp.constData(), link.toLocal8Bit().constData()) != 0) {
        throw std::runtime_error(std::string("cannot link pty: ") + std::strerror(errno));
    }
}

}  // namespace velt::test

#endif  // !_WIN32
