#pragma once
// Ctrl+C closes the window in order, on the GUI thread.

#include <functional>

class QApplication;
class QObject;
class QTimer;

namespace velt {

class MainWindow;

inline constexpr int INTERRUPT_POLL_MS = 200;

// Records SIGINT in the signal handler and calls `on_interrupt` once per recorded
// interrupt from a repeating timer owned by `owner`; the callback is dropped with
// `context`. Returns the started timer.
QTimer* install_interrupt_polling(QObject* owner, QObject* context, std::function<void()> on_interrupt);

// The program's handler: each interrupt asks `window` to close without the usual refusal.
QTimer* install_interrupt_handler(QApplication& app, MainWindow& window);

}  // namespace velt
