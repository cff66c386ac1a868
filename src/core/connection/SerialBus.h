#pragma once
// The host side of the RS-485 bus: one worker thread owns the port, answers every
// packet that asks for it with an ACK, and sends our own packets one at a time with
// stop-and-wait acknowledgement, only when the half-duplex line is quiet.

#include "config/AppConfig.h"
#include "connection/BusHealth.h"
#include "connection/SerialPort.h"
#include "connection/ThreadEvent.h"
#include "json/Json.h"
#include "protocol/Packet.h"
#include "protocol/StreamParser.h"
#include "util/Clock.h"
#include "util/LogThrottle.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace velt {

inline constexpr std::string_view HOST_ADDRESS = "00000000";
inline constexpr std::string_view BROADCAST_ADDRESS = "ffffffff";

class SerialBus {
public:
    static constexpr std::size_t QUEUE_SIZE = 256;
    static constexpr int MAX_PACKET_SIZE = 4096;
    static constexpr double READ_TIMEOUT = 0.01;
    // The wait for bytes while nothing is to be sent, retried or completed, on a port
    // whose reads a send can interrupt: the worker sleeps instead of waking a
    // hundred times a second.
    static constexpr double QUIET_READ_TIMEOUT = 0.25;
    static constexpr double WRITE_TIMEOUT = 1.0;
    static constexpr double RECONNECT_INTERVAL = 1.0;
    static constexpr double RETRY_INTERVAL = 0.2;
    static constexpr int RETRY_COUNT = 5;
    static constexpr double LINE_IDLE_TIME = 0.01;
    static constexpr double DEVICE_PROCESSING_TIME_PER_BYTE = 0.0003;
    // Pause between passes while the port is closed.
    static constexpr double CLOSED_WAIT = 0.05;
    static constexpr std::size_t MAX_READ = 1024;

    using PacketCallback = std::function<void(const PayloadPacket&)>;
    using ConnectionCallback = std::function<void(bool, const QString&)>;
    using LogCallback = std::function<void(const QString&)>;
    // Waits up to the given seconds unless the engine is stopped; tests replace it.
    using IdleWait = std::function<void(double)>;

    SerialBus(AppConfig config, PacketCallback packet_callback, ConnectionCallback connection_callback,
              LogCallback log_callback, SerialFactory serial_factory, const Clock& clock = SteadyClock::instance());
    ~SerialBus();

    SerialBus(const SerialBus&) = delete;
    SerialBus& operator=(const SerialBus&) = delete;

    // Starts the worker thread "velt-ui-direct"; throws std::runtime_error when it
    // was started before, also after a stop: an engine runs once.
    void start();
    // Ends the worker, waiting up to `wait_limit` seconds. Returns false when the
    // worker did not end in time: it then finishes on its own, without calling back.
    bool stop(double wait_limit = 3.0);
    // Waits without limit for a worker that `stop` gave up on.
    void join();

    // Queues a packet from the host (encoded here, so encoding errors reach the
    // caller). True means queued, not delivered. Any thread.
    bool send(std::string_view destination, const Json& payload, bool reliable = true,
              std::optional<long long> window = std::nullopt);

    // One pass of the worker loop: open the port if due (or wait while it is not),
    // then read, expire a stale partial frame and transmit at most one frame. The
    // worker thread repeats it; tests call it directly with a fake port and clock.
    void run_pass();
    // The worker's body: passes until stopped, with the outer failure guard.
    void run_worker();
    void set_idle_wait(IdleWait wait) { _idle_wait = std::move(wait); }

    // Seconds a partial frame may wait for its rest at the configured baud rate,
    // counted from when the parser began to hold bytes: more noise does not extend it.
    double _packet_timeout() const;
    // Seconds after its packet's arrival that an ACK can still stop the module's
    // retransmissions: a module that sends `bytes` bytes repeats them at most
    // RETRY_COUNT times, each after the wire and processing time and RETRY_INTERVAL,
    // then gives up. An ACK written later only takes the line from everyone else.
    double ack_window(std::size_t bytes) const;
    std::size_t queued_packets() const;

    // Counted on the worker thread; snapshots and resets from any thread.
    const BusHealth& health() const { return _health; }
    void reset_health() { _health.reset(_clock.now()); }

private:
    struct PendingTransmission {
        PayloadPacket packet;
        double deadline;
        int retries_done;
        double sent_at;  // when the last transmission left the write call
    };
    struct QueuedAck {
        AckPacket ack;
        std::string module;
        double received_at;   // when the (latest copy of the) packet arrived
        double useful_until;  // after this the module no longer waits for it
    };
    // Log lines that a faulty line or module can repeat without end; each kind is
    // written at most once per LogThrottle::INTERVAL, with a count of the rest.
    enum class Flood { BadFrame, StaleAck, AckQueueFull, LateAck, Incomplete };

    void _run();
    bool _ensure_open();
    void _read_available();
    double _read_wait() const;
    // Ends the worker's wait for bytes, or its next one. Any thread.
    void _wake_worker();
    void _expire_incomplete_packet();
    void _handle_packet(const Frame& frame);
    void _queue_ack(const PayloadPacket& packet);
    void _drop_late_acks(double now);
    void _count_discarded();
    bool _line_is_idle(double now);
    void _transmit_next();
    double _write(const std::string& bytes, const char* kind);
    void _close();
    std::optional<PayloadPacket> _take_outbound();

    void _log(const QString& text);
    // A line about the caller's own request, on the caller's thread. Not under the
    // callback lock: the worker may hold it while its owner waits for the caller's
    // thread to take what it delivers.
    void _log_for_caller(const QString& text);
    void _log_flood(Flood kind, const QString& text);
    void _report(bool connected, const QString& text);
    void _deliver(const PayloadPacket& packet);

    const AppConfig _config;
    const QString _device;
    const PacketCallback _packet_callback;
    const ConnectionCallback _connection_callback;
    const LogCallback _log_callback;
    const SerialFactory _serial_factory;
    const Clock& _clock;
    IdleWait _idle_wait;

    // The worker's callbacks run under this lock and stop after `stop` gave up on the
    // worker, so a late worker never calls into an owner that is gone. Recursive
    // because a packet callback may queue a packet.
    std::recursive_mutex _callback_lock;
    // Written under _callback_lock; read without it where a caller's thread logs.
    std::atomic<bool> _callbacks_enabled{true};

    mutable std::mutex _outbound_lock;
    std::deque<PayloadPacket> _outbound;

    // The open port; replaced under the lock so `stop` can reach it from its thread.
    mutable std::mutex _line_lock;
    std::shared_ptr<SerialPort> _line;

    ThreadEvent _stop_event;
    ThreadEvent _finished;
    std::thread _thread;
    // Set by the first successful start and never cleared: once stopped, the stop
    // event stays set, so a second worker would only die at once, silently.
    bool _started = false;

    // Worker-only state.
    std::deque<QueuedAck> _pending_acks;
    StreamParser _parser{MAX_PACKET_SIZE};
    std::optional<PendingTransmission> _pending;
    std::optional<PayloadPacket> _deferred;
    double _firmware_not_before = 0.0;
    double _tx_not_before = 0.0;
    double _next_open_at = 0.0;
    double _last_rx_at;
    double _last_write_at = 0.0;
    // Since when the parser has held bytes without a break or an accepted frame;
    // unset while it holds none.
    std::optional<double> _held_since;
    std::uint64_t _discarded_counted = 0;  // of the parser's discarded bytes, those in _health

    BusHealth _health;
    LogThrottle _throttle;
};

}  // namespace velt
