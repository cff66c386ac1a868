#pragma once
// One simulated module: its settings, port table, sensors, outputs, compensation,
// SCD4x sensors and firmware store, and the answers it gives to the host's commands.
// It knows nothing of frames or topics; both transports drive the same model.

#include "SimFirmware.h"
#include "SimModuleSetup.h"
#include "json/Json.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velt::sim {

class SimModule {
public:
    // Time a module needs to answer a command.
    static constexpr double PROCESSING_TIME = 0.02;
    // Start-up time from power-on to the first identify.
    static constexpr double BOOT_TIME = 0.3;

    SimModule(SimModuleSetup setup, int line_baud, double restart_time, std::uint64_t seed);

    const std::string& address() const { return _address; }
    const std::string& factory_address() const { return _setup.address; }
    const SimFaults& faults() const { return _setup.faults; }

    void power_on(double now);
    bool powered() const { return _powered; }
    // Takes part on the VELT line: powered, booted, not silent, in VELT mode at the line's speed.
    bool on_line() const;
    // Counts start-ups, so a transport can tell that the module restarted.
    unsigned boot_count() const { return _boot_count; }

    // A payload from the host addressed to this module (or to everyone when `broadcast`);
    // `window` is the packet's answer window in seconds, if it had one.
    void receive(const Json& payload, bool broadcast, std::optional<long long> window, double now);
    // Start-up, restarts, periodic identify and state reports.
    void tick(double now);
    // Payloads due for sending by `now`, oldest first.
    std::vector<Json> take_due(double now);
    // Earliest time something is due, if anything is queued.
    std::optional<double> next_due() const;

    // Random draws for the transports' fault decisions.
    bool chance(double probability);
    double uniform(double low, double high);

    // The module's reports: identity, device settings, measured and output state.
    Json identify_payload() const;
    Json settings_payload() const;
    Json state_payload(double now);

private:
    struct Outgoing {
        double due;
        std::uint64_t order;
        Json payload;
    };

    void _queue(Json payload, double due, bool answer);
    void _boot(double now);
    void _restart(double now);
    void _factory_reset();
    void _advance(double now);

    Json _device_command(const Json& value, double now, double delay);
    Json _port_command(const Json& value);
    Json _pwm_command(const Json& value);
    Json _output_command(const Json& value);
    Json _compensation_command(const Json& value);
    Json _scd4x_command(const Json& value);
    Json _port_table_value() const;
    Json _compensation_value() const;
    std::string _active_mode(const std::string& port) const;
    double _correction(const char* root, int index, const char* quantity) const;

    SimModuleSetup _setup;  // the factory state
    int _line_baud;
    double _restart_time;
    std::mt19937_64 _rng;

    // Configuration (kept across restarts).
    std::string _address;
    std::string _alias;
    std::string _sw;
    std::string _sw_source;
    Json _ports;          // configured port table
    Json _compensation;   // root -> sensor -> quantity -> correction
    Json _identify_interval;
    Json _state_interval;
    int _velt_baudrate;
    std::string _bus_mode;
    int _modbus_address;
    struct Scd4xSettings {
        double temperature_offset = 4.0;
        long long sensor_altitude = 0;
        long long ambient_pressure = 1013;
    };
    std::vector<Scd4xSettings> _scd4x;
    SimFirmware _firmware;

    // Run-time state (lost at a restart).
    bool _powered = false;
    bool _booted = false;
    double _boot_at = 0.0;
    double _boot_time = 0.0;
    unsigned _boot_count = 0;
    std::optional<double> _restart_at;
    bool _factory_reset_pending = false;
    Json _active_ports;
    std::string _active_bus_mode;
    int _active_baudrate;
    double _last_host_traffic = 0.0;
    double _last_identify = 0.0;
    double _next_state_at = 0.0;
    double _last_advance = 0.0;
    Json _pwm;       // port -> pin -> duty
    Json _output;    // port -> pin -> 0/1
    Json _inputs;    // port -> pin -> 0/1
    Json _counters;  // port -> pin -> count
    std::vector<Outgoing> _outbox;
    std::uint64_t _order = 0;
};

}  // namespace velt::sim
