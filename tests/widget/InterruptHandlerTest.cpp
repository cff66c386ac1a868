#include "InterruptHandler.h"
#include "support/EventLoop.h"
#include "util/Platform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <memory>

namespace velt::test {
namespace {

TEST(InterruptHandler, EachInterruptLeadsToOneCallOnTheGuiThread) {
#ifdef _WIN32
    // There SIGINT ends the program at once; interrupts come through the console handler,
    // tested with console events sent to velt-cli (CliInterrupt).
    GTEST_SKIP() << "interrupts arrive through the console control handler on Windows";
#endif
    QObject owner;
    auto context = std::make_unique<QObject>();
    int calls = 0;
    QTimer* timer = install_interrupt_polling(&owner, context.get(), [&calls] { ++calls; });
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->parent(), &owner);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), INTERRUPT_POLL_MS);

    // Before any event is processed the handler has only recorded the requests.
    std::raise(SIGINT);
    std::raise(SIGINT);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(wait_until([&] { return calls == 2; }, 10000));
    pump_events(3 * INTERRUPT_POLL_MS);
    EXPECT_EQ(calls, 2);

    // Once the receiving object is gone, interrupts no longer reach it.
    context.reset();
    std::raise(SIGINT);
    pump_events(3 * INTERRUPT_POLL_MS);
    EXPECT_EQ(calls, 2);
    timer->stop();
    platform::take_interrupt_requests();  // leave nothing recorded for other tests
}

}  // namespace
}  // namespace velt::test
