/*
 * Simulates modules on a half-duplex serial line by serving the master side of a pseudo-terminal
 * from a single loop. While the line is open, a pass of run() polls the terminal, feeds received
 * bytes through the parser to the frame handlers, lets the modules tick and collects their due
 * payloads, then sends at most one frame. ACKs, retries and new payloads share the line through
 * timing fields that are updated around each write and checked before the next. _links runs
 * parallel to _modules, so one index names a module and its send state. A dropped line closes the
 * master and a later pass opens a new terminal.
 */
#include "SimBus.h"

#include "SimControl.h"
#include "SimLog.h"
#include "util/Clock.h"
#include "util/StdoutLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace velt::sim {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Raw bytes as they appear in trace lines: printable ASCII as is, the rest escaped.
std::string byte_literal(std::string_view bytes) {
    std::string out = "b'";
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\'') {
            out += "\\'";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // An escape takes four characters and the terminator, so eight bytes are enough; a
            // newline byte becomes \x0a.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    out += '\'';
    return out;
}

speed_t speed_constant(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        // A pseudo-terminal does not pace its bytes by this setting. The simulated timing comes
        // from _wire_time, which uses the configured number itself.
        default: return B19200;
    }
}

// Reads errno at the time of the call, so error paths build the message before ::close can
// overwrite it.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// Both arguments are kept as references and must outlive the bus. _links gets its size here once,
// so the module list must keep its length and order afterwards.
SimBus::SimBus(const SimOptions& options, std::vector<std::unique_ptr<SimModule>>& modules)
    : _options(options), _modules(modules), _links(modules.size()) {}

// Covers the case where an exception leaves run() before its own cleanup. After a normal stop the
// descriptor is already -1 and the link has been removed.
SimBus::~SimBus() {
    _close_line();
    _remove_link();
}

// A byte costs ten bit times on the wire: start bit, eight data bits, stop bit. At 19200 baud, 96
// bytes take 96 * 10 / 19200 = 0.05 s.
double SimBus::_wire_time(size_t bytes) const { return static_cast<double>(bytes) * 10.0 / _options.baud; }

void SimBus::_open_line(double now) {
    // Non-blocking mode is required: _read_available reads until EAGAIN, and _write uses EAGAIN to
    // wait with a time limit.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) throw std::runtime_error(system_error("cannot create a pseudo-terminal"));
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        const std::string error = system_error("cannot prepare the pseudo-terminal");
        ::close(master);
        throw std::runtime_error(error);
    }
    // Raw mode on the terminal side: no echo, no line editing, no newline translation.
    // The settings stay with the terminal while the master is open.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        const std::string error = system_error(std::string("cannot open ") + name);
        ::close(master);
        throw std::runtime_error(error);
    }
    // A failure to read the settings is tolerated; the line then opens with the terminal's
    // defaults.
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, speed_constant(_options.baud));
        cfsetospeed(&tio, speed_constant(_options.baud));
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(slave, TCSANOW, &tio);
    }
    // Only the owner may open the line (the default lets the tty group write to it).
    fchmod(slave, S_IRUSR | S_IWUSR);
    ::close(slave);

    // From here on the new terminal counts as open. State tied to the previous one is reset, but
    // _links is left alone, so queued and unacknowledged payloads carry over to the new line.
    _master = master;
    _slave_path = name;
    _host_present = false;
    _last_rx_at = now;
    _tx_not_before = 0.0;
    _await_ack_until = 0.0;
    _parser.flush();
    _acks.clear();
    // The link is moved before the path is printed, so a reader of standard output that reacts at
    // once already finds the link pointing to this terminal.
    _update_link();
    write_stdout_line(std::string_view(_slave_path));
    // The terminal path can differ after each reopening and is printed every time; the link name
    // stays the same and is printed once.
    if (!_options.link.empty() && !_printed_link) {
        write_stdout_line(std::string_view(_options.link));
        _printed_link = true;
    }
    SimLog::info("line open on " + _slave_path + (_options.link.empty() ? "" : " (link " + _options.link + ")") +
                 " at " + std::to_string(_options.baud) + " baud with " + std::to_string(_modules.size()) +
                 " modules");
}

void SimBus::_close_line() {
    if (_master >= 0) {
        ::close(_master);
        _master = -1;
    }
}

void SimBus::_update_link() {
    if (_options.link.empty()) return;
    struct stat info {};
    // lstat looks at the link itself, not at its target, so a dangling link is still recognised
    // and replaced, while a regular file or directory is refused.
    if (lstat(_options.link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        throw std::runtime_error("refusing to replace " + _options.link + ": it exists and is not a symbolic link");
    }
    // The new link is built under a temporary name and renamed over the old one. The rename is
    // atomic, so a host never finds the name missing between two terminals. The process id keeps
    // simulators from sharing a temporary name.
    const std::string temporary = _options.link + ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(_slave_path.c_str(), temporary.c_str()) != 0) {
        throw std::runtime_error(system_error("cannot create the link " + temporary));
    }
    if (::rename(temporary.c_str(), _options.link.c_str()) != 0) {
        const std::string error = system_error("cannot move the link to " + _options.link);
        ::unlink(temporary.c_str());
        throw std::runtime_error(error);
    }
}

void SimBus::_remove_link() {
    // An empty path means no terminal was ever opened, so no link can be ours.
    if (_options.link.empty() || _slave_path.empty()) return;
    char target[256];
    // readlink adds no terminator; one byte of the buffer is held back for it.
    const ssize_t length = ::readlink(_options.link.c_str(), target, sizeof target - 1);
    if (length < 0) return;
    target[length] = '\0';
    // Only our own link: another simulator may have taken the name over.
    if (_slave_path == target) ::unlink(_options.link.c_str());
}

// Must run while _slave_path still names the old terminal, because _remove_link compares against
// it. The unacknowledged frames in _links stay and are retried on the next line.
void SimBus::_drop_line(double now, const std::string& why) {
    SimLog::info("dropping the line (" + why + "); a new one opens in " + format_double(_options.outage) + " s");
    _remove_link();
    _close_line();
    _host_present = false;
    _parser.flush();
    _acks.clear();
    _reopen_at = now + _options.outage;
}

bool SimBus::_poll(double now) {
    pollfd descriptor{_master, POLLIN, 0};
    // The 2 ms wait sets the pace of the main loop when the line is quiet, so modules and
    // deadlines are still served in time.
    const int result = ::poll(&descriptor, 1, 2);
    if (result < 0) {
        // A signal interrupted the wait. Returning with the host state unchanged lets run() look
        // at the stop and drop requests.
        if (errno == EINTR) return _host_present;
        throw std::runtime_error(system_error("poll failed"));
    }
    // A master sees a hang-up while no one has the terminal open.
    const bool present = (descriptor.revents & POLLHUP) == 0;
    if (present != _host_present) {
        _host_present = present;
        if (present) {
            SimLog::info("host opened the line");
            // Opening counts as activity, so the idle time has to pass before a module sends its
            // first frame.
            _last_rx_at = now;
            // Only the first opening starts the power-on countdown; once _powered is set, a host
            // that closes and reopens the line does not restart the modules.
            if (_options.power_on_open && !_powered) _power_on_at = now + _options.boot_delay;
        } else {
            SimLog::info("host closed the line");
            // Half a packet or an unsent ACK from the old session must not leak into the next one,
            // where it would be joined to new bytes or answer nothing the new host sent.
            tcflush(_master, TCIOFLUSH);
            _parser.flush();
            _acks.clear();
        }
    }
    // poll returns at once while the hang-up lasts, so this sleep keeps the loop from spinning.
    if (!present) {
        ::usleep(5000);
        return false;
    }
    if (descriptor.revents & POLLIN) _read_available(now);
    return true;
}

void SimBus::_read_available(double now) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(_master, buffer, sizeof buffer);
        if (count > 0) {
            _last_rx_at = now;
            std::optional<Frame> frame = _parser.feed(std::string_view(buffer, static_cast<size_t>(count)));
            // One read can complete several frames. feed returns the first and next_packet the
            // others, so they are drained before new bytes are added.
            while (frame) {
                _handle_frame(*frame, now);
                frame = _parser.next_packet();
            }
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        return;  // EAGAIN, or EIO when the host has just closed the line
    }
}

void SimBus::_handle_frame(const Frame& frame, double now) {
    // A damaged frame gets no reply at all; a host that needs the ACK has to send again.
    if (const auto* bad = std::get_if<BadPacket>(&frame)) {
        SimLog::info("invalid frame from the host: " + bad->error + "; raw=" + byte_literal(bad->raw));
        return;
    }
    if (const auto* ack = std::get_if<AckPacket>(&frame)) {
        SimLog::trace("RX ACK " + ack->crc());
        // An ACK carries a CRC but no module address, so the sender is found by comparing it with
        // each link's outstanding frame.
        for (size_t i = 0; i < _links.size(); ++i) {
            Link& link = _links[i];
            if (link.pending && lower(link.pending->crc()) == ack->crc()) {
                link.pending.reset();
                // Ends the reserved ACK slot early, so that the next frame need not wait for the
                // rest of it.
                _await_ack_until = 0.0;
                return;
            }
        }
        SimLog::trace("stale ACK " + ack->crc());
        return;
    }
    _handle_host_packet(std::get<PayloadPacket>(frame), now);
}

void SimBus::_handle_host_packet(const PayloadPacket& packet, double now) {
    SimLog::trace("RX " + byte_literal(packet.raw()));
    const std::string dest = lower(packet.dest());
    // The window is optional: a missing or non-integer "w" is passed on as nullopt.
    std::optional<long long> window;
    if (packet.data().contains("w") && packet.data().at("w").is_number_integer()) {
        window = packet.data().at("w").get<long long>();
    }
    if (dest == "ffffffff") {
        // Nobody acknowledges a broadcast: the answers would collide.
        for (auto& module : _modules) {
            if (module->on_line()) module->receive(packet.payload(), true, window, now);
        }
        return;
    }
    for (size_t i = 0; i < _modules.size(); ++i) {
        SimModule& module = *_modules[i];
        // dest was lowered above, so a module's address must be lower case to match. A module that
        // is off the line stays silent, as if absent.
        if (module.address() != dest || !module.on_line()) continue;
        Link& link = _links[i];
        const std::string crc = lower(packet.crc());
        // Only a packet that asks for reliable delivery is acknowledged. The ACK is queued before
        // the repeat check below, so a repeat is answered too.
        if (packet.retransmit()) {
            if (module.chance(module.faults().drop_ack)) {
                SimLog::info("module " + module.address() + ": ACK for " + crc + " dropped (fault)");
            } else {
                _acks.push_back(PendingAck{AckPacket(crc).to_bytes(), i});
            }
        }
        // A repeat of the packet just handled means the host missed the ACK: acknowledge, do not act twice.
        if (crc == link.last_crc && now < link.last_crc_until) {
            SimLog::trace("module " + module.address() + ": repeated packet " + crc);
            return;
        }
        // One cycle is the time the host needs to send the packet, have it processed and try
        // again. For 96 bytes at 19200 baud that is 0.05 + 0.0288 + 0.2 = 0.2788 s, and two cycles
        // plus 0.1 make a window of about 0.66 s. After that, the same CRC counts as a new packet.
        const double cycle = _wire_time(packet.raw().size()) +
                             static_cast<double>(packet.raw().size()) * HOST_PROCESSING_TIME_PER_BYTE + RETRY_INTERVAL;
        link.last_crc = crc;
        link.last_crc_until = now + 2.0 * cycle + 0.1;
        SimLog::info("module " + module.address() + " <- " + to_compact_json(packet.payload()));
        module.receive(packet.payload(), false, window, now);
        return;
    }
    SimLog::trace("no module at " + dest);
}

void SimBus::_service_modules(double now) {
    // With power_on_open, a _power_on_at of 0.0 means no host has opened the line yet, so the time
    // test alone would switch the modules on at once.
    if (!_powered && now >= _power_on_at && (!_options.power_on_open || _power_on_at > 0.0)) {
        _powered = true;
        for (auto& module : _modules) module->power_on(now);
    }
    for (size_t i = 0; i < _modules.size(); ++i) {
        SimModule& module = *_modules[i];
        Link& link = _links[i];
        module.tick(now);
        // Checked after tick and before new payloads are queued, so what the module produces after
        // a restart is kept while older traffic is discarded.
        if (module.boot_count() != link.boot_count || !module.on_line()) {
            // A restarted (or silenced) module has forgotten what it was sending.
            link.boot_count = module.boot_count();
            link.queue.clear();
            link.pending.reset();
        }
        std::vector<Json> due = module.take_due(now);
        if (due.empty()) continue;
        // Payloads are taken from the module even without a host and then discarded, so a host
        // that connects later does not receive a backlog.
        if (_master < 0 || !_host_present) {
            SimLog::trace("module " + module.address() + ": no host on the line, " + std::to_string(due.size()) +
                          " payloads lost");
            continue;
        }
        for (Json& payload : due) link.queue.push_back(std::move(payload));
    }
}

// The line is free when our last frame has left the simulated wire, no partial host packet is
// buffered and the host has been quiet for LINE_IDLE_TIME.
bool SimBus::_line_is_idle(double now) const {
    return now >= _tx_not_before && _parser.buffer_empty() && now - _last_rx_at >= LINE_IDLE_TIME;
}

// Sends at most one frame per call, in fixed priority: ACKs, due retries, new payloads. ACKs go
// out even during the slot reserved for the host's own ACK, since the host may be waiting for
// them.
void SimBus::_transmit_next(double now) {
    if (!_line_is_idle(now)) return;
    if (!_acks.empty()) {
        const PendingAck ack = _acks.front();
        _acks.pop_front();
        _write(ack.frame, "ACK", ack.module, now);
        return;
    }
    if (now < _await_ack_until) return;

    const size_t count = _links.size();
    for (size_t step = 0; step < count; ++step) {
        const size_t i = (_next_module + step) % count;
        Link& link = _links[i];
        if (!link.pending || now < link.deadline) continue;
        // With RETRY_COUNT at 5, a frame goes out six times at most: once as a payload and five
        // times as a retry. After the drop, the module's next queued payload may be sent in this
        // same call.
        if (link.retries >= RETRY_COUNT) {
            SimLog::info("module " + _modules[i]->address() + ": dropping unacknowledged packet " + link.pending->crc());
            link.pending.reset();
            continue;
        }
        ++link.retries;
        const double ready = _write(link.pending->raw(), "retry", i, now);
        link.deadline = ready + RETRY_INTERVAL;
        _await_ack_until = _tx_not_before + ACK_SLOT;
        // The next search starts behind the module just served, so a busy one cannot keep the
        // others off the line.
        _next_module = (i + 1) % count;
        return;
    }
    for (size_t step = 0; step < count; ++step) {
        const size_t i = (_next_module + step) % count;
        Link& link = _links[i];
        // Each module has one frame outstanding at most; its next payload waits until the ACK
        // arrives or the retries run out.
        if (link.pending || link.queue.empty()) continue;
        Json payload = std::move(link.queue.front());
        link.queue.pop_front();
        try {
            link.pending = PayloadPacket::from_args(_modules[i]->address(), HOST_ADDRESS, payload, true);
        } catch (const std::exception& error) {
            // The payload has already left the queue, so one that cannot be encoded is lost and
            // does not block those behind it.
            SimLog::error("module " + _modules[i]->address() + ": cannot encode " + error.what());
            continue;
        }
        link.retries = 0;
        SimLog::info("module " + _modules[i]->address() + " -> " + to_compact_json(payload));
        const double ready = _write(link.pending->raw(), "payload", i, now);
        link.deadline = ready + RETRY_INTERVAL;
        _await_ack_until = _tx_not_before + ACK_SLOT;
        _next_module = (i + 1) % count;
        return;
    }
}

double SimBus::_write(const std::string& bytes, const char* kind, size_t module_index, double now) {
    SimModule& module = *_modules[module_index];
    Link& link = _links[module_index];
    // Faults alter this copy only. The frame kept in link.pending stays intact, so a retry can
    // arrive undamaged.
    std::string out = bytes;
    if (!out.empty() && module.chance(module.faults().corrupt)) {
        const size_t position = static_cast<size_t>(module.uniform(0.0, static_cast<double>(out.size())));
        // Keeps the index inside the frame even if the random value lands on the upper bound.
        const size_t at = std::min(position, out.size() - 1);
        // Picks a replacement that differs from the current byte, so the fault always changes the
        // frame.
        out[at] = static_cast<char>(out[at] == 'x' ? 'y' : 'x');
        SimLog::info("module " + module.address() + ": " + kind + " frame damaged at byte " + std::to_string(at) +
                     " (fault)");
    }
    // Only a payload packet carries a checksum; its first digit turns into another hex digit.
    constexpr size_t CRC_START = PayloadPacket::CRC_START;
    if (out.rfind(PAYLOAD_PREFIX, 0) == 0 && out.size() > CRC_START && module.chance(module.faults().bad_crc)) {
        out[CRC_START] = out[CRC_START] == '0' ? '1' : '0';
        SimLog::info("module " + module.address() + ": " + kind + " frame sent with a wrong CRC (fault)");
    }
    size_t written = 0;
    // now is fixed for the whole call, so the one-second limit is checked against a fresh clock
    // reading. It keeps a host that does not read from stalling the loop for good.
    const double give_up = now + 1.0;
    while (written < out.size() && _master >= 0) {
        const ssize_t count = ::write(_master, out.data() + written, out.size() - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN && monotonic_now() < give_up) {
            pollfd descriptor{_master, POLLOUT, 0};
            ::poll(&descriptor, 1, 10);
            continue;
        }
        SimLog::info(std::string("cannot write to the line: ") + (count < 0 ? std::strerror(errno) : "no progress"));
        break;
    }
    // The terminal accepts bytes much faster than a real line would, so the wire time is added
    // here. For 96 bytes at 19200 baud the line stays busy for 0.05 s and the returned time is
    // 0.0788 s after the write.
    const double after = monotonic_now();
    const double wire = _wire_time(out.size());
    _tx_not_before = after + wire;
    SimLog::trace(std::string("TX ") + kind + " " + module.address() + " " + byte_literal(out));
    // ACKs and retries count as well as payloads. The count survives a reopened line, so
    // disconnect_done is needed to limit the fault to one drop per module.
    ++link.frames;
    const SimFaults& faults = module.faults();
    if (faults.disconnect_after > 0 && !link.disconnect_done && link.frames >= faults.disconnect_after) {
        link.disconnect_done = true;
        // Let the host read the frame before the line goes away.
        _pending_drop = _tx_not_before + 0.1;
    }
    return _tx_not_before + static_cast<double>(out.size()) * HOST_PROCESSING_TIME_PER_BYTE;
}

int SimBus::run() {
    const double start = monotonic_now();
    _power_on_at = _options.power_on_open ? 0.0 : start + _options.boot_delay;
    _open_line(start);
    while (!SimControl::stop_requested()) {
        const double now = monotonic_now();
        // take_link_drops comes first in the condition, so requests that arrive while the line is
        // closed are consumed, not saved up. Several signals between two passes cause one drop.
        if (SimControl::take_link_drops() > 0 && _master >= 0) _drop_line(now, "SIGUSR1");
        // _write only schedules this drop, because closing the master there would pull the line
        // away from the code that is still sending.
        if (_pending_drop && now >= *_pending_drop) {
            _pending_drop.reset();
            if (_master >= 0) _drop_line(now, "disconnect-after fault");
        }
        if (_master < 0) {
            if (now >= _reopen_at) {
                try {
                    _open_line(now);
                } catch (const std::exception& error) {
                    SimLog::error(error.what());
                    // A failed reopening is retried after a second; a failure at the first opening
                    // leaves run() as an exception.
                    _reopen_at = now + 1.0;
                }
            } else {
                ::usleep(5000);
            }
        } else {
            _poll(now);
            if (!_parser.buffer_empty()) {
                // Allows for 4096 bytes, the parser's limit, plus a margin: about 2.38 s at 19200
                // baud, and the 1 s minimum at 115200. Without the flush, a packet that never ends
                // would keep _line_is_idle false and silence all modules.
                const double timeout = std::max(1.0, 4096.0 * 10.0 / _options.baud + 0.25);
                if (now - _last_rx_at > timeout) {
                    SimLog::trace("discarding incomplete packet: " + byte_literal(_parser.flush()));
                }
            }
        }
        // Polling and reading take time, so deadlines are judged by a new reading. Modules are
        // served even while the line is closed, which keeps their clocks running.
        const double after = monotonic_now();
        _service_modules(after);
        if (_master >= 0 && _host_present) _transmit_next(after);
    }
    SimLog::info("stopping");
    _close_line();
    _remove_link();
    return 0;
}

}  // namespace velt::sim
