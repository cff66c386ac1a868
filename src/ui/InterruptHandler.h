#pragma once
// Ctrl+C closes the window in order, on the GUI thread.

#include "util/InterruptPolling.h"

class QApplication;
class QTimer;

namespace velt {

class MainWindow;

// The program's handler: each interrupt (SIGINT, SIGTERM, the console closing) asks
// `window` to close without the usual refusal, and the event loop to end.
QTimer* install_interrupt_handler(QApplication& app, MainWindow& window);

}  // namespace velt
