#include "InterruptHandler.h"

#include "MainWindow.h"
#include "util/Platform.h"

#include <QApplication>
#include <QTimer>

namespace velt {

QTimer* install_interrupt_polling(QObject* owner, QObject* context, std::function<void()> on_interrupt) {
    platform::install_interrupt_signal();
    // The signal handler only counts; the timer makes sure the GUI thread looks
    // even when no other event arrives.
    auto* timer = new QTimer(owner);
    timer->setInterval(INTERRUPT_POLL_MS);
    QObject::connect(timer, &QTimer::timeout, context, [on_interrupt = std::move(on_interrupt)] {
        for (int n = platform::take_interrupt_requests(); n > 0; --n) on_interrupt();
    });
    timer->start();
    return timer;
}

QTimer* install_interrupt_handler(QApplication& app, MainWindow& window) {
    return install_interrupt_polling(&app, &window, [&window] { window.close_from_interrupt(); });
}

}  // namespace velt
