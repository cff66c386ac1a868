// PWM and digital output groups: state validity, the eight status cases and the
// per (module, port) apply / read / dirty bookkeeping, run against both groups.
#include "support/RecordingTabHost.h"
#include "tabs/OutputsTab.h"
#include "support/TestAccess.h"
#include "support/QStringPrinter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for Qt texts.

#include <functional>

namespace velt::test {
namespace {

// The waiting texts below spell this address out, both in the two kinds and in the test with both
// groups on port B, so changing it here means changing them there.
const QString ADDR = QStringLiteral("0000000b");
const QString OTHER = QStringLiteral("0000000c");

// Tests compare the complete style sheet as a string, so the spacing and the order of the two
// properties matter as much as the colour.
QString style(const char* color) { return QStringLiteral("color: %1; font-weight: bold").arg(color); }

// One group under test, with the texts it must show for port B of ADDR.
struct GroupKind {
    // Also becomes the last part of the parameterised test name, so it must be unique among the
    // kinds and consist of letters, digits or underscores.
    const char* name;
    // Looks the group up in the tab it is given. The kinds are constants shared by the whole
    // suite, while each test builds its own tab, so a stored pointer would dangle.
    std::function<OutputGroup*(OutputsTab&)> group;
    // First part of the topic and outermost member of the payload: "pwm/B" on the way in,
    // {"pwm":{"B":...}} and {"pwm":"get"} on the way out.
    QString key;
    int on;  // a valid non-zero pin value
    // Goes through the widget's own setter, so the group learns of the change by signal as it
    // would from an operator. Setting a value the widget already holds emits nothing and therefore
    // makes no edit.
    std::function<void(OutputsTab&, int, int)> user_set;
    std::function<int(OutputsTab&, int)> shown;
    // The port texts are written for port B; tests that look at port C derive theirs by replacing
    // "port B" with "port C".
    QString not_loaded, loaded, not_applied, confirmed, different, waiting_apply, waiting_read, invalid,
        out_of_range;
};

// Lets GoogleTest print the parameter by name in a failure message; without it the struct would be
// dumped as raw bytes.
std::ostream& operator<<(std::ostream& os, const GroupKind& kind) { return os << kind.name; }

// The initialiser is positional: the nine texts must follow the declaration order in GroupKind.
// Two swapped texts would still compile and show up as wrong status expectations.
const GroupKind PWM_KIND{
    "pwm",
    [](OutputsTab& tab) -> OutputGroup* { return tab.pwm_group(); },
    "pwm",
    100,
    [](OutputsTab& tab, int pin, int value) { tab.pwm_group()->pwm_spinboxes[pin]->setValue(value); },
    [](OutputsTab& tab, int pin) { return tab.pwm_group()->pwm_spinboxes[pin]->value(); },
    "PWM state for port B is not loaded. Click Read before relying on these values.",
    "Current PWM state for port B loaded from the module.",
    "PWM values have not been applied.",
    "PWM state for port B applied and confirmed.",
    "Module returned a different PWM state for port B.",
    "Waiting for module 0000000b to confirm PWM port B...",
    "Waiting for the current PWM state of port B...",
    "The module returned an invalid PWM state.",
    "The module returned a PWM value outside 0-100 percent.",
};

// Check boxes hold no number, so 1 maps to checked and every other value to unchecked, and reading
// back gives 1 or 0. That lets the shared tests use the same pin arrays for both kinds.
const GroupKind OUTPUT_KIND{
    "output",
    [](OutputsTab& tab) -> OutputGroup* { return tab.output_group(); },
    "output",
    1,
    [](OutputsTab& tab, int pin, int value) { tab.output_group()->output_checkboxes[pin]->setChecked(value == 1); },
    [](OutputsTab& tab, int pin) { return tab.output_group()->output_checkboxes[pin]->isChecked() ? 1 : 0; },
    "Output state for port B is not loaded. Click Read before relying on these values.",
    "Current output state for port B loaded from the module.",
    "Output values have not been applied.",
    "Output state for port B applied and confirmed.",
    "Module returned a different output state for port B.",
    "Waiting for module 0000000b to confirm output port B...",
    "Waiting for the current output state of port B...",
    "The module returned an invalid output state.",
    "The module returned an output value other than 0 or 1.",
};

// Runs each test body once per GroupKind. A test drives the group through its widgets and
// TestAccess, feeds module answers through the host, and then checks status label, editors and
// tracker together.
class OutputGroupTest : public ::testing::TestWithParam<GroupKind> {
protected:
    RecordingTabHost host;
    // Built from host, so it must be declared after it: members are constructed in this order and
    // destroyed in reverse, which keeps the host alive for as long as the tab.
    OutputsTab tab{host};
    const GroupKind& kind = GetParam();

    // Brings both kinds to the same start. The PWM group already opens on port B, but the output
    // group opens on port A and has to be moved.
    void SetUp() override {
        host.select(ADDR);
        group()->port_combo()->setCurrentText("B");
    }

    OutputGroup* group() { return kind.group(tab); }
    const OutputTracker& tracker() { return TestAccess::tracker(*group()); }
    DeviceState& device(const QString& address = ADDR) { return host.devices.ensure(address); }
    // Runs both display steps, so the group under test gets its turn whichever kind it is. The
    // assertion leaves just this helper: a calling test carries on after a missing selection.
    void pass() {
        DeviceState* selected = host.selected_device();
        ASSERT_NE(selected, nullptr);
        tab.show_device(*selected, false, DisplayStep::PwmOutputs);
        tab.show_device(*selected, false, DisplayStep::DigitalOutputs);
    }
    // The module reports the whole port at once, then the window runs its pass.
    void report(const std::array<int, 4>& pins, const QString& port = "B", const QString& address = ADDR) {
        // For example report({100, 0, 100, 0}) with the PWM kind delivers
        // {"0":100,"1":0,"2":100,"3":0} on "pwm/B".
        host.receive(address, kind.key + '/' + port,
                     QStringLiteral(R"({"0":%1,"1":%2,"2":%3,"3":%4})")
                         .arg(pins[0])
                         .arg(pins[1])
                         .arg(pins[2])
                         .arg(pins[3]));
        // A report for a module that is not selected is stored without a pass, so the display
        // stays as it was. The test that switches modules during an apply relies on this.
        if (host.selected == address) pass();
    }
    void user_set(const std::array<int, 4>& pins) {
        // Pins change one after the other, each with its own signal, so the group passes through
        // mixed states before it reaches the requested one.
        for (int pin = 0; pin < 4; ++pin) kind.user_set(tab, pin, pins[pin]);
    }
    std::array<int, 4> shown() {
        return {kind.shown(tab, 0), kind.shown(tab, 1), kind.shown(tab, 2), kind.shown(tab, 3)};
    }
    // Checks text and colour together, because several statuses share a colour. Both checks are
    // non-fatal, so a wrong text does not hide a wrong colour.
    void expect_status(const QString& text, const char* color) {
        EXPECT_EQ(group()->status_label()->text(), text);
        EXPECT_EQ(group()->status_label()->styleSheet(), style(color));
    }
    QString apply_payload(const std::array<int, 4>& pins, const QString& port = "B") {
        // The two-string arg fills %1 and %2 in one step; each later arg fills the lowest marker
        // left, so the pins land in %3 to %6 in order. PWM pins {100, 0, 0, 100} give
        // {"pwm":{"B":{"0":100,"1":0,"2":0,"3":100}}}.
        return QStringLiteral(R"({"%1":{"%2":{"0":%3,"1":%4,"2":%5,"3":%6}}})")
            .arg(kind.key, port)
            .arg(pins[0])
            .arg(pins[1])
            .arg(pins[2])
            .arg(pins[3]);
    }
    // A read names no port: the request is the same whichever port the group shows.
    QString read_payload() { return QStringLiteral(R"({"%1":"get"})").arg(kind.key); }
    int on() const { return kind.on; }
};

TEST_P(OutputGroupTest, SelectionShowsNotLoadedWithZeros) {
    // Non-zero values go in first, so the zeros expected at the end prove that the editors were
    // reset and not merely left alone.
    user_set({on(), on(), 0, 0});
    // Called directly because the combo box already shows B, and selecting the current text again
    // would emit no change.
    TestAccess::port_changed(*group(), "B");  // a fresh selection loads with force
    pass();
    expect_status(kind.not_loaded, "#a33");
    EXPECT_EQ(shown(), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST_P(OutputGroupTest, ReportedStateLoadsIntoEditors) {
    // The pattern differs from its own reverse, so pins loaded in the wrong order would be
    // noticed.
    report({on(), 0, on(), 0});
    expect_status(kind.loaded, "#16803c");
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), 0, on(), 0}));
    // Loading sets the same widgets an operator uses; those changes must not be counted as edits.
    EXPECT_FALSE(tracker().dirty());
}

TEST_P(OutputGroupTest, UnappliedEditsSurviveLaterModuleStates) {
    report({0, 0, 0, 0});
    kind.user_set(tab, 2, on());
    expect_status(kind.not_applied, "#9a6700");
    EXPECT_TRUE(tracker().dirty());
    report({on(), 0, 0, 0});
    expect_status(kind.not_applied, "#9a6700");
    // The edit protects the whole port, not just its pin: pin 0 stays 0 although the module now
    // reports it on, and nothing is merged.
    EXPECT_EQ(shown(), (std::array<int, 4>{0, 0, on(), 0}));
}

TEST_P(OutputGroupTest, ApplyWaitsThenConfirmsOnceThenShowsLoaded) {
    report({0, 0, 0, 0});
    user_set({on(), 0, 0, on()});
    TestAccess::apply(*group());
    EXPECT_EQ(host.sent, (QStringList{apply_payload({on(), 0, 0, on()})}));
    expect_status(kind.waiting_apply, "#9a6700");
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), 0, 0, on()}));
    EXPECT_EQ(device().value({kind.key.toStdString(), "B"}), nullptr);  // only a fresh answer counts
    // Apply has removed the stored port state, so this pass finds no answer. It must keep waiting
    // and not fall back to the "not loaded" text.
    pass();
    expect_status(kind.waiting_apply, "#9a6700");
    report({on(), 0, 0, on()});
    expect_status(kind.confirmed, "#16803c");
    EXPECT_FALSE(tracker().apply_outstanding());
    // The confirmation lasts for one pass. The next one sees a matching state with no apply
    // outstanding and shows the plain loaded text in the same colour.
    pass();
    expect_status(kind.loaded, "#16803c");
}

TEST_P(OutputGroupTest, DifferentAnswerReplacesEditorsUnlessEditedSinceApply) {
    report({0, 0, 0, 0});
    user_set({on(), on(), 0, 0});
    TestAccess::apply(*group());
    // The answer has pin 1 on but pin 0 off, unlike the request. With no edit since Apply, the
    // module's values win in the editors.
    report({0, on(), 0, 0});
    expect_status(kind.different, "#a33");
    EXPECT_EQ(shown(), (std::array<int, 4>{0, on(), 0, 0}));

    user_set({on(), 0, 0, 0});
    TestAccess::apply(*group());
    kind.user_set(tab, 3, on());  // edited after Apply
    report({0, 0, on(), 0});
    expect_status(kind.different, "#a33");
    // The same mismatch after a later edit: the status still reports it, but the editors keep the
    // applied values plus pin 3 and ignore the module's pin 2.
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), 0, 0, on()}));
    // The mismatch text also lasts for one pass; after that the surviving edit decides the status.
    pass();
    expect_status(kind.not_applied, "#9a6700");
}

TEST_P(OutputGroupTest, CompletedReadLoadsUnlessEditedWhileItWasOutstanding) {
    report({0, 0, 0, 0});
    // These edits predate the Read, so pressing Read gives them up: they stay visible while
    // waiting and the answer then overwrites them.
    user_set({on(), 0, 0, 0});
    TestAccess::read(*group());
    EXPECT_EQ(host.sent, (QStringList{read_payload()}));
    expect_status(kind.waiting_read, "#9a6700");
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), 0, 0, 0}));  // Read-time values
    pass();
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), 0, 0, 0}));
    report({0, 0, 0, on()});
    EXPECT_EQ(shown(), (std::array<int, 4>{0, 0, 0, on()}));
    EXPECT_FALSE(tracker().read_pending().has_value());
    expect_status(kind.loaded, "#16803c");

    // An edit made while the Read is outstanding is the operator's: the answer ends
    // the Read but leaves the edit until it is applied.
    TestAccess::read(*group());
    kind.user_set(tab, 1, on());
    report({on(), 0, on(), 0});
    EXPECT_EQ(shown(), (std::array<int, 4>{0, on(), 0, on()}));
    EXPECT_TRUE(tracker().dirty());
    EXPECT_FALSE(tracker().read_pending().has_value());
    expect_status(kind.not_applied, "#9a6700");
    pass();
    expect_status(kind.not_applied, "#9a6700");
    TestAccess::apply(*group());
    // The payload joins the values loaded by the first Read (pin 3) with the later edit (pin 1).
    // The second answer, with pins 0 and 2 on, left no trace in it.
    EXPECT_EQ(host.sent.last(), apply_payload({0, on(), 0, on()}));
}

TEST_P(OutputGroupTest, ReadDuringApplyAbandonsTheApply) {
    report({0, 0, 0, 0});
    user_set({on(), 0, 0, 0});
    TestAccess::apply(*group());
    // Group and port can wait for one thing at a time; the later command replaces the earlier one
    // in the tracker.
    TestAccess::read(*group());
    EXPECT_FALSE(tracker().apply_outstanding());
    expect_status(kind.waiting_read, "#9a6700");
    report({0, on(), 0, 0});
    expect_status(kind.loaded, "#16803c");  // not "different": nothing waits for the apply any more
}

TEST_P(OutputGroupTest, ApplyDuringReadEndsTheRead) {
    report({0, 0, 0, 0});
    TestAccess::read(*group());
    user_set({0, on(), 0, 0});
    TestAccess::apply(*group());
    EXPECT_FALSE(tracker().read_pending().has_value());
    // The values remembered at Read time have to go together with the pending mark, or a later
    // pass could put them back over the applied ones.
    EXPECT_FALSE(tracker().read_pending_values().has_value());
    expect_status(kind.waiting_apply, "#9a6700");
    report({0, on(), 0, 0});
    expect_status(kind.confirmed, "#16803c");
}

TEST_P(OutputGroupTest, ModuleErrorEndsPendingWorkUntilReadRemovesIt) {
    report({0, 0, 0, 0});
    user_set({on(), 0, 0, 0});
    TestAccess::apply(*group());
    // The payload is JSON text, so the inner quotes belong to the string; the label shows it
    // without them.
    host.receive(ADDR, kind.key + "/error", "\"port not configured\"");
    pass();
    expect_status("port not configured", "#a33");
    EXPECT_FALSE(tracker().apply_outstanding());
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), 0, 0, 0}));  // pending values at the start of the pass
    // The error stays stored with the module, so further passes go on showing it although nothing
    // is pending any more.
    pass();
    expect_status("port not configured", "#a33");

    TestAccess::read(*group());
    // An accepted Read deletes the stored error; otherwise the next pass would end the new Read at
    // once with the old message.
    EXPECT_EQ(device().value({kind.key.toStdString(), "error"}), nullptr);
    host.receive(ADDR, kind.key + "/error", "{\"code\": 5}");
    pass();
    // An error that is not a string is shown in a text form with single quotes rather than being
    // dropped.
    expect_status("{'code': 5}", "#a33");
    EXPECT_FALSE(tracker().read_pending().has_value());
    // A null error is no error.
    host.receive(ADDR, kind.key + "/error", "null");
    // The second error has already ended the Read, so this state arrives unrequested and loads
    // like any other report.
    report({0, 0, on(), 0});
    expect_status(kind.loaded, "#16803c");
}

TEST_P(OutputGroupTest, PartialAnswerDropsPendingApplyThenLoadsWhenComplete) {
    report({0, 0, 0, 0});
    user_set({on(), on(), 0, 0});
    TestAccess::apply(*group());
    // Apply removed the stored port, so this single-pin topic leaves a port object with just
    // member "0". The other three are missing and the state counts as invalid.
    host.receive(ADDR, kind.key + "/B/0", QString::number(on()));
    pass();
    expect_status(kind.invalid, "#a33");
    EXPECT_FALSE(tracker().apply_outstanding());
    host.receive(ADDR, kind.key + "/B/1", QString::number(on()));
    host.receive(ADDR, kind.key + "/B/2", "0");
    host.receive(ADDR, kind.key + "/B/3", "0");
    pass();
    // The values equal the applied ones, yet the status is "loaded" and not "confirmed", because
    // the incomplete answer had already ended the apply.
    expect_status(kind.loaded, "#16803c");
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), on(), 0, 0}));
}

TEST_P(OutputGroupTest, RefusedSendsChangeNothing) {
    report({0, 0, 0, 0});
    host.receive(ADDR, kind.key + "/error", "\"busy\"");
    kind.user_set(tab, 0, on());
    host.accept_sends = false;
    TestAccess::apply(*group());
    TestAccess::read(*group());
    // This host records a payload even when it refuses it, so both attempts appear here; the
    // checks below show that neither had an effect.
    EXPECT_EQ(host.sent, (QStringList{apply_payload({on(), 0, 0, 0}), read_payload()}));
    EXPECT_FALSE(tracker().apply_outstanding());
    EXPECT_FALSE(tracker().read_pending().has_value());
    EXPECT_TRUE(tracker().dirty());
    // An accepted Read would have deleted the error and an accepted Apply the stored port, so both
    // must still be there after a refusal.
    EXPECT_NE(device().value({kind.key.toStdString(), "error"}), nullptr);
    EXPECT_NE(device().value({kind.key.toStdString(), "B"}), nullptr);
    expect_status(kind.not_applied, "#9a6700");
}

TEST_P(OutputGroupTest, WithoutSelectedModuleNothingIsSent) {
    host.selected.clear();
    TestAccess::apply(*group());
    TestAccess::read(*group());
    EXPECT_TRUE(host.sent.isEmpty());
    // Two equal entries, one for Apply and one for Read.
    EXPECT_EQ(host.prompt_log(), (QStringList(2, "information|No module selected|Select a module first.")));
}

TEST_P(OutputGroupTest, PendingApplySurvivesSwitchingPortAndModule) {
    report({0, 0, 0, 0});
    user_set({on(), 0, on(), 0});
    TestAccess::apply(*group());
    group()->port_combo()->setCurrentText("C");
    EXPECT_EQ(group()->status_label()->text(), QString(kind.not_loaded).replace("port B", "port C"));
    host.select(OTHER);
    pass();
    // Reported for ADDR while OTHER is selected, so the answer is stored and no pass compares it
    // with the pending apply yet.
    report({on(), 0, on(), 0}, "B", ADDR);  // arrives while another module is shown
    host.select(ADDR);
    // ADDR is back but port C is still shown. The answer for port B must wait and must not leak
    // into port C's status.
    pass();
    EXPECT_EQ(group()->status_label()->text(), QString(kind.not_loaded).replace("port B", "port C"));
    group()->port_combo()->setCurrentText("B");
    // Changing the port evaluates its state at once, without a pass, and so the stored answer
    // finally meets the apply that was waiting for it.
    expect_status(kind.confirmed, "#16803c");
}

TEST_P(OutputGroupTest, PortChangeDiscardsUnsavedEdits) {
    report({0, 0, 0, 0});
    // Stored while port B is displayed; it gives port C something to load when the port changes.
    report({on(), on(), on(), on()}, "C");
    kind.user_set(tab, 0, on());
    ASSERT_TRUE(tracker().dirty());
    group()->port_combo()->setCurrentText("C");
    EXPECT_FALSE(tracker().dirty());
    EXPECT_EQ(shown(), (std::array<int, 4>{on(), on(), on(), on()}));
    EXPECT_EQ(group()->status_label()->text(), QString(kind.loaded).replace("port B", "port C"));
    group()->port_combo()->setCurrentText("B");
    // Port B shows the module's zeros again: the edit on pin 0 was dropped and not parked for the
    // return.
    EXPECT_EQ(shown(), (std::array<int, 4>{0, 0, 0, 0}));
}

// The generator ends the test names in "pwm" and "output" instead of an index, so one kind can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Groups, OutputGroupTest, ::testing::Values(PWM_KIND, OUTPUT_KIND),
                         [](const auto& info) { return std::string(info.param.name); });

// One expected reading. No values and no error means nothing is loaded for the port; no values
// with an error text means the answer was unusable.
struct StateCase {
    const char* state;  // the module's whole state value, JSON text
    const char* port;
    std::optional<std::array<int, 4>> values;
    QString error;  // empty: none
};

// Repeats the texts of PWM_KIND, so the two places must change together.
const QString PWM_INVALID = "The module returned an invalid PWM state.";
const QString PWM_RANGE = "The module returned a PWM value outside 0-100 percent.";

TEST(PwmValues, ReadingFollowsTheFirstRuleThatApplies) {
    // The rules run in this order: a non-null "error" beats even a complete port; a missing or
    // non-object port gives neither values nor error; then pins are checked from 0 to 3 and the
    // first bad one decides. So 101 before true is a range error, while true before 300 is an
    // invalid state. 50.0 fails by its kind although it is whole. 4294967296 is 2^32 and would
    // become 0 if narrowed to 32 bits, passing as a valid percentage.
    const StateCase cases[] = {
        {R"("text")", "B", std::nullopt, ""},
        {"[1,2]", "B", std::nullopt, ""},
        {R"({"error":"overheat","B":{"0":1,"1":2,"2":3,"3":4}})", "B", std::nullopt, "overheat"},
        {R"({"error":17})", "C", std::nullopt, "17"},
        {R"({"error":null,"B":{"0":1,"1":2,"2":3,"3":4}})", "B", std::array<int, 4>{1, 2, 3, 4}, ""},
        {R"({"B":{"0":1,"1":2,"2":3,"3":4}})", "C", std::nullopt, ""},
        {R"({"B":5})", "B", std::nullopt, ""},
        {R"({"B":{"0":0,"1":100,"2":50,"3":7,"x":"ignored"}})", "B", std::array<int, 4>{0, 100, 50, 7}, ""},
        {R"({"B":{"0":1,"1":2,"3":4}})", "B", std::nullopt, PWM_INVALID},
        {R"({"B":{"0":true,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_INVALID},
        {R"({"B":{"0":50.0,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_INVALID},
        {R"({"B":{"0":50.5,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_INVALID},
        {R"({"B":{"0":"50","1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_INVALID},
        {R"({"B":{"0":null,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_INVALID},
        {R"({"B":{"0":101,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_RANGE},
        {R"({"B":{"0":-1,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_RANGE},
        {R"({"B":{"0":18446744073709551615,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_RANGE},
        {R"({"B":{"0":-9223372036854775808,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_RANGE},
        {R"({"B":{"0":4294967296,"1":2,"2":3,"3":4}})", "B", std::nullopt, PWM_RANGE},
        {R"({"B":{"0":101,"1":true,"2":3,"3":4}})", "B", std::nullopt, PWM_RANGE},  // first pin decides
        {R"({"B":{"0":1,"1":true,"2":300,"3":4}})", "B", std::nullopt, PWM_INVALID},
    };
    RecordingTabHost host;
    OutputsTab tab(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        DeviceState& device = host.devices.ensure(ADDR);
        // Replaces the whole group value, so nothing from one case is left for the next.
        device.values["pwm"] = Json::parse(c.state);
        const PinReading reading = TestAccess::values(*tab.pwm_group(), device, c.port);
        EXPECT_EQ(reading.values, c.values);
        // A missing error and an empty one compare equal here, matching the empty string used in
        // the table.
        EXPECT_EQ(reading.error.value_or(QString()), c.error);
    }
}

TEST(OutputValues, OnlyZeroAndOneAreValid) {
    const QString invalid = "The module returned an invalid output state.";
    const QString range = "The module returned an output value other than 0 or 1.";
    // The kind is checked as strictly as for PWM: true and 1.0 are invalid although they resemble
    // "on", while the integers 2 and -1 are of the right kind and fail on range.
    const StateCase cases[] = {
        {R"({"A":{"0":1,"1":0,"2":0,"3":1}})", "A", std::array<int, 4>{1, 0, 0, 1}, ""},
        {R"({"A":{"0":2,"1":0,"2":0,"3":1}})", "A", std::nullopt, range},
        {R"({"A":{"0":-1,"1":0,"2":0,"3":1}})", "A", std::nullopt, range},
        {R"({"A":{"0":true,"1":0,"2":0,"3":1}})", "A", std::nullopt, invalid},
        {R"({"A":{"0":1.0,"1":0,"2":0,"3":1}})", "A", std::nullopt, invalid},
    };
    RecordingTabHost host;
    OutputsTab tab(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        DeviceState& device = host.devices.ensure(ADDR);
        device.values["output"] = Json::parse(c.state);
        const PinReading reading = TestAccess::values(*tab.output_group(), device, c.port);
        EXPECT_EQ(reading.values, c.values);
        EXPECT_EQ(reading.error.value_or(QString()), c.error);
    }
}

TEST(OutputsTab, StartsWithoutModuleAndDefaultPorts) {
    RecordingTabHost host;
    OutputsTab tab(host);
    // The casts give both pointers the base type, since a braced list in a range loop needs a
    // single element type.
    for (OutputGroup* group : {static_cast<OutputGroup*>(tab.pwm_group()), static_cast<OutputGroup*>(tab.output_group())}) {
        EXPECT_EQ(group->status_label()->text(), "No module selected.");
        EXPECT_TRUE(group->status_label()->styleSheet().isEmpty());
    }
    EXPECT_EQ(tab.pwm_group()->port_combo()->currentText(), "B");
    EXPECT_EQ(tab.output_group()->port_combo()->currentText(), "A");
    EXPECT_EQ(tab.pwm_group()->pwm_spinboxes[0]->maximum(), 100);
    EXPECT_EQ(tab.pwm_group()->pwm_spinboxes[0]->suffix(), " %");
    // Changing the port without a module loads nothing.
    tab.output_group()->port_combo()->setCurrentText("C");
    EXPECT_EQ(tab.output_group()->status_label()->text(), "No module selected.");
}

TEST(OutputsTab, PayloadsMatchTheModuleCommands) {
    RecordingTabHost host;
    OutputsTab tab(host);
    host.select(ADDR);
    tab.pwm_group()->pwm_spinboxes[0]->setValue(25);
    tab.pwm_group()->pwm_spinboxes[3]->setValue(100);
    TestAccess::apply(*tab.pwm_group());
    tab.output_group()->port_combo()->setCurrentText("A");
    tab.output_group()->output_checkboxes[0]->setChecked(true);
    tab.output_group()->output_checkboxes[3]->setChecked(true);
    TestAccess::apply(*tab.output_group());
    TestAccess::read(*tab.pwm_group());
    TestAccess::read(*tab.output_group());
    // An apply carries all four pins, with 0 for those left untouched, and the reads follow in the
    // order they were requested.
    EXPECT_EQ(host.sent, (QStringList{R"({"pwm":{"B":{"0":25,"1":0,"2":0,"3":100}}})",
                                      R"({"output":{"A":{"0":1,"1":0,"2":0,"3":1}}})", R"({"pwm":"get"})",
                                      R"({"output":"get"})"}));
}

TEST(OutputsTab, GroupsKeepSeparateStateForTheSamePort) {
    RecordingTabHost host;
    OutputsTab tab(host);
    DeviceState& device = host.select(ADDR);
    // Puts both groups on port B, so address and port are equal and just the group tells the two
    // pending applies apart.
    tab.output_group()->port_combo()->setCurrentText("B");
    const auto pass = [&] {
        tab.show_device(device, false, DisplayStep::PwmOutputs);
        tab.show_device(device, false, DisplayStep::DigitalOutputs);
    };
    tab.pwm_group()->pwm_spinboxes[1]->setValue(40);
    TestAccess::apply(*tab.pwm_group());
    tab.output_group()->output_checkboxes[1]->setChecked(true);
    TestAccess::apply(*tab.output_group());
    // This error belongs to the "pwm" value. It ends the PWM apply and must leave the output group
    // waiting.
    host.receive(ADDR, "pwm/error", "\"pwm fault\"");
    pass();
    EXPECT_EQ(tab.pwm_group()->status_label()->text(), "pwm fault");
    EXPECT_EQ(tab.output_group()->status_label()->text(), "Waiting for module 0000000b to confirm output port B...");
    host.receive(ADDR, "output/B", R"({"0":0,"1":1,"2":0,"3":0})");
    pass();
    EXPECT_EQ(tab.output_group()->status_label()->text(), "Output state for port B applied and confirmed.");
    EXPECT_EQ(tab.pwm_group()->status_label()->text(), "pwm fault");
}

TEST(OutputsTab, HugeErrorTextIsCapped) {
    RecordingTabHost host;
    OutputsTab tab(host);
    DeviceState& device = host.select(ADDR);
    // Written straight into the device state, past the host, since the length of the shown text is
    // what matters here.
    device.set_path({"pwm", "error"}, std::string(100000, 'e'));
    tab.show_device(device, false, DisplayStep::PwmOutputs);
    EXPECT_LE(tab.pwm_group()->status_label()->text().size(), 1001);
}

}  // namespace
}  // namespace velt::test
