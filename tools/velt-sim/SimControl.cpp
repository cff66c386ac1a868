/*
 * Signal handlers only touch lock-free atomics here, and the simulator picks the requests up by
 * polling: a stop stays set once requested, while link drops are counted until taken.
 */
#include "SimControl.h"

#include "util/Platform.h"

#include <atomic>
#include <csignal>

namespace velt::sim {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_link_drops{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

extern "C" void on_stop_signal(int) { g_stop.store(true); }
extern "C" void on_drop_signal(int) { g_link_drops.fetch_add(1); }

}  // namespace

void SimControl::install_signal_handlers() {
#ifdef _WIN32
    // Ctrl+C, Ctrl+Break and closing the console, through the program's console handler;
    // there is no signal to drop the link.
    velt::platform::install_interrupt_signal(true);
#else
    // The flags stay zero, without SA_RESTART, so a signal can end a blocking call early with
    // EINTR.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_drop_signal;
    sigaction(SIGUSR1, &action, nullptr);
    // Writing to a closed pipe then fails with EPIPE instead of ending the process.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
#endif
}

bool SimControl::stop_requested() {
#ifdef _WIN32
    if (velt::platform::take_interrupt_requests() > 0) g_stop.store(true);
#endif
    return g_stop.load();
}
void SimControl::request_stop() { g_stop.store(true); }
// Reading and zeroing in one atomic step loses no drop that arrives in between.
int SimControl::take_link_drops() { return g_link_drops.exchange(0); }

}  // namespace velt::sim
