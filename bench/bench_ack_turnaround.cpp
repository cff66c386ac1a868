// ACK turnaround of the direct bus engine on a pseudo-terminal: from the last byte
// of a module's reliable packet (written here on the master side) to the first byte
// of the host's ACK read back. The line-idle rule alone accounts for 10 ms of it.
//
// Then the worker's CPU over a few seconds without traffic on the line.
//
// Usage: bench_ack_turnaround [packets]   (default 200)

#include <QCoreApplication>

#include <cstdio>

#if !defined(_WIN32)

#include "config/AppConfig.h"
#include "connection/SerialPort.h"
#include "connection/SerialBus.h"
#include "protocol/Packet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `count` bytes; the time the first of them became readable goes to `first`.
bool read_exactly(int fd, std::size_t count, std::string& out, Clock::time_point& first, int timeout_ms) {
    out.clear();
    while (out.size() < count) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, timeout_ms) <= 0) return false;
        if (out.empty()) first = Clock::now();
        char buf[256];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Nanoseconds on a CPU of this process's thread called `name`, from the scheduler's
// own count (finer than the tick-based figures); -1 when there is no such thread.
long long thread_cpu_ns(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return -1;
    long long result = -1;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream(dir + "/schedstat") >> result;
        break;
    }
    ::closedir(tasks);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int packets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "no pseudo-terminal available\n");
        return 1;
    }
    termios tio{};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);

    velt::AppConfig config;
    config.connection_mode = velt::ConnectionMode::Direct;
    config.serial_device = QString::fromLocal8Bit(::ptsname(master));
    std::atomic<bool> open{false};
    velt::SerialBus bus(
        config, [](const velt::PayloadPacket&) {}, [&](bool up, const QString&) { open = up; }, [](const QString&) {},
        velt::default_serial_factory());
    bus.start();
    for (int i = 0; i < 500 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!open) {
        std::fprintf(stderr, "the engine did not open %s\n", qPrintable(config.serial_device));
        return 1;
    }

    std::size_t packet_bytes = 0;
    std::vector<double> turnaround_ms;
    turnaround_ms.reserve(static_cast<std::size_t>(packets));
    for (int i = 0; i < packets; ++i) {
        velt::Json payload = velt::Json::object();
        payload["u"] = i;
        payload["device_settings"] = velt::Json::object({{"alias", "Bench"}});
        const velt::PayloadPacket packet = velt::PayloadPacket::from_args("0a1b2c3d", "00000000", payload, true);
        const std::string expected = velt::AckPacket(packet.crc()).to_bytes();
        packet_bytes = std::max(packet_bytes, packet.raw().size());
        if (!write_all(master, packet.raw())) return 1;
        const Clock::time_point sent = Clock::now();
        std::string ack;
        Clock::time_point first{};
        if (!read_exactly(master, expected.size(), ack, first, 5000) || ack != expected) {
            std::fprintf(stderr, "packet %d: no ACK (got %zu bytes)\n", i, ack.size());
            return 1;
        }
        turnaround_ms.push_back(std::chrono::duration<double, std::milli>(first - sent).count());
        // Let the host's ACK clear the line before the next packet.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }

    // No traffic: the worker waits on the line; what does that cost?
    constexpr int IDLE_SECONDS = 5;
    const long long idle_start = thread_cpu_ns("velt-ui-direct");
    const Clock::time_point idle_from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
    const long long idle_end = thread_cpu_ns("velt-ui-direct");
    const double idle_wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - idle_from).count();
    bus.stop();
    ::close(master);

    std::sort(turnaround_ms.begin(), turnaround_ms.end());
    const std::size_t n = turnaround_ms.size();
    const double median = n % 2 ? turnaround_ms[n / 2] : (turnaround_ms[n / 2 - 1] + turnaround_ms[n / 2]) / 2;
    std::printf("ACK turnaround over a pseudo-terminal at %d baud, %zu packets of up to %zu bytes:\n",
                config.serial_baudrate, n, packet_bytes);
    std::printf("  min %.3f ms  median %.3f ms  max %.3f ms\n", turnaround_ms.front(), median, turnaround_ms.back());
    if (idle_start < 0 || idle_end < 0) {
        std::printf("idle worker: thread velt-ui-direct not found\n");
    } else {
        std::printf("idle worker without traffic: %.2f %% of a core over %d s\n",
                    100.0 * static_cast<double>(idle_end - idle_start) / idle_wall_ns, IDLE_SECONDS);
    }
    return 0;
}

#else

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("bench_ack_turnaround needs pseudo-terminals; not available on this platform\n");
    return 0;
}

#endif
