// Overview tab: identity labels, settings editors, the two-step confirmation, pending
// and provisional settings across module switches, last-seen texts and the restart offer.
#include "model/WallClock.h"
#include "support/TopicMessage.h"
#include "tabs/OverviewSettings.h"
#include "tabs/OverviewTab.h"
#include "widget/OverviewTabWindow.h"
#include "support/TestAccess.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <functional>

namespace velt::test {
namespace {

// Prompt texts and payloads below contain these addresses literally, so a change here has to be
// repeated there.
const QString OVERVIEW_ADDR = QStringLiteral("0000000b");
const QString OVERVIEW_OTHER = QStringLiteral("0000000c");
// Held as std::string like the result of status(), so the two compare without conversion. The
// three texts tell apart no settings, a request under way and a complete read.
const std::string NOT_READ = "Settings have not been read from the module.";
const std::string WAITING = "Waiting for the module to return its settings...";
const std::string OVERVIEW_LOADED = "Current settings loaded from the module.";

// ---- value rules ----

struct TextCase {
    // Raw text and not JSON: a bare word such as velt is legal here and goes through the same
    // decoding as a received message.
    const char* payload;  // as the gateway publishes it
    const char* expected;
};

// Runs one rule over its table. Each payload is decoded first, so a case covers decoding and rule
// together; the null pointer stands for a member the module has not reported.
void check_rule(const char* name, const std::function<QString(const Json*)>& rule,
                std::initializer_list<TextCase> cases) {
    EXPECT_EQ(rule(nullptr), QStringLiteral("-")) << name << " of an absent value";
    for (const TextCase& c : cases) {
        const Json value = decode_mqtt_value(std::string_view(c.payload));
        EXPECT_EQ(rule(&value), QString::fromUtf8(c.expected)) << name << " of " << c.payload;
    }
}

TEST(OverviewSettingsText, ReportedValuesReadOnlyInTheirExactKind) {
    // The value must be an integer and one of the listed rates. 9601 is an integer but not listed,
    // 9600.0 is a float and "9600" in quotes stays a string, so these three show the dash.
    check_rule("baud", baud_rate_text,
               {{"9600", "9600 baud"},
                {"1200", "1200 baud"},
                {"460800", "460800 baud"},
                {"9601", "-"},
                {"9600.0", "-"},
                {"\"9600\"", "-"},
                {"true", "-"},
                {"-9600", "-"},
                {"1e300", "-"},
                {"18446744073709551615", "-"},
                {"null", "-"},
                {"[9600]", "-"},
                {"{\"a\":1}", "-"}});
    // The bare word and the quoted one decode to the same string, so both forms of DISABLED count;
    // lower case does not. The value 1 takes the singular "minute", and 7 is a valid number that
    // is not offered.
    check_rule("identify", identify_interval_text,
               {{"1", "1 minute"},
                {"5", "5 minutes"},
                {"10", "10 minutes"},
                {"30", "30 minutes"},
                {"60", "60 minutes"},
                {"DISABLED", "Disabled"},
                {"\"DISABLED\"", "Disabled"},
                {"7", "-"},
                {"disabled", "-"},
                {"1.0", "-"},
                {"true", "-"},
                {"\"5\"", "-"},
                {"NaN", "-"},
                {"0", "-"}});
    // The list differs from the identify one: 300 is accepted here and 1 is not, and the unit is
    // seconds.
    check_rule("state", state_interval_text,
               {{"5", "5 seconds"},
                {"30", "30 seconds"},
                {"60", "60 seconds"},
                {"300", "300 seconds"},
                {"DISABLED", "Disabled"},
                {"1", "-"},
                {"300.0", "-"},
                {"true", "-"},
                {"Infinity", "-"}});
    // Matches the module's lower-case words. The display text "VELT" is not accepted as a value,
    // and an empty payload counts as unknown.
    check_rule("bus mode", bus_mode_text,
               {{"modbus", "Modbus RTU"},
                {"velt", "VELT"},
                {"\"velt\"", "VELT"},
                {"VELT", "-"},
                {"1", "-"},
                {"false", "-"},
                {"", "-"}});
    // Both ends of 1 to 247 are included, with 0 and 248 just outside. The two 64-bit extremes and
    // 1e300 make sure that a huge number is rejected and not narrowed into the range.
    check_rule("modbus address", modbus_address_text,
               {{"1", "1"},
                {"17", "17"},
                {"247", "247"},
                {"0", "-"},
                {"248", "-"},
                {"-1", "-"},
                {"true", "-"},
                {"17.0", "-"},
                {"\"17\"", "-"},
                {"18446744073709551615", "-"},
                {"-9223372036854775808", "-"},
                {"1e300", "-"}});
}

// ---- the tab in the window ----

class OverviewTabTest : public TabWindowTest {
protected:
    // Looks the tab up through the window on each call, because a test may close the window and
    // open another; it must not be called in between.
    OverviewTab& tab() { return *window->overview_tab(); }
    // The caption has to be one of the tab's identity row captions, as it is the lookup key.
    std::string label(const char* caption) {
        return tab().identity_label(QString::fromLatin1(caption))->text().toStdString();
    }
    std::string status() { return tab().settings_status_label()->text().toStdString(); }

    // A live module with a complete settings read.
    void complete_settings(const QString& address, int baud = 9600, const char* identify = "10",
                           const char* state = "30", const char* bus_mode = "velt", const char* modbus = "5") {
        // The members arrive one topic at a time. Address, alias, baud rate and identify interval
        // come last because those four complete a read in the baud change test; by then the
        // interval, bus mode and Modbus address are already stored.
        receive(address, QStringLiteral("device_settings/state_interval"), QString::fromLatin1(state));
        receive(address, QStringLiteral("device_settings/bus_mode"), QString::fromLatin1(bus_mode));
        // Fixed to velt whatever bus mode is configured, so a test can tell the configured label
        // from the active one.
        receive(address, QStringLiteral("device_settings/active_bus_mode"), QStringLiteral("velt"));
        receive(address, QStringLiteral("device_settings/modbus_address"), QString::fromLatin1(modbus));
        receive(address, QStringLiteral("device_settings/address"), address);
        receive(address, QStringLiteral("device_settings/alias"), QStringLiteral("kitchen"));
        receive(address, QStringLiteral("device_settings/velt_baudrate"), QString::number(baud));
        receive(address, QStringLiteral("device_settings/identify_interval"), QString::fromLatin1(identify));
    }

    // Selects by visible text. A missing text fails before the index is set, as findText returns
    // -1 and that would clear the combo box. The assertion leaves this helper and not the calling
    // test.
    static void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }

    void answer_warnings(std::initializer_list<QMessageBox::StandardButton> answers) {
        // Appends to the queue, and the prompts take their answers from it in order. The first
        // value answers the first question, the second the final confirmation.
        for (QMessageBox::StandardButton answer : answers) prompts->question_answers.push_back(answer);
    }
};

TEST_F(OverviewTabTest, StartsEmptyWithDisabledComboButtons) {
    for (const QString& caption : OverviewTab::IDENTITY_ROWS) EXPECT_EQ(tab().identity_label(caption)->text(), "-");
    EXPECT_EQ(status(), NOT_READ);
    // Entry 0 is the placeholder for an unknown value, so index 0 means "nothing chosen" in the
    // later checks.
    for (QComboBox* combo : {tab().baud_combo(), tab().identify_combo(), tab().state_combo(), tab().bus_mode_combo()}) {
        EXPECT_EQ(combo->itemText(0), "Unknown - select a value");
    }
    // The placeholder, the five intervals 1, 5, 10, 30 and 60, and Disabled make seven.
    EXPECT_EQ(tab().identify_combo()->count(), 7);
    EXPECT_EQ(tab().baud_combo()->count(), 11);
    EXPECT_EQ(tab().modbus_spin()->value(), 1);
    EXPECT_EQ(tab().modbus_spin()->minimum(), 1);
    EXPECT_EQ(tab().modbus_spin()->maximum(), 247);

    // The buttons stay disabled while the placeholder is chosen, so the placeholder can never be
    // sent as a setting.
    for (QPushButton* button : {tab().set_baud_button(), tab().set_identify_button(), tab().set_state_button(),
                                tab().set_bus_mode_button()}) {
        EXPECT_FALSE(button->isEnabled());
    }
    choose(tab().state_combo(), QStringLiteral("Disabled"));
    EXPECT_TRUE(tab().set_state_button()->isEnabled());
    // Going back to the placeholder must disable the button again, not just leave it as the last
    // choice set it.
    choose(tab().state_combo(), QStringLiteral("Unknown - select a value"));
    EXPECT_FALSE(tab().set_state_button()->isEnabled());
}

TEST_F(OverviewTabTest, IdentityAndSettingsLabels) {
    connect_module(OVERVIEW_ADDR);
    // These plain topics carry the identify data, which is separate from the settings. They fill
    // the identity labels but must leave the settings status at "not read".
    receive(OVERVIEW_ADDR, QStringLiteral("hw"), QStringLiteral("VELT-IO4"));
    receive(OVERVIEW_ADDR, QStringLiteral("sw"), QStringLiteral("1.4.2"));
    receive(OVERVIEW_ADDR, QStringLiteral("u"), QStringLiteral("3600"));
    receive(OVERVIEW_ADDR, QStringLiteral("alias"), QStringLiteral("hall"));
    EXPECT_EQ(label("Address"), OVERVIEW_ADDR.toStdString());
    EXPECT_EQ(tab().address_edit()->text(), OVERVIEW_ADDR);
    EXPECT_EQ(label("Alias"), "hall");
    EXPECT_EQ(label("Hardware"), "VELT-IO4");
    EXPECT_EQ(label("Software"), "1.4.2");
    EXPECT_EQ(label("Firmware source"), "-");
    EXPECT_EQ(label("Uptime"), "3600 s");
    EXPECT_EQ(label("Configured baud rate"), "-");
    EXPECT_EQ(status(), NOT_READ);

    // Values unlike the helper's defaults, so a label or editor that ignored the message would be
    // noticed.
    complete_settings(OVERVIEW_ADDR, 115200, "DISABLED", "300", "modbus", "17");
    EXPECT_EQ(status(), OVERVIEW_LOADED);
    EXPECT_EQ(label("Alias"), "kitchen");  // the settings' alias wins over the identify alias
    EXPECT_EQ(tab().alias_edit()->text(), "kitchen");
    // The label adds the unit, while the combo box entry checked below is the bare number.
    EXPECT_EQ(label("Configured baud rate"), "115200 baud");
    EXPECT_EQ(label("Automatic identify"), "Disabled");
    EXPECT_EQ(label("Automatic state broadcast"), "300 seconds");
    EXPECT_EQ(label("Configured bus mode"), "Modbus RTU");
    // Differs from the configured mode just above, which shows that the two labels read separate
    // members.
    EXPECT_EQ(label("Active bus mode"), "VELT");
    EXPECT_EQ(label("Modbus address"), "17");
    EXPECT_EQ(tab().baud_combo()->currentText(), "115200");
    EXPECT_EQ(tab().identify_combo()->currentText(), "Disabled");
    EXPECT_EQ(tab().state_combo()->currentText(), "300 seconds");
    EXPECT_EQ(tab().bus_mode_combo()->currentText(), "Modbus RTU");
    EXPECT_EQ(tab().modbus_spin()->value(), 17);
}

TEST_F(OverviewTabTest, WrongKindsOfSettingsShowDashAndKeepTheSpinBox) {
    connect_module(OVERVIEW_ADDR);
    // The address 33 is neither the spin box's start value nor one of the bad values below, so
    // finding it later proves that it was kept.
    complete_settings(OVERVIEW_ADDR, 9600, "10", "30", "velt", "33");
    ASSERT_EQ(tab().modbus_spin()->value(), 33);
    // Every member replaced by a value of the wrong kind; each message re-synchronises.
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/velt_baudrate"), QStringLiteral("\"fast\""));
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/identify_interval"), QStringLiteral("true"));
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/state_interval"), QStringLiteral("5.0"));
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/bus_mode"), QStringLiteral("{\"mode\":\"velt\"}"));
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/active_bus_mode"), QStringLiteral("null"));
    // Outside the range on either side, the wrong kind three times, and an integer too large for
    // 64 bits.
    for (const char* modbus : {"0", "248", "true", "17.5", "\"17\"", "99999999999999999999999"}) {
        receive(OVERVIEW_ADDR, QStringLiteral("device_settings/modbus_address"), QString::fromLatin1(modbus));
        EXPECT_EQ(label("Modbus address"), "-") << modbus;
        // A spin box has no entry for "unknown", so it keeps the last valid address while the
        // label shows the dash.
        EXPECT_EQ(tab().modbus_spin()->value(), 33) << modbus;
    }
    // A read counts as complete once its members are present. Unusable values change the labels,
    // not this status.
    EXPECT_EQ(status(), OVERVIEW_LOADED);
    for (const char* caption : {"Configured baud rate", "Automatic identify", "Automatic state broadcast",
                                "Configured bus mode", "Active bus mode"}) {
        EXPECT_EQ(label(caption), "-") << caption;
    }
    for (QComboBox* combo : {tab().baud_combo(), tab().identify_combo(), tab().state_combo(), tab().bus_mode_combo()}) {
        // Unlike the spin box, a combo box can show that the value is unknown, and must do so
        // instead of keeping the old choice.
        EXPECT_EQ(combo->currentIndex(), 0);
    }
    // A settings value that is not an object at all counts as no settings.
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings"), QStringLiteral("[1,2]"));
    EXPECT_EQ(status(), NOT_READ);
    EXPECT_EQ(label("Modbus address"), "-");
    // Receiving odd settings must not make the tab ask the module again by itself.
    EXPECT_TRUE(backend->sent.isEmpty());
}

TEST_F(OverviewTabTest, SetAddressValidatesConfirmsAndSendsLowerCase) {
    struct Case {
        const char* input;
        bool valid;
    };
    // The accepted inputs cover surrounding space and mixed case. The string 0x1b2c3d has the
    // right length and still fails, because x is not a hexadecimal digit.
    for (const Case& c : {Case{"0A1B2C3D ", true}, Case{"DEADbeef", true}, Case{"0a1b2c3", false},
                          Case{"0a1b2c3g", false}, Case{"", false}, Case{"0x1b2c3d", false}}) {
        SCOPED_TRACE(c.input);
        // Validation comes first: no module selected yet, still "Invalid address".
        prompts->calls.clear();
        tab().address_edit()->setText(QString::fromLatin1(c.input));
        tab().set_address_button()->click();
        if (!c.valid) {
            EXPECT_EQ(prompt_log(), Lines{"warning|Invalid address|Enter exactly eight hexadecimal characters."});
        } else {
            // Reaching this message means the input passed validation, since the selection is
            // checked after it.
            EXPECT_EQ(prompt_log(), Lines{"information|No module selected|Select a module first."});
        }
        EXPECT_TRUE(backend->sent.isEmpty());
    }

    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR);
    prompts->calls.clear();
    tab().address_edit()->setText(QStringLiteral("0A1B2C3D "));
    answer_warnings({QMessageBox::Yes, QMessageBox::Yes});
    tab().set_address_button()->click();
    // The questions show the address as it will be sent, trimmed and in lower case, and not as it
    // was typed.
    EXPECT_EQ(prompt_log(),
              (Lines{"warning_question|Change device address|Change the address of 0000000b to 0a1b2c3d?",
                     "warning_question|Confirm change device address|This is the final confirmation. An incorrect "
                     "address may make the module unreachable and require physical access."}));
    EXPECT_EQ(sent(), Lines{"0000000b {\"device\":{\"set_device_address\":\"0a1b2c3d\"}}"});
    // The old settings no longer describe the module.
    EXPECT_EQ(device(OVERVIEW_ADDR).value({"device_settings"}), nullptr);
    // An address change ends at "not read" and not at "waiting": the tab discards the settings but
    // does not expect the module to send them again.
    EXPECT_EQ(status(), NOT_READ);
}

TEST_F(OverviewTabTest, CancellingEitherConfirmationSendsNothing) {
    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR);
    struct Action {
        const char* name;
        std::function<void()> run;
        QString title, question, final_title;
    };
    // The new values differ from the loaded settings, so a change that slipped through a declined
    // question would show. Each run sets its editor again before the click.
    const std::vector<Action> actions = {
        {"address",
         [&] {
             tab().address_edit()->setText(QStringLiteral("12345678"));
             tab().set_address_button()->click();
         },
         "Change device address", "Change the address of 0000000b to 12345678?", "Confirm change device address"},
        {"baud",
         [&] {
             choose(tab().baud_combo(), QStringLiteral("57600"));
             tab().set_baud_button()->click();
         },
         "Change baud rate", "Set 0000000b to 57600 baud after restart?", "Confirm change baud rate"},
        {"bus mode",
         [&] {
             choose(tab().bus_mode_combo(), QStringLiteral("Modbus RTU"));
             tab().set_bus_mode_button()->click();
         },
         "Change bus mode", "Set 0000000b to Modbus RTU after restart?", "Confirm change bus mode"},
    };
    using Answers = std::vector<QMessageBox::StandardButton>;
    // Three actions with four answer sets make twelve rounds on one window, so a round that left
    // something pending would also disturb the next.
    for (const Action& action : actions) {
        // Anything but Yes declines (the real box answers Cancel to Esc and to closing it).
        for (const Answers& answers : {Answers{QMessageBox::Cancel}, Answers{QMessageBox::NoButton},
                                       Answers{QMessageBox::Yes, QMessageBox::Cancel},
                                       Answers{QMessageBox::Yes, QMessageBox::NoButton}}) {
            SCOPED_TRACE(std::string(action.name) + " answers " + std::to_string(answers.size()));
            prompts->calls.clear();
            for (QMessageBox::StandardButton answer : answers) prompts->question_answers.push_back(answer);
            action.run();
            // The number of questions must equal the number of answers, meaning that a refusal at
            // the first question suppresses the second. It is fatal because the checks below index
            // into the list.
            ASSERT_EQ(prompts->calls.size(), static_cast<qsizetype>(answers.size()));
            for (const PromptCall& call : prompts->calls) {
                EXPECT_EQ(call.kind, "warning_question");
                EXPECT_EQ(call.buttons, QMessageBox::Yes | QMessageBox::Cancel);
                // With Cancel as the default, pressing Enter by habit does not confirm a change
                // that can cut the module off.
                EXPECT_EQ(call.default_button, QMessageBox::Cancel);
            }
            EXPECT_EQ(prompts->calls[0].title, action.title);
            EXPECT_EQ(prompts->calls[0].text, action.question);
            if (answers.size() == 2) {
                EXPECT_EQ(prompts->calls[1].title, action.final_title);
            }
            EXPECT_TRUE(backend->sent.isEmpty());
            EXPECT_EQ(status(), OVERVIEW_LOADED);
            // A declined change leaves no pending request behind, and the stored settings checked
            // next remain as well.
            EXPECT_TRUE(TestAccess::tracker(tab()).pending().isEmpty());
            EXPECT_NE(device(OVERVIEW_ADDR).value({"device_settings"}), nullptr);
        }
    }
}

TEST_F(OverviewTabTest, BaudChangeWaitsForTheModulesAnswer) {
    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR, 9600);
    choose(tab().baud_combo(), QStringLiteral("115200"));
    answer_warnings({QMessageBox::Yes, QMessageBox::Yes});
    tab().set_baud_button()->click();

    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls[1].text,
              "This is the final confirmation. The controller must use the same baud rate or "
              "the complete VELT network may become unreachable.");
    EXPECT_EQ(sent(), Lines{"0000000b {\"device\":{\"set_velt_baudrate\":115200}}"});
    // Sending has discarded the stored settings, so the status waits until the module reports them
    // afresh.
    EXPECT_EQ(status(), WAITING);
    for (const char* caption : {"Configured baud rate", "Automatic identify", "Automatic state broadcast",
                                "Configured bus mode", "Modbus address"}) {
        // Labels show reported values and nothing else; during the wait there are none, even for
        // settings this command did not touch.
        EXPECT_EQ(label(caption), "-") << caption;
    }
    // The editor, in contrast, keeps the requested rate, so the operator still sees what was asked
    // for.
    EXPECT_EQ(tab().baud_combo()->currentText(), "115200");

    // The module answers member by member; only the complete set ends the wait.
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/address"), OVERVIEW_ADDR);
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/alias"), QStringLiteral("kitchen"));
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/velt_baudrate"), QStringLiteral("115200"));
    // Three of the four required members are in; the identify interval is still missing.
    EXPECT_EQ(status(), WAITING);
    receive(OVERVIEW_ADDR, QStringLiteral("device_settings/identify_interval"), QStringLiteral("60"));
    // The state interval and bus mode were not part of this answer, so the read is complete
    // without them.
    EXPECT_EQ(status(), OVERVIEW_LOADED);
    EXPECT_TRUE(TestAccess::tracker(tab()).pending().isEmpty());
    EXPECT_EQ(label("Configured baud rate"), "115200 baud");
    EXPECT_EQ(tab().identify_combo()->currentText(), "60 minutes");
}

TEST_F(OverviewTabTest, IntervalAndBusModeCommands) {
    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR);
    choose(tab().identify_combo(), QStringLiteral("Disabled"));
    tab().set_identify_button()->click();
    // The requested value laid over the settings the module reported last.
    EXPECT_EQ(TestAccess::tracker(tab()).pending_values().at("identify_interval"), "DISABLED");
    EXPECT_EQ(TestAccess::tracker(tab()).pending_values().at("velt_baudrate"), 9600);
    choose(tab().state_combo(), QStringLiteral("300 seconds"));
    tab().set_state_button()->click();
    // Sent while the earlier requests are still unanswered: a pending request does not block the
    // next.
    choose(tab().identify_combo(), QStringLiteral("1 minute"));
    tab().set_identify_button()->click();
    EXPECT_TRUE(prompts->calls.isEmpty());  // intervals need no confirmation

    // "VELT" still sends the spin box's Modbus address.
    choose(tab().bus_mode_combo(), QStringLiteral("VELT"));
    tab().modbus_spin()->setValue(42);
    answer_warnings({QMessageBox::Yes, QMessageBox::Yes});
    tab().set_bus_mode_button()->click();
    EXPECT_EQ(prompts->calls[0].text, "Set 0000000b to VELT after restart?");
    EXPECT_EQ(prompts->calls[1].text,
              "This is the final confirmation. The module will require matching bus settings "
              "after restart. Use the debug DIP switch or factory reset for recovery.");
    // Intervals go out as numbers and Disabled as the word DISABLED. The identify interval appears
    // twice because the later request does not replace the one already sent.
    EXPECT_EQ(sent(), (Lines{"0000000b {\"device\":{\"set_identify_interval\":\"DISABLED\"}}",
                             "0000000b {\"device\":{\"set_state_interval\":300}}",
                             "0000000b {\"device\":{\"set_identify_interval\":1}}",
                             "0000000b {\"device\":{\"set_bus_mode\":{\"mode\":\"velt\",\"modbus_address\":42}}}"}));
    // The bus mode command adds two members to the pending values, its mode and the Modbus address
    // that went with it.
    EXPECT_EQ(TestAccess::tracker(tab()).pending_values().at("bus_mode"), "velt");
    EXPECT_EQ(TestAccess::tracker(tab()).pending_values().at("modbus_address"), 42);
    EXPECT_EQ(TestAccess::tracker(tab()).pending(), OVERVIEW_ADDR);
}

TEST_F(OverviewTabTest, ProvisionalValuesSurviveModuleSwitch) {
    connect_module(OVERVIEW_ADDR);
    connect_module(OVERVIEW_OTHER);
    complete_settings(OVERVIEW_ADDR, 9600, "10", "30", "velt", "5");
    choose(tab().identify_combo(), QStringLiteral("Disabled"));
    tab().set_identify_button()->click();
    ASSERT_EQ(status(), WAITING);

    // The other module has no settings, so neither the waiting text nor the requested values of
    // the first may appear here.
    select(OVERVIEW_OTHER);
    EXPECT_EQ(status(), NOT_READ);
    EXPECT_EQ(tab().identify_combo()->currentIndex(), 0);
    EXPECT_EQ(tab().baud_combo()->currentIndex(), 0);

    select(OVERVIEW_ADDR);
    EXPECT_EQ(status(), WAITING);
    EXPECT_EQ(tab().identify_combo()->currentText(), "Disabled");  // the requested change
    EXPECT_EQ(tab().baud_combo()->currentText(), "9600");          // the previous settings
    EXPECT_EQ(tab().modbus_spin()->value(), 5);
    // The requested value is shown in the editor but not in the label, because the module has not
    // confirmed it.
    EXPECT_EQ(label("Automatic identify"), "-");
}

TEST_F(OverviewTabTest, TimerPassesKeepUnappliedChoices) {
    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR);
    // None of these three changes is sent, so each exists in its widget alone and a careless
    // display pass would wipe it out.
    choose(tab().state_combo(), QStringLiteral("Disabled"));
    choose(tab().baud_combo(), QStringLiteral("1200"));
    tab().modbus_spin()->setValue(200);
    TestAccess::refresh(*window);
    receive(OVERVIEW_ADDR, QStringLiteral("u"), QStringLiteral("12"));  // a message that is no settings read
    TestAccess::refresh(*window);
    EXPECT_EQ(tab().state_combo()->currentText(), "Disabled");
    EXPECT_EQ(tab().baud_combo()->currentText(), "1200");
    EXPECT_EQ(tab().modbus_spin()->value(), 200);
    // The label still follows the module, and the new uptime below proves that the passes really
    // ran and updated the display.
    EXPECT_EQ(label("Automatic state broadcast"), "30 seconds");
    EXPECT_EQ(label("Uptime"), "12 s");
}

// ---- the operator's unsent edits ----

// Types into a line edit as the operator does (replacing what it shows).
void type_into(QLineEdit* edit, const QString& text) {
    // Key events are needed because setText does not emit textEdited, the signal that separates
    // typing from a programmed change. With the old text selected, the first key replaces it.
    edit->selectAll();
    if (text.isEmpty()) {
        // An empty string produces no key events and would leave the old text in place, so the
        // selection is deleted explicitly.
        QTest::keyClick(edit, Qt::Key_Delete);
    } else {
        QTest::keyClicks(edit, text);
    }
    // Fails here if the widget filtered or shortened the input. It ends this helper; the calling
    // test goes on.
    ASSERT_EQ(edit->text(), text);
}

TEST_F(OverviewTabTest, TypedAliasAndAddressSurviveDisplayPassesUntilSent) {
    connect_module(OVERVIEW_ADDR);
    receive(OVERVIEW_ADDR, QStringLiteral("alias"), QStringLiteral("old"));
    ASSERT_EQ(tab().alias_edit()->text(), "old");

    // Type, let the one-second refresh and a message run passes, then send.
    type_into(tab().alias_edit(), QStringLiteral("new"));
    type_into(tab().address_edit(), QStringLiteral("0000000d"));
    TestAccess::refresh(*window);
    receive(OVERVIEW_ADDR, QStringLiteral("u"), QStringLiteral("5"));
    TestAccess::refresh(*window);
    EXPECT_EQ(tab().alias_edit()->text(), "new");
    EXPECT_EQ(tab().address_edit()->text(), "0000000d");
    tab().set_alias_button()->click();
    // The payload holds the typed alias, not the "old" that the module kept reporting during the
    // refreshes.
    EXPECT_EQ(sent(), Lines{"0000000b {\"device\":{\"set_alias\":\"new\"}}"});

    // The address typed before the alias went out is still there for its own button.
    TestAccess::refresh(*window);
    EXPECT_EQ(tab().address_edit()->text(), "0000000d");
    clear_sent();
    answer_warnings({QMessageBox::Yes, QMessageBox::Yes});
    tab().set_address_button()->click();
    EXPECT_EQ(sent(), Lines{"0000000b {\"device\":{\"set_device_address\":\"0000000d\"}}"});

    // Sent: both fields follow the module again.
    TestAccess::refresh(*window);
    // The module has not reported the new alias yet, so the field falls back to the last known
    // one. The typed text returns once the module sends it, as the next message shows.
    EXPECT_EQ(tab().alias_edit()->text(), "old");
    EXPECT_EQ(tab().address_edit()->text(), OVERVIEW_ADDR);
    receive(OVERVIEW_ADDR, QStringLiteral("alias"), QStringLiteral("new"));
    EXPECT_EQ(tab().alias_edit()->text(), "new");
}

TEST_F(OverviewTabTest, UnsentEditStaysUntilRevertedRefusedOrAnotherModuleIsShown) {
    connect_module(OVERVIEW_ADDR);
    connect_module(OVERVIEW_OTHER);
    receive(OVERVIEW_ADDR, QStringLiteral("alias"), QStringLiteral("hall"));
    receive(OVERVIEW_OTHER, QStringLiteral("alias"), QStringLiteral("attic"));

    // A refused send sent nothing: the edit stays.
    type_into(tab().alias_edit(), QStringLiteral("kitchen"));
    backend->accept_sends = false;
    tab().set_alias_button()->click();
    // A new module value arrives while the edit is open and must not replace it.
    receive(OVERVIEW_ADDR, QStringLiteral("alias"), QStringLiteral("hall 2"));
    EXPECT_EQ(tab().alias_edit()->text(), "kitchen");
    backend->accept_sends = true;

    // Typed back to the module's value: reverted, the field follows the module again.
    type_into(tab().alias_edit(), QStringLiteral("hall 2"));
    receive(OVERVIEW_ADDR, QStringLiteral("alias"), QStringLiteral("hall 3"));
    EXPECT_EQ(tab().alias_edit()->text(), "hall 3");

    // Another module: its own value; coming back shows the module's value, not the edit.
    type_into(tab().alias_edit(), QStringLiteral("kitchen"));
    select(OVERVIEW_OTHER);
    EXPECT_EQ(tab().alias_edit()->text(), "attic");
    select(OVERVIEW_ADDR);
    // The edit was dropped on leaving the module and is not restored.
    EXPECT_EQ(tab().alias_edit()->text(), "hall 3");
    // This backend does not record a refused send, so the list stays empty although the alias
    // button was pressed.
    EXPECT_TRUE(backend->sent.isEmpty());
}

TEST_F(OverviewTabTest, SettingsReadKeepsUnsentChoicesAndSentOnesFollowTheModule) {
    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR, 9600, "10", "30", "velt", "5");
    // Three edits, of which just the baud rate is sent; the other two must come through the
    // settings read that answers it.
    choose(tab().state_combo(), QStringLiteral("Disabled"));
    tab().modbus_spin()->setValue(200);
    choose(tab().baud_combo(), QStringLiteral("115200"));
    answer_warnings({QMessageBox::Yes, QMessageBox::Yes});
    tab().set_baud_button()->click();
    ASSERT_EQ(sent(), Lines{"0000000b {\"device\":{\"set_velt_baudrate\":115200}}"});

    // The module answers with other values everywhere; a settings read re-synchronises.
    complete_settings(OVERVIEW_ADDR, 57600, "60", "300", "modbus", "17");
    EXPECT_EQ(status(), OVERVIEW_LOADED);
    EXPECT_EQ(tab().baud_combo()->currentText(), "57600");           // sent: follows the module
    EXPECT_EQ(tab().identify_combo()->currentText(), "60 minutes");  // never edited
    EXPECT_EQ(tab().bus_mode_combo()->currentText(), "Modbus RTU");
    EXPECT_EQ(tab().state_combo()->currentText(), "Disabled");       // edited, not sent
    EXPECT_EQ(tab().modbus_spin()->value(), 200);
    EXPECT_EQ(label("Automatic state broadcast"), "300 seconds");

    // Sending the bus mode sends the spin box with it; both follow the module afterwards.
    clear_sent();
    answer_warnings({QMessageBox::Yes, QMessageBox::Yes});
    tab().set_bus_mode_button()->click();
    // The mode is "modbus" because the combo box was never edited and followed the last read,
    // while 200 is the operator's own unsent value.
    EXPECT_EQ(sent(),
              Lines{"0000000b {\"device\":{\"set_bus_mode\":{\"mode\":\"modbus\",\"modbus_address\":200}}}"});
    complete_settings(OVERVIEW_ADDR, 57600, "60", "300", "velt", "9");
    EXPECT_EQ(tab().bus_mode_combo()->currentText(), "VELT");
    EXPECT_EQ(tab().modbus_spin()->value(), 9);
    // The state interval was edited but not part of the bus mode command, so it stays through this
    // second read too.
    EXPECT_EQ(tab().state_combo()->currentText(), "Disabled");

    // Choosing the module's own value again counts as reverting.
    choose(tab().state_combo(), QStringLiteral("300 seconds"));
    // The module moves from 300 to 5. A combo box still marked as edited would stay at 300
    // seconds.
    complete_settings(OVERVIEW_ADDR, 57600, "60", "5", "velt", "9");
    EXPECT_EQ(tab().state_combo()->currentText(), "5 seconds");
}

TEST_F(OverviewTabTest, RefusedRequestRestoresThePreviousSettings) {
    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR, 19200);
    backend->accept_sends = false;
    tab().read_settings_button()->click();
    // A refused request has to undo the waiting state completely; otherwise the tab would wait for
    // an answer that was never asked for.
    EXPECT_TRUE(TestAccess::tracker(tab()).pending().isEmpty());
    EXPECT_TRUE(TestAccess::tracker(tab()).pending_values().empty());
    EXPECT_EQ(status(), OVERVIEW_LOADED);
    // The same settings as before are back in the labels, without another read.
    EXPECT_EQ(label("Configured baud rate"), "19200 baud");

    backend->accept_sends = true;
    tab().read_settings_button()->click();
    EXPECT_EQ(sent(), Lines{"0000000b {\"device\":\"get_settings\"}"});
    EXPECT_EQ(status(), WAITING);
    // While waiting for a plain read, the editors keep the previous settings and do not drop to
    // the placeholder.
    EXPECT_EQ(tab().baud_combo()->currentText(), "19200");
}

TEST_F(OverviewTabTest, AliasRules) {
    connect_module(OVERVIEW_ADDR);
    complete_settings(OVERVIEW_ADDR);
    // The euro sign takes three bytes in UTF-8, so the limit can be tested where the byte count
    // differs from the character count.
    const QString euro(QChar(0x20AC));
    struct Case {
        QString input;
        QString expected;  // a warning text, or the payload sent
    };
    const std::vector<Case> cases = {
        {euro.repeated(22), "warning|Invalid alias|The alias may contain at most 64 UTF-8 bytes."},
        {euro.repeated(21) + 'a',
         "0000000b {\"device\":{\"set_alias\":\"" + QStringLiteral("\\u20ac").repeated(21) + "a\"}}"},
        {QStringLiteral("hall\tway"), "warning|Invalid alias|The alias must not contain control characters."},
        {QStringLiteral("hall") + QChar(0x7f), "warning|Invalid alias|The alias must not contain control characters."},
        {QStringLiteral("a") + QChar(0x1f) + 'b',
         "warning|Invalid alias|The alias must not contain control characters."},
        {QString(), "0000000b {\"device\":{\"set_alias\":\"\"}}"},
        {QStringLiteral("  K") + QChar(0xfc) + QStringLiteral("che  "),
         "0000000b {\"device\":{\"set_alias\":\"K\\u00fcche\"}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        prompts->calls.clear();
        clear_sent();
        // setText is enough here, because the button takes whatever text the field holds; just the
        // tests on keeping edits need real typing.
        tab().alias_edit()->setText(c.input);
        tab().set_alias_button()->click();
        if (c.expected.startsWith("warning|")) {
            EXPECT_EQ(prompt_log(), Lines{c.expected.toStdString()});
            EXPECT_TRUE(backend->sent.isEmpty());
        } else {
            EXPECT_TRUE(prompts->calls.isEmpty());
            EXPECT_EQ(sent(), Lines{c.expected.toStdString()});
            // The settings were loaded once before the loop, so the first accepted alias proves
            // the point; later cases find them gone already.
            EXPECT_EQ(status(), NOT_READ);  // an alias change invalidates the settings read
        }
    }
}

TEST_F(OverviewTabTest, SimpleCommandsAndMissingSelection) {
    connect_module(OVERVIEW_ADDR);
    tab().identify_button()->click();
    tab().restart_button()->click();
    // One answer for each of the two clicks. A factory reset asks a single question, unlike the
    // two-step changes.
    prompts->question_answers = {QMessageBox::Cancel, QMessageBox::Yes};
    tab().factory_reset_button()->click();  // Cancel
    tab().factory_reset_button()->click();  // Yes
    EXPECT_EQ(prompt_log(),
              (Lines{"warning_question|Factory reset|Erase configuration and filesystem firmware on 0000000b?",
                     "warning_question|Factory reset|Erase configuration and filesystem firmware on 0000000b?"}));
    for (const PromptCall& call : prompts->calls) {
        EXPECT_EQ(call.buttons, QMessageBox::Yes | QMessageBox::Cancel);
        EXPECT_EQ(call.default_button, QMessageBox::Cancel);
    }
    // Identify and restart go out without a question, and the reset appears once although it was
    // clicked twice.
    EXPECT_EQ(sent(), (Lines{"0000000b {\"device\":\"identify\"}", "0000000b {\"device\":\"restart\"}",
                             "0000000b {\"device\":\"factory_reset\"}"}));

    select_none();
    clear_sent();
    prompts->calls.clear();
    // The one command here that says nothing without a selection; the buttons below show the
    // information prompt.
    tab().factory_reset_button()->click();  // silently nothing
    EXPECT_TRUE(prompts->calls.isEmpty());
    // The set buttons are disabled at the placeholder, and click() on a disabled button does
    // nothing, so a choice is needed to reach the selection check.
    choose(tab().identify_combo(), QStringLiteral("5 minutes"));
    choose(tab().baud_combo(), QStringLiteral("9600"));
    choose(tab().bus_mode_combo(), QStringLiteral("VELT"));
    for (QPushButton* button : {tab().identify_button(), tab().restart_button(), tab().read_settings_button(),
                                tab().set_identify_button(), tab().set_baud_button(), tab().set_bus_mode_button()}) {
        prompts->calls.clear();
        button->click();
        // A single prompt: baud rate and bus mode check the selection before they ask for
        // confirmation.
        EXPECT_EQ(prompt_log(), Lines{"information|No module selected|Select a module first."})
            << button->text().toStdString();
    }
    EXPECT_TRUE(backend->sent.isEmpty());
}

TEST_F(OverviewTabTest, RestartOfferSendsToTheGivenModule) {
    connect_module(OVERVIEW_ADDR);
    connect_module(OVERVIEW_OTHER);  // ADDR stays selected
    // The caller's message comes first, then a blank line and the question, which names the module
    // passed in and not the selected one.
    const std::string question = "question|Port configuration saved|Done.\n\nRestart module 0000000c now?";

    prompts->question_answers = {QMessageBox::No};
    window->offer_restart(OVERVIEW_OTHER, QStringLiteral("Port configuration saved"), QStringLiteral("Done."));
    EXPECT_EQ(prompt_log(), Lines{question});
    EXPECT_TRUE(backend->sent.isEmpty());

    prompts->calls.clear();
    prompts->question_answers = {QMessageBox::Yes};
    window->offer_restart(OVERVIEW_OTHER, QStringLiteral("Port configuration saved"), QStringLiteral("Done."));
    // Addressed to the unselected module, so the offer does not depend on what the window shows at
    // the time.
    EXPECT_EQ(sent(), Lines{"0000000c {\"device\":\"restart\"}"});

    prompts->calls.clear();
    backend->accept_sends = false;
    prompts->question_answers = {QMessageBox::Yes};
    window->offer_restart(OVERVIEW_OTHER, QStringLiteral("Port configuration saved"), QStringLiteral("Done."));
    EXPECT_EQ(prompt_log(),
              (Lines{question, "warning|Restart failed|Could not send the restart command to module 0000000c."}));
}

TEST_F(OverviewTabTest, LastSeenTexts) {
    // A module known from the cache only.
    window.reset();
    // Written before the new window opens, so that the module comes from the file and no message
    // has been received from it.
    ModuleCache(dir.filePath(QStringLiteral("modules.json")))
        .save({CachedModule{OVERVIEW_ADDR, Json{{"hw", "VELT-IO4"}}, 1700000000.0}});
    open_window();
    // Fatal because the labels below belong to the selected module, which here must be the cached
    // one.
    ASSERT_EQ(window->selected_address(), OVERVIEW_ADDR);
    TestAccess::refresh(*window);
    // The expected text uses the same formatter as the tab, so the test does not depend on the
    // time zone it runs in.
    EXPECT_EQ(label("Last seen"), "Cached identify: " + format_local_time(1700000000.0).toStdString());
    EXPECT_EQ(label("Hardware"), "VELT-IO4");

    receive(OVERVIEW_ADDR, QStringLiteral("u"), QStringLiteral("1"));
    // The first message turns the cached entry into a live one, and the label changes from a fixed
    // time to an age.
    EXPECT_EQ(label("Last seen"), "0.0 s ago");
    clock.advance(2.5);
    TestAccess::refresh(*window);
    EXPECT_EQ(label("Last seen"), "2.5 s ago");
    // The age is now 2.5 + 200 = 202.5 seconds, which is past the point where the label goes back
    // to a wall clock time.
    clock.advance(200);
    TestAccess::refresh(*window);
    EXPECT_EQ(label("Last seen"), "Last seen: " + format_local_time(*device(OVERVIEW_ADDR).last_seen_wall).toStdString());

    // Announced only: never seen, no time to show.
    TestAccess::on_message_received(*window, test::topic_message(QStringLiteral("veltd/modules"), OVERVIEW_OTHER));
    // The module is in the list and can be selected although it has sent nothing itself.
    select(OVERVIEW_OTHER);
    EXPECT_EQ(label("Last seen"), "-");
}

}  // namespace
}  // namespace velt::test
