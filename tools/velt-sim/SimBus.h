#pragma once
// The serial road: the modules share one half-duplex line on a pseudo-terminal,
// acknowledge the host's reliable packets, send their own with retransmission,
// and keep to the line-idle rule.

#include "SimModule.h"
#include "SimOptions.h"
#include "protocol/Packet.h"
#include "protocol/StreamParser.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velt::sim {

class SimBus {
public:
    static constexpr const char* HOST_ADDRESS = "00000000";
    static constexpr double LINE_IDLE_TIME = 0.01;
    static constexpr double RETRY_INTERVAL = 0.2;
    static constexpr int RETRY_COUNT = 5;
    static constexpr double HOST_PROCESSING_TIME_PER_BYTE = 0.0003;
    // After a reliable frame the line is left to the host for its ACK this long.
    static constexpr double ACK_SLOT = 0.06;

    SimBus(const SimOptions& options, std::vector<std::unique_ptr<SimModule>>& modules);
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Opens the line and serves it until a stop is requested. Returns the exit status.
    int run();

private:
    struct Link {
        std::deque<Json> queue;                // payloads waiting for the line
        std::optional<PayloadPacket> pending;  // reliable frame waiting for its ACK
        double deadline = 0.0;
        int retries = 0;
        long frames = 0;                       // frames written, for disconnect-after
        bool disconnect_done = false;
        unsigned boot_count = 0;
        std::string last_crc;                  // last host packet, to spot repeats
        double last_crc_until = 0.0;
    };
    struct PendingAck {
        std::string frame;
        size_t module;
    };

    void _open_line(double now);
    void _close_line();
    void _drop_line(double now, const std::string& why);
    void _update_link();
    void _remove_link();
    bool _poll(double now);
    void _read_available(double now);
    void _handle_frame(const Frame& frame, double now);
    void _handle_host_packet(const PayloadPacket& packet, double now);
    void _service_modules(double now);
    bool _line_is_idle(double now) const;
    void _transmit_next(double now);
    // Writes one frame of a module; returns the time the host can have processed it.
    double _write(const std::string& bytes, const char* kind, size_t module, double now);
    double _wire_time(size_t bytes) const;

    const SimOptions& _options;
    std::vector<std::unique_ptr<SimModule>>& _modules;
    std::vector<Link> _links;
    std::deque<PendingAck> _acks;
    StreamParser _parser{4096};

    int _master = -1;
    std::string _slave_path;
    bool _printed_link = false;
    bool _host_present = false;
    bool _powered = false;
    double _power_on_at = 0.0;
    double _reopen_at = 0.0;
    double _last_rx_at = 0.0;
    double _tx_not_before = 0.0;
    double _await_ack_until = 0.0;
    size_t _next_module = 0;  // round-robin start for fairness
    std::optional<double> _pending_drop;
};

}  // namespace velt::sim
