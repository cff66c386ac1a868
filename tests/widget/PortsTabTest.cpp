// Ports tab: the load rule with dirty tracking, Apply with its two-phase confirmation
// per module, Read and Reset all, and answers of every unexpected kind.
#include "model/PortModes.h"
#include "tabs/OverviewTab.h"
#include "tabs/PortsTab.h"
#include "widget/OverviewTabWindow.h"
#include "support/TestAccess.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace velt::test {
namespace {

// PORTS_ADDR is the module these tests mostly operate on; PORTS_OTHER is the second module for
// tests that switch the selection or run two Applies. RESTART_OFFER and MISMATCH_WARNING below
// spell out 0000000b as text, so a changed address has to be changed there too.
const QString PORTS_ADDR = QStringLiteral("0000000b");
const QString PORTS_OTHER = QStringLiteral("0000000c");

// These texts are compared with the label character by character, including the ellipsis character
// in the waiting messages.
const std::string NOT_LOADED =
    "Current port configuration is not loaded. Click Read before relying on the values below.";
const std::string PORTS_LOADED = "Current port configuration loaded from the module.";
// This status belongs to the markers PORT TABLE EMPTY and PORT TABLE TRUNCATED. A stored empty
// object, as Reset all leaves it, gives PORTS_LOADED instead.
const std::string LOADED_EMPTY = "Current configuration loaded: all ports use sensor-autodetect.";
const std::string WAIT_READ = "Waiting for the current port configuration from the module…";
const std::string WAIT_APPLY = "Waiting for the module to confirm the saved port configuration…";
const std::string WAIT_COMPLETE = "Waiting for the module to confirm the complete saved port configuration…";
const std::string READING_BACK = "Saved configuration confirmed. Reading it back from the module…";
const std::string READING_COMPLETE = "Reading the complete saved port configuration from the module…";
const std::string MISMATCH = "The port configuration read back from the module does not match the saved values.";
const std::string GET_REFUSED = "Could not request the saved port configuration from the module.";

// The same message serves two operations: Apply sends it before the new mapping, and Reset all
// sends it alone.
const std::string RESET = "{\"port\":\"reset\"}";
const std::string GET = "{\"port\":\"get\"}";
const std::string RESTART_OFFER =
    "question|Port configuration saved|The saved port configuration was read back successfully.\n\n"
    "Restart module 0000000b now?";
const std::string MISMATCH_WARNING =
    "warning|Port configuration mismatch|Module 0000000b returned different port settings. Restart was not offered.";

// Builds one expected entry in the form sent() yields: address, a space, then the JSON payload.
// The payload must match exactly, key order included.
std::string to(const QString& address, const std::string& payload) { return address.toStdString() + ' ' + payload; }

// ---- the tab in the window ----

class PortsTabTest : public TabWindowTest {
protected:
    QWidget* page() const override { return window->ports_tab(); }
    PortsTab& tab() { return *window->ports_tab(); }
    const PortsTracker& tracker() { return TestAccess::tracker(tab()); }
    QComboBox* combo(const char* port) { return tab().port_combo(QString::fromLatin1(port)); }
    std::string status() { return tab().status_label()->text().toStdString(); }
    std::string style() { return tab().status_label()->styleSheet().toStdString(); }
    // The order is fixed as A, B, C, so an expected list such as {"output", "sensor-autodetect",
    // "pwm_1khz"} reads as A=output, B=autodetect, C=pwm_1khz.
    Lines shown() {
        return {combo("A")->currentText().toStdString(), combo("B")->currentText().toStdString(),
                combo("C")->currentText().toStdString()};
    }
    void set_port(const char* port, const char* mode) {
        const int index = combo(port)->findText(QString::fromLatin1(mode));
        // findText gives -1 for a mode the port does not offer, and setting that index would clear
        // the combo box instead of failing. A fatal assertion leaves only this helper, so the
        // calling test still runs on.
        ASSERT_GE(index, 0) << mode;
        combo(port)->setCurrentIndex(index);
    }
    // With the default path the payload is the whole mapping and replaces the former one. A path
    // such as "port/A" delivers a single port, which is added to what has already arrived.
    void report(const QString& address, const QString& payload, const QString& path = QStringLiteral("port")) {
        receive(address, path, payload);
    }

    // The module's mapping as Read brings it: empty.
    void mapping_read(const QString& address) { report(address, QStringLiteral("PORT TABLE EMPTY")); }

    // Apply with A=output, C=pwm_1khz on ADDR, both messages accepted; its mapping
    // is read first unless it was since ADDR was selected.
    void apply_two_ports() {
        // Without a known mapping Apply would open the replace question, whose default is Cancel,
        // and nothing would be sent. The device is compared as well because the loaded flag alone
        // does not say which module it was set for.
        if (!tracker().mapping_loaded() || tracker().device() != PORTS_ADDR) mapping_read(PORTS_ADDR);
        set_port("A", "output");
        set_port("C", "pwm_1khz");
        tab().apply_button()->click();
        // Apply sends the reset first, then only the ports that are not in autodetect: B is
        // missing from the payload because the reset already puts it there.
        ASSERT_EQ(sent(), (Lines{to(PORTS_ADDR, RESET), to(PORTS_ADDR, R"({"port":{"A":"output","C":"pwm_1khz"}})")}));
        // Emptying the log lets callers check just what follows the Apply, typically a single get.
        clear_sent();
    }
};

TEST_F(PortsTabTest, StartsNeutralWithAutodetectEverywhere) {
    EXPECT_EQ(status(), "No module selected.");
    EXPECT_EQ(style(), status_style("#666"));
    EXPECT_EQ(shown(), (Lines{"sensor-autodetect", "sensor-autodetect", "sensor-autodetect"}));
    // The ports do not offer the same modes: A has one entry more than B.
    EXPECT_EQ(combo("A")->count(), 15);
    EXPECT_EQ(combo("B")->count(), 14);
    EXPECT_FALSE(combo("A")->isEditable());

    // Nothing selected: the buttons only tell the user.
    for (QPushButton* button : {tab().read_button(), tab().apply_button(), tab().reset_button()}) {
        // Each button is judged on its own dialog, so the log must not carry over from the
        // previous one.
        prompts->calls.clear();
        button->click();
        EXPECT_EQ(prompt_log(), Lines{"information|No module selected|Select a module first."});
    }
    EXPECT_TRUE(backend->sent.isEmpty());
    EXPECT_TRUE(tracker().applies().empty());
}

TEST_F(PortsTabTest, LoadStatusForEveryKindOfAnswer) {
    connect_module(PORTS_ADDR);
    // Connecting selects the module but brings no mapping, so the tab warns instead of presenting
    // the autodetect defaults as the module's real state.
    EXPECT_EQ(status(), NOT_LOADED);
    EXPECT_EQ(style(), status_style("#a33"));

    struct Case {
        const char* payload;
        std::string status;
        const char* color;
        Lines shown;
    };
    const Lines autodetect = {"sensor-autodetect", "sensor-autodetect", "sensor-autodetect"};
    // All answers go to the same window one after another. The first sets every port to something
    // other than autodetect, so the empty marker after it must really put the choices back.
    // Unexpected answers are quoted in Python style: true appears as True, NaN as nan, and [1,
    // "a"] as [1, 'a'].
    const std::vector<Case> cases = {
        {R"({"A":"output","B":"pwm_50hz","C":"input"})", PORTS_LOADED, "#16803c", {"output", "pwm_50hz", "input"}},
        {"PORT TABLE EMPTY", LOADED_EMPTY, "#16803c", autodetect},
        {R"({"B":"encoder"})", PORTS_LOADED, "#16803c", {"sensor-autodetect", "encoder", "sensor-autodetect"}},
        {"PORT TABLE TRUNCATED", LOADED_EMPTY, "#16803c", autodetect},
        // Unknown modes and values that are no text read as sensor-autodetect.
        {R"({"A":"laser","B":7,"C":{"m":"output"}})", PORTS_LOADED, "#16803c", autodetect},
        {R"({"A":"OUTPUT","D":"output"})", PORTS_LOADED, "#16803c", autodetect},
        {"42", "The module returned an unexpected port response: 42", "#a33", autodetect},
        {"[1, \"a\"]", "The module returned an unexpected port response: [1, 'a']", "#a33", autodetect},
        {"true", "The module returned an unexpected port response: True", "#a33", autodetect},
        {"garbage", "The module returned an unexpected port response: garbage", "#a33", autodetect},
        {"NaN", "The module returned an unexpected port response: nan", "#a33", autodetect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        report(PORTS_ADDR, QString::fromUtf8(c.payload));
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(style(), status_style(c.color));
        EXPECT_EQ(shown(), c.shown);
        // Choices set by the display must not count as user edits; otherwise the next answer in
        // the list would no longer be shown.
        EXPECT_FALSE(tracker().dirty());
    }
    // Answers that arrive without an Apply in progress are only displayed, even the unexpected
    // ones: no message goes out and no dialog opens.
    EXPECT_TRUE(backend->sent.isEmpty());
    EXPECT_TRUE(prompts->calls.isEmpty());
}

TEST_F(PortsTabTest, KnownModeAPortDoesNotOfferKeepsItsChoice) {
    connect_module(PORTS_ADDR);
    report(PORTS_ADDR, R"({"A":"input","B":"input"})");
    // These modes are valid names, but A does not list pwm_1khz and B does not list
    // adc_raw_active. Both stay at input, while C takes its new mode. An unknown name such as
    // "laser" would fall back to sensor-autodetect instead.
    report(PORTS_ADDR, R"({"A":"pwm_1khz","B":"adc_raw_active","C":"output"})");
    EXPECT_EQ(shown(), (Lines{"input", "input", "output"}));
}

TEST_F(PortsTabTest, DirtyChoicesSurviveDisplayPassesButNotAModuleChange) {
    connect_module(PORTS_ADDR);
    // The module connected first stays selected, so the reports and edits that follow concern
    // PORTS_ADDR.
    connect_module(PORTS_OTHER);
    report(PORTS_ADDR, R"({"A":"input"})");
    set_port("B", "output");
    EXPECT_TRUE(tracker().dirty());

    // The answer is stored although the unsaved choice on B keeps it off the screen; A goes on
    // showing input until the selection changes.
    report(PORTS_ADDR, R"({"A":"encoder"})");
    TestAccess::refresh(*window);
    EXPECT_EQ(shown(), (Lines{"input", "output", "sensor-autodetect"}));
    EXPECT_EQ(status(), PORTS_LOADED);

    // A change of module discards the unsaved choice on B and shows what is known of the new
    // module, which is nothing yet.
    select(PORTS_OTHER);
    EXPECT_EQ(shown(), (Lines{"sensor-autodetect", "sensor-autodetect", "sensor-autodetect"}));
    EXPECT_FALSE(tracker().dirty());
    select(PORTS_ADDR);
    // A=encoder comes from the report received while the choices were dirty, and B=output is gone.
    EXPECT_EQ(shown(), (Lines{"encoder", "sensor-autodetect", "sensor-autodetect"}));

    // Clean choices follow the module.
    report(PORTS_ADDR, R"({"C":"pwm_25khz"})");
    EXPECT_EQ(shown(), (Lines{"sensor-autodetect", "sensor-autodetect", "pwm_25khz"}));
}

// Apply replaces the whole mapping: on a module whose mapping nobody has seen since
// it was selected it asks first, Cancel preselected.
TEST_F(PortsTabTest, ApplyBeforeTheMappingWasReadAsksFirst) {
    // The question lists all three ports, autodetect included, although the payload sent later
    // leaves autodetect ports out. The user thus sees the complete result of the replacement.
    const std::string question =
        "warning_question|Replace port configuration|The port configuration of module 0000000b has not been read "
        "since it was selected. Apply replaces whatever the module holds with this mapping:\n\n"
        "Port A: output\nPort B: sensor-autodetect\nPort C: pwm_1khz\n\nClick Read first to see what it holds.";
    connect_module(PORTS_ADDR);
    connect_module(PORTS_OTHER);
    EXPECT_EQ(status(), NOT_LOADED);
    set_port("A", "output");
    set_port("C", "pwm_1khz");
    tab().apply_button()->click();  // the scripted user takes the default
    EXPECT_EQ(prompt_log(), Lines{question});
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].buttons, QMessageBox::Apply | QMessageBox::Cancel);
    EXPECT_EQ(prompts->calls[0].default_button, QMessageBox::Cancel);
    // Cancel ends the Apply before anything happens: nothing is sent, no record is kept and the
    // status stays as it was.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(tracker().applies().empty());
    EXPECT_EQ(status(), NOT_LOADED);

    prompts->calls.clear();
    // Scripted answers have to be in place before the click, since the dialog is answered while
    // the click is being handled.
    prompts->question_answers = {QMessageBox::Apply};
    tab().apply_button()->click();
    EXPECT_EQ(prompt_log(), Lines{question});
    EXPECT_EQ(sent(), (Lines{to(PORTS_ADDR, RESET), to(PORTS_ADDR, R"({"port":{"A":"output","C":"pwm_1khz"}})")}));
    EXPECT_EQ(status(), WAIT_APPLY);

    // Once the mapping was read, Apply goes ahead as before, also while it waits again.
    tab().read_button()->click();
    report(PORTS_ADDR, R"({"A":"input"})");
    clear_sent();
    prompts->calls.clear();
    // The Read dropped the earlier choices and its answer set A=input, so C is back in autodetect.
    // That is why the next payload holds A alone.
    set_port("A", "output");
    tab().apply_button()->click();
    EXPECT_TRUE(prompts->calls.isEmpty());
    EXPECT_EQ(sent(), (Lines{to(PORTS_ADDR, RESET), to(PORTS_ADDR, R"({"port":{"A":"output"}})")}));
    clear_sent();
    // This second Apply comes while the first still waits for its confirmation. The mapping has
    // been seen since the module was selected, so no question is asked.
    tab().apply_button()->click();
    EXPECT_TRUE(prompts->calls.isEmpty());
    clear_sent();

    // Selected again later, the module's mapping counts as unseen until it arrives again.
    select(PORTS_OTHER);
    select(PORTS_ADDR);
    tab().apply_button()->click();
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Replace port configuration"));
    EXPECT_TRUE(sent().empty());
    // Reset all stores the empty mapping it sent: that counts as known.
    prompts->calls.clear();
    tab().reset_button()->click();
    clear_sent();
    tab().apply_button()->click();
    EXPECT_TRUE(prompts->calls.isEmpty());
    // Every port is in autodetect after Reset all, so the reset message alone carries the whole
    // configuration and no mapping follows it.
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, RESET)});
}

TEST_F(PortsTabTest, ApplyWithEveryPortInAutodetect) {
    // An empty mapping can come back in three forms, and each must count as empty both as write
    // confirmation and as read-back. The loops try all nine pairs.
    for (const char* write_answer : {"PORT TABLE EMPTY", "PORT TABLE TRUNCATED", "{}"}) {
        for (const char* readback : {"PORT TABLE EMPTY", "PORT TABLE TRUNCATED", "{}"}) {
            SCOPED_TRACE(std::string(write_answer) + " / " + readback);
            // Every pair gets a new window, so records, choices and logs of the previous pair
            // cannot influence it.
            open_window();
            connect_module(PORTS_ADDR);
            mapping_read(PORTS_ADDR);
            tab().apply_button()->click();
            EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, RESET)});
            EXPECT_EQ(status(), WAIT_APPLY);
            EXPECT_EQ(style(), status_style("#9a6700"));
            ASSERT_EQ(tracker().applies().count(PORTS_ADDR), 1u);
            // With an empty expected mapping the answer to the reset already confirms the write.
            // An Apply with ports set has to wait for more.
            EXPECT_TRUE(tracker().applies().at(PORTS_ADDR).expected.empty());

            report(PORTS_ADDR, QString::fromLatin1(write_answer));
            EXPECT_EQ(status(), READING_BACK);
            EXPECT_EQ(sent(), (Lines{to(PORTS_ADDR, RESET), to(PORTS_ADDR, GET)}));
            // The confirmed mapping is dropped before the read-back, so the values compared next
            // must come from a new answer and not from the one that confirmed the write.
            EXPECT_EQ(device(PORTS_ADDR).value({"port"}), nullptr);

            prompts->question_answers = {QMessageBox::Yes};
            report(PORTS_ADDR, QString::fromLatin1(readback));
            EXPECT_EQ(prompt_log(), Lines{RESTART_OFFER});
            EXPECT_EQ(sent(), (Lines{to(PORTS_ADDR, RESET), to(PORTS_ADDR, GET), to(PORTS_ADDR, "{\"device\":\"restart\"}")}));
            EXPECT_TRUE(tracker().applies().empty());
            EXPECT_TRUE(tracker().read_pending().isEmpty());
        }
    }
}

TEST_F(PortsTabTest, ApplyConfirmsTwiceThenOffersRestart) {
    connect_module(PORTS_ADDR);
    report(PORTS_ADDR, "PORT TABLE EMPTY");
    apply_two_ports();
    EXPECT_EQ(status(), WAIT_APPLY);
    EXPECT_TRUE(tracker().dirty());  // Apply leaves the user's choices alone

    // The next display pass has no mapping to show and no read outstanding.
    TestAccess::refresh(*window);
    // Apply discarded the stored mapping, and its waiting text lasts only until the next display
    // pass.
    EXPECT_EQ(status(), NOT_LOADED);

    // The answer to the reset does not end the write phase; nor does half the mapping.
    report(PORTS_ADDR, "PORT TABLE EMPTY");
    EXPECT_EQ(status(), WAIT_COMPLETE);
    EXPECT_EQ(style(), status_style("#9a6700"));
    // So far {"A":"output"} has arrived while {"A":"output","C":"pwm_1khz"} is expected: correct
    // but incomplete, so the write phase goes on and no get is sent.
    report(PORTS_ADDR, "output", QStringLiteral("port/A"));
    EXPECT_EQ(status(), WAIT_COMPLETE);
    EXPECT_TRUE(backend->sent.isEmpty());
    EXPECT_EQ(shown(), (Lines{"output", "sensor-autodetect", "pwm_1khz"}));

    // The module now stores {"A":"output","C":"pwm_1khz"}: the write is confirmed.
    report(PORTS_ADDR, "pwm_1khz", QStringLiteral("port/C"));
    EXPECT_EQ(status(), READING_BACK);
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
    // The record stays and changes phase: from here on answers are compared as read-back. The
    // outstanding read also changes what a display pass shows, from NOT_LOADED to WAIT_READ.
    EXPECT_TRUE(tracker().applies().at(PORTS_ADDR).awaiting_readback);
    EXPECT_EQ(tracker().read_pending(), PORTS_ADDR);
    TestAccess::refresh(*window);
    EXPECT_EQ(status(), WAIT_READ);

    // The read-back arrives one port per message.
    report(PORTS_ADDR, "pwm_1khz", QStringLiteral("port/C"));
    // C alone agrees with the expected mapping, so the read-back waits for the rest instead of
    // reporting a mismatch. The order in which ports arrive does not matter.
    EXPECT_EQ(status(), READING_COMPLETE);
    EXPECT_TRUE(prompts->calls.isEmpty());
    prompts->question_answers = {QMessageBox::No};
    report(PORTS_ADDR, "output", QStringLiteral("port/A"));
    EXPECT_EQ(prompt_log(), Lines{RESTART_OFFER});
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});  // "No": no restart
    EXPECT_TRUE(tracker().applies().empty());
    // The choices stop being dirty only now that the read-back has matched; sending the Apply did
    // not clear them.
    EXPECT_FALSE(tracker().dirty());
    EXPECT_EQ(status(), PORTS_LOADED);
    EXPECT_EQ(shown(), (Lines{"output", "sensor-autodetect", "pwm_1khz"}));
}

TEST_F(PortsTabTest, ReadBackMismatchWarnsAndOffersNoRestart) {
    struct Case {
        const char* name;
        const char* readback;
        const char* path;
    };
    // Each answer contradicts the expected A=output, C=pwm_1khz: a wrong mode for A, a B or D that
    // was not written, an empty table, or a wrong C. One such message settles the mismatch,
    // whereas a port that is merely missing keeps the read-back waiting.
    for (const Case& c :
         {Case{"other mode", "input", "port/A"}, Case{"extra port", "output", "port/B"},
          Case{"marker", "PORT TABLE EMPTY", "port"}, Case{"whole object", R"({"A":"output","C":"pwm_50hz"})", "port"},
          Case{"foreign port", "output", "port/D"}}) {
        SCOPED_TRACE(c.name);
        open_window();
        connect_module(PORTS_ADDR);
        apply_two_ports();
        report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
        // The get proves the write phase is over. The same marker or extra port arriving earlier
        // would only prolong the wait.
        ASSERT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
        prompts->calls.clear();

        report(PORTS_ADDR, QString::fromUtf8(c.readback), QString::fromLatin1(c.path));
        EXPECT_EQ(prompt_log(), Lines{MISMATCH_WARNING});
        EXPECT_EQ(status(), MISMATCH);
        EXPECT_EQ(style(), status_style("#a33"));
        EXPECT_TRUE(tracker().applies().empty());
        EXPECT_TRUE(tracker().read_pending().isEmpty());
        // A mismatch ends the Apply without a retry, a second get or a restart.
        EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
        // The user's choices stay.
        EXPECT_EQ(shown(), (Lines{"output", "sensor-autodetect", "pwm_1khz"}));

        // Later answers start nothing.
        report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
        // The full matching mapping has now arrived, but the record was removed with the mismatch,
        // so nothing is left for it to confirm.
        EXPECT_EQ(prompt_log(), Lines{MISMATCH_WARNING});
    }
}

TEST_F(PortsTabTest, ForeignPortKeepsTheWritePhaseWaiting) {
    connect_module(PORTS_ADDR);
    apply_two_ports();
    // Both expected ports are right, yet the extra D makes the mapping differ from the expected
    // one. During the write phase this means waiting; during the read-back it would be a mismatch.
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz","D":"output"})");
    EXPECT_EQ(status(), WAIT_COMPLETE);
    EXPECT_TRUE(backend->sent.isEmpty());
    // Answers of an unexpected kind do not advance the confirmation either.
    for (const char* odd : {"17", "nonsense", "[]"}) {
        report(PORTS_ADDR, QString::fromLatin1(odd));
        // Searching from position 0 and expecting 0 tests for the prefix only, because the rest of
        // the text depends on the answer.
        EXPECT_EQ(status().rfind("The module returned an unexpected port response: ", 0), 0u) << odd;
        EXPECT_FALSE(tracker().applies().at(PORTS_ADDR).awaiting_readback);
    }
    EXPECT_TRUE(backend->sent.isEmpty());
}

TEST_F(PortsTabTest, ApplyCompletesForAModuleNoLongerSelected) {
    connect_module(PORTS_ADDR);
    connect_module(PORTS_OTHER);
    // PORTS_OTHER is not selected yet; its mapping is stored and appears once it is selected.
    report(PORTS_OTHER, R"({"B":"input"})");
    apply_two_ports();

    select(PORTS_OTHER);
    EXPECT_EQ(shown(), (Lines{"sensor-autodetect", "input", "sensor-autodetect"}));
    EXPECT_EQ(status(), PORTS_LOADED);
    // The choice makes PORTS_OTHER's page dirty, so the checks at the end would notice if
    // finishing the Apply on PORTS_ADDR reset the choices or the dirty flag.
    set_port("C", "output");  // an unsaved choice on OTHER

    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
    // The outstanding read belongs to the module that was written, not to the one now selected.
    EXPECT_EQ(tracker().read_pending(), PORTS_ADDR);
    prompts->question_answers = {QMessageBox::Yes};
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    EXPECT_EQ(prompt_log(), Lines{RESTART_OFFER});
    EXPECT_EQ(sent(), (Lines{to(PORTS_ADDR, GET), to(PORTS_ADDR, "{\"device\":\"restart\"}")}));

    // OTHER's page was not touched.
    EXPECT_EQ(window->selected_address(), PORTS_OTHER);
    EXPECT_EQ(status(), PORTS_LOADED);
    EXPECT_EQ(shown(), (Lines{"sensor-autodetect", "input", "output"}));
    EXPECT_TRUE(tracker().dirty());
}

TEST_F(PortsTabTest, ApplyCompletesWhileTheTabIsHidden) {
    connect_module(PORTS_ADDR);
    apply_two_ports();
    // Switching tabs, unlike switching modules, leaves the selected module as it is; both phases
    // must run without the tab being visible.
    window->tab_widget()->setCurrentWidget(window->overview_tab());

    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
    prompts->question_answers = {QMessageBox::No};
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    EXPECT_EQ(prompt_log(), Lines{RESTART_OFFER});
    EXPECT_TRUE(tracker().applies().empty());

    // Shown again, the tab tells what the module holds now.
    window->tab_widget()->setCurrentWidget(window->ports_tab());
    EXPECT_EQ(status(), PORTS_LOADED);
    EXPECT_EQ(shown(), (Lines{"output", "sensor-autodetect", "pwm_1khz"}));
}

TEST_F(PortsTabTest, MismatchOnAModuleNoLongerSelectedStillWarns) {
    connect_module(PORTS_ADDR);
    connect_module(PORTS_OTHER);
    apply_two_ports();
    select(PORTS_OTHER);
    report(PORTS_OTHER, "PORT TABLE EMPTY");
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    // A=input contradicts the expected output, so this second answer fails the read-back that the
    // first one started.
    report(PORTS_ADDR, R"({"A":"input","C":"pwm_1khz"})");
    EXPECT_EQ(prompt_log(), Lines{MISMATCH_WARNING});
    // The warning dialog names PORTS_ADDR, while the status line keeps describing the selected
    // PORTS_OTHER and must not show the mismatch text.
    EXPECT_EQ(status(), LOADED_EMPTY);
    EXPECT_TRUE(tracker().applies().empty());
}

TEST_F(PortsTabTest, ApplyOnTwoModulesAtOnce) {
    connect_module(PORTS_ADDR);
    connect_module(PORTS_OTHER);
    apply_two_ports();
    select(PORTS_OTHER);
    // The question would also be asked here, since PORTS_OTHER's mapping has not been seen since
    // it was selected.
    mapping_read(PORTS_OTHER);
    set_port("B", "pwm_25khz");
    tab().apply_button()->click();
    EXPECT_EQ(sent(), (Lines{to(PORTS_OTHER, RESET), to(PORTS_OTHER, R"({"port":{"B":"pwm_25khz"}})")}));
    clear_sent();
    // Records are kept per address, so the second Apply does not displace the first.
    ASSERT_EQ(tracker().applies().size(), 2u);

    report(PORTS_OTHER, R"({"B":"pwm_25khz"})");
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    // The gets follow the order in which the writes were confirmed, not the order of the Applies.
    // The second goes out while the first is still unanswered, and both read-backs must still
    // complete.
    EXPECT_EQ(sent(), (Lines{to(PORTS_OTHER, GET), to(PORTS_ADDR, GET)}));
    prompts->question_answers = {QMessageBox::No, QMessageBox::No};
    report(PORTS_OTHER, R"({"B":"pwm_25khz"})");
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_TRUE(prompts->calls[0].text.endsWith("Restart module 0000000c now?"));
    EXPECT_TRUE(prompts->calls[1].text.endsWith("Restart module 0000000b now?"));
    EXPECT_TRUE(tracker().applies().empty());
}

TEST_F(PortsTabTest, ReadDuringApplyAbandonsItSilently) {
    connect_module(PORTS_ADDR);
    apply_two_ports();
    tab().read_button()->click();
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
    // Read removes the Apply record and the unsaved choices at once, before the module answers.
    EXPECT_TRUE(tracker().applies().empty());
    EXPECT_EQ(status(), WAIT_READ);
    EXPECT_EQ(style(), status_style("#9a6700"));
    EXPECT_EQ(shown(), (Lines{"sensor-autodetect", "sensor-autodetect", "sensor-autodetect"}));
    EXPECT_FALSE(tracker().dirty());

    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    // Two equal answers are exactly what an Apply needs, one for each phase. Had the record
    // survived, the first would send another get and the second would offer a restart.
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    EXPECT_TRUE(prompts->calls.isEmpty());
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
    EXPECT_EQ(status(), PORTS_LOADED);
    EXPECT_EQ(shown(), (Lines{"output", "sensor-autodetect", "pwm_1khz"}));
    EXPECT_TRUE(tracker().read_pending().isEmpty());
}

TEST_F(PortsTabTest, ResetAllDropsApplyAndShowsEmptyMapping) {
    connect_module(PORTS_ADDR);
    apply_two_ports();
    tab().reset_button()->click();
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, RESET)});
    EXPECT_TRUE(tracker().applies().empty());
    // Reset all does not wait for an answer: it stores an empty object itself, and the tab shows
    // that as a loaded mapping.
    EXPECT_EQ(status(), PORTS_LOADED);
    EXPECT_EQ(style(), status_style("#16803c"));
    EXPECT_EQ(shown(), (Lines{"sensor-autodetect", "sensor-autodetect", "sensor-autodetect"}));
    EXPECT_FALSE(tracker().dirty());
    const Json* stored = device(PORTS_ADDR).value({"port"});
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, Json::object());

    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    EXPECT_TRUE(prompts->calls.isEmpty());  // no confirmation, no restart offer
}

TEST_F(PortsTabTest, RefusedSendsEndTheOperation) {
    connect_module(PORTS_ADDR);
    // The mapping must be known first, or Apply would open its question and never reach the
    // refused send.
    report(PORTS_ADDR, R"({"B":"input"})");
    set_port("A", "output");
    backend->accept_sends = false;
    tab().apply_button()->click();
    tab().read_button()->click();
    tab().reset_button()->click();
    EXPECT_TRUE(tracker().applies().empty());
    EXPECT_TRUE(tracker().read_pending().isEmpty());
    EXPECT_EQ(status(), PORTS_LOADED);
    // A is still the unsaved choice and B the loaded value: none of the three refused operations
    // changed the choices or, as checked next, the stored mapping.
    EXPECT_EQ(shown(), (Lines{"output", "input", "sensor-autodetect"}));
    EXPECT_EQ(*device(PORTS_ADDR).value({"port"}), Json::parse(R"({"B":"input"})"));
    EXPECT_TRUE(prompts->calls.isEmpty());

    // A refused read-back request ends the Apply with a status only.
    backend->accept_sends = true;
    tab().apply_button()->click();
    // Refusal starts after the Apply messages were accepted, so the get that follows the write
    // confirmation is the first send to fail.
    backend->accept_sends = false;
    // The expected mapping includes B=input although the user changed only A, because Apply takes
    // the choices of all ports.
    report(PORTS_ADDR, R"({"A":"output","B":"input"})");
    EXPECT_EQ(status(), GET_REFUSED);
    EXPECT_EQ(style(), status_style("#a33"));
    EXPECT_TRUE(tracker().applies().empty());
    EXPECT_TRUE(tracker().read_pending().isEmpty());
    EXPECT_TRUE(prompts->calls.isEmpty());
}

TEST_F(PortsTabTest, RestartOfferRefusedSendWarns) {
    connect_module(PORTS_ADDR);
    apply_two_ports();
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    // Sends are refused only after the get went out, which leaves the restart command as the one
    // that fails.
    backend->accept_sends = false;
    prompts->question_answers = {QMessageBox::Yes};
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");
    EXPECT_EQ(prompt_log(),
              (Lines{RESTART_OFFER, "warning|Restart failed|Could not send the restart command to module 0000000b."}));
}

TEST_F(PortsTabTest, NewApplyReplacesTheEarlierRecord) {
    connect_module(PORTS_ADDR);
    apply_two_ports();
    // C back in autodetect narrows the expected mapping to {"A":"output"}, so the answers to the
    // two Applies can be told apart.
    set_port("C", "sensor-autodetect");
    tab().apply_button()->click();
    EXPECT_EQ(sent(), (Lines{to(PORTS_ADDR, RESET), to(PORTS_ADDR, R"({"port":{"A":"output"}})")}));
    clear_sent();
    report(PORTS_ADDR, R"({"A":"output","C":"pwm_1khz"})");  // the first Apply's mapping
    // The late answer still carries C=pwm_1khz, which the new record does not expect. It must not
    // pass as confirmation of the second Apply.
    EXPECT_TRUE(backend->sent.isEmpty());
    report(PORTS_ADDR, R"({"A":"output"})");
    EXPECT_EQ(sent(), Lines{to(PORTS_ADDR, GET)});
}

}  // namespace
}  // namespace velt::test
