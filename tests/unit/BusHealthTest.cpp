/*
 * Feeds acknowledgement latencies into a BusHealth and checks its snapshot: a module keeps a
 * bounded window of recent samples, and the bus-wide statistics pool the windows of both modules.
 * Statistics over no samples are zero.
 */
#include "connection/BusHealth.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

TEST(BusHealthTest, LatencyWindowKeepsTheLatestSamplesOfEachModule) {
    BusHealth health(5.0);
    // The address alternates between two spellings that must count as one module, so 300 samples
    // overflow a single window.
    for (int i = 1; i <= 300; ++i) health.acknowledged(i % 2 ? "0a1b2c3d" : "0A1B2C3D", i * 0.001);
    for (double latency : {0.5, 0.7, 0.6}) health.acknowledged("0b0c0d0e", latency);

    const BusHealthSnapshot snap = health.snapshot();
    ASSERT_EQ(snap.modules.size(), 2u);
    EXPECT_EQ(snap.modules[0].address, "0a1b2c3d");
    const LatencyStats& first = snap.modules[0].ack_latency;
    EXPECT_EQ(first.samples, BusHealth::LATENCY_WINDOW);
    EXPECT_DOUBLE_EQ(first.min, 0.045);  // the oldest 44 left the window
    EXPECT_DOUBLE_EQ(first.max, 0.300);
    EXPECT_DOUBLE_EQ(snap.modules[1].ack_latency.median, 0.6);
    EXPECT_EQ(snap.ack_latency.samples, BusHealth::LATENCY_WINDOW + 3);
    EXPECT_DOUBLE_EQ(snap.ack_latency.max, 0.7);
    EXPECT_DOUBLE_EQ(snap.since, 5.0);
}

TEST(BusHealthTest, NoSamplesGiveEmptyStatistics) {
    const LatencyStats stats = latency_stats({});
    EXPECT_EQ(stats.samples, 0u);
    EXPECT_EQ(stats.max, 0.0);
}

}  // namespace
}  // namespace velt
