#include "InterruptHandler.h"

#include "MainWindow.h"

#include <QApplication>
#include <QTimer>

namespace velt {

QTimer* install_interrupt_handler(QApplication& app, MainWindow& window) {
    // SIGTERM (a service manager, a closing session) takes the same orderly way as Ctrl+C.
    return install_interrupt_polling(
        &app, &window,
        [&window] {
            window.close_from_interrupt();
            // The loop ends with the window even when another top-level window
            // (plots, a dialog) is still open.
            if (!window.isVisible()) QCoreApplication::quit();
        },
        true);
}

}  // namespace velt
