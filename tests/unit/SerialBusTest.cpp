/*
 * Drives the serial bus engine against a fake port and checks what it writes, when it writes it,
 * and what it reports, logs and counts. In the fixture's tests the test calls the engine's passes
 * itself and waiting moves a fake clock, so deadlines can be checked to a fraction of a
 * millisecond. Tests put frames on the line at chosen times, run passes until a condition holds,
 * and then compare the device's record of writes with the packets, reports and logs collected by
 * the callbacks. The SerialBusThread tests run the engine's own thread in real time instead, so
 * state shared with the callbacks is locked or atomic there.
 */
#include "connection/SerialBus.h"

#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "util/ByteLiteral.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velt {
namespace {

using test::FakeClock;
using test::FakeSerialDevice;
using test::FakeWrite;

// Allowance for rounding when times are sums of many small steps; far below any interval tested
// here.
constexpr double EPS = 1e-9;
// A deadline that falls inside a quiet read is noticed only when that read returns. Upper bounds
// in the tests are therefore the deadline plus one PASS.
constexpr double PASS = SerialBus::READ_TIMEOUT;  // how far the fake clock moves per quiet pass
const QString DEVICE = QStringLiteral("/dev/ttyFAKE");
// The reliable command of the protocol description, byte for byte.
const std::string IDENTIFY_PACKET =
    R"({"H":"01","l":"0062","c":"f3bd60f5","d":"0a1b2c3d","s":"00000000","r":1,"p":{"device":"identify"}})";

// Starts from an empty object, so the result is an object whatever the members are, and an empty
// list does not give null.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
    Json o = Json::object();
    for (const auto& [key, value] : members) o[key] = value;
    return o;
}

Json identify_payload() { return object({{"device", "identify"}}); }

// Frames a module would put on the line.
std::string module_packet(const Json& payload, bool reliable = true, std::string_view source = "0a1b2c3d",
                          std::string_view dest = "00000000") {
    // By default the frame goes from module 0a1b2c3d to 00000000, the host's address, and asks for
    // an ACK. Tests about other subjects pass false for reliable to keep ACKs off the line.
    return PayloadPacket::from_args(source, dest, payload, reliable).raw();
}

// The time a packet of the host keeps the receiver busy: ten bits on the wire for each byte, plus
// the module's processing time per byte. For 98 bytes at 19200 baud the wire part is 980 / 19200,
// about 0.051 s.
double wire_and_processing(std::size_t bytes, int baud = 19200) {
    return bytes * 10.0 / baud + bytes * SerialBus::DEVICE_PROCESSING_TIME_PER_BYTE;
}

struct Logged {
    double time;
    QString text;
};

// The member order matters. The device takes the clock's address, so the clock comes first. The
// bus comes last and is destroyed first, while the clock and the vectors its callbacks write to
// still exist.
class SerialBusTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::shared_ptr<FakeSerialDevice> device = FakeSerialDevice::create(&clock);
    std::vector<Logged> logs;
    std::vector<std::pair<bool, QString>> reports;
    // Runs parallel to the reports: entry i is the fake time of report i. The packets have their
    // own times in the same way.
    std::vector<double> report_times;
    std::vector<PayloadPacket> packets;
    std::vector<double> packet_times;
    std::unique_ptr<SerialBus> bus;

    // The delay is the pause kept before firmware packets. Tests that check that pause pass it
    // explicitly, so their numbers do not depend on this default.
    static AppConfig direct_config(int baud = 19200, double delay = 0.5) {
        AppConfig config;
        config.connection_mode = ConnectionMode::Direct;
        config.serial_device = DEVICE;
        config.serial_baudrate = baud;
        config.firmware_packet_delay = delay;
        return config;
    }

    // Replaces any bus made earlier, and with it the health figures, but leaves the recorded logs,
    // reports and packets alone. The factory is taken from the current device, so a test that
    // wants a new device must assign it first.
    void make_bus(const AppConfig& config = direct_config()) {
        bus = std::make_unique<SerialBus>(
            config,
            [this](const PayloadPacket& p) {
                packets.push_back(p);
                packet_times.push_back(clock.now());
            },
            [this](bool up, const QString& text) {
                reports.emplace_back(up, text);
                report_times.push_back(clock.now());
            },
            [this](const QString& text) {
                logs.push_back({clock.now(), text});
            },
            device->factory(), clock);
        // The engine's idle waits advance the fake clock instead of sleeping, so that minutes of
        // line time pass at once.
        bus->set_idle_wait([this](double seconds) { clock.advance(seconds); });
    }

    // Opens the port and returns the open time.
    double open_bus(const AppConfig& config = direct_config()) {
        // One pass is enough to open a plugged-in port. The report made in that pass is the latest
        // one, and its time is the origin for the arrival times the tests schedule.
        make_bus(config);
        bus->run_pass();
        EXPECT_TRUE(device->port_open());
        return report_times.back();
    }

    void passes(int n) {
        for (int i = 0; i < n; ++i) bus->run_pass();
    }
    // Runs passes until `done` holds; fails after a (fake) minute.
    void run_until(const std::function<bool()>& done, double limit = 60.0) {
        // The condition is tested before each pass, so one that already holds costs no time. The
        // limit is on the fake clock and turns a condition that never comes true into a failure
        // instead of an endless loop.
        const double end = clock.now() + limit;
        while (!done()) {
            ASSERT_LT(clock.now(), end) << "condition not reached on the fake clock";
            bus->run_pass();
        }
    }
    void run_for(double seconds) {
        // Ends with the first pass that reaches the time, so the clock may stand a little beyond
        // it.
        const double end = clock.now() + seconds;
        while (clock.now() < end) bus->run_pass();
    }

    std::vector<FakeWrite> writes() const { return device->writes(); }
    QStringList log_texts() const {
        QStringList out;
        for (const auto& l : logs) out << l.text;
        return out;
    }
    // Returns the first entry with exactly this text, or null. The pointer leads into the log
    // vector and is good only until another line is logged.
    const Logged* find_log(const QString& text) const {
        for (const auto& l : logs)
            if (l.text == text) return &l;
        return nullptr;
    }
    static std::string ack_for(const std::string& crc) { return AckPacket(crc).to_bytes(); }
};

// Uses 9600 baud, not the default of the helper, to show that the configured rate reaches both the
// port and the texts.
TEST_F(SerialBusTest, OpensWithTheLineSettingsAndReportsIt) {
    make_bus(direct_config(9600));
    bus->run_pass();
    const SerialSettings settings = device->last_settings();
    EXPECT_EQ(settings.device, DEVICE);
    EXPECT_EQ(settings.baudrate, 9600);
    EXPECT_EQ(settings.bytesize, 8);
    EXPECT_EQ(settings.stopbits, 1);
    EXPECT_DOUBLE_EQ(settings.write_timeout, 1.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(true, QStringLiteral("Direct /dev/ttyFAKE at 9600 baud")));
    EXPECT_EQ(log_texts(), QStringList{QStringLiteral("Serial port /dev/ttyFAKE opened at 9600 baud")});
}

// Where a send can interrupt a read, the engine may wait long when nothing is due. Each step below
// creates one reason for short waits, a pending ACK or half a frame, and then removes it again.
TEST_F(SerialBusTest, AQuietLineIsWaitedOnLongerWhereASendEndsTheWait) {
    device->set_interruptible_reads(true);
    open_bus();
    const auto pass_takes = [&] {
        const double before = clock.now();
        bus->run_pass();
        return clock.now() - before;
    };
    // Nothing to send, retry or finish: one long wait instead of many short ones.
    EXPECT_NEAR(pass_takes(), SerialBus::QUIET_READ_TIMEOUT, EPS);

    // A send ends the wait: the packet goes out in the very next pass.
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload()));
    // The pass takes no time at all: the line has been quiet long enough, and the packet is
    // written without another read timeout first.
    EXPECT_NEAR(pass_takes(), 0.0, EPS);
    ASSERT_EQ(device->write_count(), 1u);
    EXPECT_EQ(device->writes()[0].bytes, IDENTIFY_PACKET);

    // Its ACK is awaited and a retry may fall due: short waits.
    EXPECT_NEAR(pass_takes(), PASS, EPS);
    device->deliver(ack_for("f3bd60f5"));
    // This pass reads the ACK and clears the pending packet; only the next one can show the long
    // wait.
    bus->run_pass();
    EXPECT_NEAR(pass_takes(), SerialBus::QUIET_READ_TIMEOUT, EPS);

    // Half a frame: its rest is expected soon.
    const std::string frame = module_packet(object({{"u", 1}}), false);
    // Ten bytes are not yet a frame, so the engine must look again soon, both for the rest and for
    // the moment at which the bytes become too old.
    device->deliver(frame.substr(0, 10));
    bus->run_pass();
    EXPECT_NEAR(pass_takes(), PASS, EPS);
    device->deliver(frame.substr(10));
    bus->run_pass();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NEAR(pass_takes(), SerialBus::QUIET_READ_TIMEOUT, EPS);
}

// The first attempt is made at once and the next ones a second apart, so 3.5 s hold four attempts.
TEST_F(SerialBusTest, MissingAdapterIsTriedEverySecondAndReportedEachTime) {
    device->unplug();
    make_bus();
    run_for(3.5);
    ASSERT_EQ(reports.size(), 4u);  // at 0, 1, 2 and 3 s
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i], std::make_pair(false, QStringLiteral("Cannot open /dev/ttyFAKE: no such device")));
        if (i > 0) {
            const double gap = report_times[i] - report_times[i - 1];
            EXPECT_GE(gap, SerialBus::RECONNECT_INTERVAL - EPS);
            // While the port is closed the engine wakes once per CLOSED_WAIT, so an attempt can be
            // late by that much but never early.
            EXPECT_LT(gap, SerialBus::RECONNECT_INTERVAL + SerialBus::CLOSED_WAIT + EPS);
        }
    }
    EXPECT_EQ(logs.front().text, QStringLiteral("Cannot open serial port /dev/ttyFAKE: DeviceNotFoundError: could not "
                                                "open port /dev/ttyFAKE: No such file or directory"));
    device->plug();
    run_until([&] { return device->port_open(); });
    EXPECT_EQ(reports.back(), std::make_pair(true, QStringLiteral("Direct /dev/ttyFAKE at 19200 baud")));
    // Plugging the adapter in does not bring the next attempt forward; the interval since the last
    // failure still applies.
    EXPECT_GE(report_times.back() - report_times[3], SerialBus::RECONNECT_INTERVAL - EPS);
}

// The packet reaches the callback at the moment it arrives, while its ACK has to wait until the
// line has been idle for LINE_IDLE_TIME.
TEST_F(SerialBusTest, ReliablePacketIsHandedOnAndAckedOnceTheLineIsIdle) {
    const double opened = open_bus();
    const std::string frame = module_packet(object({{"u", 3600}}));
    const double arrival = opened + 0.5;
    device->deliver_at(arrival, frame);
    run_until([&] { return !writes().empty(); });

    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].raw(), frame);
    EXPECT_DOUBLE_EQ(packet_times[0], arrival);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].bytes, ack_for(packets[0].crc()));
    // Exact equality works because the fake clock lands on the computed moment; a pass that
    // overslept would show here.
    EXPECT_DOUBLE_EQ(writes()[0].time, arrival + SerialBus::LINE_IDLE_TIME);
    EXPECT_EQ(logs.back().text, QString::fromStdString("TX ACK " + byte_literal(ack_for(packets[0].crc()))));
}

// Any byte restarts the idle time, even one that belongs to no frame.
TEST_F(SerialBusTest, MoreBytesOnTheLinePostponeTheAck) {
    const double opened = open_bus();
    const double arrival = opened + 0.5;
    device->deliver_at(arrival, module_packet(object({{"u", 1}})));
    // The gap of 0.006 s has to stay below LINE_IDLE_TIME, or the ACK would already have been
    // written when the byte arrives.
    device->deliver_at(arrival + 0.006, "x");  // noise: no frame, but the line is busy
    run_until([&] { return !writes().empty(); });
    EXPECT_DOUBLE_EQ(writes()[0].time, arrival + 0.006 + SerialBus::LINE_IDLE_TIME);
}

// A packet queued before the port opens competes with an ACK that becomes due before it could be
// sent. The ACK has to win, although it was queued later.
TEST_F(SerialBusTest, AckGoesOutBeforeQueuedPacketsOfTheHost) {
    make_bus();
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload(), false));
    // The module speaks right after the open, before the host's idle time has passed.
    const std::string frame = module_packet(object({{"u", 2}}));
    device->deliver_at(clock.now() + 0.004, frame);
    run_until([&] { return writes().size() >= 2; });
    const auto w = writes();
    EXPECT_EQ(w[0].bytes, ack_for(PayloadPacket::from_bytes(frame).crc()));
    EXPECT_EQ(w[1].bytes, PayloadPacket::from_args("00000000", "0a1b2c3d", identify_payload(), false).raw());
    // The host's own ACK still occupies the line for its wire time.
    EXPECT_GE(w[1].time, w[0].time + 16 * 10.0 / 19200 - EPS);
}

// One transmission and five retries, then the packet is given up. The second packet is queued all
// the while and may leave only after the drop.
TEST_F(SerialBusTest, UnacknowledgedPacketIsWrittenSixTimesThenDropped) {
    device->set_write_duration(0.003);  // ready times count from the return of the write
    make_bus();
    // The address is given in upper case, yet the written bytes must equal IDENTIFY_PACKET, so the
    // encoder puts it into lower case.
    ASSERT_TRUE(bus->send("0A1B2C3D", identify_payload()));
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"device", "get"}})));
    const double opened = clock.now();
    const QString drop = QStringLiteral("Dropping unacknowledged packet f3bd60f5");
    run_until([&] { return find_log(drop) != nullptr; });

    const auto w = writes();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_DOUBLE_EQ(w[0].time, opened + SerialBus::LINE_IDLE_TIME);
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].bytes, IDENTIFY_PACKET) << i;
        if (i == 0) continue;
        // Counted from the end of the previous write: its start, 0.003 s of writing, the time for
        // 98 bytes on the wire and in the module, and then the retry interval.
        const double deadline = w[i - 1].time + 0.003 + wire_and_processing(98) + SerialBus::RETRY_INTERVAL;
        EXPECT_GE(w[i].time, deadline - EPS) << i;
        EXPECT_LT(w[i].time, deadline + PASS + EPS) << i;
    }
    // The last transmission gets the same chance of an answer as the others, so the drop comes one
    // full deadline after the sixth write.
    const double last_deadline = w[5].time + 0.003 + wire_and_processing(98) + SerialBus::RETRY_INTERVAL;
    EXPECT_GE(find_log(drop)->time, last_deadline - EPS);
    EXPECT_LT(find_log(drop)->time, last_deadline + PASS + EPS);

    // The second word of each TX line tells a first transmission from a repeat.
    QStringList kinds;
    for (const auto& l : logs)
        if (l.text.startsWith(QStringLiteral("TX "))) kinds << l.text.section(QLatin1Char(' '), 1, 1);
    EXPECT_EQ(kinds, (QStringList{"payload", "retry", "retry", "retry", "retry", "retry"}));
    EXPECT_EQ(logs[1].text, QString::fromStdString("TX payload " + byte_literal(IDENTIFY_PACKET)));

    // Only now does the next packet leave.
    run_until([&] { return writes().size() == 7; });
    EXPECT_EQ(PayloadPacket::from_bytes(writes()[6].bytes).payload(), object({{"device", "get"}}));
}

// An ACK is matched by its CRC. One with another CRC is logged and otherwise ignored, and the
// retry deadline runs on as if it had not come.
TEST_F(SerialBusTest, OnlyTheMatchingAckReleasesThePendingPacket) {
    open_bus();
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload()));
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"device", "get"}})));
    run_until([&] { return writes().size() == 1; });
    device->deliver(ack_for("deadbeef"));
    run_until([&] { return writes().size() == 2; });  // the stale ACK changed nothing: a retry
    EXPECT_EQ(writes()[1].bytes, IDENTIFY_PACKET);
    EXPECT_TRUE(find_log(QStringLiteral("Received stale ACK deadbeef")));

    // The ACK of the first transmission arrives after the retry: still accepted, in either case.
    device->deliver(R"({"a":"F3BD60F5"})");
    // A retry carries the same bytes and so the same CRC, which is why an ACK for the first
    // transmission also settles the second. Three writes in total mean that the next packet
    // followed and no further retry did.
    run_until([&] { return writes().size() == 3; });
    EXPECT_EQ(PayloadPacket::from_bytes(writes()[2].bytes).payload(), object({{"device", "get"}}));
    EXPECT_FALSE(find_log(QStringLiteral("Received stale ACK f3bd60f5")));
}

// At most one packet awaits its ACK at a time. Later ones stay queued in order, and the pending
// packet itself is not part of the queue count, hence 2 and not 3.
TEST_F(SerialBusTest, FurtherSendsOnlyQueueWhileAnAckIsAwaited) {
    open_bus();
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload()));
    run_until([&] { return writes().size() == 1; });
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"n", 1}})));
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"n", 2}})));
    // The retry deadline is the retry interval plus the time for 98 bytes, and 0.2 s ends before
    // it, so a second write here could only be one of the queued packets.
    run_for(0.2);  // before the retransmission deadline
    EXPECT_EQ(writes().size(), 1u);
    EXPECT_EQ(bus->queued_packets(), 2u);
    device->deliver(ack_for("f3bd60f5"));
    run_until([&] { return writes().size() == 2; });
    EXPECT_EQ(PayloadPacket::from_bytes(writes()[1].bytes).payload(), object({{"n", 1}}));
}

// After a firmware response the next firmware packet waits for the configured delay. The queue is
// first in, first out: the ordinary packet behind it waits too instead of overtaking.
TEST_F(SerialBusTest, FirmwareResponseHoldsBackFirmwarePacketsAndWhatQueuesBehindThem) {
    const double opened = open_bus(direct_config(19200, 0.5));
    const double arrival = opened + 0.1;
    // Sent without asking for an ACK, so that no ACK of the host shifts the times measured below.
    device->deliver_at(arrival, module_packet(object({{"fw", object({{"status", "ok"}})}}), false));
    run_until([&] { return packets.size() == 1; });
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"fw", object({{"op", "chunk"}})}}), false));
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"device", "get"}}), false));
    run_until([&] { return writes().size() == 2; });
    const auto w = writes();
    EXPECT_TRUE(PayloadPacket::from_bytes(w[0].bytes).is_firmware());
    // The delay counts from the arrival of the response, not from the moment the packet was
    // queued: 0.5 s after it at the earliest and at most one quiet pass later.
    EXPECT_GE(w[0].time, arrival + 0.5 - EPS);
    EXPECT_LT(w[0].time, arrival + 0.5 + PASS + EPS);
    EXPECT_FALSE(PayloadPacket::from_bytes(w[1].bytes).is_firmware());
    EXPECT_GE(w[1].time, w[0].time);
}

// The reverse order of the test before: with the ordinary packet at the head nothing holds it
// back, and only the firmware packet behind it waits out the delay.
TEST_F(SerialBusTest, OrdinaryPacketAtTheHeadIsNeverHeldByTheFirmwareDelay) {
    const double opened = open_bus(direct_config(19200, 0.5));
    const double arrival = opened + 0.1;
    device->deliver_at(arrival, module_packet(object({{"fw", object({{"status", "ok"}})}}), false));
    run_until([&] { return packets.size() == 1; });
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"device", "get"}}), false));
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"fw", object({{"op", "chunk"}})}}), false));
    run_until([&] { return writes().size() == 2; });
    const auto w = writes();
    EXPECT_FALSE(PayloadPacket::from_bytes(w[0].bytes).is_firmware());
    // Well inside the 0.5 s, so the delay was not applied to this packet.
    EXPECT_LT(w[0].time, arrival + 0.1);
    EXPECT_TRUE(PayloadPacket::from_bytes(w[1].bytes).is_firmware());
    EXPECT_GE(w[1].time, arrival + 0.5 - EPS);
}

// The host's own ACK also starts the delay. It counts from the moment the module can have dealt
// with the ACK, which is the write time plus wire and processing time for its 16 bytes.
TEST_F(SerialBusTest, OwnAckHoldsFirmwareUntilItsReadyTimePlusTheDelay) {
    const double opened = open_bus(direct_config(19200, 0.25));
    device->deliver_at(opened + 0.1, module_packet(object({{"u", 1}}), true));
    run_until([&] { return writes().size() == 1; });
    const double ack_ready = writes()[0].time + wire_and_processing(16);
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"fw", object({{"op", "begin"}})}}), false));
    run_until([&] { return writes().size() == 2; });
    EXPECT_GE(writes()[1].time, ack_ready + 0.25 - EPS);
    EXPECT_LT(writes()[1].time, ack_ready + 0.25 + PASS + EPS);
}

// No pass is run and the port is unplugged, so nothing leaves the queue while it is filled to its
// limit of 256.
TEST_F(SerialBusTest, FullOutboundQueueRefusesThe257thPacket) {
    device->unplug();
    make_bus();
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(bus->send("0a1b2c3d", object({{"n", i}})));
    // The refusal shows in the return value and in one log line, which gives the address as the
    // caller wrote it. The packets already queued stay.
    EXPECT_FALSE(bus->send("0A1B2C3D", object({{"n", 256}})));
    EXPECT_EQ(log_texts(), QStringList{QStringLiteral("Direct VELT queue is full; packet for 0A1B2C3D was dropped")});
    EXPECT_EQ(bus->queued_packets(), 256u);
}

// A packet is encoded within send(), so a bad address or a number that JSON cannot express throws
// to the caller, and nothing half-made is left in the queue.
TEST_F(SerialBusTest, EncodingErrorsReachTheCaller) {
    make_bus();
    EXPECT_THROW(bus->send("xyz", identify_payload()), PacketError);
    EXPECT_THROW(bus->send("0a1b2c3d", object({{"v", std::nan("")}})), std::invalid_argument);
    EXPECT_EQ(bus->queued_packets(), 0u);
}

// The ACK queue holds 256 entries. The burst brings 257 reliable packets without an idle moment in
// which an ACK could be written, so the last ACK finds no room while its packet is still handed
// on.
TEST_F(SerialBusTest, FullAckQueueDropsTheAckButStillHandsThePacketOn) {
    open_bus();
    std::string burst;
    std::vector<std::string> crcs;
    for (int i = 0; i < 257; ++i) {
        const std::string frame = module_packet(object({{"n", i}}));
        crcs.push_back(PayloadPacket::from_bytes(frame).crc());
        burst += frame;
    }
    device->deliver(burst);  // the line stays busy until all of it is read
    run_until([&] { return packets.size() == 257; });
    const double arrived = clock.now();
    EXPECT_TRUE(writes().empty());
    const QString dropped = QString::fromStdString("ACK queue is full; dropping ACK for " + crcs[256]);
    EXPECT_EQ(log_texts().count(dropped), 1);
    run_for(5.0);
    // Written in order while the modules still wait for them; the rest are dropped as late.
    const auto w = writes();
    ASSERT_FALSE(w.empty());
    // How long the sender of a packet of this size goes on repeating it. An ACK written later than
    // that would help no one and only occupy the line.
    const double window = bus->ack_window(module_packet(object({{"n", 100}})).size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        // Comparing by index shows that the ACKs leave in order of arrival and without a gap:
        // those that were sent are the oldest ones.
        EXPECT_EQ(w[i].bytes, ack_for(crcs[i])) << i;
        EXPECT_LE(w[i].time - arrived, window + EPS) << i;
    }
    const BusHealthSnapshot health = bus->health().snapshot();
    EXPECT_EQ(health.line.acks_sent, w.size());
    // Both kinds of loss are in this figure: the one ACK that found the queue full and those that
    // became too late while waiting.
    EXPECT_EQ(health.line.acks_dropped, 257u - w.size());
}

// A packet for another address is skipped without an ACK and without being logged as invalid. A
// broadcast that asks for an ACK gets one.
TEST_F(SerialBusTest, OnlyPacketsForTheHostOrBroadcastAreAccepted) {
    open_bus();
    device->deliver(module_packet(object({{"n", 1}}), true, "0a1b2c3d", "0badf00d"));
    device->deliver(module_packet(object({{"n", 3}}), true, "0a1b2c3d", "ffffffff"));
    run_for(0.2);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload(), object({{"n", 3}}));
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].bytes, ack_for(packets[0].crc()));
    EXPECT_EQ(log_texts().filter(QStringLiteral("Invalid")).size(), 0);
}

TEST_F(SerialBusTest, UpperCaseDestinationIsIgnoredEvenWhenReceivedAsIs) {
    // Built by hand: the encoder would lower-case the address.
    std::string frame = module_packet(object({{"n", 1}}), false, "0a1b2c3d", "ffffffff");
    frame.replace(frame.find("ffffffff"), 8, "FFFFFFFF");
    // The CRC has to be computed after the address has been changed, or the frame would be refused
    // as damaged and the test would pass for the wrong reason. The next line makes sure that it
    // parses.
    frame.replace(PayloadPacket::CRC_START, 8, PayloadPacket::calculate_crc(frame));
    ASSERT_EQ(PayloadPacket::from_bytes(frame).dest(), "FFFFFFFF");
    open_bus();
    device->deliver(frame);
    run_for(0.1);
    EXPECT_TRUE(packets.empty());
    // The frame is valid but not for the host, so it leaves no log line either.
    EXPECT_EQ(logs.size(), 1u);  // only the open line
}

TEST_F(SerialBusTest, BadFramesAreLoggedAndTheStreamGoesOn) {
    open_bus();
    std::string broken = module_packet(object({{"n", 1}}), false);
    // Changes the first CRC digit to one that differs from it, whatever it was, so the frame is
    // bad for any payload.
    broken[PayloadPacket::CRC_START] = broken[PayloadPacket::CRC_START] == '0' ? '1' : '0';
    const std::string expected = PayloadPacket::calculate_crc(broken);
    const std::string good = module_packet(object({{"n", 2}}), false);
    // Two bytes of noise, a frame with a wrong CRC and a good one in a single read: the parser has
    // to find the good frame behind both.
    device->deliver("\x01\xff" + broken + good);
    run_for(0.1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload(), object({{"n", 2}}));
    EXPECT_TRUE(find_log(QString::fromStdString("Invalid VELT packet: CRC mismatch, expected " + expected +
                                                "; raw=" + byte_literal(broken))));
}

TEST_F(SerialBusTest, IncompletePacketTimeoutDependsOnTheBaudRate) {
    const struct {
        int baud;
        double seconds;
    } cases[] = {{1200, 34.383}, {2400, 17.317}, {4800, 8.783}, {9600, 4.517}, {19200, 2.383},
                 {38400, 1.317}, {57600, 1.0},   {115200, 1.0}, {230400, 1.0}, {460800, 1.0}};
    for (const auto& c : cases) {
        make_bus(direct_config(c.baud));
        // The expected values follow 4096 bytes of ten bits each plus 0.25 s, with a floor of 1 s.
        // At 19200 baud that is 2.133 + 0.25 = 2.383; at 57600 it would be 0.961 and becomes 1.0.
        EXPECT_NEAR(TestAccess::packet_timeout(*bus), c.seconds, 0.0005) << c.baud;
    }
}

// A lone brace may be the start of a frame, so the host keeps off the line until the byte has
// grown too old.
TEST_F(SerialBusTest, StrayBraceBlocksTransmissionUntilTheTimeoutDiscardsIt) {
    open_bus();
    const double arrival = clock.now() + 0.002;
    device->deliver_at(arrival, "{");
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload(), false));
    const QString discard = QStringLiteral("Discarding incomplete VELT packet after timeout: b'{'");
    run_until([&] { return find_log(discard) != nullptr; });
    // The timeout at 19200 baud, written out instead of taken from the engine, so that both
    // computations have to agree.
    const double timeout = 4096 * 10.0 / 19200 + 0.25;
    EXPECT_GT(find_log(discard)->time, arrival + timeout);
    EXPECT_LE(find_log(discard)->time, arrival + timeout + PASS + EPS);
    // Nothing went out while the byte was held: the first write follows the discard.
    ASSERT_EQ(writes().size(), 1u);
    // The write comes in the same pass as the discard: the line has been quiet for long, so no
    // further idle time is needed.
    EXPECT_DOUBLE_EQ(writes()[0].time, find_log(discard)->time);
}

// A module's answer whose first byte is read on its own just after a held stray byte
// has grown too old: the stray byte goes, the answer's first byte starts an age of its
// own and the answer is received whole.
TEST_F(SerialBusTest, AnAnswerArrivingAsHeldBytesExpireIsKept) {
    const double opened = open_bus();
    const std::string answer = module_packet(object({{"u", 7}}), false, "0b0c0d0e");
    device->deliver_at(opened + 0.1, "{");
    // One millisecond after the stray byte has outlived the timeout. If the answer's bytes took
    // over that old age, they would be thrown away together with it.
    device->deliver_at(opened + 0.1 + TestAccess::packet_timeout(*bus) + 0.001, answer);
    run_until([&] { return !packets.empty(); }, 10.0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].raw(), answer);
    const BusHealthSnapshot health = bus->health().snapshot();
    EXPECT_EQ(health.bad(FrameFault::Incomplete), 1u);
    // Only the brace was discarded, and not a byte of the answer.
    EXPECT_EQ(health.discarded_bytes, 1u);
}

// A line with one stray '{' every 0.5 s: each held as a possible frame start, each
// replacing the one before. The held bytes expire by their age, not by the last byte,
// so the host keeps the line and its exchange with the module goes on.
TEST_F(SerialBusTest, StrayBytesDoNotSilenceTheHost) {
    const double opened = open_bus();
    constexpr int STRAY = 40;  // 20 s of them
    // Each brace arrives 0.5 s after the one before, well within the timeout of about 2.4 s. If
    // the age counted from the last byte, it would never run out.
    for (int i = 0; i < STRAY; ++i) device->deliver_at(opened + 0.1 + 0.5 * i, "{");
    // The module acknowledges every packet of the host at once.
    device->set_on_write([&](const std::string& bytes) {
        // Only payload packets are answered; the prefix check leaves other writes alone. Without
        // these ACKs, retries would blur the count of five writes.
        if (bytes.rfind(PAYLOAD_PREFIX, 0) == 0) device->deliver(ack_for(PayloadPacket::from_bytes(bytes).crc()));
    });
    // One command every 4 s, each sent while a stray byte is held.
    std::vector<double> sent;
    for (int i = 0; i < 5; ++i) {
        // Braces arrive at 0.1 s and every 0.5 s after that, so a command at 0.2 + 4 i follows 0.1
        // s after one of them and finds it held.
        run_until([&] { return clock.now() >= opened + 0.2 + 4.0 * i; });
        ASSERT_TRUE(bus->send("0a1b2c3d", object({{"n", i}})));
        sent.push_back(clock.now());
    }
    run_until([&] { return clock.now() > opened + 0.1 + 0.5 * STRAY; });
    device->set_on_write({});

    const auto w = writes();
    ASSERT_EQ(w.size(), 5u) << "host transmissions during the stray bytes";
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(PayloadPacket::from_bytes(w[i].bytes).payload(), object({{"n", static_cast<int>(i)}}));
        // The command may wait for the held byte to expire but no longer, so the bound is one
        // timeout plus a pass.
        EXPECT_LE(w[i].time - sent[i], TestAccess::packet_timeout(*bus) + PASS) << "a wait longer than the bounded age";
    }
    const BusHealthSnapshot health = bus->health().snapshot();
    EXPECT_EQ(health.line.retransmissions, 0u);
    EXPECT_GE(health.bad(FrameFault::Incomplete), 1u);
    // Every stray byte is counted once it is gone; at most the last is still held.
    EXPECT_GE(health.discarded_bytes, static_cast<std::uint64_t>(STRAY - 1));
    EXPECT_LE(health.discarded_bytes, static_cast<std::uint64_t>(STRAY));
    EXPECT_TRUE(find_log(QStringLiteral("Discarding incomplete VELT packet after timeout: b'{'")));
}

// A busy line whose every read ends inside a frame, for far longer than the timeout:
// the parser is never empty, but the held bytes are young each time a frame comes
// out, so no frame in transit is given up.
TEST_F(SerialBusTest, ContinuousTrafficLosesNothingToTheTimeout) {
    const double opened = open_bus();
    std::vector<std::string> frames;
    for (int i = 0; i < 2000; ++i) frames.push_back(module_packet(object({{"n", i}}), false));
    // Every 2 ms the second half of one frame and the first half of the next: 4 s.
    double at = opened + 0.1;
    device->deliver_at(at, frames[0].substr(0, 40));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        at += 0.002;
        // Each delivery completes one frame and begins the next, so the parser holds 40 bytes
        // after each read except the last.
        device->deliver_at(at, frames[i].substr(40) + (i + 1 < frames.size() ? frames[i + 1].substr(0, 40) : ""));
    }
    // Makes sure the traffic lasts clearly longer than the timeout; a shorter run would prove
    // nothing.
    ASSERT_GT(at - opened, TestAccess::packet_timeout(*bus) + 1.0);
    // Another 3 s, longer than the timeout, so that bytes left in the parser would be discarded
    // and show in the figures.
    run_until([&] { return clock.now() > at + 3.0; });
    EXPECT_EQ(packets.size(), frames.size());
    const BusHealthSnapshot health = bus->health().snapshot();
    EXPECT_EQ(health.bad_frame_total(), 0u);
    EXPECT_EQ(health.discarded_bytes, 0u);
}

// Half a frame, then another module's answer and its five repeats. Whether the half
// frame's declared length ends inside them or far beyond, every answer is found.
TEST_F(SerialBusTest, HalfFrameDoesNotSwallowTheFramesBehindIt) {
    const std::string answer = module_packet(object({{"u", 7}}), true, "0b0c0d0e");
    // The half frame is 60 bytes and an answer 84. A declared length of 0100 is 256 bytes and ends
    // within the third copy, so the body turns out not to be JSON. 0fff is 4095, more than the 564
    // bytes ever sent, so only the timeout ends the wait.
    const struct {
        const char* what;
        const char* length;
        FrameFault counted;
        double found_within;  // seconds after the last repeat
    } cases[] = {
        {"declared length ends inside the repeats", "0100", FrameFault::Json, PASS},
        {"declared length beyond everything sent", "0fff", FrameFault::Incomplete, 2.383 + PASS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bus and device are new for each row, but the packet list belongs to the fixture and
        // has to be emptied by hand.
        packets.clear();
        device = FakeSerialDevice::create(&clock);
        const double opened = open_bus();
        const std::string half =
            std::string(R"({"H":"01","l":")") + c.length + R"(","c":"0123abcd","d":"00000000","s":"0a0b)";
        device->deliver_at(opened + 0.1, half);
        for (int i = 0; i < 6; ++i) device->deliver_at(opened + 0.15 + 0.28 * i, answer);
        const double last_repeat = opened + 0.15 + 0.28 * 5;
        run_until([&] { return packets.size() == 6; }, 10.0);
        // In the first row the answers are found once enough bytes have come to refute the half
        // frame. In the second they stay held until the timeout of 2.383 s has passed.
        EXPECT_LE(packet_times.back(), last_repeat + c.found_within + EPS);
        for (const PayloadPacket& p : packets) EXPECT_EQ(p.raw(), answer);
        const BusHealthSnapshot health = bus->health().snapshot();
        EXPECT_EQ(health.bad_frame_total(), 1u);
        EXPECT_EQ(health.bad(c.counted), 1u);
        EXPECT_EQ(health.line.packets_received, 6u);
        // Only the half frame is given up; the answers that had been taken for its body are
        // searched again and kept.
        EXPECT_EQ(health.discarded_bytes, half.size());
    }
}

// A module that never leaves the line quiet for LINE_IDLE_TIME: the idle rule lets
// the host write nothing while it talks. When it stops, the ACKs its retransmissions
// could no longer use are dropped and counted instead of taking the line.
TEST_F(SerialBusTest, ChattyModuleGetsNoAcksItCanNoLongerUse) {
    const double opened = open_bus();
    // The gap of 1.2 ms has to be shorter than LINE_IDLE_TIME, so that the host finds no moment to
    // write.
    constexpr int FRAMES = 16000;  // one every 1.2 ms: 19.2 s of chatter
    std::vector<std::string> frames;
    // Keyed by the bytes of the ACK that answers the frame, so that each write can be traced back
    // to the arrival of its packet.
    std::map<std::string, double> arrival;
    for (int i = 0; i < FRAMES; ++i) {
        frames.push_back(module_packet(object({{"n", i}})));
        const double at = opened + 0.1 + 0.0012 * i;
        device->deliver_at(at, frames.back());
        arrival[ack_for(PayloadPacket::from_bytes(frames.back()).crc())] = at;
    }
    const double quiet_from = opened + 0.1 + 0.0012 * FRAMES;
    run_until([&] { return packets.size() == FRAMES; });
    EXPECT_TRUE(writes().empty()) << "the host wrote into the module's traffic";
    run_for(5.0);

    const auto w = writes();
    ASSERT_FALSE(w.empty());
    const double window = bus->ack_window(frames.back().size());
    // Six transmissions, each with wire time, processing time and the 0.2 s retry interval. The
    // last frame has 88 bytes, so this is 6 * (88 * 0.000821 + 0.2), about 1.63 s.
    EXPECT_NEAR(window, 6 * (frames.back().size() * (10.0 / 19200 + 0.0003) + 0.2), EPS);
    for (const FakeWrite& write : w) {
        ASSERT_TRUE(arrival.count(write.bytes)) << write.bytes;
        // No ACK may come before the chatter has ended, and none later than its packet's own
        // window after arrival.
        EXPECT_GE(write.time, quiet_from);
        EXPECT_LE(write.time - arrival[write.bytes], window + EPS) << "ACK written after the module gave up";
    }
    const BusHealthSnapshot health = bus->health().snapshot();
    EXPECT_EQ(health.line.packets_received, static_cast<std::uint64_t>(FRAMES));
    EXPECT_EQ(health.line.acks_sent, w.size());
    // Each packet's ACK ends up in exactly one of the two figures, whether it was dropped for a
    // full queue or for being late.
    EXPECT_EQ(health.line.acks_sent + health.line.acks_dropped, static_cast<std::uint64_t>(FRAMES));
    ASSERT_EQ(health.modules.size(), 1u);
    EXPECT_EQ(health.modules[0].counters.acks_dropped, health.line.acks_dropped);
    // A flood of one kind of line is told once per interval, with a count.
    EXPECT_LE(log_texts().filter(QStringLiteral("ACK queue is full")).size(), 3 * (LogThrottle::BURST + 1));
    EXPECT_FALSE(log_texts().filter(QRegularExpression(QStringLiteral("^ACK queue is full … [0-9,]+ more in the last 10 s$")))
                     .isEmpty());
}

// The copies arrive 5 ms apart, before the line counts as idle, so the first ACK is still waiting
// when the repeats come. They add no ACK of their own, as one with the same CRC answers them all.
TEST_F(SerialBusTest, RepeatOfAPacketWhoseAckWaitsIsAnsweredByThatAck) {
    const double opened = open_bus();
    const std::string frame = module_packet(object({{"u", 1}}));
    // Three copies before the line is quiet once.
    for (int i = 0; i < 3; ++i) device->deliver_at(opened + 0.1 + 0.005 * i, frame);
    run_for(0.5);
    EXPECT_EQ(packets.size(), 3u);  // each copy is handed on
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].bytes, ack_for(packets[0].crc()));
}

// Frames from ever new source addresses: the figures keep as many modules as the
// registry, say so once, and still count every frame for the line.
TEST_F(SerialBusTest, HealthKeepsABoundedNumberOfModules) {
    open_bus();
    // A hundred more than can be kept, which makes it possible to see which entries are given up.
    const std::size_t sources = BusHealth::MAX_MODULES + 100;
    std::string burst;
    for (std::size_t i = 0; i < sources; ++i) {
        char address[9];
        // Eight hex digits and the closing zero fill the nine bytes. Counting starts at 1 because
        // 00000000 is the host's own address.
        std::snprintf(address, sizeof address, "%08x", static_cast<unsigned>(i + 1));
        burst += module_packet(object({{"n", 1}}), false, address);
    }
    device->deliver(burst);
    run_until([&] { return packets.size() == sources; });
    const BusHealthSnapshot health = bus->health().snapshot();
    // The figures of the line do not shrink when a module's entry is given up.
    EXPECT_EQ(health.line.packets_received, sources);
    ASSERT_EQ(health.modules.size(), BusHealth::MAX_MODULES);
    // 0x65 is 101: sources 1 to 100 were the oldest and had to make room.
    EXPECT_EQ(health.modules.front().address, "00000065");  // the first 100 made way
    EXPECT_EQ(log_texts().filter(QStringLiteral("Bus health counts at most 4096 modules")).size(), 1);
}

TEST_F(SerialBusTest, BadFrameFloodIsLoggedOncePerIntervalWithItsCount) {
    const double opened = open_bus();
    std::string broken = module_packet(object({{"n", 1}}), false);
    broken[PayloadPacket::CRC_START] = broken[PayloadPacket::CRC_START] == '0' ? '1' : '0';
    constexpr int FLOOD = 2000;  // over 24.6 s
    for (int i = 0; i < FLOOD; ++i) device->deliver_at(opened + 0.1 + 0.0123 * i, broken);
    // The flood spans 24.6 s. One more interval lets the third one end, so that its count line is
    // written too.
    run_for(0.1 + 0.0123 * FLOOD + LogThrottle::INTERVAL);
    const QStringList bad = log_texts().filter(QStringLiteral("Invalid VELT packet"));
    // In intervals of 10 s: the first lines of each in full, then the count of the rest.
    constexpr qsizetype PER_INTERVAL = LogThrottle::BURST + 1;
    ASSERT_EQ(bad.size(), 3 * PER_INTERVAL) << bad.join(QLatin1Char('\n')).toStdString();
    const QRegularExpression count_line(QStringLiteral("^Invalid VELT packet … ([0-9,]+) more in the last 10 s$"));
    std::uint64_t told = 0;
    for (qsizetype i = 0; i < bad.size(); ++i) {
        // Within each group the first BURST lines are full messages and the last one is the count.
        if (i % PER_INTERVAL < PER_INTERVAL - 1) {
            EXPECT_TRUE(bad[i].startsWith(QStringLiteral("Invalid VELT packet: CRC mismatch, expected "))) << i;
            ++told;
            continue;
        }
        const QRegularExpressionMatch match = count_line.match(bad[i]);
        ASSERT_TRUE(match.hasMatch()) << bad[i].toStdString();
        // The count is written with thousands separators, which have to go before it can be read
        // as a number.
        told += match.captured(1).remove(QLatin1Char(',')).toULongLong();
    }
    // Full lines and counts together give all 2000 frames: the log leaves out text but no event.
    EXPECT_EQ(told, static_cast<std::uint64_t>(FLOOD));
    EXPECT_EQ(bus->health().snapshot().bad(FrameFault::Crc), static_cast<std::uint64_t>(FLOOD));
}

// A port failure loses neither the packet awaiting its ACK nor the queue behind it. After the
// reconnect the pending packet is sent again as a retry, and the queued one still waits for its
// ACK.
TEST_F(SerialBusTest, PortFailureReconnectsAndThePendingPacketResumes) {
    open_bus();
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload()));
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"n", 2}})));
    run_until([&] { return writes().size() == 1; });
    // The loss is noticed in the next pass, which logs the error, reports the disconnect and
    // closes the port exactly once.
    device->unplug();
    bus->run_pass();
    const double failed_at = clock.now();
    EXPECT_EQ(logs.back().text,
              QStringLiteral("Serial connection failed: ResourceError: Input/output error; reconnecting"));
    EXPECT_EQ(reports.back(), std::make_pair(false, QStringLiteral("Disconnected from /dev/ttyFAKE")));
    EXPECT_EQ(device->close_count(), 1);
    EXPECT_FALSE(device->port_open());

    run_for(2.5);  // two failed attempts, a second apart
    // The opening, the disconnect and two failed attempts. The first attempt comes a second after
    // the failure and not at once.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2], std::make_pair(false, QStringLiteral("Cannot open /dev/ttyFAKE: no such device")));
    EXPECT_GE(report_times[2] - failed_at, 1.0 - EPS);
    EXPECT_EQ(reports[3], std::make_pair(false, QStringLiteral("Cannot open /dev/ttyFAKE: no such device")));

    device->plug();
    run_until([&] { return writes().size() == 2; });
    EXPECT_EQ(reports.back(), std::make_pair(true, QStringLiteral("Direct /dev/ttyFAKE at 19200 baud")));
    EXPECT_EQ(writes()[1].bytes, IDENTIFY_PACKET);
    EXPECT_TRUE(logs.back().text.startsWith(QStringLiteral("TX retry ")));
    device->deliver(ack_for("f3bd60f5"));
    run_until([&] { return writes().size() == 3; });
    EXPECT_EQ(PayloadPacket::from_bytes(writes()[2].bytes).payload(), object({{"n", 2}}));
}

// Only 10 of the 98 bytes are taken. The engine treats this like a lost port, and since part of
// the packet may have reached the line, the next attempt is logged as a retry.
TEST_F(SerialBusTest, ShortWriteIsAPortFailureAndCountsAsTransmission) {
    open_bus();
    device->short_next_write(10);
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload()));
    run_until([&] { return !reports.empty() && !reports.back().first; });
    EXPECT_TRUE(find_log(
        QStringLiteral("Serial connection failed: SerialWriteTimeout: short serial write: 10/98 bytes; reconnecting")));
    run_until([&] { return writes().size() == 2; });
    EXPECT_TRUE(logs.back().text.startsWith(QStringLiteral("TX retry ")));
}

// A failure is handled alike whether it comes from asking for waiting bytes or from writing an
// ACK: close, report and open again.
TEST_F(SerialBusTest, FailedQueryAndFailedAckWriteAreAlsoPortFailures) {
    open_bus();
    device->throw_on_next_bytes_waiting(std::make_exception_ptr(SerialPortError("Bad file descriptor", "OSError")));
    bus->run_pass();
    EXPECT_EQ(logs.back().text, QStringLiteral("Serial connection failed: OSError: Bad file descriptor; reconnecting"));
    run_until([&] { return device->port_open(); });

    device->deliver(module_packet(object({{"n", 1}})));
    device->throw_on_next_write(std::make_exception_ptr(SerialWriteTimeout("Write timeout")));
    run_until([&] { return reports.back().first == false; });
    run_until([&] { return device->port_open(); });
    run_for(0.5);
    // The ACK had already left the queue when its write failed, and it is not queued again after
    // the reconnect.
    EXPECT_TRUE(writes().empty());  // the ACK whose write failed is lost
    EXPECT_EQ(packets.size(), 1u);
}

// An exception that is no port error does not lead to a reconnect. It ends the worker, closes the
// port and is told in full in the log, while the report leaves out the type.
TEST_F(SerialBusTest, UnexpectedFailureEndsTheWorkerWithAReport) {
    open_bus();
    device->throw_on_next_read(std::make_exception_ptr(std::logic_error("boom")));
    // Called directly on the test's thread, so the test goes on only if the failure really ends
    // the loop.
    bus->run_worker();  // returns because the failure ends it
    EXPECT_EQ(logs.back().text, QStringLiteral("Direct VELT worker failed: std::logic_error: boom"));
    EXPECT_EQ(reports.back(), std::make_pair(false, QStringLiteral("Direct RS-485 failed: boom")));
    EXPECT_FALSE(device->port_open());
}

// The engine's own thread, on a fake port that waits in real time.
TEST(SerialBusThread, NamedWorkerStartsOnceAndStopsPromptly) {
    // Created without a clock, so its reads wait in real time.
    const auto device = FakeSerialDevice::create();
    // The report callback runs on the worker's thread while the test reads the same list.
    std::mutex mutex;
    std::vector<QString> reports;
    AppConfig config;
    config.serial_device = DEVICE;
    SerialBus bus(
        config, [](const PayloadPacket&) {},
        [&](bool, const QString& text) {
            const std::lock_guard lock(mutex);
            reports.push_back(text);
        },
        [](const QString&) {}, device->factory());
    // An engine runs once: a second start is refused while it runs and after it stopped.
    const auto expect_start_refused = [&bus](const char* when) {
        try {
            bus.start();
            ADD_FAILURE() << "second start accepted " << when;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "direct VELT transport is already started") << when;
        }
    };
    bus.start();
    expect_start_refused("while running");

    ASSERT_TRUE(bus.send("0a1b2c3d", identify_payload()));
    // Waits for the worker to open the port and write, as the send only queues the packet.
    ASSERT_TRUE(device->wait_for_writes(1, 10.0));
    EXPECT_EQ(device->writes()[0].bytes, IDENTIFY_PACKET);

#if defined(__linux__)
    // Linux shows each thread's name in its comm file, with a newline at the end that has to be
    // trimmed. The name has 14 characters and fits the kernel's limit of 15.
    bool named = false;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "velt-ui-direct") named = true;
    }
    EXPECT_TRUE(named);
#endif

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(bus.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_FALSE(device->port_open());
    // The stop is prompt because it cancels a read in progress instead of waiting for it to time
    // out.
    EXPECT_GE(device->cancel_count(), 1);

    expect_start_refused("after stop");
    // Stopping again is allowed and succeeds; the open count shows that none of the refused starts
    // opened the port.
    EXPECT_TRUE(bus.stop());
    EXPECT_EQ(device->open_count(), 1);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(reports,
              std::vector<QString>{QStringLiteral("Direct /dev/ttyFAKE at 19200 baud")});  // stop reports nothing
}

TEST(SerialBusThread, WorkerThatMissesTheStopLimitNoLongerCallsBack) {
    const auto device = FakeSerialDevice::create();
    // Atomic because the callbacks change them on the worker's thread. They are declared before
    // the bus, so they outlive it.
    std::atomic<int> packets{0};
    std::atomic<int> opened{0};
    std::atomic<int> logs_after_stop{0};
    std::atomic<bool> stopped{false};
    AppConfig config;
    config.serial_device = DEVICE;
    auto bus = std::make_unique<SerialBus>(
        config, [&](const PayloadPacket&) { ++packets; }, [&](bool up, const QString&) { opened += up; },
        [&](const QString&) {
            if (stopped) ++logs_after_stop;
        },
        device->factory());
    bus->start();
    // Waits up to 5 s for the report of the open port; adding the flag counts only successful
    // openings.
    for (int i = 0; i < 1000 && opened == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(opened.load(), 1);
    device->hold_reads(true);  // the driver stops answering
    // Gives the worker time to enter a read that will not return, so that the stop meets a blocked
    // thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // False means that the worker was still running after 0.2 s. From here on it must not call
    // back any more.
    EXPECT_FALSE(bus->stop(0.2));
    // Set only after stop() has returned, so that lines logged during the stop are not counted
    // against the rule.
    stopped = true;
    // A complete packet waits for the worker when its read is released; a callback that was still
    // active would hand it on and raise the count.
    device->deliver(module_packet(object({{"n", 1}})));
    device->hold_reads(false);
    // The thread has to end before the test's locals do, and only then can the counts be final.
    bus->join();  // the worker finishes by itself
    EXPECT_EQ(packets.load(), 0);
    EXPECT_EQ(logs_after_stop.load(), 0);
    EXPECT_FALSE(device->port_open());
}

// ---- health figures ----

// A frame with its byte at `at` replaced (CRC and length stay where they were).
std::string with_byte(std::string frame, std::size_t at, char byte) {
    // Swaps one byte for another without changing the length, so later positions in the frame stay
    // valid.
    frame.replace(at, 1, 1, byte);
    return frame;
}

TEST_F(SerialBusTest, HealthCountsEachRefusedFrameOnceUnderItsReason) {
    const std::string frame = module_packet(object({{"n", 1}}), false);
    // Found by search because the body's position is needed for two rows; the header positions 7,
    // 15, 17 and 18 are fixed by the frame layout.
    const std::size_t body = frame.find("\"p\":{");
    ASSERT_NE(body, std::string::npos);
    // The frame has 84 bytes, written 0054. Changing digits 17 and 18 declares 0045, which is 69
    // bytes, and changing digit 15 declares 2054, which is 8276. The CRC is left as it was, so the
    // rows also settle which reason is counted when more than one applies.
    const struct {
        const char* what;
        std::string bytes;
        FrameFault reason;
    } cases[] = {
        {"CRC digit changed",
         with_byte(frame, PayloadPacket::CRC_START, frame[PayloadPacket::CRC_START] == '0' ? '1' : '0'),
         FrameFault::Crc},
        {"unsupported version", with_byte(frame, 7, '2'), FrameFault::Header},
        {"ACK with a non-hex digit", R"({"a":"0000000g"})", FrameFault::Header},
        {"declared length below the minimum", with_byte(with_byte(frame, 17, '4'), 18, '5'), FrameFault::Length},
        {"declared length above the maximum", with_byte(frame, 15, '2'), FrameFault::Length},
        {"body is not JSON", with_byte(frame, body + 3, ';'), FrameFault::Json},
        {"payload member missing", with_byte(frame, body + 1, 'x'), FrameFault::Json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        packets.clear();
        // A new bus for each row, so that the figures start from zero.
        open_bus();
        // The good frame behind the bad one shows that only the bad one is given up, in the length
        // rows as well.
        device->deliver(c.bytes + module_packet(object({{"n", 2}}), false));
        run_for(0.1);
        const BusHealthSnapshot health = bus->health().snapshot();
        for (std::size_t reason = 0; reason < FRAME_FAULT_COUNT; ++reason) {
            // All the reasons are checked and not just the expected one, which catches a frame
            // counted twice under different reasons.
            EXPECT_EQ(health.bad_frames[reason], reason == static_cast<std::size_t>(c.reason) ? 1u : 0u) << reason;
        }
        // The frame behind it still counts as received.
        EXPECT_EQ(health.line.packets_received, 1u);
        ASSERT_EQ(packets.size(), 1u);
    }
}

// Two modules and a broadcast share the line, so the figures of the line and those of each module
// have to differ in known ways.
TEST_F(SerialBusTest, HealthCountsTrafficRetransmissionsAndGiveUpsPerModuleAndReset) {
    open_bus();
    // Another module speaks, once asking for an ACK and once not.
    device->deliver(module_packet(object({{"u", 1}}), true, "0b0c0d0e"));
    device->deliver(module_packet(object({{"u", 2}}), false, "0b0c0d0e"));
    // A broadcast is the line's, no module's; the identify command goes unanswered.
    ASSERT_TRUE(bus->send("ffffffff", object({{"identify", true}}), false, 2));
    ASSERT_TRUE(bus->send("0a1b2c3d", identify_payload()));
    const QString drop = QStringLiteral("Dropping unacknowledged packet f3bd60f5");
    run_until([&] { return find_log(drop) != nullptr; });

    const BusHealthSnapshot health = bus->health().snapshot();
    EXPECT_EQ(health.line.packets_received, 2u);
    EXPECT_EQ(health.line.acks_sent, 1u);
    // The broadcast and the identify command. Repeats are counted separately: six writes of the
    // command are one packet sent and five retransmissions.
    EXPECT_EQ(health.line.packets_sent, 2u);
    EXPECT_EQ(health.line.retransmissions, 5u);
    EXPECT_EQ(health.line.given_up, 1u);
    EXPECT_EQ(health.ack_latency.samples, 0u);
    // The broadcast address gets no entry of its own.
    ASSERT_EQ(health.modules.size(), 2u);
    // The checks by index rely on 0a1b2c3d being listed before 0b0c0d0e.
    const ModuleHealth& silent = health.modules[0];
    EXPECT_EQ(silent.address, "0a1b2c3d");
    EXPECT_EQ(silent.counters.packets_received, 0u);
    EXPECT_EQ(silent.counters.packets_sent, 1u);
    EXPECT_EQ(silent.counters.retransmissions, 5u);
    EXPECT_EQ(silent.counters.given_up, 1u);
    const ModuleHealth& talker = health.modules[1];
    EXPECT_EQ(talker.address, "0b0c0d0e");
    EXPECT_EQ(talker.counters.packets_received, 2u);
    EXPECT_EQ(talker.counters.acks_sent, 1u);
    EXPECT_EQ(talker.counters.packets_sent, 0u);

    // A retry that is answered counts once and ends the waiting.
    ASSERT_TRUE(bus->send("0a1b2c3d", object({{"device", "get"}})));
    run_until([&] { return writes().size() == 9; });  // ACK, broadcast, 6 identify, then the first "get"
    // The tenth write is the first retry of the command, which gets its ACK only then.
    run_until([&] { return writes().size() == 10; });
    device->deliver(ack_for(PayloadPacket::from_bytes(writes()[9].bytes).crc()));
    run_for(1.0);
    EXPECT_EQ(writes().size(), 10u);
    const BusHealthSnapshot later = bus->health().snapshot();
    // Five from the abandoned identify and one from this command. The number given up stays at 1,
    // because the answer came in time.
    EXPECT_EQ(later.modules[0].counters.retransmissions, 6u);
    EXPECT_EQ(later.modules[0].counters.given_up, 1u);
    EXPECT_EQ(later.modules[0].ack_latency.samples, 1u);

    bus->reset_health();
    const BusHealthSnapshot cleared = bus->health().snapshot();
    // Summed so that one check covers these figures; none of them can be negative, so a sum of
    // zero means that each is zero.
    EXPECT_EQ(cleared.line.packets_received + cleared.line.acks_sent + cleared.line.packets_sent +
                  cleared.line.retransmissions + cleared.line.given_up + cleared.bad_frame_total(),
              0u);
    EXPECT_TRUE(cleared.modules.empty());
    EXPECT_EQ(cleared.ack_latency.samples, 0u);
    // The figures then say from when they count, which is the time of the reset.
    EXPECT_DOUBLE_EQ(cleared.since, clock.now());
}

TEST_F(SerialBusTest, AckLatencyRunsFromTheEndOfTheWriteToTheAck) {
    // Seconds each module waits before its ACK, in the order of the host's packets.
    const struct {
        // An even number of samples takes the mean of the middle two: with four, (0.02 + 0.03) / 2
        // = 0.025, and with twenty, (0.100 + 0.110) / 2 = 0.105. The 95th percentile is a real
        // sample, the 19th of 20 and the 4th of 4.
        std::vector<double> delays;
        LatencyStats expected;
    } cases[] = {
        {{0.05}, {1, 0.05, 0.05, 0.05, 0.05}},
        {{0.05, 0.01, 0.03}, {3, 0.01, 0.03, 0.05, 0.05}},
        {{0.02, 0.04, 0.01, 0.03}, {4, 0.01, 0.025, 0.04, 0.04}},
        // Twenty samples: the 95th percentile is the 19th smallest, not the largest.
        {{0.010, 0.020, 0.030, 0.040, 0.050, 0.060, 0.070, 0.080, 0.090, 0.100, 0.110, 0.120, 0.130, 0.140,
          0.150, 0.160, 0.170, 0.180, 0.190, 0.195},
         {20, 0.01, 0.105, 0.19, 0.195}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delays.size());
        logs.clear();
        device = FakeSerialDevice::create(&clock);
        // If the latency were counted from the start of the write, each value would come out 0.002
        // s too high, far more than EPS.
        device->set_write_duration(0.002);  // latency counts from the return of the write
        std::size_t next = 0;
        device->set_on_write([&](const std::string& bytes) {
            // ACKs are given to payload packets only, and the index must not run past the list of
            // delays.
            if (bytes.rfind(PAYLOAD_PREFIX, 0) != 0 || next >= c.delays.size()) return;
            device->deliver_at(clock.now() + c.delays[next++], ack_for(PayloadPacket::from_bytes(bytes).crc()));
        });
        open_bus();
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            ASSERT_TRUE(bus->send("0a1b2c3d", object({{"n", static_cast<int>(i)}})));
        }
        // All delays have been used and all scheduled ACKs have been read; only then are the
        // figures complete.
        run_until([&] { return next == c.delays.size() && device->unread_bytes() == 0; });
        run_for(0.5);
        // The longest delay of 0.195 s stays below the retry deadline. A retry would use up
        // another delay and shift the samples.
        ASSERT_EQ(writes().size(), c.delays.size()) << "no retransmission expected";
        const BusHealthSnapshot health = bus->health().snapshot();
        ASSERT_EQ(health.modules.size(), 1u);
        // With a single module on the line its figures and those of the line have to be the same.
        for (const LatencyStats& got : {health.modules[0].ack_latency, health.ack_latency}) {
            EXPECT_EQ(got.samples, c.expected.samples);
            EXPECT_NEAR(got.min, c.expected.min, EPS);
            EXPECT_NEAR(got.median, c.expected.median, EPS);
            EXPECT_NEAR(got.p95, c.expected.p95, EPS);
            EXPECT_NEAR(got.max, c.expected.max, EPS);
        }
        // The hook refers to variables of this round, so it has to be removed before they go out
        // of scope.
        device->set_on_write({});
    }
}

// The worker counts while another thread reads and resets: under ThreadSanitizer this is the race check.
TEST(SerialBusThread, HealthSnapshotsWhileTheWorkerCountsStayConsistent) {
    const auto device = FakeSerialDevice::create();
    AppConfig config;
    config.serial_device = DEVICE;
    SerialBus bus(
        config, [](const PayloadPacket&) {}, [](bool, const QString&) {}, [](const QString&) {}, device->factory());
    bus.start();
    constexpr std::uint64_t BATCH = 20;
    // Reads while the worker counts until it has acknowledged a whole batch.
    const auto watch_batch = [&](int first) {
        // The numbers differ from batch to batch, so each frame has its own CRC and needs its own
        // ACK.
        for (int i = 0; i < static_cast<int>(BATCH); ++i) device->deliver(module_packet(object({{"n", first + i}})));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        BusHealthSnapshot health;
        do {
            health = bus.health().snapshot();
            std::uint64_t module_sum = 0;
            for (const ModuleHealth& module : health.modules) module_sum += module.counters.packets_received;
            // Each snapshot has to be taken as a whole: if the worker could count between the
            // line's figure and the module's, the two would differ now and then.
            ASSERT_EQ(module_sum, health.line.packets_received);
            // A packet is counted before its ACK can be, so no snapshot may show more ACKs than
            // packets.
            ASSERT_LE(health.line.acks_sent, health.line.packets_received);
        } while (health.line.acks_sent < BATCH && std::chrono::steady_clock::now() < end);
        EXPECT_EQ(health.line.packets_received, BATCH);
        EXPECT_EQ(health.line.acks_sent, BATCH);
    };
    watch_batch(0);
    bus.reset_health();
    // Zero is certain here because the first batch has been received and acknowledged, and nothing
    // else is on the line.
    EXPECT_EQ(bus.health().snapshot().line.packets_received, 0u);
    // Counts from zero again up to one batch, which shows that the worker goes on counting
    // properly after a reset from another thread.
    watch_batch(static_cast<int>(BATCH));
    EXPECT_TRUE(bus.stop());
}
}  // namespace
}  // namespace velt
