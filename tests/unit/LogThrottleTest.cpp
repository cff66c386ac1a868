/*
 * Drives a log throttle with a clock moved by hand, so that intervals of ten seconds pass without
 * waiting. A line goes in through admit with its kind and comes back in the list of lines to
 * write, which is empty while the line is held back. Once an interval with held lines has ended,
 * their count comes out one time, through the next admit of that kind or through due. State is
 * kept per kind, so the tests repeat a kind to meet its running interval.
 */
#include "util/LogThrottle.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

using test::FakeClock;

TEST(LogThrottleTest, FirstLinesOfAKindGoOutAndRepeatsAreCountedPerInterval) {
    FakeClock clock;
    LogThrottle throttle(clock, LogThrottle::INTERVAL, 1);
    const QString bad = QStringLiteral("Invalid VELT packet");
    EXPECT_EQ(throttle.admit(bad, QStringLiteral("Invalid VELT packet: first")),
              QStringList{QStringLiteral("Invalid VELT packet: first")});
    // 1234 steps of 0.005 s make 6.17 s, which stays inside the 10 s interval. A longer step or
    // more rounds could cross its end and let a line through.
    for (int i = 0; i < 1234; ++i) {
        clock.advance(0.005);
        EXPECT_TRUE(throttle.admit(bad, QStringLiteral("Invalid VELT packet: again")).isEmpty());
    }
    // Another kind is not held back by the first.
    EXPECT_EQ(throttle.admit(QStringLiteral("Received stale ACK"), QStringLiteral("Received stale ACK 0123abcd")),
              QStringList{QStringLiteral("Received stale ACK 0123abcd")});
    EXPECT_TRUE(throttle.due().isEmpty());

    // The interval ends: the next line brings the count first.
    clock.advance(LogThrottle::INTERVAL);
    EXPECT_EQ(throttle.admit(bad, QStringLiteral("Invalid VELT packet: later")),
              (QStringList{QStringLiteral("Invalid VELT packet … 1,234 more in the last 10 s"),
                           QStringLiteral("Invalid VELT packet: later")}));
    // A flood that stops is still told, once, by the periodic call.
    throttle.admit(bad, QStringLiteral("Invalid VELT packet: held"));
    EXPECT_TRUE(throttle.due().isEmpty());
    clock.advance(LogThrottle::INTERVAL);
    EXPECT_EQ(throttle.due(), QStringList{QStringLiteral("Invalid VELT packet … 1 more in the last 10 s")});
    EXPECT_TRUE(throttle.due().isEmpty());
    // An interval without repeats ends silently.
    throttle.admit(bad, QStringLiteral("Invalid VELT packet: alone"));
    clock.advance(LogThrottle::INTERVAL);
    EXPECT_TRUE(throttle.due().isEmpty());
}

TEST(LogThrottleTest, ABurstGoesOutLineByLine) {
    FakeClock clock;
    LogThrottle throttle(clock);
    const QString kind = QStringLiteral("MQTT: Client c received SUBACK");
    // The throttle has its default limits here. At 0.1 s a line, the whole burst has to fit into
    // one interval, or the line after it would start a new one and not be held.
    for (std::uint64_t i = 0; i < LogThrottle::BURST; ++i) {
        EXPECT_EQ(throttle.admit(kind, QStringLiteral("line %1").arg(i)).size(), 1) << i;
        clock.advance(0.1);
    }
    EXPECT_TRUE(throttle.admit(kind, QStringLiteral("one too many")).isEmpty());
    clock.advance(LogThrottle::INTERVAL);
    EXPECT_EQ(throttle.due(), QStringList{QStringLiteral("MQTT: Client c received SUBACK … 1 more in the last 10 s")});
}

TEST(LogThrottleTest, CountsAreGroupedByThousands) {
    const struct {
        std::uint64_t count;
        const char* text;
    } cases[] = {{1, "1"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}};
    for (const auto& c : cases) {
        EXPECT_EQ(LogThrottle::summary(QStringLiteral("K"), c.count, 10.0),
                  QStringLiteral("K … %1 more in the last 10 s").arg(QLatin1String(c.text)));
    }
}

TEST(LogThrottleTest, KindsBeyondTheBoundAreNeverHeldBack) {
    FakeClock clock;
    LogThrottle throttle(clock, LogThrottle::INTERVAL, 1);
    for (std::size_t i = 0; i < LogThrottle::MAX_KINDS; ++i) {
        EXPECT_EQ(throttle.admit(QString::number(i), QStringLiteral("line")).size(), 1);
    }
    const QString extra = QStringLiteral("one more kind");
    // The burst is 1 and the clock stands still, yet this kind passes three times, while kind 0,
    // admitted before the bound was reached, is held at its second line.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.admit(extra, QStringLiteral("line")).size(), 1);
    EXPECT_TRUE(throttle.admit(QStringLiteral("0"), QStringLiteral("line")).isEmpty());
}

}  // namespace
}  // namespace velt
