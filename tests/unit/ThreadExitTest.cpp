// Threads that end after using Qt must leave the process sound. On Windows the mingw runtime
// frees a thread's thread_local storage before it runs their destructors; Qt keeps one such
// value per thread that matches a JIT-compiled regular expression.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ThreadExitTest, RegularExpressionsMatchedOnThreadsThatEndLeaveTheProcessSound) {
    QRegularExpression address(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    // Compiled at once, so that every match runs the compiled form where there is one.
    address.optimize();
    std::atomic<int> matched{0};
    std::atomic<int> refused{0};
    // Rounds of short-lived threads: the memory one round leaves freed is what the next
    // round's ending threads would read.
    for (int round = 0; round < 8; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&, i] {
                const QString good = QStringLiteral("%1").arg(0x1a2b3c00 + i, 8, 16, QLatin1Char('0'));
                if (address.match(good).hasMatch()) ++matched;
                if (!address.match(good + QStringLiteral("0")).hasMatch()) ++refused;
            });
        }
        for (std::thread& thread : threads) thread.join();
        // The heap must still serve the thread that saw the others end.
        std::vector<QString> blocks;
        for (int i = 0; i < 64; ++i) blocks.push_back(QString(64 + i, QLatin1Char('x')));
        EXPECT_EQ(blocks.back().size(), 127);
    }
    EXPECT_EQ(matched.load(), 8 * 16);
    EXPECT_EQ(refused.load(), 8 * 16);
}

}  // namespace
