/*
 * Turns each polled interrupt into a close request; the window is captured by reference.
 */
#include "InterruptHandler.h"

#include "MainWindow.h"

#include <QApplication>
#include <QTimer>

namespace velt {

QTimer* install_interrupt_handler(QApplication& app, MainWindow& window) {
    return install_interrupt_polling(&app, &window, [&window] { window.close_from_interrupt(); });
}

}  // namespace velt
