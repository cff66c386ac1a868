// The direct road end to end on a pseudo-terminal: the real serial port class on
// the slave, the test playing a module on the master.
#if !defined(_WIN32)

#include "MainWindow.h"
#include "ModuleListProxy.h"
#include "ModuleTableModel.h"
#include "connection/ConnectionClient.h"
#include "connection/DirectClient.h"
#include "connection/QtSerialPort.h"
#include "model/DeviceState.h"
#include "model/ModuleCache.h"
#include "protocol/Packet.h"
#include "support/EventLoop.h"
#include "support/Pty.h"
#include "support/ScriptedPrompts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QListView>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include <unistd.h>

namespace velt {
namespace {

using test::Pty;
using test::wait_until;

using SteadyTime = std::chrono::steady_clock::time_point;

// The frame the host must put on the line for this command, byte for byte. Its l is the frame's
// own length in hex: 0x62 is 98, the number of characters from the first brace to the last. Its c,
// f3bd60f5, is what the tests send back in their hand-written ACKs, so a change to the payload
// touches l, c and those ACKs together.
const std::string IDENTIFY_PACKET =
    R"({"H":"01","l":"0062","c":"f3bd60f5","d":"0a1b2c3d","s":"00000000","r":1,"p":{"device":"identify"}})";

double seconds_between(SteadyTime from, SteadyTime to) { return std::chrono::duration<double>(to - from).count(); }

Json parse(const char* text) { return Json::parse(text); }

// The module's address goes first and 00000000 second, the reverse of IDENTIFY_PACKET, where the
// module stands in d. Left reliable, the frame is one the host must answer with an ACK, which is
// what module_sends waits for.
std::string module_packet(const char* payload, bool reliable = true) {
    return PayloadPacket::from_args("0a1b2c3d", "00000000", parse(payload), reliable).raw();
}

// CPU seconds the named thread of this process has used so far; -1 when not found.
double thread_cpu_seconds(const QString& name) {
    // One directory per thread of this process; where /proc does not exist the list is empty and
    // the result is -1.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        // The kernel ends comm with a newline, hence the trim, and keeps at most 15 characters of
        // a name; "velt-ui-direct" has 14 and stays whole. A thread may end between the listing
        // and the open, so a failed open just moves on to the next one.
        if (!comm.open(QIODevice::ReadOnly) || QString::fromLatin1(comm.readAll().trimmed()) != name) continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // The thread name is the second field, in parentheses, and may itself hold blanks or ')',
        // so counting starts behind the last ')'. Skipping ") " makes field 3 of the line
        // fields[0]; utime, field 14, is then fields[11] and stime fields[12], which takes at
        // least 13 entries.
        const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() < 13) continue;
        const double ticks = fields[11].toDouble() + fields[12].toDouble();  // utime, stime
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

// CPU share of the bus worker over a stretch of wall time.
double worker_cpu_share(double seconds) {
    // Samples the thread's CPU time around a stretch of event pumping, during which the window
    // keeps working. The divisor is the time that really passed, since pumping can overrun: 0.1
    // CPU seconds over 0.5 s give 0.2.
    const double before = thread_cpu_seconds(QStringLiteral("velt-ui-direct"));
    const auto start = std::chrono::steady_clock::now();
    test::pump_events(static_cast<int>(seconds * 1000));
    const double after = thread_cpu_seconds(QStringLiteral("velt-ui-direct"));
    if (before < 0 || after < 0) return -1;
    return (after - before) / seconds_between(start, std::chrono::steady_clock::now());
}

// Puts a fresh pty behind a link in a temporary directory, so the device name stays the same when
// a test replaces the pty. SetUp prepares the line only; a test opens the window itself with
// open_window, and statuses and logs then fill while events are pumped.
class DirectPtyTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Read when the fixture is constructed, thus before SetUp overwrites the variable.
    QByteArray old_cache_home = qgetenv("XDG_CACHE_HOME");
    std::unique_ptr<Pty> pty;
    QString link;
    std::shared_ptr<test::ScriptedPrompts> prompts = std::make_shared<test::ScriptedPrompts>();
    std::unique_ptr<MainWindow> window;
    QStringList statuses;
    QStringList logs;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Must come before the window is built, so that what is looked up through this variable
        // lands in the temporary directory and not in the user's cache.
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
        pty = std::make_unique<Pty>();
        link = dir.filePath(QStringLiteral("adapter"));
        pty->link_as(link);
    }
    void TearDown() override {
        // The window goes first, while the pty, the lists its handlers write to and the temporary
        // cache home are still in place.
        window.reset();
        qputenv("XDG_CACHE_HOME", old_cache_home);
    }

    // The handlers are connected only after the constructor has returned, yet "Opening ..." is
    // expected as the first status, so the window must not report it before events are pumped. The
    // list is compared as a whole: a missing, extra or swapped status fails.
    void open_window() {
        AppConfig config;
        config.connection_mode = ConnectionMode::Direct;
        config.serial_device = link;
        window = std::make_unique<MainWindow>(config, nullptr, prompts);
        ConnectionClient& connection = window->connection();
        QObject::connect(&connection, &ConnectionClient::connection_changed, window.get(),
                         [this](bool, const QString& text) { statuses << text; });
        QObject::connect(&connection, &ConnectionClient::log_message, window.get(),
                         [this](const QString& text) { logs << text; });
        ASSERT_TRUE(wait_until([&] { return statuses.size() >= 2; }, 10000));
        EXPECT_TRUE(connection.connected());
        EXPECT_NE(connection.direct_client(), nullptr);
        EXPECT_EQ(statuses, (QStringList{QStringLiteral("Opening ") + link,
                                         QStringLiteral("Direct %1 at 19200 baud").arg(link)}));
    }

    // Writes a module's reliable packet and returns the ACK's delay after its last byte.
    double module_sends(const std::string& frame) {
        // The expected ACK is built from the frame's own checksum, so the helper works for
        // different payloads. It reads exactly that many bytes: whatever the host sent ahead of
        // the ACK would be read in its place and fail the comparison.
        pty->write(frame);
        const SteadyTime written = std::chrono::steady_clock::now();
        const std::string expected_ack = AckPacket(PayloadPacket::from_bytes(frame).crc()).to_bytes();
        const std::string ack = pty->read_exactly(expected_ack.size(), 10.0);
        const SteadyTime acked = std::chrono::steady_clock::now();
        EXPECT_EQ(ack, expected_ack);
        return seconds_between(written, acked);
    }
};

// The configuration names a device but no module. The module's first packet is what brings it into
// the model and the registry, so the command part has to come second.
TEST_F(DirectPtyTest, ModuleValuesReachTheWindowAndCommandsReachTheModule) {
    open_window();
    const double ack_delay = module_sends(module_packet(R"({"u":3600,"device_settings":{"alias":"Hall"}})"));
    EXPECT_GE(ack_delay, 0.010);  // the line must have been quiet for 10 ms first
    ASSERT_TRUE(wait_until([&] { return window->module_model().contains(QStringLiteral("0a1b2c3d")); }, 10000));
    const DeviceState* device = window->registry().find(QStringLiteral("0a1b2c3d"));
    ASSERT_NE(device, nullptr);
    // Waited for separately, since the module may be listed before its values are stored.
    ASSERT_TRUE(wait_until([&] { return device->value({"u"}) != nullptr; }, 10000));
    EXPECT_EQ(*device->value({"u"}), Json(3600));
    ASSERT_NE(device->value({"device_settings", "alias"}), nullptr);
    EXPECT_EQ(*device->value({"device_settings", "alias"}), Json("Hall"));

    // A command from the window: the exact frame, repeated until acknowledged.
    window->select_module(QStringLiteral("0a1b2c3d"));
    // No address is passed: the command goes to the module selected just above.
    ASSERT_TRUE(window->_send(parse(R"({"device":"identify"})")));
    EXPECT_EQ(pty->read_exactly(IDENTIFY_PACKET.size(), 10.0), IDENTIFY_PACKET);
    // The clock starts once the first copy has been read whole, so a host that repeats back to
    // back, without waiting for an ACK, fails the 0.2 s bound.
    const SteadyTime first = std::chrono::steady_clock::now();
    EXPECT_EQ(pty->read_exactly(IDENTIFY_PACKET.size(), 10.0), IDENTIFY_PACKET);
    EXPECT_GE(seconds_between(first, std::chrono::steady_clock::now()), 0.2);
    // The ACK names the c of the frame it answers. The 0.8 s of silence checked below, four times
    // the 0.2 s bound above, shows that the repeats have stopped.
    pty->write(R"({"a":"f3bd60f5"})");
    test::pump_events(50);
    pty->read_some(0.0);  // a retransmission that crossed the ACK
    EXPECT_EQ(pty->read_some(0.8), std::string());
    EXPECT_TRUE(prompts->calls.isEmpty());
}

// A faulty line: a stray '{' every 0.5 s, and half a frame whose declared length
// reaches far beyond the module's answer and its repeats behind it. The module is
// still found and the host still gets the line for its command.
TEST_F(DirectPtyTest, StrayBytesAndAHalfFrameNeitherHideTheModuleNorSilenceTheHost) {
    open_window();
    // Fires only while the test thread handles events, which it does inside pump_events and
    // wait_until.
    QTimer stray;
    QObject::connect(&stray, &QTimer::timeout, [this] { pty->write("{"); });
    stray.start(500);
    // Declares 0x0fff, that is 4095 characters, but sends 60. Six answers of under 100 characters
    // each cannot fill the gap, so a receiver waiting for the declared length would swallow them
    // all.
    pty->write(R"({"H":"01","l":"0fff","c":"0123abcd","d":"00000000","s":"0b0b)");
    const std::string answer = module_packet(R"({"u":5})");
    // Six rounds of 250 ms make 1.5 s, three periods of the stray timer, so stray braces fall
    // among the answers.
    for (int i = 0; i < 6; ++i) {
        pty->write(answer);
        test::pump_events(250);
    }
    ASSERT_TRUE(wait_until([&] { return window->module_model().contains(QStringLiteral("0a1b2c3d")); }, 10000))
        << logs.join(QLatin1Char('\n')).toStdString();

    const QModelIndex entry =
        window->module_model().index_of(QStringLiteral("0a1b2c3d"), ModuleTableModel::EntryColumn);
    // The view shows the proxy, so the source model's index has to be mapped first. The selection
    // decides where _send goes.
    window->module_list()->setCurrentIndex(window->module_list_proxy().mapFromSource(entry));
    ASSERT_TRUE(window->_send(parse(R"({"device":"identify"})")));
    // Gathered over several polls and searched, because the ACKs for the answers share the line
    // and a poll may end inside a frame.
    std::string written;
    EXPECT_TRUE(wait_until(
        [&] {
            written += pty->read_some(0.0);
            return written.find(IDENTIFY_PACKET) != std::string::npos;
        },
        10000))
        << "the host never got the line";
    stray.stop();

    const auto health = window->connection().direct_client()->health();
    ASSERT_TRUE(health);
    // Lower bounds, as the number of stray bytes depends on timing. The half frame alone brings 60
    // bytes, more than the 40 asked for, and the six answers count as six packets although they
    // are identical.
    EXPECT_GE(health->bad(FrameFault::Incomplete), 1u);
    EXPECT_GE(health->discarded_bytes, 40u);
    EXPECT_GE(health->line.packets_received, 6u);
}

TEST_F(DirectPtyTest, HangUpReconnectsAndThePendingPacketResumes) {
    open_window();
    DirectClient* client = window->connection().direct_client();
    ASSERT_NE(client, nullptr);
    // A worker that sleeps until something happens uses next to no CPU, while a busy loop comes
    // close to 1, so half a core separates the two clearly.
    const double idle_share = worker_cpu_share(0.5);
    EXPECT_LT(idle_share, 0.5) << "worker spins on a quiet line";

    // One copy is read and no ACK is sent, so the packet is still pending when the line goes away.
    ASSERT_TRUE(client->send_payload(QStringLiteral("0a1b2c3d"), parse(R"({"device":"identify"})")));
    EXPECT_EQ(pty->read_exactly(IDENTIFY_PACKET.size(), 10.0), IDENTIFY_PACKET);

    // Pulling the adapter: its device node disappears and the pty hangs up. The link goes
    // first: the system hands a freed pty number to another test's line at once.
    QFile::remove(link);
    pty->close_master();
    ASSERT_TRUE(wait_until([&] { return statuses.contains(QStringLiteral("Disconnected from ") + link); }, 10000));
    bool failure_logged = false;
    // The reason in the middle of the message can vary, so only its start and end are matched.
    for (const QString& line : logs) {
        if (line.startsWith(QStringLiteral("Serial connection failed: ")) &&
            line.endsWith(QStringLiteral("; reconnecting")))
            failure_logged = true;
    }
    EXPECT_TRUE(failure_logged) << logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(window->connection().connected());
    const auto cannot_open = [&] {
        return statuses.count(QStringLiteral("Cannot open ") + link + QStringLiteral(": no such device"));
    };
    // Two failed openings show that the worker keeps trying instead of giving up after the first.
    ASSERT_TRUE(wait_until([&] { return cannot_open() >= 2; }, 10000));
    const double unplugged_share = worker_cpu_share(0.5);
    EXPECT_LT(unplugged_share, 0.5) << "worker spins without its adapter";
    EXPECT_TRUE(logs.filter(QStringLiteral("Cannot open serial port ") + link + QStringLiteral(": ")).size() >= 2);

    // Plugging it back: a new pty behind the same name.
    pty = std::make_unique<Pty>();
    pty->link_as(link);
    const QString reopened = QStringLiteral("Direct %1 at 19200 baud").arg(link);
    // Looks at the last status: the same text is already in the list from the first opening, so a
    // search of the whole list would succeed at once.
    ASSERT_TRUE(wait_until([&] { return statuses.last() == reopened; }, 10000));
    // The packet that was waiting for its ACK goes out again on the new line.
    EXPECT_EQ(pty->read_exactly(IDENTIFY_PACKET.size(), 10.0), IDENTIFY_PACKET);
    EXPECT_TRUE(wait_until([&] { return !logs.filter(QStringLiteral("TX retry ")).isEmpty(); }));
    // Ends the repeats; a further copy of the command could otherwise be read in place of the ACK
    // that module_sends expects.
    pty->write(R"({"a":"f3bd60f5"})");
    // And the module is heard again.
    EXPECT_GE(module_sends(module_packet(R"({"u":1})")), 0.010);
}

TEST(QtSerialPortPty, ACancelFromAnotherThreadEndsAWaitingRead) {
    Pty pty;
    SerialSettings settings;
    settings.device = pty.slave_path();
    auto port = QtSerialPort::open(settings);
    ASSERT_TRUE(port->read_is_interruptible());

    // The read below may wait 30 s, so an early empty return comes from the cancel. The 50 ms
    // pause lets the read begin first; the clock starts after the thread does, hence the slack
    // down to 0.04 s.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port->cancel_read();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(16, 30.0), std::string());
    const double waited = seconds_between(start, std::chrono::steady_clock::now());
    // Joined before port and pty, which the thread uses or depends on, go out of scope; destroying
    // a std::thread that is still joinable would end the program.
    canceller.join();
    EXPECT_GE(waited, 0.04);
    EXPECT_LT(waited, 10.0);

    // The cancel is used up: the next read waits for its bytes again, and gets them.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(16, 0.05), std::string());
    EXPECT_GE(seconds_between(start, std::chrono::steady_clock::now()), 0.04);
    pty.write("abc");
    std::string got;
    // The three bytes may come in pieces, so they are collected over up to 100 reads of 0.05 s,
    // about 5 s in all.
    for (int i = 0; i < 100 && got.size() < 3; ++i) got += port->read(16, 0.05);
    EXPECT_EQ(got, "abc");
}

TEST(QtSerialPortPty, HungUpPtyIsAPortFailureNotASilentLine) {
    Pty pty;
    SerialSettings settings;
    settings.device = pty.slave_path();
    auto port = QtSerialPort::open(settings);
    pty.write("abc");
    std::string got;
    for (int i = 0; i < 100 && got.size() < 3; ++i) got += port->read(1024, 0.01);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(port->write("xyz"), 3u);
    EXPECT_EQ(pty.read_exactly(3, 5.0), "xyz");
    // A quiet line waits for the read timeout instead of returning at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(16, 0.01), std::string());
    EXPECT_GE(seconds_between(start, std::chrono::steady_clock::now()), 0.008);

    pty.close_master();
    bool failed = false;
    // Which of the two calls notices the hang-up, and in which round, is left open: both are tried
    // up to five times and a throw from either one counts.
    for (int i = 0; i < 5 && !failed; ++i) {
        try {
            port->bytes_waiting();
            port->read(16, 0.01);
        } catch (const SerialPortError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    port->close();

    // A device that does not exist is reported by an exception from open, not by an empty port.
    SerialSettings missing;
    missing.device = QStringLiteral("/nonexistent/velt-tty");
    EXPECT_THROW(QtSerialPort::open(missing), SerialPortError);
}

}  // namespace
}  // namespace velt

#endif  // !_WIN32
