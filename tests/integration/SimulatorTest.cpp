// The velt-sim tool as the far side of the bus: its own binary, spoken to at the
// byte level over its pseudo-terminal, through the direct backend, and as a gateway
// on a private broker.
#include "connection/DirectClient.h"
#include "json/Json.h"
#include "protocol/Packet.h"
#include "protocol/StreamParser.h"

#include "support/EventLoop.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"
#include "support/SimProcess.h"
#include "support/VlpBuilder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace velt {
namespace {

using test::SimProcess;

// The serial road: velt-sim's serial mode and its pseudo-terminal line are Linux programs.
#ifndef _WIN32
const std::vector<std::string> ADDRESSES = {"1a2b3c01", "1a2b3c02", "1a2b3c03"};

// Monotonic time: meant for differences and deadlines, unaffected by changes of the system clock.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The test as bus host on the simulator's line: writes packets, cuts frames out of
// what comes back and acknowledges the modules' reliable packets when asked to.
class LineHost {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_NONBLOCK lets
    // read and write return with EAGAIN instead of hanging, which the loops below expect.
    explicit LineHost(const std::string& path) { _fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~LineHost() {
        if (_fd >= 0) ::close(_fd);
    }
    bool is_open() const { return _fd >= 0; }

    void write(std::string_view bytes) {
        // A non-blocking write may take part of the bytes, so the loop goes on from where it
        // stopped. A full line (EAGAIN) or a signal (EINTR) leads to a 1 ms pause and another try;
        // any other error drops the rest without a report. A line that has hung up is then noticed
        // by next_frame().
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count = ::write(_fd, bytes.data() + done, bytes.size() - done);
            if (count > 0) {
                done += static_cast<size_t>(count);
            } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    // Sends from 00000000, the host's address, and returns the packet so that a test can compare
    // its CRC with an ACK or write the same bytes again.
    PayloadPacket send(const std::string& dest, const Json& payload, bool reliable = true,
                       std::optional<long long> window = std::nullopt) {
        PayloadPacket packet = PayloadPacket::from_args("00000000", dest, payload, reliable, window);
        write(packet.raw());
        return packet;
    }

    // Next frame within `timeout` seconds. Reliable payload packets are acknowledged
    // as the host would, unless acknowledging is switched off.
    std::optional<Frame> next_frame(double timeout) {
        const double deadline = now_seconds() + timeout;
        for (;;) {
            // The parser is asked before the line, in each round: one read can bring several
            // frames, and feed() hands out one of them while the rest stay in the parser. Without
            // this step a complete frame would wait for new bytes. It also means that a buffered
            // frame is returned even when the time is up or negative.
            if (auto frame = _parser.next_packet()) return _seen(std::move(*frame));
            const double left = deadline - now_seconds();
            if (left <= 0) return std::nullopt;
            pollfd descriptor{_fd, POLLIN, 0};
            // Rest times under a millisecond are cast to 0, so 1 is the least wait; 0.0004 s would
            // otherwise make the loop spin until the deadline. Zero (time-out) and -1 (for example
            // a signal) both go back to the deadline check.
            if (::poll(&descriptor, 1, std::max(1, static_cast<int>(left * 1000))) <= 0) continue;
            if (descriptor.revents & (POLLHUP | POLLERR)) {
                // Kept in a flag because the empty result alone looks like a time-out to the
                // caller.
                hung_up = true;
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t count = ::read(_fd, buffer, sizeof buffer);
            if (count > 0) {
                if (auto frame = _parser.feed(std::string_view(buffer, static_cast<size_t>(count)))) {
                    return _seen(std::move(*frame));
                }
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                hung_up = true;
                return std::nullopt;
            }
        }
    }
    // Payload packets until one matches or the time is up.
    std::optional<PayloadPacket> wait_payload(const std::function<bool(const PayloadPacket&)>& match,
                                              double timeout) {
        // Frames that do not match are acknowledged where needed and then dropped. Two successive
        // waits therefore have to follow the order in which the module sends: an answer that
        // arrives during the wait for a later one is lost.
        const double deadline = now_seconds() + timeout;
        while (now_seconds() < deadline) {
            auto frame = next_frame(deadline - now_seconds());
            if (!frame) break;
            if (const auto* packet = std::get_if<PayloadPacket>(&*frame); packet && match(*packet)) return *packet;
        }
        return std::nullopt;
    }
    // Frames until `done` holds for those collected (or `timeout` passes), then
    // whatever else arrives within `settle` seconds.
    std::vector<Frame> collect_until(const std::function<bool(const std::vector<Frame>&)>& done, double timeout,
                                     double settle = 1.0) {
        std::vector<Frame> frames;
        const double deadline = now_seconds() + timeout;
        // done() is asked with the empty list first and again after each frame. If the time runs
        // out, the frames so far are returned without the settle phase, so callers still check
        // what they got.
        while (!done(frames)) {
            auto frame = next_frame(deadline - now_seconds());
            if (!frame) return frames;
            frames.push_back(std::move(*frame));
        }
        // The extra time is there to catch frames that should not come, such as a second answer or
        // a seventh copy.
        for (Frame& frame : collect(settle)) frames.push_back(std::move(frame));
        return frames;
    }
    // Every frame that arrives within `seconds`.
    std::vector<Frame> collect(double seconds) {
        std::vector<Frame> frames;
        const double deadline = now_seconds() + seconds;
        while (auto frame = next_frame(deadline - now_seconds())) frames.push_back(std::move(*frame));
        return frames;
    }

    bool acknowledge = true;
    bool hung_up = false;

private:
    Frame _seen(Frame frame) {
        // Each frame leaves next_frame() through here, so the acknowledging is the same for all
        // the waiting methods. A packet without the retransmit flag is never acknowledged, and
        // neither is an ACK, since that is not a payload packet.
        if (const auto* packet = std::get_if<PayloadPacket>(&frame); packet && packet->retransmit() && acknowledge) {
            // The host waits for a quiet line before it answers.
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            // The CRC names the packet being acknowledged. Without this reply the module would
            // send its answer again and upset the tests that count frames.
            write(AckPacket(packet->crc()).to_bytes());
        }
        return frame;
    }

    int _fd = -1;
    StreamParser _parser{4096};
};

Json member_object(const char* name, Json value) {
    Json object = Json::object();
    object[name] = std::move(value);
    return object;
}

// contains() is false for a payload that is not an object, so other kinds of payload just do not
// match.
bool from(const PayloadPacket& packet, const std::string& address, const char* member) {
    return packet.source() == address && packet.payload().contains(member);
}

size_t count_frames(const std::vector<Frame>& frames, const std::function<bool(const Frame&)>& match) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), match));
}
bool is_ack(const Frame& frame) { return std::holds_alternative<AckPacket>(frame); }
bool is_payload(const Frame& frame) { return std::holds_alternative<PayloadPacket>(frame); }
// A set, so a module that is heard twice still counts once; the callers compare its size with the
// number of modules.
std::set<std::string> sources(const std::vector<Frame>& frames, const char* member) {
    std::set<std::string> out;
    for (const Frame& frame : frames) {
        if (const auto* p = std::get_if<PayloadPacket>(&frame); p && p->payload().contains(member)) out.insert(p->source());
    }
    return out;
}

// Three modules on a pseudo-terminal behind a link; they power up when the test
// opens the line, so their start-up identify reaches it.
class SimulatorSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(QStringLiteral(VELT_BINARY_DIR "/tools/velt-sim/velt-sim")).isExecutable())
            << "build the velt-sim target first";
        ASSERT_TRUE(_dir.isValid());
        link = _dir.filePath(QStringLiteral("bus")).toStdString();
        start({});
    }
    void TearDown() override {
        if (HasFailure() && sim) std::cerr << "velt-sim log:\n" << sim->log();
    }

    void start(const QStringList& extra) {
        QStringList args = {QStringLiteral("--serial"), QStringLiteral("--link"), QString::fromStdString(link),
                            QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--seed"),
                            QStringLiteral("11"), QStringLiteral("--state-interval"), QStringLiteral("DISABLED"),
                            QStringLiteral("--identify-interval"), QStringLiteral("DISABLED"),
                            QStringLiteral("--power-on-open"), QStringLiteral("--restart-time"),
                            QStringLiteral("0.5"), QStringLiteral("--verbose")};
        args << extra;
        sim = std::make_unique<SimProcess>(args, _dir.filePath(QStringLiteral("sim.log")));
        ASSERT_TRUE(sim->started());
        // The simulator's lines come in a fixed order: first the terminal's own path, then the
        // link. Each call takes the next one, so the two must not be swapped.
        pty_path = sim->line();
        ASSERT_FALSE(pty_path.empty()) << sim->log();
        ASSERT_EQ(sim->line(), link);
        // With --power-on-open the modules start when the line is opened, so their identify
        // packets come only after this point.
        host = std::make_unique<LineHost>(link);
        ASSERT_TRUE(host->is_open());
        // Power-on identify of every module.
        std::set<std::string> started;
        // Waits for different addresses, not for three packets, because one module may be heard
        // more than once. The 15 seconds apply to each wait.
        while (started.size() < ADDRESSES.size()) {
            auto packet = host->wait_payload([](const PayloadPacket& p) { return p.payload().contains("hw"); }, 15.0);
            ASSERT_TRUE(packet) << "modules did not start";
            started.insert(packet->source());
        }
        // Their first state report follows; wait until the line is quiet.
        while (host->next_frame(1.0)) {
        }
    }

    std::optional<PayloadPacket> answer(const std::string& address, const char* member, double timeout = 10.0) {
        return host->wait_payload([&](const PayloadPacket& p) { return from(p, address, member); }, timeout);
    }

    // One firmware request and its answer (matched by request id), or null on timeout.
    Json firmware(const std::string& address, Json fields) {
        // Eight hex digits and the terminator, so the first request carries 00000001. The id is
        // drawn once, before the loop: a late answer to the first send then also satisfies a
        // repeat.
        char id[9];
        std::snprintf(id, sizeof id, "%08x", ++_request_id);
        fields["request_id"] = id;
        // Sent again after a silence, as the program's transports do: this host does
        // not watch the line before it writes, so on a loaded machine a request can
        // meet the module's own frame. Every firmware command is safe to repeat.
        for (int attempt = 0; attempt < 3; ++attempt) {
            host->send(address, member_object("fw", fields));
            auto packet = host->wait_payload(
                [&](const PayloadPacket& p) {
                    // The null default keeps an answer without a request_id from throwing; null
                    // never equals the id.
                    return p.source() == address && p.payload().contains("fw") &&
                           p.payload()["fw"].value("request_id", Json()) == id;
                },
                5.0);
            if (packet) return packet->payload()["fw"];
        }
        // Three tries of 5 seconds each have passed. Indexing the returned null, as in ["state"],
        // gives null again, so a caller's comparison fails instead of crashing.
        return Json();
    }

    Json firmware_command(const std::string& address, const char* command, const std::string& id) {
        return firmware(address, firmware_command_fields(command, id));
    }

    Json chunk(const std::string& address, const std::string& id, const std::string& archive, size_t offset,
               size_t size) {
        Json fields = firmware_command_fields("chunk", id);
        fields["offset"] = offset;
        // substr() shortens the last piece by itself: with 1200 bytes, offset 1024 and size 512 it
        // gives 176 bytes.
        fields["data"] = QByteArray::fromStdString(archive.substr(offset, size)).toBase64().toStdString();
        return firmware(address, fields);
    }

    // Begins, sends and finishes a whole archive; returns its transfer id.
    std::string upload(const std::string& address, const std::string& archive) {
        const std::string sha = test::sha256_hex(archive);
        Json begin = Json::parse(R"({"command":"begin"})");
        begin["size"] = archive.size();
        begin["sha256"] = sha;
        EXPECT_EQ(firmware(address, begin)["state"], "receiving");
        // The module derives the same transfer id from the announced digest, its first 16 hex
        // digits, so it can be used here without reading the answer.
        const std::string id = sha.substr(0, 16);
        for (size_t offset = 0; offset < archive.size(); offset += 512) {
            // The answer's offset is the total received so far. An archive of 1200 bytes is
            // answered with 512, 1024 and then 1200.
            EXPECT_EQ(chunk(address, id, archive, offset, 512)["offset"], std::min(offset + 512, archive.size()));
        }
        EXPECT_EQ(firmware_command(address, "finish", id)["state"], "ready");
        return id;
    }

    // Declared before the simulator and the host, so it is destroyed after them; the link and the
    // log lie in it.
    QTemporaryDir _dir;
    std::string link;
    std::string pty_path;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<LineHost> host;

private:
    static Json firmware_command_fields(const char* command, const std::string& id) {
        Json fields = Json::object();
        fields["command"] = command;
        fields["id"] = id;
        return fields;
    }

    int _request_id = 0;
};

TEST_F(SimulatorSerialTest, AcknowledgesReliablePacketsOnceIdleAndActsOnRepeatsOnce) {
    // The same packet twice in a row, as when the host missed the first ACK: both are
    // acknowledged with the packet's CRC, but the module answers only once.
    const Json command = Json::parse(R"({"device":"get_settings"})");
    const double sent_at = now_seconds();
    const PayloadPacket packet = host->send("1a2b3c02", command);
    host->write(packet.raw());

    std::vector<std::string> acks;
    std::vector<Json> answers;
    double first_ack_at = 0.0;
    // Ends once two ACKs and one answer are there; the following second would bring a second
    // answer if the repeat were acted on too.
    const auto frames = host->collect_until(
        [](const auto& f) { return count_frames(f, is_ack) >= 2 && count_frames(f, is_payload) >= 1; }, 15.0);
    for (const Frame& frame : frames) {
        if (const auto* ack = std::get_if<AckPacket>(&frame)) {
            if (acks.empty()) first_ack_at = now_seconds();
            acks.push_back(ack->crc());
        } else if (const auto* p = std::get_if<PayloadPacket>(&frame)) {
            answers.push_back(p->payload());
            EXPECT_EQ(p->source(), "1a2b3c02");
            EXPECT_EQ(p->dest(), "00000000");
            // The answer asks for an ACK itself, and next_frame() has sent it; otherwise repeats
            // of the answer would raise the count checked below.
            EXPECT_TRUE(p->retransmit());
        }
    }
    EXPECT_EQ(acks, (std::vector<std::string>{packet.crc(), packet.crc()}));
    // Not before the line has been quiet for 10 ms.
    EXPECT_GE(first_ack_at - sent_at, 0.009);
    ASSERT_EQ(answers.size(), 1u);
    // Compared as text, so the order of the members is checked as well as their values.
    EXPECT_EQ(to_compact_json(answers[0]),
              R"({"device_settings":{"address":"1a2b3c02","alias":"","velt_baudrate":19200,"identify_interval":"DISABLED",)"
              R"("state_interval":"DISABLED","bus_mode":"velt","active_bus_mode":"velt","modbus_address":1}})");

    // A damaged packet (CRC no longer matches) is neither acknowledged nor acted on;
    // the next good one is.
    std::string damaged = PayloadPacket::from_args("00000000", "1a2b3c02", Json::parse(R"({"device":"identify"})"),
                                                   true)
                              .raw();
    // Changes one byte after the CRC was computed and leaves the length as it was, so the checksum
    // is what gives the packet away.
    damaged[damaged.find("identify")] = 'I';
    host->write(damaged);
    EXPECT_TRUE(host->collect(1.0).empty());
    const PayloadPacket good = host->send("1a2b3c02", Json::parse(R"({"device":"identify"})"));
    // The next frame has to be this ACK: a late reaction to the damaged packet would come first
    // and fail the check.
    auto ack = host->next_frame(5.0);
    ASSERT_TRUE(ack && std::holds_alternative<AckPacket>(*ack));
    EXPECT_EQ(std::get<AckPacket>(*ack).crc(), good.crc());
    EXPECT_TRUE(answer("1a2b3c02", "hw"));

    // Packets for an address nobody has are not acknowledged.
    host->send("0badc0de", command);
    EXPECT_TRUE(host->collect(1.0).empty());
}

TEST_F(SimulatorSerialTest, ScanBroadcastIsAnsweredByEveryModuleWithoutAcks) {
    // ffffffff reaches all modules at once, and reliable is false, so no ACK may follow.
    host->send("ffffffff", Json::parse(R"({"identify":true})"), false, 2);
    std::set<std::string> answered;
    int acks = 0;
    const auto frames = host->collect_until([](const auto& f) { return sources(f, "hw").size() >= ADDRESSES.size(); },
                                            15.0);
    for (const Frame& frame : frames) {
        if (std::holds_alternative<AckPacket>(frame)) ++acks;
        if (const auto* p = std::get_if<PayloadPacket>(&frame)) {
            const Json& payload = p->payload();
            // The null default turns a missing member into a failed check instead of an exception.
            EXPECT_TRUE(payload.value("hw", Json()).is_string() && payload.value("sw", Json()).is_string() &&
                        payload.value("sw_source", Json()).is_string() && payload.value("alias", Json()).is_string())
                << to_compact_json(payload);
            answered.insert(p->source());
        }
    }
    EXPECT_EQ(answered, std::set<std::string>(ADDRESSES.begin(), ADDRESSES.end()));
    EXPECT_EQ(acks, 0);
}

TEST_F(SimulatorSerialTest, CommandsChangeValuesAndAnswersReportThem) {
    // The cases run in order and build on each other: a get reads back the set before it, and the
    // altitude of 350 is set in one case and read in the next. The refused ones mark the limits:
    // 100 is a valid pwm value, 101 is not, true does not pass as a number, and port C is an
    // input, so it takes no pwm. A null expected asks only that the member arrives.
    struct Case {
        const char* address;
        const char* command;
        const char* member;
        const char* expected;  // the answer's member as compact JSON; "error" for an object with an error text
    };
    // Module 1 starts with A output, B pwm_1khz, C input; module 2 has one SHT3x and one SCD4x.
    const Case cases[] = {
        {"1a2b3c01", R"({"pwm":{"B":{"0":25,"1":0,"2":0,"3":100}}})", "pwm", R"({"B":{"0":25,"1":0,"2":0,"3":100}})"},
        {"1a2b3c01", R"({"pwm":"get"})", "pwm", R"({"B":{"0":25,"1":0,"2":0,"3":100}})"},
        {"1a2b3c01", R"({"pwm":{"B":{"0":101,"1":0,"2":0,"3":0}}})", "pwm", "error"},
        {"1a2b3c01", R"({"pwm":{"B":{"0":true,"1":0,"2":0,"3":0}}})", "pwm", "error"},
        {"1a2b3c01", R"({"pwm":{"C":{"0":5,"1":0,"2":0,"3":0}}})", "pwm", "error"},
        {"1a2b3c01", R"({"output":{"A":{"0":1,"1":0,"2":0,"3":1}}})", "output", R"({"A":{"0":1,"1":0,"2":0,"3":1}})"},
        {"1a2b3c01", R"({"output":{"A":{"0":2,"1":0,"2":0,"3":0}}})", "output", "error"},
        {"1a2b3c01", R"({"port":"reset"})", "port", R"("PORT TABLE EMPTY")"},
        {"1a2b3c01", R"({"port":{"A":"output","C":"pwm_1khz"}})", "port", R"({"A":"output","C":"pwm_1khz"})"},
        {"1a2b3c01", R"({"port":"get"})", "port", R"({"A":"output","C":"pwm_1khz"})"},
        {"1a2b3c02", R"({"compensation":{"sht3x":{"0":{"tmp":-0.5,"hum":2.0}}}})", "compensation",
         R"({"sht3x":{"0":{"tmp":-0.5,"hum":2.0}}})"},
        {"1a2b3c02", R"({"compensation":{"ds":{"0":{"tmp":1.0}}}})", "compensation", "error"},
        {"1a2b3c02", R"({"compensation":"reset"})", "compensation", R"("COMPENSATION TABLE EMPTY")"},
        {"1a2b3c02", R"({"scd4x":{"0":{"cmd":"set_sensor_altitude","value":350}}})", "scd4x",
         R"({"0":{"sensor_altitude":350}})"},
        {"1a2b3c02", R"({"scd4x":{"0":{"cmd":"get_sensor_altitude"}}})", "scd4x", R"({"0":{"sensor_altitude":350}})"},
        {"1a2b3c02", R"({"scd4x":{"0":{"cmd":"set_temperature_offset","value":"4"}}})", "scd4x",
         R"({"0":{"error":"temperature offset must be a number from 0 to 20"}})"},
        {"1a2b3c02", R"({"device":{"set_identify_interval":7}})", "device_settings", nullptr},
        {"1a2b3c02", R"({"device":{"set_velt_baudrate":12345}})", "device", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        host->send(c.address, Json::parse(c.command));
        auto packet = answer(c.address, c.member);
        ASSERT_TRUE(packet);
        const Json& value = packet->payload().at(c.member);
        // Has to come before the next test, since std::string must not be built from a null
        // pointer.
        if (c.expected == nullptr) continue;
        if (std::string(c.expected) == "error") {
            EXPECT_TRUE(value.is_object() && value.value("error", Json()).is_string()) << to_compact_json(value);
        } else {
            EXPECT_EQ(to_compact_json(value), c.expected);
        }
    }

    // A new alias is reported in the settings and in the identity, and read back later.
    host->send("1a2b3c03", Json::parse(R"({"device":{"set_alias":"Hall"}})"));
    auto settings = answer("1a2b3c03", "device_settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->payload()["device_settings"]["alias"], "Hall");
    // The identity follows the settings; waiting for it first would drop the settings packet on
    // the way.
    auto identity = answer("1a2b3c03", "hw");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->payload()["alias"], "Hall");
    host->send("1a2b3c03", Json::parse(R"({"device":"get_settings"})"));
    settings = answer("1a2b3c03", "device_settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->payload()["device_settings"]["alias"], "Hall");
    // The interval of 7 went to module 1a2b3c02; this one keeps the value from the command line.
    EXPECT_EQ(settings->payload()["device_settings"]["identify_interval"], "DISABLED");
}

TEST_F(SimulatorSerialTest, SettingsForTheNextStartTakeEffectAfterRestart) {
    // A new port mode is configured at once but used only after the restart.
    host->send("1a2b3c01", Json::parse(R"({"port":{"B":"output"}})"));
    // Waiting for this answer makes sure that the new mode is stored before the output is tried,
    // so the refusal below is not a matter of timing.
    ASSERT_TRUE(answer("1a2b3c01", "port"));
    host->send("1a2b3c01", Json::parse(R"({"output":{"B":{"0":1,"1":1,"2":0,"3":0}}})"));
    auto refused = answer("1a2b3c01", "output");
    ASSERT_TRUE(refused);
    // Until the restart port B still runs as pwm_1khz, its mode at start, although the table
    // already says output.
    EXPECT_TRUE(refused->payload()["output"].contains("error"));

    // After a baud rate change and a restart the module no longer hears a 19200 baud line.
    host->send("1a2b3c02", Json::parse(R"({"device":{"set_velt_baudrate":9600}})"));
    auto settings = answer("1a2b3c02", "device_settings");
    ASSERT_TRUE(settings);
    // Reported at once, yet the answer itself still came over the 19200 baud line.
    EXPECT_EQ(settings->payload()["device_settings"]["velt_baudrate"], 9600);

    host->send("1a2b3c01", Json::parse(R"({"device":"restart"})"));
    host->send("1a2b3c02", Json::parse(R"({"device":"restart"})"));
    // Both announce the restart; module 1 identifies itself again afterwards, module 2 stays quiet.
    std::set<std::string> restarting, identified;
    // Both kinds of sign are needed: the announcements of both modules and the new identify of the
    // first. The second that follows gives module 1a2b3c02 time to show up on the line, which it
    // must not.
    const auto frames = host->collect_until(
        [](const auto& f) { return sources(f, "device").size() >= 2 && sources(f, "hw").count("1a2b3c01"); }, 15.0);
    for (const Frame& frame : frames) {
        const auto* p = std::get_if<PayloadPacket>(&frame);
        if (p && p->payload().value("device", Json()) == "restarting") restarting.insert(p->source());
        if (p && p->payload().contains("hw")) identified.insert(p->source());
    }
    EXPECT_EQ(restarting, (std::set<std::string>{"1a2b3c01", "1a2b3c02"}));
    EXPECT_EQ(identified, std::set<std::string>{"1a2b3c01"});

    host->send("1a2b3c01", Json::parse(R"({"output":{"B":{"0":1,"1":1,"2":0,"3":0}}})"));
    auto accepted = answer("1a2b3c01", "output");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(to_compact_json(accepted->payload()["output"]), R"({"B":{"0":1,"1":1,"2":0,"3":0}})");

    host->send("1a2b3c02", Json::parse(R"({"device":"identify"})"));
    // Not even an ACK comes: at 9600 baud the module does not hear the command.
    EXPECT_TRUE(host->collect(1.0).empty());
}

TEST_F(SimulatorSerialTest, UnacknowledgedPacketIsSentSixTimesThenDropped) {
    host->acknowledge = false;
    host->send("1a2b3c03", Json::parse(R"({"device":"identify"})"));
    // Six copies in all, then nothing more.
    std::vector<std::string> copies;
    // The module also acknowledges the command, so payload packets alone are counted. After the
    // sixth copy 3 more seconds pass, in which a seventh would show.
    for (const Frame& frame : host->collect_until([](const auto& f) { return count_frames(f, is_payload) >= 6; }, 30.0,
                                                  3.0)) {
        if (const auto* p = std::get_if<PayloadPacket>(&frame)) copies.push_back(p->raw());
    }
    ASSERT_EQ(copies.size(), 6u);
    for (const std::string& copy : copies) EXPECT_EQ(copy, copies.front());
    // The module gives up some time after the last copy, so the log is polled and not read once.
    EXPECT_TRUE(test::wait_until(
        [&] { return sim->log().find("dropping unacknowledged packet") != std::string::npos; }, 10000));
}

TEST_F(SimulatorSerialTest, LinkFollowsReopenedLineAndVanishesOnTerminate) {
    sim->signal(SIGUSR1);
    // The old line hangs up; a new terminal appears behind the same link.
    const double deadline = now_seconds() + 10.0;
    while (!host->hung_up && now_seconds() < deadline) host->next_frame(0.2);
    const std::string reopened = sim->line();
    ASSERT_FALSE(reopened.empty());
    EXPECT_NE(reopened, pty_path);
    EXPECT_TRUE(host->hung_up);
    EXPECT_EQ(QFileInfo(QString::fromStdString(link)).symLinkTarget().toStdString(), reopened);

    // The old descriptor belongs to the terminal that hung up and cannot be used again, so the
    // link is opened anew.
    host = std::make_unique<LineHost>(link);
    ASSERT_TRUE(host->is_open());
    host->send("ffffffff", Json::parse(R"({"identify":true})"), false, 2);
    const auto answered =
        sources(host->collect_until([](const auto& f) { return sources(f, "hw").size() >= ADDRESSES.size(); }, 15.0),
                "hw");
    EXPECT_EQ(answered.size(), ADDRESSES.size());

    sim->signal(SIGTERM);
    // Waits for the exit before the link is looked at, since the simulator removes it on its way
    // out.
    EXPECT_EQ(sim->finish(), 0) << sim->log();
    EXPECT_FALSE(QFileInfo(QString::fromStdString(link)).isSymLink());
}

TEST_F(SimulatorSerialTest, FirmwareTransferResumesChecksTheDigestAndInstalls) {
    const std::string module = "1a2b3c03";
    const std::string archive = test::VlpBuilder::simple("2.0.1", 1200).build();
    const std::string sha = test::sha256_hex(archive);
    const std::string id = sha.substr(0, 16);
    Json begin = Json::parse(R"({"command":"begin"})");
    begin["size"] = archive.size();
    begin["sha256"] = sha;

    EXPECT_EQ(firmware(module, Json::parse(R"({"command":"status"})"))["state"], "idle");
    Json answer = firmware(module, begin);
    EXPECT_EQ(answer["state"], "receiving");
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["offset"], 0);
    EXPECT_EQ(chunk(module, id, archive, 0, 512)["offset"], 512);
    // A chunk that skips ahead is refused; a new begin resumes where the module stands.
    EXPECT_EQ(chunk(module, id, archive, 1024, 100)["state"], "error");
    // The refused chunk left the module at 512, so the same begin, with the same size and digest,
    // continues there rather than at 0.
    answer = firmware(module, begin);
    EXPECT_EQ(answer["state"], "receiving");
    EXPECT_EQ(answer["offset"], 512);
    for (size_t offset = 512; offset < archive.size(); offset += 512) {
        EXPECT_EQ(chunk(module, id, archive, offset, 512)["offset"], std::min(offset + 512, archive.size()));
    }
    answer = firmware_command(module, "finish", id);
    EXPECT_EQ(answer["state"], "ready");
    EXPECT_EQ(answer["offset"], archive.size());
    answer = firmware_command(module, "install", id);
    EXPECT_EQ(answer["state"], "installed");
    EXPECT_EQ(answer["version"], "2.0.1");
    EXPECT_EQ(firmware_command(module, "abort", id)["error"], "installed firmware cannot be removed");

    // The installed archive runs after the restart.
    host->send(module, Json::parse(R"({"device":"restart"})"));
    // Asks for hw and so skips the packet that announces the restart.
    auto identity = host->wait_payload([&](const PayloadPacket& p) { return from(p, module, "hw"); }, 10.0);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->payload()["sw"], "2.0.1");
    EXPECT_EQ(identity->payload()["sw_source"], "filesystem");

    // An archive whose bytes do not match the announced digest is discarded at finish.
    std::string damaged = test::VlpBuilder::simple("2.0.2", 300).build();
    // The size is right and the digest wrong: the chunks are accepted and the mismatch shows up
    // only at finish. The transfer id is taken from the announced digest, so it is still that of
    // the first archive.
    begin["size"] = damaged.size();
    begin["sha256"] = sha;  // the digest of another archive
    ASSERT_EQ(firmware(module, begin)["state"], "receiving");
    EXPECT_EQ(chunk(module, id, damaged, 0, damaged.size())["offset"], damaged.size());
    answer = firmware_command(module, "finish", id);
    EXPECT_EQ(answer["state"], "error");
    EXPECT_EQ(firmware(module, Json::parse(R"({"command":"status"})"))["state"], "idle");
}

TEST_F(SimulatorSerialTest, FirmwareInstallChecksTheArchiveAsTheConfiguratorDoes) {
    // A protected archive: without a key the simulator names the version after the transfer.
    const std::string sealed = test::VlpBuilder::simple("3.0.0", 900).build_protected();
    std::string id = upload("1a2b3c02", sealed);
    Json answer = firmware_command("1a2b3c02", "install", id);
    EXPECT_EQ(answer["state"], "installed");
    // The archive was built as 3.0.0, but the module cannot read that; with an id starting
    // 0123abcd the version would be protected-0123abcd.
    EXPECT_EQ(answer["version"], "protected-" + id.substr(0, 8));

    // Every digest matches, but the entry module is not in the archive.
    test::VlpBuilder no_entry;
    no_entry.file("main.txt", "print(1)\n");
    // upload() still ends in ready, because size and digest match; the content is examined at
    // install.
    id = upload("1a2b3c01", no_entry.build());
    answer = firmware_command("1a2b3c01", "install", id);
    EXPECT_EQ(answer["state"], "error");
    EXPECT_EQ(answer["error"], "archive rejected: VLP entry module is missing");
    // A rejected archive is thrown away, so the module is ready for another transfer.
    EXPECT_EQ(firmware("1a2b3c01", Json::parse(R"({"command":"status"})"))["state"], "idle");
}

// Two simulated modules that identify themselves when the program's direct backend opens their line.
class SimulatorDirectRoadTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("bus"));
    std::unique_ptr<SimProcess> sim;
    DirectClient client;

    void start_sim(const QStringList& extra = {}) {
        // A failed ASSERT only leaves this helper; the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(dir.isValid());
        sim = std::make_unique<SimProcess>(
            QStringList{QStringLiteral("--link"), link, QStringLiteral("--count"), QStringLiteral("2"),
                        QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--state-interval"),
                        QStringLiteral("DISABLED"), QStringLiteral("--power-on-open")} +
                extra,
            dir.filePath(QStringLiteral("sim.log")));
        ASSERT_TRUE(sim->started());
        ASSERT_FALSE(sim->line().empty());
    }
    // Called after start_sim() and after any handlers are connected: opening the line powers the
    // modules up, and their first packets would otherwise be missed.
    void start_client() {
        AppConfig config;
        config.connection_mode = ConnectionMode::Direct;
        config.serial_device = link;
        config.serial_baudrate = 19200;
        client.start(config);
    }
};

// The program's own direct backend on the simulator's line: packets become the
// topic messages the window consumes.
TEST_F(SimulatorDirectRoadTest, DirectBackendSeesModulesAndTheirAnswers) {
    ASSERT_NO_FATAL_FAILURE(start_sim());
    QList<QPair<QString, QString>> messages;
    // Declared after the list, so it is destroyed first and takes the connection with it. The
    // client belongs to the fixture and outlives this function, even when an ASSERT returns early;
    // its messages then no longer reach a list that is gone.
    QObject context;
    QObject::connect(&client, &DirectClient::message_received, &context, [&](const ModuleMessagePtr& message) {
        messages << qMakePair(message->topic(), message->payload());
    });
    auto has = [&](const QString& topic, const QString& payload) {
        return messages.contains(qMakePair(topic, payload));
    };
    start_client();

    // Power-on identify of both modules.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return has(QStringLiteral("veltd/connect"), QStringLiteral("1a2b3c01")) &&
                   has(QStringLiteral("veltd/1a2b3c02/read/hw"), QStringLiteral("VELT-ENV1"));
        },
        20000))
        << sim->log();

    // Cleared so that values from the start cannot satisfy the next wait.
    messages.clear();
    ASSERT_TRUE(client.send_payload(QStringLiteral("1a2b3c02"), Json::parse(R"({"device":{"set_alias":"Hall"}})")));
    EXPECT_TRUE(test::wait_until(
        [&] {
            // One command leads to two packets: the settings, and the identity with the alias at
            // its top level.
            return has(QStringLiteral("veltd/1a2b3c02/read/device_settings/alias"), QStringLiteral("Hall")) &&
                   has(QStringLiteral("veltd/1a2b3c02/read/alias"), QStringLiteral("Hall"));
        },
        20000))
        << sim->log();

    messages.clear();
    ASSERT_TRUE(client.scan());
    EXPECT_TRUE(test::wait_until(
        [&] {
            return has(QStringLiteral("veltd/1a2b3c01/read/sw"), QStringLiteral("1.4.2")) &&
                   has(QStringLiteral("veltd/1a2b3c02/read/sw"), QStringLiteral("1.4.2"));
        },
        20000))
        << sim->log();
    client.stop();
}

// The simulator's line faults as the health figures of the direct backend count them.
TEST_F(SimulatorDirectRoadTest, BadChecksumsAndMissingAcksAreCounted) {
    ASSERT_NO_FATAL_FAILURE(start_sim({QStringLiteral("--fault"), QStringLiteral("1a2b3c01:bad-crc=1"),
                                       QStringLiteral("--fault"), QStringLiteral("1a2b3c02:drop-ack=1")}));
    start_client();
    // Yields empty counters for a module the client has not heard of, so the conditions below can
    // be polled before the first packet.
    const auto module = [&](const std::string& address) {
        const std::optional<BusHealthSnapshot> health = client.health();
        for (const ModuleHealth& m : health ? health->modules : std::vector<ModuleHealth>{}) {
            if (m.address == address) return m;
        }
        return ModuleHealth{};
    };
    // Both power-on identifies: the first module's are refused, the second's accepted.
    EXPECT_TRUE(test::wait_until(
        [&] { return client.health() && client.health()->bad(FrameFault::Crc) >= 1 &&
                     module("1a2b3c02").counters.packets_received >= 1; },
        20000))
        << sim->log();
    // A frame with a bad checksum is counted as a fault of the line and not as a packet of its
    // module.
    EXPECT_EQ(module("1a2b3c01").counters.packets_received, 0u);

    ASSERT_TRUE(client.send_payload(QStringLiteral("1a2b3c02"), Json::parse(R"({"device":{"set_alias":"Hall"}})")));
    EXPECT_TRUE(test::wait_until([&] { return module("1a2b3c02").counters.given_up == 1; }, 20000)) << sim->log();
    const ModuleHealth unacknowledging = module("1a2b3c02");
    EXPECT_EQ(unacknowledging.counters.packets_sent, 1u);
    // One packet sent and five repeats make the six copies after which a sender gives up, the same
    // number the simulator uses.
    EXPECT_EQ(unacknowledging.counters.retransmissions, 5u);
    EXPECT_EQ(unacknowledging.ack_latency.samples, 0u);
    // The injected fault spoils just the checksum, so no other kind of frame fault may be counted.
    EXPECT_EQ(client.health()->bad(FrameFault::Header) + client.health()->bad(FrameFault::Length) +
                  client.health()->bad(FrameFault::Json),
              0u);
    client.stop();
}

#endif  // _WIN32

// The gateway road: topics, JSON-encoded leaves, snapshots, firmware answers, and a
// clean exit that leaves no retained module data behind.
TEST(SimulatorGatewayTest, PublishesModuleValuesAndTakesCommands) {
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.error().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimProcess sim({QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
                    QStringLiteral("--prefix"), QStringLiteral("bus7"), QStringLiteral("--count"), QStringLiteral("2"),
                    QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--verbose")},
                   dir.filePath(QStringLiteral("sim.log")));
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.line(), "mqtt 127.0.0.1:" + std::to_string(broker.port()) + " bus7") << sim.log();

    test::MqttTestClient watcher(broker.port());
    ASSERT_TRUE(watcher.connect());
    ASSERT_TRUE(watcher.subscribe("bus7/#", 1));
    // Listed in the order the modules were first heard.
    auto modules = watcher.take_message([](const test::MqttMessage& m) {
        // The gateway may publish the list with one module first, so the wait is for both; which
        // one comes first is open.
        return m.topic == "bus7/modules" &&
               (m.payload == "1a2b3c01 1a2b3c02" || m.payload == "1a2b3c02 1a2b3c01");
    });
    ASSERT_TRUE(modules) << sim.log();
    // Kept on the broker for configurators that connect later.
    test::MqttTestClient joiner(broker.port());
    ASSERT_TRUE(joiner.connect());
    ASSERT_TRUE(joiner.subscribe("bus7/modules", 1));
    auto kept = joiner.take_message_on("bus7/modules");
    ASSERT_TRUE(kept);
    // A broker sets the retain flag on messages it delivers because of a new subscription, so this
    // shows that the list was stored and not just published at that moment.
    EXPECT_TRUE(kept->retain);
    EXPECT_EQ(kept->payload, modules->payload);

    ASSERT_TRUE(watcher.publish("bus7/1a2b3c01/send", R"({"device":"get_settings"})"));
    auto address = watcher.take_message_on("bus7/1a2b3c01/read/device_settings/address");
    ASSERT_TRUE(address) << sim.log();
    // Leaves are JSON texts: a string keeps its quotes, while the baud rate below is a bare 19200.
    EXPECT_EQ(address->payload, R"("1a2b3c01")");
    auto baud = watcher.take_message_on("bus7/1a2b3c01/read/device_settings/velt_baudrate");
    ASSERT_TRUE(baud);
    EXPECT_EQ(baud->payload, "19200");
    auto snapshot = watcher.take_message_on("bus7/1a2b3c01/snapshot/device_settings");
    ASSERT_TRUE(snapshot);
    // A payload that does not parse becomes null, and its address then null too, so the comparison
    // fails without throwing.
    EXPECT_EQ(parse_json(snapshot->payload).value_or(Json())["address"], "1a2b3c01");

    ASSERT_TRUE(watcher.publish("bus7/1a2b3c02/send", R"({"port":"reset"})"));
    auto port = watcher.take_message_on("bus7/1a2b3c02/snapshot/port");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->payload, R"("PORT TABLE EMPTY")");

    ASSERT_TRUE(watcher.publish("bus7/1a2b3c02/send", R"({"fw":{"command":"status","request_id":"0a0b0c0d"}})"));
    auto firmware = watcher.take_message_on("bus7/1a2b3c02/read/fw");
    ASSERT_TRUE(firmware);
    // The answer carries the request_id back, as the sender needs it to match answers to requests.
    EXPECT_EQ(firmware->payload, R"({"request_id":"0a0b0c0d","state":"idle"})");

    EXPECT_TRUE(sim.interrupt(test::stop_interrupt()));
    // The exit is awaited before the last client subscribes, because the retained topics are
    // cleared while the simulator shuts down.
    EXPECT_EQ(sim.finish(), 0) << sim.log();
    // Only the gateway's own "offline" stays on the broker.
    test::MqttTestClient late(broker.port());
    ASSERT_TRUE(late.connect());
    ASSERT_TRUE(late.subscribe("bus7/#", 1));
    std::vector<std::string> retained;
    // Subscribing now brings just what is still retained, so 1.5 seconds of collecting shows the
    // leftovers.
    for (const auto& message : late.drain(1500)) retained.push_back(message.topic + " " + message.payload);
    EXPECT_EQ(retained, std::vector<std::string>{"bus7/status/gateway offline"});
}

}  // namespace
}  // namespace velt
