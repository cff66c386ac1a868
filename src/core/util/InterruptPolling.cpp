#include "util/InterruptPolling.h"

#include "util/Platform.h"

#include <QTimer>

namespace velt {

QTimer* install_interrupt_polling(QObject* owner, QObject* context, std::function<void()> on_interrupt,
                                  bool with_terminate) {
    platform::install_interrupt_signal(with_terminate);
    // The signal handler only counts; the timer makes sure the event loop looks
    // even when no other event arrives.
    auto* timer = new QTimer(owner);
    timer->setInterval(INTERRUPT_POLL_MS);
    QObject::connect(timer, &QTimer::timeout, context, [on_interrupt = std::move(on_interrupt)] {
        for (int n = platform::take_interrupt_requests(); n > 0; --n) on_interrupt();
    });
    timer->start();
    return timer;
}

}  // namespace velt
