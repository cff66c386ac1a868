// The tabs' widget-free bookkeeping: what a display pass shows and what stays
// outstanding after each of the operator's and the module's steps.
#include "model/DeviceState.h"
#include "model/PortModes.h"
#include "tabs/CompensationTracker.h"
#include "tabs/OutputTracker.h"
#include "tabs/PortsTracker.h"
#include "tabs/SettingsReadTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velt::test {
namespace {

// Each table test builds a fresh tracker per row, makes a first pass for this module, takes the
// row's step and then checks what the next pass or check reports. No row therefore depends on the
// one before it, and rows can be added or reordered freely.
const QString TRACKED = QStringLiteral("0000000b");
// A second module, used to show that edits, reads and applies are kept per address and do not leak
// into whichever module is shown.
const QString OTHER_TRACKED = QStringLiteral("0000000c");

// ---- outputs ----

const ControlPair PORT_B{TRACKED, QStringLiteral("B")};
// Same module as port B, so a case using it tells ports apart rather than modules.
const ControlPair PORT_C{TRACKED, QStringLiteral("C")};
// Serves both as the values loaded in the first pass and as what the editors get when nothing is
// known. The row "nothing known any more" thus expects a reload even though the values are equal:
// going from known to unknown counts as a change.
const PinValues ZEROS{0, 0, 0, 0};
const PinValues SENT_PINS{1, 0, 1, 0};
const PinValues OTHER_PINS{0, 1, 0, 0};

// A reading with values and no error text. The opposite, an error without values, is spelled out
// in the module error row.
PinReading pins(const PinValues& values) { return {values, std::nullopt}; }
// Neither values nor an error, as while an answer is still awaited.
const PinReading NOTHING_READ{};

TEST(OutputTracker, EachPassShowsWhereThePortStands) {
    struct Case {
        const char* name;
        // Takes the tracker by reference, so the step changes the same object that the second pass
        // then loads from.
        std::function<void(OutputTracker&)> before;  // after a first pass that loaded ZEROS on port B
        PinReading reading;
        bool force;
        // Reports the state the pass found, not the one it leaves. With force on an edited port
        // the status is still NotApplied although reload is true and dirty() is false afterwards.
        OutputStatus status;
        bool reload;
        // Compared only when reload is expected; in the other rows ZEROS is just a filler.
        PinValues shown;  // what the editors take on a reload
        bool read_outstanding;
        // Independent of the port on display: an apply sent for port C stays outstanding while
        // port B is shown as Loaded.
        bool apply_outstanding;
    };
    const std::vector<Case> cases = {
        {"the same values again", [](OutputTracker&) {}, pins(ZEROS), false, OutputStatus::Loaded, false, ZEROS,
         false, false},
        {"changed values load", [](OutputTracker&) {}, pins(OTHER_PINS), false, OutputStatus::Loaded, true,
         OTHER_PINS, false, false},
        {"nothing known any more", [](OutputTracker&) {}, NOTHING_READ, false, OutputStatus::NotLoaded, true, ZEROS,
         false, false},
        {"an edit stands against changed values", [](OutputTracker& t) { t.edited(); }, pins(OTHER_PINS), false,
         OutputStatus::NotApplied, false, ZEROS, false, false},
        {"force discards the edit", [](OutputTracker& t) { t.edited(); }, pins(OTHER_PINS), true,
         OutputStatus::NotApplied, true, OTHER_PINS, false, false},
        {"another port discards the edit",
         [](OutputTracker& t) {
             // The edit comes first so that port_changed has something to discard. The next pass
             // shows port B again, yet it reloads as Loaded, so it is port_changed itself that
             // drops the edit and not a differing port in load.
             t.edited();
             t.port_changed();
         },
         pins(OTHER_PINS), false, OutputStatus::Loaded, true, OTHER_PINS, false, false},
        {"apply waits for an answer", [](OutputTracker& t) { t.apply_sent(PORT_B, SENT_PINS); }, NOTHING_READ, false,
         OutputStatus::WaitingApply, true, SENT_PINS, false, true},
        {"apply confirmed", [](OutputTracker& t) { t.apply_sent(PORT_B, SENT_PINS); }, pins(SENT_PINS), false,
         OutputStatus::Confirmed, true, SENT_PINS, false, false},
        {"apply answered differently", [](OutputTracker& t) { t.apply_sent(PORT_B, SENT_PINS); }, pins(OTHER_PINS),
         false, OutputStatus::Different, true, OTHER_PINS, false, false},
        {"apply of another port waits there", [](OutputTracker& t) { t.apply_sent(PORT_C, SENT_PINS); },
         pins(ZEROS), false, OutputStatus::Loaded, false, ZEROS, false, true},
        {"read shows the values of its time", [](OutputTracker& t) { t.read_sent(PORT_B, SENT_PINS); },
         NOTHING_READ, false, OutputStatus::WaitingRead, true, SENT_PINS, true, false},
        {"read answered loads", [](OutputTracker& t) { t.read_sent(PORT_B, SENT_PINS); }, pins(ZEROS), false,
         OutputStatus::Loaded, true, ZEROS, false, false},
        {"read answered keeps an edit made meanwhile",
         [](OutputTracker& t) {
             // The edit follows the request, so the answer meets unsaved input. It ends the read,
             // but OTHER_PINS does not replace what was typed: no reload, and the status is
             // NotApplied.
             t.read_sent(PORT_B, SENT_PINS);
             t.edited();
         },
         pins(OTHER_PINS), false, OutputStatus::NotApplied, false, ZEROS, false, false},
        {"read abandons the apply",
         [](OutputTracker& t) {
             // OTHER_PINS differs from SENT_PINS, so an apply still outstanding would report
             // Different. Loaded shows that the later read_sent removed it.
             t.apply_sent(PORT_B, SENT_PINS);
             t.read_sent(PORT_B, ZEROS);
         },
         pins(OTHER_PINS), false, OutputStatus::Loaded, true, OTHER_PINS, false, false},
        {"apply ends the read",
         [](OutputTracker& t) {
             // The read remembers ZEROS and the apply SENT_PINS. With no answer yet the editors
             // must show SENT_PINS, the values of the newer request, and no read may remain
             // outstanding.
             t.read_sent(PORT_B, ZEROS);
             t.apply_sent(PORT_B, SENT_PINS);
         },
         NOTHING_READ, false, OutputStatus::WaitingApply, true, SENT_PINS, false, true},
        {"a module error ends apply and read",
         [](OutputTracker& t) {
             // Each request ends the one before it, so the last apply is what the error meets. The
             // error carries no values; the editors then show SENT_PINS, not zeros, and nothing is
             // left waiting.
             t.apply_sent(PORT_B, SENT_PINS);
             t.read_sent(PORT_B, ZEROS);
             t.apply_sent(PORT_B, SENT_PINS);
         },
         PinReading{std::nullopt, QStringLiteral("busy")}, false, OutputStatus::ModuleError, true, SENT_PINS, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputTracker tracker;
        // The first pass fixes the baseline for "unchanged". A new tracker reloads on its first
        // load, so without this step no row could expect reload to be false.
        const OutputShown first = tracker.load(PORT_B, pins(ZEROS), false);
        // A failed ASSERT leaves the whole test function, so the remaining rows are not run
        // either; the EXPECT checks further down let the loop go on.
        ASSERT_EQ(first.status, OutputStatus::Loaded);
        ASSERT_TRUE(first.reload);
        c.before(tracker);
        const OutputShown shown = tracker.load(PORT_B, c.reading, c.force);
        EXPECT_EQ(shown.status, c.status);
        EXPECT_EQ(shown.reload, c.reload);
        if (c.reload) {
            EXPECT_EQ(shown.values, c.shown);
        }
        EXPECT_EQ(tracker.read_pending().has_value(), c.read_outstanding);
        // The pending read and the values remembered with it must appear and vanish together.
        EXPECT_EQ(tracker.read_pending_values().has_value(), c.read_outstanding);
        EXPECT_EQ(tracker.apply_outstanding(), c.apply_outstanding);
        // A reload leaves nothing edited.
        if (shown.reload) {
            EXPECT_FALSE(tracker.dirty());
        }
    }
}

TEST(OutputTracker, PendingWorkBelongsToItsModuleAndPort) {
    OutputTracker tracker;
    tracker.load(PORT_B, pins(ZEROS), false);
    tracker.apply_sent(PORT_B, SENT_PINS);
    // Same port letter on a different module. Matching pending work by letter alone would report
    // WaitingApply here instead of NotLoaded.
    const ControlPair other_module{OTHER_TRACKED, QStringLiteral("B")};
    // Shown elsewhere meanwhile: the answer arrives while port C and another module are shown.
    EXPECT_EQ(tracker.load(PORT_C, NOTHING_READ, false).status, OutputStatus::NotLoaded);
    EXPECT_EQ(tracker.load(other_module, NOTHING_READ, false).status, OutputStatus::NotLoaded);
    // The passes for other ports in between must not use up the apply, or this answer would merely
    // be Loaded.
    EXPECT_EQ(tracker.load(PORT_B, pins(SENT_PINS), false).status, OutputStatus::Confirmed);
    // The confirmation is reported once: the same reading one pass later is an ordinary Loaded.
    EXPECT_EQ(tracker.load(PORT_B, pins(SENT_PINS), false).status, OutputStatus::Loaded);
    // A fresh selection always reloads, with zeros where nothing is known.
    const OutputShown fresh = tracker.load(other_module, NOTHING_READ, false);
    EXPECT_TRUE(fresh.reload);
    EXPECT_EQ(fresh.values, ZEROS);
}

// ---- ports ----

std::optional<std::string> mapping_key(const PortMapping& mapping) { return port_key(mapping); }
// Must stay equal to the JSON text {"A":"output","C":"pwm_1khz"} in the read-back test below, or
// its confirmed rows would end in Mismatch.
const PortMapping MAPPING = {{"A", "output"}, {"C", "pwm_1khz"}};
const PortMapping OTHER_MAPPING = {{"B", "input"}};

TEST(PortsTracker, LoadFollowsTheModuleUntilTheOperatorChangesAChoice) {
    struct Case {
        const char* name;
        std::function<void(PortsTracker&)> before;  // after a first pass that loaded MAPPING
        QString address;
        // The key of the mapping now held, or nullopt when there is none.
        std::optional<std::string> snapshot;
        bool force;
        bool reload;
        // Concerns the shown module only: a read sent to the other module reports false while this
        // one is displayed.
        bool read_outstanding;
        // Means a mapping has arrived since the module was selected, not that one is held now. It
        // stays true when the mapping is dropped for a read, and is false for another module that
        // has none.
        bool mapping_loaded;
        bool dirty;
    };
    const std::vector<Case> cases = {
        {"the same mapping", [](PortsTracker&) {}, TRACKED, mapping_key(MAPPING), false, false, false, true, false},
        {"a changed mapping", [](PortsTracker&) {}, TRACKED, mapping_key(OTHER_MAPPING), false, true, false, true,
         false},
        {"a changed choice stands", [](PortsTracker& t) { t.edited(); }, TRACKED, mapping_key(OTHER_MAPPING), false,
         false, false, true, true},
        {"force reloads the choice", [](PortsTracker& t) { t.edited(); }, TRACKED, mapping_key(MAPPING), true, true,
         false, true, false},
        {"another module without a mapping", [](PortsTracker& t) { t.edited(); }, OTHER_TRACKED, std::nullopt, false,
         true, false, false, false},
        {"the mapping dropped for a read", [](PortsTracker& t) { t.read_sent(TRACKED); }, TRACKED, std::nullopt, true,
         true, true, true, false},
        {"a read of another module", [](PortsTracker& t) { t.read_sent(OTHER_TRACKED); }, TRACKED, std::nullopt,
         false, true, false, true, false},
        {"the read answered", [](PortsTracker& t) { t.read_sent(TRACKED); }, TRACKED, mapping_key(OTHER_MAPPING),
         false, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortsTracker tracker;
        ASSERT_TRUE(tracker.load(TRACKED, mapping_key(MAPPING), false).reload);
        c.before(tracker);
        const PortsShown shown = tracker.load(c.address, c.snapshot, c.force);
        EXPECT_EQ(shown.reload, c.reload);
        EXPECT_EQ(shown.read_outstanding, c.read_outstanding);
        EXPECT_EQ(tracker.mapping_loaded(), c.mapping_loaded);
        EXPECT_EQ(tracker.dirty(), c.dirty);
        if (c.reload) {
            // A reload ties the tracker to the address just shown. Rows without a reload skip the
            // check.
            EXPECT_EQ(tracker.device(), c.address);
        }
    }
}

// apply_unread is true as long as the operator could overwrite a mapping not yet seen: before any
// load, after a load without a mapping, and for an address other than the selected one.
TEST(PortsTracker, ApplyAsksFirstUntilTheSelectedModulesMappingArrived) {
    PortsTracker tracker;
    EXPECT_TRUE(tracker.apply_unread(TRACKED));
    tracker.load(TRACKED, std::nullopt, false);
    EXPECT_TRUE(tracker.apply_unread(TRACKED));
    tracker.load(TRACKED, mapping_key(MAPPING), false);
    EXPECT_FALSE(tracker.apply_unread(TRACKED));
    // TRACKED's mapping has arrived, but that says nothing about another module.
    EXPECT_TRUE(tracker.apply_unread(OTHER_TRACKED));
    // Back to the module: its mapping must arrive again since it was selected.
    tracker.load(OTHER_TRACKED, mapping_key(MAPPING), false);
    // Loading the other module in between starts a new selection, so the earlier arrival for
    // TRACKED no longer counts.
    tracker.load(TRACKED, std::nullopt, false);
    EXPECT_TRUE(tracker.apply_unread(TRACKED));
}

// An Apply ends in two checks: the first sends a read-back request, the second compares what came
// back with the applied mapping. A refused send ends it at the first check.
TEST(PortsTracker, TheReadBackStaysOutstandingUntilTheApplyEnds) {
    using Step = PortApplyTracker::Step;
    struct Case {
        const char* name;
        bool refuse;
        // With nullptr the second check is skipped, so the row judges the outcome of the first.
        const char* read_back;  // nullptr: none arrives
        // Whether the module is on screen when the check runs. It does not change the step, but
        // off screen a confirmation leaves the edited choices and the loaded mapping alone.
        bool shown;
        Step last;
        bool read_outstanding;
        std::optional<std::string> confirmed_snapshot;  // the mapping now counted as loaded
    };
    const std::vector<Case> cases = {
        {"requested", false, nullptr, true, Step::ReadBackRequested, true, std::nullopt},
        {"refused", true, nullptr, true, Step::ReadBackRefused, false, std::nullopt},
        {"confirmed on screen", false, R"({"A":"output","C":"pwm_1khz"})", true, Step::Confirmed, false,
         mapping_key(MAPPING)},
        {"confirmed off screen", false, R"({"A":"output","C":"pwm_1khz"})", false, Step::Confirmed, false,
         std::nullopt},
        {"mismatch", false, R"({"A":"input"})", true, Step::Mismatch, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortsTracker tracker;
        tracker.load(TRACKED, std::nullopt, false);
        // Makes dirty() true beforehand, so that clearing it can be put down to a confirmation on
        // screen. Refusal, mismatch and a confirmation off screen leave it set.
        tracker.edited();
        tracker.read_sent(TRACKED);  // an earlier Read, which the Apply's end answers too
        tracker.apply_begin(TRACKED, MAPPING);
        DeviceState device(TRACKED);
        std::vector<QString> sent;
        const auto send = [&](const QString& address, const Json&) {
            sent.push_back(address);
            // The return value tells the tracker whether the request went out; false leads to
            // ReadBackRefused.
            return !c.refuse;
        };
        const auto shown = [&] { return c.shown; };
        // Already equal to the applied mapping, yet the first check asks for a read-back instead
        // of confirming. The confirmed rows set the same object once more before the second check.
        device.set_path({"port"}, Json::parse(R"({"A":"output","C":"pwm_1khz"})"));
        Step step = tracker.check(device, send, shown);
        if (c.read_back) {
            ASSERT_EQ(step, Step::ReadBackRequested);
            EXPECT_EQ(tracker.read_pending(), TRACKED);
            device.set_path({"port"}, Json::parse(c.read_back));
            step = tracker.check(device, send, shown);
        }
        EXPECT_EQ(step, c.last);
        // One request per Apply in every row: the second check must not send again, and a refused
        // send is not retried.
        EXPECT_EQ(sent, std::vector<QString>{TRACKED});
        EXPECT_EQ(tracker.read_pending().isEmpty(), !c.read_outstanding);
        // Every outcome other than a request in flight removes the Apply, mismatch and refusal
        // included.
        EXPECT_EQ(tracker.applies().empty(), c.last != Step::ReadBackRequested);
        // A confirmation on screen makes the read-back the loaded mapping, and the
        // choices the module's.
        const bool counts_as_loaded = c.confirmed_snapshot.has_value();
        EXPECT_EQ(tracker.dirty(), !counts_as_loaded);
        if (counts_as_loaded) {
            // The first load had no mapping, so no reload here proves that the confirmation itself
            // stored the key.
            EXPECT_FALSE(tracker.load(TRACKED, c.confirmed_snapshot, false).reload);
        }
    }
}

// ---- compensation ----

TEST(CompensationTracker, LoadsTheModulesObjectUnlessEditedOrUnchanged) {
    // The empty "ds" group matters in the next test too: a group without corrections is still
    // remembered.
    const Json stored = Json::parse(R"({"sht3x":{"0":{"tmp":-0.5}},"ds":{}})");
    const Json changed = Json::parse(R"({"sht3x":{"0":{"tmp":1}}})");
    struct Case {
        const char* name;
        std::function<void(CompensationTracker&)> before;  // after a first pass that loaded `stored`
        QString address;
        // A reference to one of the two locals above, which outlive the table. A temporary written
        // in a row would be gone before the loop reads it.
        const Json& compensation;
        bool force;
        // Passed with each call, unlike an edit, which the tracker remembers. It holds back a
        // changed object, but neither force nor a switch to another module gives way to it.
        bool typing;
        bool load;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](CompensationTracker&) {}, TRACKED, stored, false, false, false},
        {"changed", [](CompensationTracker&) {}, TRACKED, changed, false, false, true},
        {"changed while edited", [](CompensationTracker& t) { t.edited(); }, TRACKED, changed, false, false, false},
        {"changed while a correction is typed", [](CompensationTracker&) {}, TRACKED, changed, false, true, false},
        {"forced while edited", [](CompensationTracker& t) { t.edited(); }, TRACKED, stored, true, false, true},
        {"forced while typed", [](CompensationTracker&) {}, TRACKED, changed, true, true, true},
        {"another module while edited", [](CompensationTracker& t) { t.edited(); }, OTHER_TRACKED, stored, false,
         false, true},
        {"another module while typed", [](CompensationTracker&) {}, OTHER_TRACKED, stored, false, true, true},
        {"what was applied comes back", [&](CompensationTracker& t) { t.applied(changed); }, TRACKED, changed, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompensationTracker tracker;
        // Leaves out the typing argument, so the baseline loads as with nothing being typed.
        ASSERT_TRUE(tracker.load(TRACKED, stored, false));
        c.before(tracker);
        EXPECT_EQ(tracker.load(c.address, c.compensation, c.force, c.typing), c.load);
        if (c.load) {
            EXPECT_EQ(tracker.device(), c.address);
            // The stored key must be that of the object just loaded, since the next pass decides
            // by it whether anything changed.
            EXPECT_EQ(tracker.snapshot(), CompensationTracker::key(c.compensation));
            EXPECT_FALSE(tracker.dirty());
        }
    }
}

TEST(CompensationTracker, ApplyStartsFromTheRememberedGroups) {
    CompensationTracker tracker;
    // With nothing loaded the result is an empty object, not null.
    EXPECT_EQ(tracker.groups_to_send(), Json::object());
    tracker.load(TRACKED, Json::parse(R"({"sht3x":{"0":{"tmp":-0.5}},"ds":{}})"), false);
    EXPECT_EQ(tracker.groups(), (std::vector<std::string>{"sht3x", "ds"}));
    // Compared as text so that order counts: "sht3x" stays ahead of "ds" as in the module's
    // object, where sorting would swap them. Each group is sent empty, without the old -0.5.
    EXPECT_EQ(to_compact_json(tracker.groups_to_send()), R"({"sht3x":{},"ds":{}})");
    tracker.edited();
    // What was applied replaces the remembered groups instead of adding to them: "sht3x" and "ds"
    // are gone and "scd4x" alone remains. It also clears the edit made just before.
    tracker.applied(Json::parse(R"({"scd4x":{"0":{"co2":10.0}}})"));
    EXPECT_FALSE(tracker.dirty());
    EXPECT_EQ(to_compact_json(tracker.groups_to_send()), R"({"scd4x":{}})");
}

// ---- overview settings ----

TEST(SettingsReadTracker, EditorsShowWhatWasSentUntilTheSettingsArrive) {
    const Json previous = Json::parse(R"({"alias":"boiler","velt_baudrate":9600})");
    struct Case {
        const char* name;
        std::function<void(SettingsReadTracker&)> after_request;
        QString shown_address;
        bool complete;
        bool waiting;
        // Set in the pass where the awaited settings arrive, while waiting is still true; the
        // request is no longer pending after that pass.
        bool completed_now;
        std::optional<Json> provisional;
        // Differs from waiting when another module is shown: that pass neither waits nor shows
        // provisional values, but the request stays pending for its own module.
        bool still_pending;
    };
    // The earlier settings overlaid with what was sent: 19200 replaces 9600, and the alias, which
    // was not sent, is kept.
    const Json provisional = Json::parse(R"({"alias":"boiler","velt_baudrate":19200})");
    const std::vector<Case> cases = {
        {"waiting", [](SettingsReadTracker&) {}, TRACKED, false, true, false, provisional, true},
        {"arrived", [](SettingsReadTracker&) {}, TRACKED, true, true, true, std::nullopt, false},
        {"another module shown", [](SettingsReadTracker&) {}, OTHER_TRACKED, false, false, false, std::nullopt, true},
        {"send refused", [](SettingsReadTracker& t) { t.refused(); }, TRACKED, false, false, false, std::nullopt,
         false},
        {"invalidated", [](SettingsReadTracker& t) { t.invalidated(TRACKED); }, TRACKED, false, false, false,
         std::nullopt, false},
        {"another module invalidated", [](SettingsReadTracker& t) { t.invalidated(OTHER_TRACKED); }, TRACKED, false,
         true, false, provisional, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsReadTracker tracker;
        // Fixes TRACKED as the module on display, so device_changed in the next pass reflects the
        // row's address and not a first use.
        EXPECT_TRUE(tracker.shown(TRACKED, false).device_changed);
        tracker.requested(TRACKED, &previous, Json{{"velt_baudrate", 19200}});
        c.after_request(tracker);
        const SettingsShown shown = tracker.shown(c.shown_address, c.complete);
        EXPECT_EQ(shown.device_changed, c.shown_address != TRACKED);
        EXPECT_EQ(shown.waiting, c.waiting);
        EXPECT_EQ(shown.completed_now, c.completed_now);
        EXPECT_EQ(shown.provisional, c.provisional);
        EXPECT_EQ(tracker.pending() == TRACKED, c.still_pending);
        if (!c.still_pending) {
            // Values left behind by a finished request could otherwise show up as provisional ones
            // later.
            EXPECT_TRUE(tracker.pending_values().empty());
        }
    }
    // Without earlier settings only what was sent is shown; a non-object adds nothing.
    SettingsReadTracker tracker;
    tracker.requested(TRACKED, nullptr, Json{{"bus_mode", "velt"}});
    EXPECT_EQ(tracker.shown(TRACKED, false).provisional, (Json{{"bus_mode", "velt"}}));
    // Replaces the request before it, so "bus_mode" is gone as well. The provisional settings are
    // then an empty object and not nullopt, because the read is still awaited.
    tracker.requested(TRACKED, nullptr, Json("x"));
    EXPECT_EQ(tracker.shown(TRACKED, false).provisional, Json::object());
}

}  // namespace
}  // namespace velt::test
