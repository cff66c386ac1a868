/*
 * Feeds a registry and a bus counter object with a few events, then compares the complete health
 * report as JSON, once with the bus counters and once without. The registry supplies the message
 * figures and the counters supply the packet figures; the fake clock fixes the ages and rates.
 */
#include "model/HealthReport.h"

#include "model/DeviceRegistry.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

using test::FakeClock;

TEST(HealthReportTest, JsonCarriesTheCountersOfTheDirectRoadAndTheMessageFiguresOfBoth) {
    FakeClock clock(1000.0);
    DeviceRegistry registry(&clock);
    // One message at time 1000 for this module; the next call registers a second module that has
    // sent none, which shows up as a null age.
    registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0a1b2c3d/read/u"), QStringLiteral("1"));
    registry.ensure(QStringLiteral("0c0c0c0c"));
    BusHealth health;
    // The upper-case address must be counted under the same module as the lower-case one, so the
    // report has a single entry for it.
    health.packet_received("0A1B2C3D");
    // This address is known to the counters but not to the registry, so it appears in the direct
    // report and is absent from the other.
    health.packet_sent("0e0e0e0e");
    health.given_up("0e0e0e0e");
    // The latency goes in as seconds and comes out as milliseconds: 0.02 becomes 20.0, and with
    // one sample all four figures agree.
    health.acknowledged("0a1b2c3d", 0.02);
    health.bad_frame(FrameFault::Length);
    health.bad_frame(FrameFault::Incomplete);
    health.discarded(120);
    health.ack_dropped("0a1b2c3d");
    // Makes the last message exactly 2.0 seconds old.
    clock.advance(2.0);

    const Json direct = health_json(collect_health(registry, health.snapshot(), clock.now()));
    EXPECT_EQ(direct, Json::parse(R"({
        "road": "direct",
        "line": {"packets_received": 1, "acks_sent": 0, "acks_dropped": 1, "packets_sent": 1, "retransmissions": 0,
                 "given_up": 1, "bad_frames": {"crc": 0, "header": 0, "length": 1, "json": 0, "incomplete": 1},
                 "discarded_bytes": 120,
                 "ack_latency_ms": {"samples": 1, "min": 20.0, "median": 20.0, "p95": 20.0, "max": 20.0},
                 "messages_per_second": 0.2, "last_message_age_s": 2.0},
        "modules": [
            {"address": "0a1b2c3d", "packets_received": 1, "acks_sent": 0, "acks_dropped": 1, "packets_sent": 0,
             "retransmissions": 0,
             "given_up": 0, "ack_latency_ms": {"samples": 1, "min": 20.0, "median": 20.0, "p95": 20.0, "max": 20.0},
             "messages_per_second": 0.2, "last_message_age_s": 2.0},
            {"address": "0c0c0c0c", "packets_received": 0, "acks_sent": 0, "acks_dropped": 0, "packets_sent": 0,
             "retransmissions": 0,
             "given_up": 0,
             "ack_latency_ms": {"samples": 0, "min": null, "median": null, "p95": null, "max": null},
             "messages_per_second": 0.0, "last_message_age_s": null},
            {"address": "0e0e0e0e", "packets_received": 0, "acks_sent": 0, "acks_dropped": 0, "packets_sent": 1,
             "retransmissions": 0,
             "given_up": 1,
             "ack_latency_ms": {"samples": 0, "min": null, "median": null, "p95": null, "max": null},
             "messages_per_second": 0.0, "last_message_age_s": null}]})"));

    // Without the engine only the message figures remain.
    const Json mqtt = health_json(collect_health(registry, std::nullopt, clock.now()));
    EXPECT_EQ(mqtt, Json::parse(R"({
        "road": "mqtt",
        "line": {"messages_per_second": 0.2, "last_message_age_s": 2.0},
        "modules": [{"address": "0a1b2c3d", "messages_per_second": 0.2, "last_message_age_s": 2.0},
                    {"address": "0c0c0c0c", "messages_per_second": 0.0, "last_message_age_s": null}]})"));
}

}  // namespace
}  // namespace velt
