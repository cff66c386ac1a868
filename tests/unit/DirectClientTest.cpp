/*
 * Drives DirectClient against a fake serial device and compares what it emits and writes with
 * exact expectations. Frames put on the fake line are read by the client's worker thread, which
 * runs the packet listeners there and emits signals that reach the test thread through its event
 * loop. The fixture records those signals in one list, and a numbered sentinel frame marks where
 * the output of the frames under test ends. A test therefore starts the client, waits for the
 * connection, drops the startup events, then feeds frames or sends commands. Waiting on recorded
 * events needs a helper that runs the event loop, while a plain sleep leaves them queued.
 */
#include "connection/DirectClient.h"

#include "support/EventLoop.h"
#include "support/FakeSerialPort.h"
#include "connection/SerialBus.h"
#include "model/DeviceRegistry.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velt {
namespace {

using test::FakeSerialDevice;
using test::wait_until;

const QString DEVICE = QStringLiteral("/dev/ttyFAKE");

Json parse(const std::string& text) { return Json::parse(text); }

// A frame as a module would send it, from JSON text (so it can hold what our own
// encoder never writes: upper-case addresses, numbers beyond double range).
std::string module_frame(const std::string& payload_text, const std::string& source = "0a1b2c3d",
                         bool reliable = false) {
    // The underscores hold the places of a four-character length and an eight-character CRC, so
    // the text has its final size before either is known. The length goes in first, and the CRC is
    // then computed from text that carries it, with the CRC field still underscores.
    std::string text = R"({"H":"01","l":"____","c":"________","d":"00000000","s":")" + source + R"(","r":)" +
                       (reliable ? "1" : "0") + R"(,"p":)" + payload_text + "}";
    char length[8];
    // Four lower-case hex digits: a frame of 98 characters gets 0062. Text longer than 0xffff
    // would need a fifth digit and no longer fit the field.
    std::snprintf(length, sizeof length, "%04zx", text.size());
    text.replace(PayloadPacket::LENGTH_START, 4, length);
    text.replace(PayloadPacket::CRC_START, 8, PayloadPacket::calculate_crc(text));
    return text;
}

struct Event {
    QString kind;  // "status", "message", "log"
    // For "status" a is up or down and b the text; for "message" they are topic and payload; for
    // "log" a is the line and b stays empty.
    QString a;
    QString b;
    // Compares all three strings, which both the list comparisons and the sentinel search in
    // settle() rely on.
    bool operator==(const Event&) const = default;
};

// gtest finds this by argument lookup and prints readable events when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.kind.toStdString() << "(" << e.a.toStdString() << ", " << e.b.toStdString() << ")";
}

// The prefix becomes the first level of each topic, so a test that passes its own must expect
// other topics than veltd/...
AppConfig direct_config(const QString& prefix = QStringLiteral("veltd")) {
    AppConfig config;
    config.connection_mode = ConnectionMode::Direct;
    config.serial_device = DEVICE;
    config.prefix = prefix;
    return config;
}

// Member order matters: the client is built from the device's factory, so the device must be
// constructed before it and is destroyed after it.
class DirectClientTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSerialDevice> device = FakeSerialDevice::create();
    DirectClient client{device->factory()};
    QObject receiver;  // lives on this (GUI) thread: worker signals arrive queued
    std::vector<Event> events;
    int sentinels = 0;

    void SetUp() override {
        // With receiver as context, Qt calls the lambda at once when the signal comes from this
        // thread and queues it when it comes from the worker. Only this thread touches events, so
        // the list needs no lock.
        QObject::connect(&client, &Backend::connection_changed, &receiver, [this](bool up, const QString& text) {
            events.push_back({QStringLiteral("status"), up ? QStringLiteral("up") : QStringLiteral("down"), text});
        });
        QObject::connect(&client, &Backend::message_received, &receiver, [this](const ModuleMessagePtr& message) {
            events.push_back({QStringLiteral("message"), message->topic(), message->payload()});
        });
        QObject::connect(&client, &Backend::log_message, &receiver, [this](const QString& text) {
            events.push_back({QStringLiteral("log"), text, {}});
        });
    }
    // Also runs when an ASSERT has left the test early, so the client is stopped before the
    // fixture's members go.
    void TearDown() override { client.stop(); }

    void start_connected(const AppConfig& config = direct_config()) {
        client.start(config);
        ASSERT_TRUE(wait_until([&] { return client.connected(); }, 10000));
        // connected() can turn true while the worker's startup signals are still queued. Pumping
        // brings them in so that clear() removes them and they don't appear in the test's first
        // result.
        test::pump_events(20);
        events.clear();
    }

    // Everything the client emitted for the frames fed so far: a sentinel packet
    // from another module goes last, and signals arrive in emission order.
    std::vector<Event> settle() {
        // A new number for each call keeps an earlier sentinel from ending a later wait: the first
        // call looks for payload 1, the second for 2.
        const QString value = QString::number(++sentinels);
        device->deliver(module_frame(R"({"sentinel":)" + value.toStdString() + "}", "5e5e5e5e"));
        // The marker has the default prefix built in, so settle() and feed() work only for a
        // client started with veltd.
        const Event marker{QStringLiteral("message"), QStringLiteral("veltd/5e5e5e5e/read/sentinel"), value};
        // EXPECT instead of ASSERT because gtest's ASSERT macros need a function returning void.
        EXPECT_TRUE(wait_until([&] { return std::find(events.begin(), events.end(), marker) != events.end(); }, 10000));
        std::vector<Event> out;
        for (const auto& e : events) {
            // The sentinel module leaves its address in the topic of its value, but in the payload
            // of its connect announcement, so both strings are checked.
            if (e.a.contains(QStringLiteral("5e5e5e5e")) || e.b == QStringLiteral("5e5e5e5e")) continue;
            out.push_back(e);
        }
        events.clear();
        return out;
    }
    // Returns all that was recorded since the last clear, not only this frame's output, so
    // leftovers from earlier steps would show up here.
    std::vector<Event> feed(const std::string& frame) {
        device->deliver(frame);
        return settle();
    }
    static Event msg(const char* topic, const char* payload) {
        return {QStringLiteral("message"), QString::fromUtf8(topic), QString::fromUtf8(payload)};
    }
    static Event log(const QString& text) { return {QStringLiteral("log"), text, {}}; }
};

TEST_F(DirectClientTest, StartReportsOpeningThenTheOpenPort) {
    client.start(direct_config());
    ASSERT_FALSE(events.empty());  // reported on the calling thread, before the worker runs
    EXPECT_EQ(events[0], (Event{"status", "down", "Opening /dev/ttyFAKE"}));
    // The remaining two events come from the worker and are recorded only while this thread runs
    // its event loop.
    ASSERT_TRUE(wait_until([&] { return events.size() >= 3; }, 10000));
    EXPECT_EQ(events[1], (Event{"status", "up", "Direct /dev/ttyFAKE at 19200 baud"}));
    EXPECT_EQ(events[2], log(QStringLiteral("Serial port /dev/ttyFAKE opened at 19200 baud")));
    EXPECT_TRUE(client.connected());

    client.stop();
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(device->port_open());
    // A signal queued during stop() would arrive only now; without pumping, the unchanged count
    // would prove nothing.
    test::pump_events(50);
    EXPECT_EQ(events.size(), 3u);  // stop emits nothing
    client.stop();                 // and may be repeated
}

TEST_F(DirectClientTest, PacketBecomesTheGatewaysTopicMessages) {
    start_connected();
    const std::string payload =
        R"({"u":3600,"device_settings":{"alias":"Hall","identify_interval":5},"fw":{"request_id":"1f2e3d4c","status":"ok"}})";
    // fw goes out twice: first whole as JSON text, ahead of u although u precedes it in the
    // payload, then leaf by leaf in its own place. device_settings appears only as leaves.
    const std::vector<Event> expected = {
        msg("veltd/connect", "0a1b2c3d"),
        msg("veltd/0a1b2c3d/read/fw", R"({"request_id":"1f2e3d4c","status":"ok"})"),
        msg("veltd/0a1b2c3d/read/u", "3600"),
        msg("veltd/0a1b2c3d/read/device_settings/alias", "Hall"),
        msg("veltd/0a1b2c3d/read/device_settings/identify_interval", "5"),
        msg("veltd/0a1b2c3d/read/fw/request_id", "1f2e3d4c"),
        msg("veltd/0a1b2c3d/read/fw/status", "ok"),
    };
    EXPECT_EQ(feed(module_frame(payload)), expected);
    // A module is announced once per start.
    EXPECT_EQ(feed(module_frame(R"({"u":1})")), std::vector<Event>{msg("veltd/0a1b2c3d/read/u", "1")});
    client.stop();
    // A new start announces the module again, under the new prefix. feed() can't be used here
    // because its sentinel is expected under veltd, so the frame is delivered and awaited
    // directly.
    start_connected(direct_config(QStringLiteral("bus2")));
    device->deliver(module_frame(R"({"u":2})"));
    ASSERT_TRUE(wait_until([&] { return events.size() >= 2; }, 10000));
    EXPECT_EQ(events[0], msg("bus2/connect", "0a1b2c3d"));
    EXPECT_EQ(events[1], msg("bus2/0a1b2c3d/read/u", "2"));
}

TEST_F(DirectClientTest, ValuesArrayPathsAndBadPayloads) {
    start_connected();
    feed(module_frame(R"({"hello":1})"));  // the connect announcement is out of the way
    // Scalars become text such as True, None and 20.0. Each array element is a message of its own
    // on the same topic, and an empty array or object yields none. An object or array inside an
    // array, or a key that is empty or holds '/', '+', '#' or a NUL, rejects the payload: "ok":1
    // is not published even though it comes first. Only the whole fw message still goes out before
    // the error.
    const struct {
        const char* payload;
        std::vector<Event> expected;
    } cases[] = {
        {R"({"t":true,"n":null,"f":20.0,"g":21.5,"e":1e-05,"s":"x y","i":-3})",
         {msg("veltd/0a1b2c3d/read/t", "True"), msg("veltd/0a1b2c3d/read/n", "None"),
          msg("veltd/0a1b2c3d/read/f", "20.0"), msg("veltd/0a1b2c3d/read/g", "21.5"),
          msg("veltd/0a1b2c3d/read/e", "1e-05"), msg("veltd/0a1b2c3d/read/s", "x y"),
          msg("veltd/0a1b2c3d/read/i", "-3")}},
        {R"({"port":{"1":[1,"a",false,null]},"empty":[],"z":{}})",
         {msg("veltd/0a1b2c3d/read/port/1", "1"), msg("veltd/0a1b2c3d/read/port/1", "a"),
          msg("veltd/0a1b2c3d/read/port/1", "False"), msg("veltd/0a1b2c3d/read/port/1", "None")}},
        {R"({"ok":1,"x":[{"k":1}]})",
         {log("Cannot expose VELT payload to UI: unsupported VELT event value at 'x': dict")}},
        {R"({"s":{"x":[1,[2]]}})",
         {log("Cannot expose VELT payload to UI: unsupported VELT event value at 's/x': list")}},
        {R"({"ok":1,"a/b":2})", {log("Cannot expose VELT payload to UI: invalid topic key: 'a/b'")}},
        {R"({"a+b":1})", {log("Cannot expose VELT payload to UI: invalid topic key: 'a+b'")}},
        {R"({"s":{"#":1}})", {log("Cannot expose VELT payload to UI: invalid topic key: '#'")}},
        {R"({"":1})", {log("Cannot expose VELT payload to UI: invalid topic key: ''")}},
        {R"({"a\u0000":1})", {log(QStringLiteral("Cannot expose VELT payload to UI: invalid topic key: 'a\\x00'"))}},
        {R"({"fw":{"status":"ok","a/b":1}})",
         {msg("veltd/0a1b2c3d/read/fw", R"({"status":"ok","a/b":1})"),
          log("Cannot expose VELT payload to UI: invalid topic key: 'a/b'")}},
        {R"({"fw":"text"})", {msg("veltd/0a1b2c3d/read/fw", "text")}},
        {R"({"name":"caf\u00e9 \u2603"})", {msg("veltd/0a1b2c3d/read/name", "caf\u00e9 \u2603")}},
    };
    // The cases share one running client, so a rejected payload must also leave it able to handle
    // the next.
    for (const auto& c : cases) EXPECT_EQ(feed(module_frame(c.payload)), c.expected) << c.payload;
}

// Each leaf comes typed as the registry took it from the gateway's text, which the
// message still gives for the log: routed either way, a registry holds the same.
TEST(DirectClientMessages, TypedValuesAreWhatTheGatewaysTextsDecodeTo) {
    const QString prefix = QStringLiteral("veltd");
    const QString source = QStringLiteral("0a1b2c3d");
    // The value is what the text decodes to, not what the module sent. JSON true is written as
    // True, which is not JSON and so stays a string, while the string "true" decodes to a boolean.
    // Likewise the string "1.50" becomes the number 1.5 and "[1,2]" a list, but payload() keeps
    // the original text.
    const struct {
        const char* path;
        const char* value;  // JSON of the value the message carries
        const char* payload;
    } leaves[] = {
        {"t", R"("True")", "True"},          {"f", R"("False")", "False"},
        {"n", R"("None")", "None"},          {"real", "20.0", "20.0"},
        {"small", "1e-05", "1e-05"},         {"i", "-3", "-3"},
        {"big", "18446744073709551615", "18446744073709551615"},
        {"text", R"("x y")", "x y"},         {"numeric_text", "1.5", "1.50"},
        {"true_text", "true", "true"},       {"list_text", "[1,2]", "[1,2]"},
        {"none_text", R"("None")", "None"},  {"name", R"("caf\u00e9")", "caf\u00e9"},
        {"port/1", "1", "1"},                {"port/1", R"("a")", "a"},
        {"port/1", R"("False")", "False"},
    };
    const Json payload = Json::parse(
        R"({"fw":{"status":"ok","done":true},"t":true,"f":false,"n":null,"real":20.0,"small":1e-05,"i":-3,)"
        R"("big":18446744073709551615,"text":"x y","numeric_text":"1.50","true_text":"true","list_text":"[1,2]",)"
        R"("none_text":"None","name":"caf\u00e9","port":{"1":[1,"a",false]}})");
    std::vector<ModuleMessage> messages;
    DirectClient::value_messages(prefix, source, payload, messages);
    ASSERT_EQ(messages.size(), 3 + std::size(leaves));  // fw whole, fw's two leaves, the rest
    EXPECT_EQ(messages[0].path(), std::vector<std::string>{"fw"});
    EXPECT_EQ(messages[0].value(), payload.at("fw"));
    EXPECT_EQ(messages[0].payload(), QStringLiteral(R"({"status":"ok","done":true})"));
    EXPECT_EQ(messages[2].topic(), QStringLiteral("veltd/0a1b2c3d/read/fw/done"));
    EXPECT_EQ(messages[2].value(), Json("True"));
    for (std::size_t i = 0; i < std::size(leaves); ++i) {
        // Skips the whole fw message and its two leaves, which are checked above.
        const ModuleMessage& message = messages[i + 3];
        SCOPED_TRACE(leaves[i].path);
        EXPECT_EQ(message.kind(), ModuleMessage::Kind::Value);
        EXPECT_EQ(message.address(), source);
        EXPECT_EQ(message.topic(), QStringLiteral("veltd/0a1b2c3d/read/") + QString::fromUtf8(leaves[i].path));
        EXPECT_EQ(message.value(), Json::parse(leaves[i].value));
        EXPECT_EQ(message.payload(), QString::fromUtf8(leaves[i].payload));
    }
    // Index 6 of leaves is big, 2^64 - 1, which no signed 64-bit integer can hold. This pins its
    // type as well as its value.
    EXPECT_TRUE(messages[3 + 6].value().is_number_unsigned());

    DeviceRegistry typed;
    DeviceRegistry from_text;
    for (ModuleMessage& message : messages) {
        // Moves each message out of the vector, so messages must not be read after this loop.
        const auto shared = std::make_shared<const ModuleMessage>(std::move(message));
        typed.route(shared);
        from_text.route(prefix, shared->topic(), shared->payload());
    }
    // Stops here if the module is unknown, since the next line dereferences the result.
    ASSERT_NE(typed.find(source), nullptr);
    EXPECT_EQ(typed.find(source)->values, from_text.find(source)->values);

    // The announcement's topic carries no address; the payload does, with its case kept.
    const ModuleMessage connect = ModuleMessage::connect(prefix, QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(connect.topic(), QStringLiteral("veltd/connect"));
    EXPECT_EQ(connect.payload(), QStringLiteral("0A1B2C3D"));
}

TEST_F(DirectClientTest, UpperCaseSourceIsAnnouncedAndPublishedAsReceived) {
    start_connected();
    // The address is not folded to lower case in either the announcement or the topic.
    const std::vector<Event> expected = {msg("veltd/connect", "0A1B2C3D"), msg("veltd/0A1B2C3D/read/u", "7")};
    EXPECT_EQ(feed(module_frame(R"({"u":7})", "0A1B2C3D")), expected);
}

// This thread takes nothing while the line floods it: the worker waits at the queue's
// bound, and a send that finds the packet queue full, and the stop, still return.
TEST_F(DirectClientTest, FloodThisThreadHasNotTakenHoldsTheWorkerBackAndStopReleasesIt) {
    start_connected();
    std::string payload = "{";
    // Builds {"v0":0,"v1":1,...,"v299":299}: 300 leaves, so 300 messages per frame. The payload is
    // 3081 characters and the frame 3158, within the limit noted below.
    for (int i = 0; i < 300; ++i) payload += (i ? ",\"v" : "\"v") + std::to_string(i) + "\":" + std::to_string(i);
    payload += "}";
    const std::string frame = module_frame(payload);
    // The division rounds down, so one extra frame reaches the bound and another goes past it. A
    // bound of 1000 would give 3 + 2 = 5 frames, or 1500 messages.
    const std::size_t frames = Backend::MAX_INBOUND_EVENTS / 300 + 2;  // frames hold at most 4 KiB
    for (std::size_t i = 0; i < frames; ++i) device->deliver(frame);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Sleeps instead of using wait_until, which would run the event loop and take the very
    // messages that have to pile up.
    while (client.inbound_waiting() < Backend::MAX_INBOUND_EVENTS && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(client.inbound_waiting(), Backend::MAX_INBOUND_EVENTS);

    // The worker is held at the inbound bound and takes no packets, so exactly QUEUE_SIZE sends
    // fit and the next one is refused.
    for (std::size_t i = 0; i < SerialBus::QUEUE_SIZE; ++i) {
        ASSERT_TRUE(client.send_payload(QStringLiteral("0a1b2c3d"), parse(R"({"device":"get"})")));
    }
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), parse(R"({"device":"get"})")));
    // Readable without pumping, because send_payload logs on the calling thread.
    EXPECT_EQ(events.back(), log("Direct VELT queue is full; packet for 0a1b2c3d was dropped"));
    EXPECT_EQ(client.inbound_waiting(), Backend::MAX_INBOUND_EVENTS);

    events.clear();
    client.stop();
    EXPECT_FALSE(device->port_open());  // the worker ended and closed the port
    EXPECT_EQ(client.inbound_waiting(), 0u);
    test::pump_events(50);
    EXPECT_TRUE(events.empty());  // what waited went with the engine
}

TEST_F(DirectClientTest, CommandsWhileNotConnectedFailWithoutQueuing) {
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), parse(R"({"device":"get"})")));
    EXPECT_FALSE(client.scan());
    device->unplug();
    client.start(direct_config());
    // Opening the unplugged device fails, but the client stays started and keeps trying, which the
    // plug() below depends on.
    ASSERT_TRUE(wait_until([&] { return events.size() >= 2; }, 10000));  // Opening, Cannot open
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), parse(R"({"device":"get"})")));
    EXPECT_FALSE(client.scan());
    test::pump_events(20);
    std::vector<Event> logs;
    // "Cannot s" matches both "Cannot send" and "Cannot scan" but leaves out the failure to open
    // the port.
    for (const auto& e : events)
        if (e.kind == QStringLiteral("log") && e.a.startsWith(QStringLiteral("Cannot s"))) logs.push_back(e);
    const std::vector<Event> expected = {
        log("Cannot send: direct RS-485 is not connected"), log("Cannot scan: direct RS-485 is not connected"),
        log("Cannot send: direct RS-485 is not connected"), log("Cannot scan: direct RS-485 is not connected")};
    EXPECT_EQ(logs, expected);
    device->plug();
    ASSERT_TRUE(wait_until([&] { return client.connected(); }, 10000));
    test::pump_events(100);
    // Refused commands must not be sent once the port opens, so the line stays silent.
    EXPECT_EQ(device->write_count(), 0u);
}

TEST_F(DirectClientTest, SendAndScanPutTheExpectedFramesOnTheLine) {
    start_connected();
    EXPECT_TRUE(client.send_payload(QStringLiteral("0a1b2c3d"), parse(R"({"device":"identify"})")));
    // l counts the whole frame in hex: 0062 is 98 characters here, and 0064 is 100 for the scan
    // below.
    ASSERT_TRUE(device->wait_for_writes(1, 10.0));
    EXPECT_EQ(device->writes()[0].bytes,
              R"({"H":"01","l":"0062","c":"f3bd60f5","d":"0a1b2c3d","s":"00000000","r":1,"p":{"device":"identify"}})");
    // The acknowledgement names the sent frame by repeating its c value.
    device->deliver(R"({"a":"f3bd60f5"})");
    EXPECT_TRUE(client.scan());
    ASSERT_TRUE(device->wait_for_writes(2, 10.0));
    EXPECT_EQ(
        device->writes()[1].bytes,
        R"({"H":"01","l":"0064","c":"dedbf2c7","d":"ffffffff","s":"00000000","r":0,"w":2,"p":{"identify":true}})");
    test::pump_events(50);
    QStringList tx;
    for (const auto& e : events)
        if (e.kind == QStringLiteral("log") && e.a.startsWith(QStringLiteral("TX "))) tx << e.a;
    // The send gives two lines, the client's own and the one for the frame written; the scan gives
    // only the latter.
    ASSERT_EQ(tx.size(), 3);
    EXPECT_EQ(tx[0], QStringLiteral(R"(TX 0a1b2c3d {"device":"identify"})"));
    EXPECT_TRUE(tx[1].startsWith(QStringLiteral("TX payload b'{\"H\":\"01\",\"l\":\"0062\"")));
    EXPECT_TRUE(
        tx[2].startsWith(QStringLiteral("TX payload b'{\"H\":\"01\",\"l\":\"0064\"")));  // no client line for scans
}

TEST_F(DirectClientTest, EncodingFailuresAreLoggedAndNothingIsSent) {
    start_connected();
    Json bad = Json::object();
    // NaN has no JSON form, and the packet is refused instead of being sent with a substitute.
    bad["v"] = std::nan("");
    EXPECT_FALSE(client.send_payload(QStringLiteral("0a1b2c3d"), bad));
    // module-1 has the required eight characters, so it is the hexadecimal check that refuses it.
    EXPECT_FALSE(client.send_payload(QStringLiteral("module-1"), parse(R"({"device":"get"})")));
    test::pump_events(50);
    std::vector<Event> logs;
    for (const auto& e : events)
        if (e.kind == QStringLiteral("log")) logs.push_back(e);
    const std::vector<Event> expected = {
        log("Cannot encode VELT packet: Out of range float values are not JSON compliant: nan"),
        log("Cannot encode VELT packet: source and destination must be eight hexadecimal characters")};
    EXPECT_EQ(logs, expected);
    EXPECT_EQ(device->write_count(), 0u);
}

TEST_F(DirectClientTest, ListenersRunInOrderBeforeTheTopicMessagesAndSurviveFailures) {
    // Guards seen, which the worker fills through the listeners and the direct connection while
    // this thread reads it.
    std::mutex mutex;
    std::vector<std::string> seen;
    auto note = [&](std::string what) {
        const std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    // A direct connection runs the lambda on the emitting worker thread, so seen holds messages
    // and listener calls in their true order. A queued one would record messages later.
    QObject::connect(
        &client, &Backend::message_received, &client,
        [&](const ModuleMessagePtr& message) { note("message " + message->topic().toStdString()); },
        Qt::DirectConnection);
    const int first = client.add_packet_listener([&](const PayloadPacket& p) { note("first " + p.source()); });
    // The exception must be caught per listener: it is logged, and the third listener still runs.
    const int broken =
        client.add_packet_listener([](const PayloadPacket&) { throw std::runtime_error("listener broke"); });
    const int third = client.add_packet_listener([&](const PayloadPacket& p) { note("third " + p.source()); });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(broken, 2);
    EXPECT_EQ(third, 3);
    start_connected();

    // The messages reach this thread after the packet's listeners ran on the worker;
    // the sentinel's listeners must not come between.
    device->deliver(module_frame(R"({"u":1})"));
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock(mutex);
        return std::count(seen.begin(), seen.end(), "message veltd/0a1b2c3d/read/u") == 1;
    }, 10000));
    const auto out = settle();
    EXPECT_NE(std::find(out.begin(), out.end(), log("Direct packet listener failed: listener broke")), out.end());
    {
        // The lock lasts only for this block. Held during the feed below, it would block the
        // worker in note() while settle() waits for that worker.
        const std::lock_guard lock(mutex);
        const std::vector<std::string> expected = {"first 0a1b2c3d", "third 0a1b2c3d", "message veltd/connect",
                                                   "message veltd/0a1b2c3d/read/u"};
        ASSERT_GE(seen.size(), expected.size());
        // Entries for the sentinel may follow, so only the first four are compared.
        EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);
        seen.clear();
    }

    client.remove_packet_listener(first);
    client.remove_packet_listener(broken);
    client.remove_packet_listener(99);  // unknown tokens are ignored
    EXPECT_EQ(client.packet_listener_count(), 1u);
    EXPECT_EQ(client.add_packet_listener([](const PayloadPacket&) {}), 4);  // never reused
    feed(module_frame(R"({"u":2})"));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "first 0a1b2c3d"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "third 0a1b2c3d"), 1);
}

TEST_F(DirectClientTest, RemovedListenerHasFinishedAndIsNotCalledAgain) {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    const int token = client.add_packet_listener([&](const PayloadPacket&) {
        ++calls;
        inside = true;
        // Keeps the listener running long enough for the removal below to fall in the middle of
        // the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    });
    start_connected();
    device->deliver(module_frame(R"({"u":1})"));
    ASSERT_TRUE(wait_until([&] { return inside.load(); }, 10000));
    client.remove_packet_listener(token);  // while the listener runs on the worker
    // Removal has to wait for the running call to return; if it came back at once, finished would
    // still be false. A caller may thus free what the listener captured after removing it.
    EXPECT_TRUE(finished.load());
    feed(module_frame(R"({"u":2})"));
    // Neither the second frame nor its sentinel reaches the listener, so the count stays at 1.
    EXPECT_EQ(calls.load(), 1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(DirectClientTest, WaitConnectedHonoursCancelAndTimeout) {
    ThreadEvent cancelled;
    // With no device the connection can't come up, so each wait below can end only by timeout or
    // cancellation.
    device->unplug();
    client.start(direct_config());

    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.wait_connected(0.3, cancelled));
    EXPECT_GE(seconds_since(started), 0.3);

    cancelled.set();
    started = std::chrono::steady_clock::now();
    // An event that is already set ends the wait at once; the 5 second limit merely leaves room
    // for a slow machine.
    EXPECT_FALSE(client.wait_connected(30.0, cancelled));
    EXPECT_LT(seconds_since(started), 5.0);

    // Cancelled from another thread while waiting.
    ThreadEvent later;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        later.set();
    });
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.wait_connected(30.0, later));
    EXPECT_LT(seconds_since(started), 5.0);
    // The thread uses later by reference, so it must finish before that goes out of scope.
    canceller.join();
}

TEST_F(DirectClientTest, WaitConnectedReturnsSoonAfterThePortOpens) {
    device->unplug();
    client.start(direct_config());
    ThreadEvent cancelled;
    std::atomic<bool> result{false};
    std::atomic<double> returned_at{0};
    std::thread waiter([&] {
        result = client.wait_connected(10.0, cancelled);
        returned_at = monotonic_now();
    });
    // Gives the waiter time to enter its wait, so that the port opens during it and not before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device->plug();
    ASSERT_TRUE(wait_until([&] { return client.connected(); }, 10000));
    // Taken after this thread has noticed the connection, so the waiter may have returned earlier
    // and the difference below may be negative.
    const double opened_at = monotonic_now();
    // Both results are written by the waiter and are final only after the join.
    waiter.join();
    EXPECT_TRUE(result.load());
    EXPECT_LT(returned_at.load() - opened_at, 1.0);
}

}  // namespace
}  // namespace velt
