// velt-sim: simulated VELT modules on a pseudo-terminal or behind a simulated MQTT gateway.

#ifndef _WIN32
#include "SimBus.h"
#endif
#include "SimControl.h"
#include "SimGateway.h"
#include "SimLog.h"
#include "SimModule.h"
#include "SimOptions.h"
#include "util/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace velt::sim;

// Turns the command line into a set of simulated modules and runs them on one transport, whose
// run() result becomes the exit code. Options are parsed first because the log level, the modules
// and the transport all come from them. Exit code 2 is used for rejected options or an unavailable
// mode, 1 for an exception while the transport is built or run.
int main(int argc, char** argv) {
    velt::platform::prepare_runtime();
    std::vector<std::string> args(argv + 1, argv + argc);
    SimOptions options;
    try {
        options = SimOptions::parse(args, std::getenv(PASSWORD_ENV));
    } catch (const SimOptionsError& error) {
        std::fprintf(stderr, "velt-sim: %s\n", error.what());
        return 2;
    }
    if (options.help) {
        std::fputs(SimOptions::help_text().c_str(), stdout);
        return 0;
    }
    SimLog::set_level(options.log_level);
    SimControl::install_signal_handlers();

    // Declared outside the try block below, so the modules are destroyed only after the gateway or
    // bus that was given them.
    std::vector<std::unique_ptr<SimModule>> modules;
    const int line_baud = options.baud;
    for (const SimModuleSetup& setup : options.modules) {
        // Every module gets the same seed, baud rate and restart time; only the setup differs.
        modules.push_back(std::make_unique<SimModule>(setup, line_baud, options.restart_time, options.seed));
        if (setup.faults.any()) SimLog::info("module " + setup.address + " has faults switched on");
    }
    SimLog::info("seed " + std::to_string(options.seed));

    try {
        if (options.road == SimRoad::Mqtt) {
            SimGateway gateway(options, modules);
            return gateway.run();
        }
#ifdef _WIN32
        SimLog::error("the serial mode needs a pseudo-terminal; on Windows only --mqtt runs");
        return 2;
#else
        SimBus bus(options, modules);
        return bus.run();
#endif
    } catch (const std::exception& error) {
        SimLog::error(error.what());
        return 1;
    }
}
