#pragma once
// Interrupt signals handled in order on the thread that runs the event loop.

#include <functional>

class QObject;
class QTimer;

namespace velt {

inline constexpr int INTERRUPT_POLL_MS = 200;

// Records SIGINT (and SIGTERM when `with_terminate`) in the signal handler and calls
// `on_interrupt` once per recorded interrupt from a repeating timer owned by
// `owner`; the callback is dropped with `context`. Returns the started timer.
QTimer* install_interrupt_polling(QObject* owner, QObject* context, std::function<void()> on_interrupt,
                                  bool with_terminate = false);

}  // namespace velt
