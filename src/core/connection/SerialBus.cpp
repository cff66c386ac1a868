/*
 * Exchanges framed packets over one serial line on a worker thread. Other threads only queue
 * packets and wake the worker; each of its passes opens the port if needed, reads and handles what
 * arrived, gives up on a partial frame that is too old, and then transmits at most one packet.
 * ACKs go before retries and retries before new packets, and while a reliable packet waits for its
 * ACK no other payload is sent. The queue, the port pointer and the callbacks have a lock each,
 * while the protocol state belongs to the worker and has none. A serial error drops the port, and
 * a later pass opens it again.
 */
#include "connection/SerialBus.h"

#include "util/ByteLiteral.h"
#include "util/Platform.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#include <QEventLoop>

namespace velt {

namespace {

QString bytes_text(std::string_view bytes) { return QString::fromStdString(byte_literal(bytes)); }

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The idle wait is a wait on the stop event, so stop() also ends the pause between attempts to
// open the port.
SerialBus::SerialBus(AppConfig config, PacketCallback packet_callback, ConnectionCallback connection_callback,
                     LogCallback log_callback, SerialFactory serial_factory, const Clock& clock)
    : _config(std::move(config)),
      _device(_config.serial_device),
      _packet_callback(std::move(packet_callback)),
      _connection_callback(std::move(connection_callback)),
      _log_callback(std::move(log_callback)),
      _serial_factory(std::move(serial_factory)),
      _clock(clock),
      _idle_wait([this](double seconds) { _stop_event.wait(seconds); }),
      _last_rx_at(clock.now()),
      _health(_last_rx_at),
      _throttle(clock) {
    _health.set_bound_notice([this](std::size_t bound) {
        _log(QStringLiteral("Bus health counts at most %1 modules one by one; the least recently heard now make way "
                            "for new source addresses")
                 .arg(bound));
    });
}

// stop() can give up after its limit; join() then waits for the worker without one, because the
// thread uses this object's members.
SerialBus::~SerialBus() {
    stop();
    join();
}

// An object starts once: neither stop() nor join() clears _started, so a second call throws even
// after the worker has ended.
void SerialBus::start() {
    if (_started) throw std::runtime_error("direct VELT transport is already started");
    _thread = std::thread([this] {
        platform::name_current_thread("velt-ui-direct");
        {
            // The serial port class registers socket notifiers, which want an event
            // dispatcher in their thread; a first event loop object creates one. Only
            // the port's blocking calls are used, so it never runs.
            const QEventLoop dispatcher_owner;
        }
        run_worker();
        // Set after run_worker() has closed the port, so the join in stop() that follows this
        // event has next to nothing left to wait for.
        _finished.set();
    });
    _started = true;
}

// Returns true once the worker has ended and the port is closed. The event is set before the
// wake-up, so a worker roused from its read finds it at the next loop check.
bool SerialBus::stop(double wait_limit) {
    _stop_event.set();
    _wake_worker();
    if (!_thread.joinable()) {
        _close();
        return true;
    }
    // A callback runs on the worker, which cannot join itself; it gets false and the worker ends
    // after the current pass.
    if (_thread.get_id() == std::this_thread::get_id()) return false;
    if (!_finished.wait(wait_limit)) {
        // Taking the lock waits for a running callback to return. After that the worker, which may
        // still be busy, starts no further callback.
        const std::lock_guard lock(_callback_lock);
        _callbacks_enabled = false;
        return false;
    }
    _thread.join();
    _close();
    return true;
}

// Sets no stop event, so without an earlier stop() this waits for as long as the worker runs.
void SerialBus::join() {
    if (_thread.joinable()) {
        if (_thread.get_id() == std::this_thread::get_id()) {
            _thread.detach();  // dropped from its own callback: it ends right after
        } else {
            _thread.join();
        }
    }
    _close();
}

// True means queued, not sent or acknowledged. When the queue is full the new packet is the one
// dropped; those already waiting keep their places.
bool SerialBus::send(std::string_view destination, const Json& payload, bool reliable,
                     std::optional<long long> window) {
    PayloadPacket packet = PayloadPacket::from_args(HOST_ADDRESS, destination, payload, reliable, window);
    bool queued = false;
    {
        const std::lock_guard lock(_outbound_lock);
        queued = _outbound.size() < QUEUE_SIZE;
        if (queued) _outbound.push_back(std::move(packet));
    }
    if (queued) {
        // A worker asleep on a quiet line sends it now, not when its wait runs out.
        _wake_worker();
        return true;
    }
    _log_for_caller(QStringLiteral("Direct VELT queue is full; packet for %1 was dropped").arg(qtext(destination)));
    return false;
}

// Copies the pointer under the lock and calls the port outside it. The copy keeps the port object
// alive even if the worker drops it in _close() at the same moment.
void SerialBus::_wake_worker() {
    std::shared_ptr<SerialPort> line;
    {
        const std::lock_guard lock(_line_lock);
        line = _line;
    }
    if (!line) return;
    try {
        line->cancel_read();
    } catch (...) {
        // A port that cannot abandon its read is waited for instead.
    }
}

// Counts the queue alone. A packet held in _deferred or waiting for its ACK in _pending has
// already left it, which is why _read_wait() tests those separately.
std::size_t SerialBus::queued_packets() const {
    const std::lock_guard lock(_outbound_lock);
    return _outbound.size();
}

std::optional<PayloadPacket> SerialBus::_take_outbound() {
    const std::lock_guard lock(_outbound_lock);
    if (_outbound.empty()) return std::nullopt;
    std::optional<PayloadPacket> packet(std::move(_outbound.front()));
    _outbound.pop_front();
    return packet;
}

// The lock is held throughout the callback, so stop() can switch callbacks off and know that none
// is still running.
void SerialBus::_log(const QString& text) {
    const std::lock_guard lock(_callback_lock);
    if (_callbacks_enabled && _log_callback) _log_callback(text);
}

// Takes no lock: a send() made from inside a callback is on a thread that already holds
// _callback_lock.
void SerialBus::_log_for_caller(const QString& text) {
    if (_callbacks_enabled.load() && _log_callback) _log_callback(text);
}

void SerialBus::_log_flood(Flood kind, const QString& text) {
    // One label per kind: the constant start of its line, which the count repeats.
    static constexpr const char* LABELS[] = {"Invalid VELT packet", "Received stale ACK", "ACK queue is full",
                                             "Dropping late ACK", "Discarding incomplete VELT packet"};
    // The enum value is the index, so the labels must stand in the order of Flood's values.
    for (const QString& line : _throttle.admit(QLatin1String(LABELS[static_cast<int>(kind)]), text)) _log(line);
}

void SerialBus::_report(bool connected, const QString& text) {
    const std::lock_guard lock(_callback_lock);
    if (_callbacks_enabled && _connection_callback) _connection_callback(connected, text);
}

void SerialBus::_deliver(const PayloadPacket& packet) {
    const std::lock_guard lock(_callback_lock);
    if (_callbacks_enabled && _packet_callback) _packet_callback(packet);
}

// An exception leaving a thread function would terminate the program, so reporting and closing are
// guarded too. Serial errors are handled in run_pass() and lead to a reconnect; whatever arrives
// here ends the worker for good.
void SerialBus::run_worker() {
    try {
        _run();
    } catch (const std::exception& error) {
        try {
            _log(QStringLiteral("Direct VELT worker failed: %1").arg(QString::fromStdString(describe_error(error))));
            _report(false, QStringLiteral("Direct RS-485 failed: %1").arg(QString::fromStdString(error.what())));
        } catch (...) {
            // Nothing may escape the worker.
        }
    } catch (...) {
        try {
            _log(QStringLiteral("Direct VELT worker failed: unknown error"));
            _report(false, QStringLiteral("Direct RS-485 failed: unknown error"));
        } catch (...) {
        }
    }
    try {
        _close();
    } catch (...) {
    }
}

void SerialBus::_run() {
    while (!_stop_event.is_set()) run_pass();
}

// Reading comes before transmitting, so an ACK that has just arrived clears the pending packet
// before its retry is considered, and fresh bytes hold back a transmission.
void SerialBus::run_pass() {
    if (!_ensure_open()) {
        _idle_wait(CLOSED_WAIT);
        return;
    }
    try {
        _read_available();
        _expire_incomplete_packet();
        _transmit_next();
        for (const QString& line : _throttle.due()) _log(line);
    } catch (const SerialPortError& error) {
        _log(QStringLiteral("Serial connection failed: %1; reconnecting")
                 .arg(QString::fromStdString(describe_error(error))));
        // Only the port is dropped. Queued packets, waiting ACKs and the unacknowledged packet
        // stay for the next connection.
        _close();
        _report(false, QStringLiteral("Disconnected from %1").arg(_device));
        _next_open_at = _clock.now() + RECONNECT_INTERVAL;
    }
}

bool SerialBus::_ensure_open() {
    if (_line) return true;
    if (_clock.now() < _next_open_at) return false;
    std::unique_ptr<SerialPort> port;
    try {
        SerialSettings settings;
        settings.device = _config.serial_device;
        settings.baudrate = _config.serial_baudrate;
        settings.write_timeout = WRITE_TIMEOUT;
        port = _serial_factory(settings);
        if (!port) throw SerialPortError("no port was opened");
    } catch (const SerialPortError& error) {
        _log(QStringLiteral("Cannot open serial port %1: %2")
                 .arg(_device, QString::fromStdString(describe_error(error))));
        _report(false, QStringLiteral("Cannot open %1: %2").arg(_device, open_failure_text(error)));
        _next_open_at = _clock.now() + RECONNECT_INTERVAL;
        return false;
    }
    {
        const std::lock_guard lock(_line_lock);
        _line = std::move(port);
    }
    // Opening counts as reception, so nothing is transmitted until the new line has been quiet for
    // LINE_IDLE_TIME.
    _last_rx_at = _clock.now();
    _report(true, QStringLiteral("Direct %1 at %2 baud").arg(_device).arg(_config.serial_baudrate));
    _log(QStringLiteral("Serial port %1 opened at %2 baud").arg(_device).arg(_config.serial_baudrate));
    return true;
}

// The pointer is taken out under the lock, so a second call finds none and returns; the worker,
// stop() and join() can therefore each call this. The port itself is closed outside the lock.
void SerialBus::_close() {
    std::shared_ptr<SerialPort> line;
    {
        const std::lock_guard lock(_line_lock);
        line.swap(_line);
    }
    if (!line) return;
    try {
        line->close();
    } catch (const SerialPortError&) {
        // The port is being dropped anyway.
    }
}

void SerialBus::_read_available() {
    const std::size_t waiting = _line->bytes_waiting();
    // With nothing waiting it asks for 1 byte, so the read blocks until something arrives or the
    // wait runs out. With 40 bytes waiting it asks for 40, and never for more than MAX_READ.
    const std::string chunk = _line->read(std::min(std::max<std::size_t>(waiting, 1), MAX_READ), _read_wait());
    if (chunk.empty()) return;
    _last_rx_at = _clock.now();
    // Held bytes that were already too old when this chunk arrived go first: the
    // chunk's own bytes (a frame's first byte, read alone) start an age of their own.
    _expire_incomplete_packet();
    bool accepted = false;
    for (auto frame = _parser.feed(chunk); frame; frame = _parser.next_packet()) {
        accepted = accepted || !std::holds_alternative<BadPacket>(*frame);
        _handle_packet(*frame);
    }
    // Frames coming out show the line at work: what is held now is the start of the
    // next one. Noise and refused frames do not make the held bytes any younger.
    if (_parser.buffer_empty() || accepted) _held_since.reset();
    // An age already running is kept: if a partial frame came at 10.0 s and noise follows at 10.5
    // s, the age still counts from 10.0 s.
    if (!_parser.buffer_empty() && !_held_since) _held_since = _last_rx_at;
    _count_discarded();
}

// The parser keeps a running total, so only the growth is passed on: a total of 120 after 100
// reports 20.
void SerialBus::_count_discarded() {
    const std::uint64_t total = _parser.discarded_bytes();
    if (total != _discarded_counted) _health.discarded(total - _discarded_counted);
    _discarded_counted = total;
}

double SerialBus::_read_wait() const {
    // Anything due soon (an ACK, a retry, a held packet, the line-idle rule, the rest
    // of a frame) keeps the short wait; a send wakes a longer one.
    const bool busy = !_pending_acks.empty() || _pending || _deferred || !_parser.buffer_empty() ||
                      queued_packets() > 0;
    // A port whose read cannot be interrupted gets the short wait as well, since a send could not
    // wake it from the long one.
    return busy || !_line->read_is_interruptible() ? READ_TIMEOUT : QUIET_READ_TIMEOUT;
}

// The time for the largest packet at 10 bits per byte, plus 0.25 s of slack. A largest packet of
// 960 bytes at 9600 baud would give 1.25 s; the floor of 1 s applies when it takes under 0.75 s on
// the wire.
double SerialBus::_packet_timeout() const {
    return std::max(1.0, MAX_PACKET_SIZE * 10.0 / _config.serial_baudrate + 0.25);
}

// Estimates how long a sender keeps waiting for an ACK: the first transmission and every retry,
// each with its wire time, processing time and RETRY_INTERVAL. For 96 bytes at 9600 baud the wire
// time is 0.1 s per transmission.
double SerialBus::ack_window(std::size_t bytes) const {
    const double count = static_cast<double>(bytes);
    return (RETRY_COUNT + 1) *
           (count * 10.0 / _config.serial_baudrate + count * DEVICE_PROCESSING_TIME_PER_BYTE + RETRY_INTERVAL);
}

void SerialBus::_expire_incomplete_packet() {
    if (_parser.buffer_empty() || !_held_since) return;
    if (_clock.now() - *_held_since <= _packet_timeout()) return;
    // The frame at the front gives up its claim; what starts inside its bytes (a
    // module's answer behind a cut-off frame) still counts.
    std::string dropped;
    // Collected first and handled last, so the dropped frame is counted and logged before the
    // frames recovered from its bytes.
    std::vector<Frame> found;
    for (auto frame = _parser.next_stale_packet(&dropped); frame; frame = _parser.next_stale_packet(&dropped)) {
        found.push_back(std::move(*frame));
    }
    _held_since.reset();
    _health.bad_frame(FrameFault::Incomplete);
    _count_discarded();
    _log_flood(Flood::Incomplete,
               QStringLiteral("Discarding incomplete VELT packet after timeout: %1").arg(bytes_text(dropped)));
    for (const Frame& frame : found) _handle_packet(frame);
}

void SerialBus::_handle_packet(const Frame& frame) {
    if (const auto* bad = std::get_if<BadPacket>(&frame)) {
        _health.bad_frame(bad->reason);
        _log_flood(Flood::BadFrame, QStringLiteral("Invalid VELT packet: %1; raw=%2")
                                        .arg(QString::fromStdString(bad->error), bytes_text(bad->raw)));
        return;
    }
    if (const auto* ack = std::get_if<AckPacket>(&frame)) {
        // Only one packet is ever pending, so its CRC is enough to match the ACK. Letter case is
        // ignored: "1A2B" acknowledges "1a2b". An ACK with nothing pending counts as stale.
        if (_pending &&
            QString::fromStdString(_pending->packet.crc()).toLower() == QString::fromStdString(ack->crc())) {
            // From the end of the last transmission to the read that completed the ACK.
            _health.acknowledged(_pending->packet.dest(), _last_rx_at - _pending->sent_at);
            _pending.reset();
        } else {
            _log_flood(Flood::StaleAck, QStringLiteral("Received stale ACK %1").arg(QString::fromStdString(ack->crc())));
        }
        return;
    }
    const auto& packet = std::get<PayloadPacket>(frame);
    const std::string dest = packet.dest();
    // Traffic between other addresses is ignored before it can touch the health figures or cause
    // an ACK.
    if (dest != HOST_ADDRESS && dest != BROADCAST_ADDRESS) return;
    _health.packet_received(packet.source());
    // Keeps the next firmware packet at a distance from this one; other packets are not held back
    // by it.
    if (packet.is_firmware()) _firmware_not_before = _clock.now() + _config.firmware_packet_delay;
    // Only queues the ACK; _transmit_next() sends it once the line is idle.
    if (packet.retransmit()) _queue_ack(packet);
    _deliver(packet);
}

void SerialBus::_queue_ack(const PayloadPacket& packet) {
    AckPacket ack(packet.crc());
    const double useful_until = _last_rx_at + ack_window(packet.raw().size());
    // A repeat of a packet whose ACK still waits is answered by that one ACK.
    for (QueuedAck& queued : _pending_acks) {
        if (queued.ack.crc() == ack.crc()) {
            queued.received_at = _last_rx_at;
            // With a window of 2 s, a packet read at 100.0 s has an ACK useful until 102.0 s; a
            // repeat at 101.5 s extends that to 103.5 s. The ACK keeps its place in the queue.
            queued.useful_until = std::max(queued.useful_until, useful_until);
            return;
        }
    }
    // Expired ACKs make room first; only if the queue is still full is the new one dropped.
    if (_pending_acks.size() >= QUEUE_SIZE) _drop_late_acks(_clock.now());
    if (_pending_acks.size() >= QUEUE_SIZE) {
        _health.ack_dropped(packet.source());
        _log_flood(Flood::AckQueueFull,
                   QStringLiteral("ACK queue is full; dropping ACK for %1").arg(QString::fromStdString(packet.crc())));
        return;
    }
    _pending_acks.push_back({std::move(ack), packet.source(), _last_rx_at, useful_until});
}

void SerialBus::_drop_late_acks(double now) {
    for (auto it = _pending_acks.begin(); it != _pending_acks.end();) {
        if (now <= it->useful_until) {
            ++it;
            continue;
        }
        _health.ack_dropped(it->module);
        _log_flood(Flood::LateAck, QStringLiteral("Dropping late ACK for %1: its packet came %2 s ago, the module "
                                                  "no longer waits for it")
                                       .arg(QString::fromStdString(it->ack.crc()))
                                       .arg(now - it->received_at, 0, 'f', 1));
        it = _pending_acks.erase(it);
    }
}

// Idle means that the last transmission has had time to leave the wire, no partial frame or unread
// byte is held, and nothing was received for LINE_IDLE_TIME.
bool SerialBus::_line_is_idle(double now) {
    if (now < _tx_not_before) return false;
    if (!_parser.buffer_empty() || _line->bytes_waiting() > 0) return false;
    return now >= _last_rx_at + LINE_IDLE_TIME;
}

// Each pass sends one thing at most and then returns, so the line is read and checked for silence
// again before the next.
void SerialBus::_transmit_next() {
    const double now = _clock.now();
    if (!_line_is_idle(now)) return;

    _drop_late_acks(now);
    if (!_pending_acks.empty()) {
        const QueuedAck queued = std::move(_pending_acks.front());
        // The ACK leaves the queue before the write, so it is not sent again if the write throws.
        _pending_acks.pop_front();
        const double ready = _write(queued.ack.to_bytes(), "ACK");
        _health.ack_sent(queued.module);
        // The later limit wins, so an ACK never shortens a gap set by a received firmware packet.
        _firmware_not_before = std::max(_firmware_not_before, ready + _config.firmware_packet_delay);
        return;
    }

    if (_pending) {
        // Returning here holds back all new payloads until the ACK arrives or the retries are used
        // up.
        if (now < _pending->deadline) return;
        // If RETRY_COUNT is 3, a packet goes out four times in all and is given up when the
        // deadline of the fourth passes.
        if (_pending->retries_done >= RETRY_COUNT) {
            _log(QStringLiteral("Dropping unacknowledged packet %1")
                     .arg(QString::fromStdString(_pending->packet.crc())));
            _health.given_up(_pending->packet.dest());
            _pending.reset();
            return;
        }
        // Counted before the write, so an attempt that fails with a serial error uses up a retry
        // too.
        ++_pending->retries_done;
        const double ready = _write(_pending->packet.to_bytes(), "retry");
        _pending->deadline = ready + RETRY_INTERVAL;
        _pending->sent_at = _last_write_at;
        _health.retransmitted(_pending->packet.dest());
        return;
    }

    std::optional<PayloadPacket> packet;
    if (_deferred) {
        // The swap leaves _deferred empty, so a packet that is still too early can be put back
        // below without displacing another.
        packet.swap(_deferred);
    } else {
        packet = _take_outbound();
    }
    if (!packet) return;
    if (packet->is_firmware() && now < _firmware_not_before) {
        // Held back as the head of the queue, so nothing overtakes it.
        _deferred.swap(packet);
        return;
    }
    // Recorded before the write: if that fails with a serial error, the packet is still pending,
    // already due, and goes out as a retry after the reconnect.
    if (packet->retransmit()) _pending = PendingTransmission{*packet, now, 0, now};
    const double ready = _write(packet->to_bytes(), "payload");
    if (_pending && _pending->packet.raw() == packet->raw()) {
        // The deadline starts when the module should have finished with the packet, not when the
        // write began, so a long packet is not repeated while still under way.
        _pending->deadline = ready + RETRY_INTERVAL;
        _pending->sent_at = _last_write_at;
    }
    _health.packet_sent(packet->dest());
}

// Returns the time by which the module should have received and processed the bytes. A short write
// throws, so a cut-off frame never counts as sent.
double SerialBus::_write(const std::string& bytes, const char* kind) {
    const std::size_t written = _line->write(bytes);
    if (written < bytes.size()) {
        throw SerialWriteTimeout("short serial write: " + std::to_string(written) + "/" + std::to_string(bytes.size()) +
                                 " bytes");
    }
    const double count = static_cast<double>(bytes.size());
    const double transmission = count * 10.0 / _config.serial_baudrate;
    const double processing = count * DEVICE_PROCESSING_TIME_PER_BYTE;
    _last_write_at = _clock.now();
    // The full wire time is added after the write returns, since the bytes may still be in the
    // driver then. For 960 bytes at 9600 baud the line stays reserved for 1 s.
    _tx_not_before = _last_write_at + transmission;
    const double ready = _tx_not_before + processing;
    _log(QStringLiteral("TX %1 %2").arg(QLatin1String(kind), bytes_text(bytes)));
    return ready;
}

}  // namespace velt
