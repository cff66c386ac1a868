#pragma once
// Requests that reach the simulator's loop from signal handlers.

namespace velt::sim {

class SimControl {
public:
    // SIGINT and SIGTERM request a stop, SIGUSR1 drops the link; SIGPIPE is ignored.
    // On Windows the console's Ctrl+C, Ctrl+Break and close request a stop.
    static void install_signal_handlers();
    static bool stop_requested();
    static void request_stop();
    // Number of link drops requested since the last call.
    static int take_link_drops();
};

}  // namespace velt::sim
