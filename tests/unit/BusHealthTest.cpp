/*
 * Feeds packets, acknowledgements and dropped acknowledgements by module address into the bus
 * statistics and reads them back through snapshot(). The line's counters keep growing, while
 * latency samples and the number of modules are bounded. The start times and latencies checked are
 * plain numbers from the tests, so no result depends on a clock.
 */
#include "connection/BusHealth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velt {
namespace {

TEST(BusHealthTest, LatencyWindowKeepsTheLatestSamplesOfEachModule) {
    BusHealth health(5.0);
    // Switches between lower and upper case, so both spellings must land in one module, listed in
    // lower case.
    for (int i = 1; i <= 300; ++i) health.acknowledged(i % 2 ? "0a1b2c3d" : "0A1B2C3D", i * 0.001);
    for (double latency : {0.5, 0.7, 0.6}) health.acknowledged("0b0c0d0e", latency);

    const BusHealthSnapshot snap = health.snapshot();
    ASSERT_EQ(snap.modules.size(), 2u);
    EXPECT_EQ(snap.modules[0].address, "0a1b2c3d");
    const LatencyStats& first = snap.modules[0].ack_latency;
    EXPECT_EQ(first.samples, BusHealth::LATENCY_WINDOW);
    // Of 300 samples the window keeps 256, numbers 45 to 300.
    EXPECT_DOUBLE_EQ(first.min, 0.045);  // the oldest 44 left the window
    EXPECT_DOUBLE_EQ(first.max, 0.300);
    // 0.7 arrived in the middle; the median is the middle by size.
    EXPECT_DOUBLE_EQ(snap.modules[1].ack_latency.median, 0.6);
    EXPECT_EQ(snap.ack_latency.samples, BusHealth::LATENCY_WINDOW + 3);
    EXPECT_DOUBLE_EQ(snap.ack_latency.max, 0.7);
    EXPECT_DOUBLE_EQ(snap.since, 5.0);
}

std::string address_of(std::size_t n) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(n));
    return text;
}

// Ever new source addresses: the line counts them all, the modules stay bounded, the
// least recently heard making way, and the bound is told once per reset.
TEST(BusHealthTest, ModulesAreBoundedLeastRecentlyHeardFirst) {
    BusHealth health;
    std::vector<std::size_t> notices;
    health.set_bound_notice([&](std::size_t bound) { notices.push_back(bound); });
    constexpr std::size_t EXTRA = 10;
    for (std::size_t i = 0; i < BusHealth::MAX_MODULES; ++i) health.packet_received(address_of(i));
    // Without this, address 0 would be the first to make way below.
    health.acknowledged(address_of(0), 0.01);  // the oldest is heard again
    EXPECT_TRUE(notices.empty());
    for (std::size_t i = 0; i < EXTRA; ++i) health.packet_received(address_of(BusHealth::MAX_MODULES + i));

    BusHealthSnapshot snap = health.snapshot();
    EXPECT_EQ(snap.line.packets_received, BusHealth::MAX_MODULES + EXTRA);
    ASSERT_EQ(snap.modules.size(), BusHealth::MAX_MODULES);
    // Address 0 was heard after address 11 and still comes first, so the list is not ordered by
    // last hearing.
    EXPECT_EQ(snap.modules[0].address, address_of(0));
    EXPECT_EQ(snap.modules[0].ack_latency.samples, 1u);
    EXPECT_EQ(snap.modules[1].address, address_of(EXTRA + 1));  // 1 to 10 made way
    EXPECT_EQ(snap.modules.back().address, address_of(BusHealth::MAX_MODULES + EXTRA - 1));
    EXPECT_EQ(notices, std::vector<std::size_t>{BusHealth::MAX_MODULES});

    health.reset(1.0);
    // The <= sends one address more than fits, just enough to trigger the notice again after the
    // reset.
    for (std::size_t i = 0; i <= BusHealth::MAX_MODULES; ++i) health.ack_dropped(address_of(i));
    snap = health.snapshot();
    EXPECT_EQ(snap.modules.size(), BusHealth::MAX_MODULES);
    EXPECT_EQ(snap.line.acks_dropped, BusHealth::MAX_MODULES + 1);
    EXPECT_EQ(notices.size(), 2u);
}

TEST(BusHealthTest, NoSamplesGiveEmptyStatistics) {
    const LatencyStats stats = latency_stats({});
    EXPECT_EQ(stats.samples, 0u);
    EXPECT_EQ(stats.max, 0.0);
}

}  // namespace
}  // namespace velt
