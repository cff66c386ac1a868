// Port modes, how a reported mapping is read, and the two-phase confirmation of Apply.
#include "model/DeviceState.h"
#include "model/PortApply.h"
#include "model/PortModes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velt::test {
namespace {

// Checks three layers that build on each other: the mode lists per port, the reading of a
// published value as a port mapping, and the tracker that follows an Apply. The tracker tests feed
// answers through ApplyRun::report, which first stores a payload in the DeviceState and then calls
// check on it. A stored mapping equal to the sent one makes the tracker ask for a read-back
// through the sender callback. The answer after that decides between Confirmed and Mismatch. The
// pending entry from begin has to exist before the first check, or the check returns Nothing.
TEST(PortModes, ModesAndChoiceLists) {
    EXPECT_EQ(PORT_MODES.size(), 18);
    EXPECT_EQ(port_choices(QStringLiteral("A")), BASE_PORT_MODES + ADC_PORT_MODES);
    EXPECT_EQ(port_choices(QStringLiteral("B")), BASE_PORT_MODES + PWM_PORT_MODES);
    EXPECT_EQ(port_choices(QStringLiteral("C")).size(), 14);
    EXPECT_EQ(port_choices(QStringLiteral("A")).first(), "sensor-autodetect");
    EXPECT_EQ(port_choices(QStringLiteral("C")).last(), "pwm_25khz");
}

// The simulator checks modes with the plain-text rule, the tabs offer the choice
// lists: both say the same.
TEST(PortModes, ThePlainTextRuleMatchesTheChoiceLists) {
    for (const QString& port : PORT_NAMES) {
        for (const QString& mode : PORT_MODES) {
            // The two sides are compared for refusals as well as acceptances, because the loop
            // pairs each port with modes its own list does not hold.
            EXPECT_EQ(port_vocabulary::accepts(port.toStdString(), mode.toStdString()), port_choices(port).contains(mode))
                << port.toStdString() << ' ' << mode.toStdString();
        }
    }
    // The loops only use known names, so an unknown port, an unknown mode and a lower-case port
    // are tried separately. Port names are case-sensitive.
    EXPECT_FALSE(port_vocabulary::accepts("D", "output"));
    EXPECT_FALSE(port_vocabulary::accepts("A", "laser"));
    EXPECT_FALSE(port_vocabulary::accepts("a", "output"));
}

TEST(PortModes, ResponsesAndCanonicalText) {
    struct Case {
        const char* payload;  // as published on read/port
        std::optional<PortMapping> mapping;
        std::string key;
    };
    // An engaged but empty mapping means the module reported no assignments; nullopt means the
    // payload is no mapping. The key is "{}" for both, so it cannot tell them apart. The two table
    // texts must match exactly: lower case or a trailing blank gives nullopt. Mapping values
    // become text, so true reads "True" and null reads "None", while the key keeps the JSON kinds
    // and puts A before C whatever order arrived.
    const std::vector<Case> cases = {
        {"PORT TABLE EMPTY", PortMapping{}, "{}"},
        {"PORT TABLE TRUNCATED", PortMapping{}, "{}"},
        {"{}", PortMapping{}, "{}"},
        {R"({"C":"pwm_1khz","A":"output"})", PortMapping{{"A", "output"}, {"C", "pwm_1khz"}},
         R"({"A":"output","C":"pwm_1khz"})"},
        {R"({"A":5,"B":true,"C":null})", PortMapping{{"A", "5"}, {"B", "True"}, {"C", "None"}},
         R"({"A":5,"B":true,"C":null})"},
        {R"({"A":{"x":1}})", PortMapping{{"A", "{'x': 1}"}}, R"({"A":{"x":1}})"},
        {"port table empty", std::nullopt, "{}"},
        {"\"PORT TABLE EMPTY \"", std::nullopt, "{}"},
        {"42", std::nullopt, "{}"},
        {"[\"A\"]", std::nullopt, "{}"},
        {"null", std::nullopt, "{}"},
        {"", std::nullopt, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const Json value = decode_mqtt_value(std::string_view(c.payload));
        EXPECT_EQ(port_mapping_response(&value), c.mapping);
        EXPECT_EQ(port_key(value), c.key);
    }
    EXPECT_EQ(port_mapping_response(nullptr), std::nullopt);
    // The overload for a PortMapping gives the same form as the one for a reported value, so the
    // two keys can be compared as text.
    EXPECT_EQ(port_key(PortMapping{{"C", "input"}, {"A", "output"}}), R"({"A":"output","C":"input"})");
}

using Step = PortApplyTracker::Step;

const QString ADDR = QStringLiteral("0000000b");
const PortMapping SENT = {{"A", "output"}, {"C", "pwm_1khz"}};

// One Apply of SENT on a module, the module's answers arriving one by one.
struct ApplyRun {
    DeviceState device{ADDR};
    PortApplyTracker tracker;
    // Requests the tracker handed to the sender, each as the address, a blank and the compact
    // JSON.
    std::vector<std::string> sent;
    // Has to be set before report, since the sender returns its negation and the tracker takes
    // false as a refused request.
    bool refuse = false;

    ApplyRun() { tracker.begin(ADDR, SENT); }

    // A value published on read/{path}, then the check.
    Step report(const std::string& path, const char* payload) {
        std::vector<std::string> segments;
        for (std::size_t start = 0;;) {
            const std::size_t slash = path.find('/', start);
            // For "port/A" this yields "port" and then "A". On the last segment slash is npos, so
            // the length is larger than what remains and substr stops at the end of the path.
            segments.push_back(path.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // The value must be stored before the check, because check receives only the device and
        // not the payload.
        device.set_path(segments, decode_mqtt_value(std::string_view(payload)));
        return tracker.check(device, [this](const QString& address, const Json& payload) {
            sent.push_back(address.toStdString() + ' ' + to_compact_json(payload));
            return !refuse;
        });
    }
};

TEST(PortApplyTracker, ConfirmsTheWriteThenTheReadBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, const char*>> answers;  // path, payload
        std::vector<Step> steps;
    };
    // In "one port per message" the stored mapping grows from empty to A alone, both still
    // waiting, and equals SENT once C arrives. The read-back then starts from nothing: C alone is
    // a matching part and gives ReadingBack, and A completes it. Values such as 17 or [] are no
    // mapping and leave the phase as it was. An extra port D keeps the mapping unequal to SENT, so
    // no read-back is requested.
    const std::vector<Case> cases = {
        {"whole objects",
         {{"port", R"({"A":"output","C":"pwm_1khz"})"}, {"port", R"({"C":"pwm_1khz","A":"output"})"}},
         {Step::ReadBackRequested, Step::Confirmed}},
        {"one port per message",
         {{"port", "PORT TABLE EMPTY"},
          {"port/A", "output"},
          {"port/C", "pwm_1khz"},
          {"port/C", "pwm_1khz"},
          {"port/A", "output"}},
         {Step::WaitingForCompleteWrite, Step::WaitingForCompleteWrite, Step::ReadBackRequested, Step::ReadingBack,
          Step::Confirmed}},
        {"answers of no mapping kind change nothing",
         {{"port", "17"}, {"port", "nonsense"}, {"port", R"({"A":"output","C":"pwm_1khz"})"}, {"port", "[]"},
          {"port", R"({"A":"output","C":"pwm_1khz"})"}},
         {Step::Nothing, Step::Nothing, Step::ReadBackRequested, Step::Nothing, Step::Confirmed}},
        {"a foreign port keeps the write waiting",
         {{"port", R"({"A":"output","C":"pwm_1khz","D":"output"})"}},
         {Step::WaitingForCompleteWrite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyRun run;
        std::vector<Step> steps;
        for (const auto& [path, payload] : c.answers) steps.push_back(run.report(path, payload));
        EXPECT_EQ(steps, c.steps);
        // Confirmed removes the pending entry. The foreign-port case stops while waiting, so its
        // entry must still be there.
        const bool ended = c.steps.back() == Step::Confirmed;
        EXPECT_EQ(run.tracker.empty(), ended);
        const bool asked = std::find(steps.begin(), steps.end(), Step::ReadBackRequested) != steps.end();
        // One request is expected per Apply, however many answers follow it.
        EXPECT_EQ(run.sent, asked ? std::vector<std::string>{"0000000b {\"port\":\"get\"}"} : std::vector<std::string>{});
    }
}

TEST(PortApplyTracker, TheWriteAnswerIsNotTakenForTheReadBack) {
    ApplyRun run;
    ASSERT_EQ(run.report("port", R"({"A":"output","C":"pwm_1khz"})"), Step::ReadBackRequested);
    // The tracker discards the stored port value when it requests the read-back. Without that, the
    // next check would compare the old write answer again and confirm without a fresh reading.
    EXPECT_EQ(run.device.value({"port"}), nullptr);
    EXPECT_TRUE(run.tracker.at(ADDR).awaiting_readback);
    // Checked again before anything new arrived: still waiting.
    EXPECT_EQ(run.tracker.check(run.device, {}), Step::Nothing);
    EXPECT_EQ(run.tracker.count(ADDR), 1u);
}

TEST(PortApplyTracker, AReadBackThatDiffersEndsTheApply) {
    // Once the read-back is awaited, a contradiction is final, unlike in the write phase where an
    // incomplete mapping just waits. The answers cover a wrong mode on a sent port, a port that
    // was not sent, and an empty table.
    for (const auto& [path, payload] :
         std::vector<std::pair<std::string, const char*>>{{"port/A", "input"},
                                                          {"port/B", "output"},
                                                          {"port", "PORT TABLE EMPTY"},
                                                          {"port", R"({"A":"output","C":"pwm_50hz"})"},
                                                          {"port/D", "output"}}) {
        SCOPED_TRACE(path + " " + payload);
        ApplyRun run;
        ASSERT_EQ(run.report("port", R"({"A":"output","C":"pwm_1khz"})"), Step::ReadBackRequested);
        EXPECT_EQ(run.report(path, payload), Step::Mismatch);
        EXPECT_TRUE(run.tracker.empty());
        // The entry is gone after a mismatch, so even the right mapping does nothing until begin
        // is called again.
        EXPECT_EQ(run.report("port", R"({"A":"output","C":"pwm_1khz"})"), Step::Nothing);
    }
}

TEST(PortApplyTracker, ARefusedReadBackRequestEndsTheApply) {
    ApplyRun run;
    run.refuse = true;
    EXPECT_EQ(run.report("port", R"({"A":"output","C":"pwm_1khz"})"), Step::ReadBackRefused);
    EXPECT_TRUE(run.tracker.empty());
    // Without a sender the request cannot be made either.
    PortApplyTracker tracker;
    // An empty mapping is already matched by an empty port object, so the first check goes
    // straight to the request and meets the empty sender.
    tracker.begin(ADDR, {});
    DeviceState device(ADDR);
    device.set_path({"port"}, Json::object());
    EXPECT_EQ(tracker.check(device, {}), Step::ReadBackRefused);
}

TEST(PortApplyTracker, ANewApplyStartsOverAndOtherModulesAreLeftAlone) {
    ApplyRun run;
    ASSERT_EQ(run.report("port", R"({"A":"output","C":"pwm_1khz"})"), Step::ReadBackRequested);
    // A second begin for the same address replaces the pending entry and returns it to the write
    // phase, so the awaited read-back of the first mapping no longer counts.
    run.tracker.begin(ADDR, {{"B", "input"}});
    EXPECT_FALSE(run.tracker.at(ADDR).awaiting_readback);
    EXPECT_EQ(run.report("port", R"({"B":"input"})"), Step::ReadBackRequested);

    DeviceState other(QStringLiteral("0000000c"));
    other.set_path({"port"}, Json::object());
    // The tracker looks entries up by the device's address. This module has none, so its empty
    // object is not judged and the empty sender is not needed.
    EXPECT_EQ(run.tracker.check(other, {}), Step::Nothing);
    run.tracker.drop(ADDR);
    EXPECT_TRUE(run.tracker.empty());
}

}  // namespace
}  // namespace velt::test
