#pragma once
// Command line and configuration file of velt-sim.

#include "SimLog.h"
#include "SimModuleSetup.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velt::sim {

// A command line or configuration file the simulator cannot run with.
class SimOptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SimRoad { Serial, Mqtt };

// Environment variable read for the MQTT password when --password is not given.
inline constexpr const char* PASSWORD_ENV = "VELT_SIM_MQTT_PASSWORD";
inline constexpr int MAX_MODULES = 64;
// A gateway serves many lines: a large site through one broker.
inline constexpr int MAX_GATEWAY_MODULES = 4096;

class SimOptions {
public:
    SimRoad road = SimRoad::Serial;
    std::string mqtt_host;
    int mqtt_port = 1883;
    std::string prefix = "veltd";
    std::string username;
    std::string password;
    std::string link;           // serial: stable symbolic link to the current pseudo-terminal
    int baud = 19200;           // line speed of the simulated bus
    std::uint64_t seed = 0;
    double restart_time = 2.0;  // seconds a module stays silent while it restarts
    double outage = 2.0;        // seconds a dropped link stays down
    double boot_delay = 0.0;    // seconds after start before the modules power up
    bool power_on_open = false; // serial: modules power up when a host first opens the line
    LogLevel log_level = LogLevel::Normal;
    bool help = false;
    std::vector<SimModuleSetup> modules;

    // Parses the command line (and the --config file it names). Throws SimOptionsError.
    // `environment_password` is the value of PASSWORD_ENV, if set.
    static SimOptions parse(const std::vector<std::string>& args, const char* environment_password);
    static std::string help_text();

    // Parses "drop-ack=0.3,late=1.5,silent" into `faults`. Throws SimOptionsError.
    static void parse_faults(const std::string& text, SimFaults& faults);
};

}  // namespace velt::sim
