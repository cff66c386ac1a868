#include "connection/DirectRequestSession.h"

#include "support/EventLoop.h"
#include "support/FakeSerialPort.h"
#include "connection/DirectClient.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>

namespace velt {
namespace {

using test::FakeSerialDevice;

// One handler must never catch both kinds.
static_assert(!std::is_base_of_v<std::runtime_error, DirectTimeoutError>);
// The two kinds are unrelated in both directions, so the order of catch clauses in the tests below
// cannot decide which one runs.
static_assert(!std::is_base_of_v<DirectSessionError, DirectTimeoutError>);
static_assert(!std::is_base_of_v<DirectTimeoutError, DirectSessionError>);

const char* const SESSION_MODULE = "0a1b2c3d";

Json session_parse(const std::string& text) { return Json::parse(text); }

Json request_payload(const std::string& id) { return session_parse(R"({"fw":{"op":"status","request_id":")" + id + R"("}})"); }

// The firmware transport's way of picking its answer.
DirectRequestSession::Selector fw_selector(const std::string& id) {
    // The id is captured by value, so the selector does not depend on the caller's string staying
    // alive.
    return [id](const Json& payload) -> std::pair<bool, Json> {
        const auto fw = payload.find("fw");
        if (fw == payload.end() || !fw->is_object()) return {false, nullptr};
        // A missing request_id reads as an empty string and so does not match a real id. The
        // object check above has to come first, because value() throws on anything that is not an
        // object.
        if (fw->value("request_id", std::string()) != id) return {false, nullptr};
        return {true, *fw};
    };
}

// Built by hand so the source can stay upper case, as some modules send it.
std::string answer_frame(const std::string& id, const std::string& source = SESSION_MODULE, const std::string& extra = "") {
    std::string text = R"({"H":"01","l":"____","c":"________","d":"00000000","s":")" + source +
                       R"(","r":0,"p":{"fw":{"request_id":")" + id + R"(","status":"ok")" + extra + "}}}";
    char length[8];
    std::snprintf(length, sizeof length, "%04zx", text.size());
    text.replace(PayloadPacket::LENGTH_START, 4, length);
    text.replace(PayloadPacket::CRC_START, 8, PayloadPacket::calculate_crc(text));
    return text;
}

double session_seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A direct client on a fake line; `module` answers the host's payload packets.
class DirectRequestSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSerialDevice> device = FakeSerialDevice::create();
    std::shared_ptr<DirectClient> client_ptr = std::make_shared<DirectClient>(device->factory());
    // Members are initialised in the order of declaration: the device supplies the factory for the
    // client, and this reference needs client_ptr to be set already.
    DirectClient& client = *client_ptr;
    std::mutex mutex;
    QStringList client_tx;  // the client's "TX {address} ..." lines: one per send
    int requests_seen = 0;
    // Given the number of the request packet (1, 2, ...) and its payload, returns the frame to answer with.
    std::function<std::string(int, const Json&)> module;

    void SetUp() override {
        // A direct connection runs the lambda on the emitting thread while the signal is being
        // emitted. A queued one would wait for an event loop, and sends() could then lag behind a
        // request that has already returned.
        QObject::connect(
            &client, &Backend::log_message, &client,
            [this](const QString& text) {
                const std::lock_guard lock(mutex);
                if (text.startsWith(QStringLiteral("TX 0"))) client_tx << text;
            },
            Qt::DirectConnection);
        device->set_on_write([this](const std::string& bytes) {
            // Writes that do not open like a payload packet are neither counted nor answered, so
            // the numbers given to the script count payload packets alone.
            if (bytes.rfind("{\"H\"", 0) != 0) return;
            const PayloadPacket packet = PayloadPacket::from_bytes(bytes);
            if (packet.retransmit()) device->deliver(AckPacket(packet.crc()).to_bytes());
            int number = 0;
            std::function<std::string(int, const Json&)> script;
            {
                // The script is copied under the lock and called after it is released, so running
                // it does not block set_module() or sends().
                const std::lock_guard lock(mutex);
                number = ++requests_seen;
                script = module;
            }
            if (script) {
                const std::string answer = script(number, packet.payload());
                // An empty string from the script means silence, which is how tests play a lost
                // answer.
                if (!answer.empty()) device->deliver(answer);
            }
        });
    }
    void TearDown() override {
        // The client stops first, while the hook is still in place. The hook captures this
        // fixture, so it is then removed before the fixture goes away.
        client.stop();
        device->set_on_write(nullptr);
    }

    void start_client() {
        AppConfig config;
        config.connection_mode = ConnectionMode::Direct;
        config.serial_device = QStringLiteral("/dev/ttyFAKE");
        config.firmware_packet_delay = 0.0;  // answers carry "fw" objects; no pacing between requests here
        client.start(config);
    }
    void set_module(std::function<std::string(int, const Json&)> script) {
        const std::lock_guard lock(mutex);
        module = std::move(script);
    }
    int sends() {
        const std::lock_guard lock(mutex);
        return client_tx.size();
    }
};

TEST_F(DirectRequestSessionTest, RequestReturnsWhatTheSelectorPicked) {
    set_module([](int, const Json& payload) {
        return answer_frame(payload["fw"]["request_id"].get<std::string>(), SESSION_MODULE, R"(,"n":1)");
    });
    start_client();
    DirectRequestSession session(client_ptr, QStringLiteral("0A1B2C3D"));  // lower-cased for sending and matching
    EXPECT_EQ(session.address(), QStringLiteral("0a1b2c3d"));
    session.start();
    EXPECT_EQ(client.packet_listener_count(), 1u);
    const Json answer = session.request(request_payload("r1"), fw_selector("r1"), 10.0, 3);
    EXPECT_EQ(answer, session_parse(R"({"request_id":"r1","status":"ok","n":1})"));
    EXPECT_FALSE(session.request_in_progress());
    EXPECT_EQ(sends(), 1);
    EXPECT_EQ(client_tx[0], QStringLiteral(R"(TX 0a1b2c3d {"fw":{"op":"status","request_id":"r1"}})"));
    session.stop();
    session.stop();
    EXPECT_EQ(client.packet_listener_count(), 0u);
}

TEST_F(DirectRequestSessionTest, SilentModuleTimesOutAfterEveryAttempt) {
    start_client();
    DirectRequestSession session(client_ptr, QString::fromLatin1(SESSION_MODULE));
    session.start();
    for (const int attempts : {1, 3}) {
        const int before = sends();
        const auto started = std::chrono::steady_clock::now();
        bool timed_out = false;
        try {
            session.request(request_payload("r2"), fw_selector("r2"), 0.2, attempts);
        } catch (const DirectSessionError& error) {
            ADD_FAILURE() << "runtime error instead of time-out: " << error.what();
        } catch (const DirectTimeoutError& error) {
            timed_out = true;
            EXPECT_STREQ(error.what(), "direct VELT response timed out");
        }
        EXPECT_TRUE(timed_out);
        EXPECT_EQ(sends() - before, attempts);
        EXPECT_GE(session_seconds_since(started), 0.2 * attempts);
    }
    // A failed request leaves the session usable.
    set_module([](int, const Json&) { return answer_frame("r3"); });
    EXPECT_EQ(session.request(request_payload("r3"), fw_selector("r3"), 10.0, 1)["status"], "ok");
}

TEST_F(DirectRequestSessionTest, AnswerDuringALaterAttemptCompletesTheRequest) {
    // The first packet's answer is lost; the module answers the second one.
    set_module([](int number, const Json&) { return number == 2 ? answer_frame("r4") : std::string(); });
    start_client();
    DirectRequestSession session(client_ptr, QString::fromLatin1(SESSION_MODULE));
    session.start();
    std::vector<int> attempts_heard;
    EXPECT_EQ(session.request(request_payload("r4"), fw_selector("r4"), 0.5, 5,
                              [&](int attempt) { attempts_heard.push_back(attempt); })["request_id"],
              "r4");
    EXPECT_EQ(sends(), 2);
    // Each attempt is told before it sends, so a progress text can say which one is out.
    EXPECT_EQ(attempts_heard, (std::vector<int>{1, 2}));
}

TEST_F(DirectRequestSessionTest, PacketsFromOtherModulesAndFailingSelectorsAreIgnored) {
    set_module([](int, const Json&) {
        return answer_frame("r5", "0badf00d") + answer_frame("r5", "0A1B2C3D") + answer_frame("other");
    });
    start_client();
    DirectRequestSession session(client_ptr, QString::fromLatin1(SESSION_MODULE));
    session.start();
    std::atomic<int> selector_calls{0};
    auto throwing = [&](const Json& payload) -> std::pair<bool, Json> {
        ++selector_calls;
        return {true, payload.at("missing")};
    };
    EXPECT_THROW(session.request(request_payload("r5"), fw_selector("r5"), 0.3, 1), DirectTimeoutError);
    EXPECT_THROW(session.request(request_payload("r5"), throwing, 0.3, 1), DirectTimeoutError);
    EXPECT_GE(selector_calls.load(), 1);  // the module's own answer reached the selector, which failed
}

TEST_F(DirectRequestSessionTest, CancelFromAnotherThreadEndsTheWaitAtOnce) {
    start_client();
    DirectRequestSession session(client_ptr, QString::fromLatin1(SESSION_MODULE));
    session.start();
    std::thread gui([&] {
        device->wait_for_writes(1, 10.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        session.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        session.request(request_payload("r6"), fw_selector("r6"), 60.0, 1);
        ADD_FAILURE() << "request returned";
    } catch (const DirectSessionError& error) {
        EXPECT_STREQ(error.what(), "operation cancelled");
    }
    gui.join();
    EXPECT_LT(session_seconds_since(started), 10.0);
    EXPECT_FALSE(session.request_in_progress());
    EXPECT_THROW(session.check_cancelled(), DirectSessionError);
    try {
        session.send(request_payload("r7"));
        ADD_FAILURE() << "send after cancel";
    } catch (const DirectSessionError& error) {
        EXPECT_STREQ(error.what(), "operation cancelled");
    }
    EXPECT_THROW(session.request(request_payload("r7"), fw_selector("r7"), 1.0, 1), DirectSessionError);
    EXPECT_EQ(sends(), 1);
}

TEST_F(DirectRequestSessionTest, StartFailuresLeaveNoListener) {
    device->unplug();
    start_client();
    {
        DirectRequestSession session(client_ptr, QString::fromLatin1(SESSION_MODULE));
        try {
            session.start(0.3);
            ADD_FAILURE() << "start succeeded";
        } catch (const DirectSessionError& error) {
            EXPECT_STREQ(error.what(), "timed out connecting to direct RS-485");
        }
        EXPECT_EQ(client.packet_listener_count(), 0u);
    }
    {
        DirectRequestSession session(client_ptr, QString::fromLatin1(SESSION_MODULE));
        session.cancel();
        try {
            session.start(30.0);
            ADD_FAILURE() << "start succeeded";
        } catch (const DirectSessionError& error) {
            EXPECT_STREQ(error.what(), "operation cancelled");
        }
        EXPECT_EQ(client.packet_listener_count(), 0u);
    }
}

TEST_F(DirectRequestSessionTest, MisuseAndQueueFailuresAreRuntimeErrors) {
    start_client();
    DirectRequestSession session(client_ptr, QString::fromLatin1(SESSION_MODULE));
    const auto message_of = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const DirectSessionError& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message_of([&] { session.request(request_payload("r8"), fw_selector("r8"), 1.0, 1); }),
              "direct request session is not started");
    session.start();
    EXPECT_EQ(message_of([&] { session.start(); }), "direct request session is already started");
    EXPECT_EQ(client.packet_listener_count(), 1u);
    EXPECT_NO_THROW(session.send(request_payload("r8")));
    client.stop();
    EXPECT_EQ(message_of([&] { session.send(request_payload("r9")); }), "cannot queue direct VELT request");
    // While disconnected every attempt waits for the connection and then times out.
    EXPECT_THROW(session.request(request_payload("r9"), fw_selector("r9"), 0.2, 2), DirectTimeoutError);
}

}  // namespace
}  // namespace velt
