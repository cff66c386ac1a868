/*
 * Drives the main window through a fake backend, feeding it topic and payload pairs and checking
 * the module list, batch rows, log, cache file, tabs and prompts that result. Most tests open the
 * window and then use rx, which delivers a message and flushes the deferred work, so the result
 * can be checked on the next line. Tests about the deferral itself deliver through the backend
 * directly and wait for the event loop. A test that needs a cache at start writes it before
 * opening the window. Online state is timed by the fixture's fake clock, while log and identify
 * times are wall-clock times.
 */
#include "BatchDialog.h"
#include "MainWindowFixture.h"
#include "config/Version.h"
#include "jobs/JobController.h"
#include "model/WallClock.h"
#include "LogModel.h"
#include "tabs/DiagnosticsTab.h"
#include "tabs/OverviewTab.h"
#include "tabs/PortsTab.h"
#include "tabs/SensorsTab.h"
#include "support/TestAccess.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <atomic>

namespace velt::test {
namespace {

using MainWindowTest = MainWindowFixture;

const QString VELTD = QStringLiteral("veltd");

QColor foreground(const ListEntry& entry) { return entry.foreground(); }

TEST_F(MainWindowTest, FrameLayoutAndFirstTurnStart) {
    open_window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ORVANE VELT Configurator"));
    EXPECT_EQ(window->connection_label()->text(), QStringLiteral("  Disconnected  "));
    EXPECT_EQ(window->version_label()->text(), QStringLiteral("Version %1  ").arg(app_version()));

    // findChild returns null when the window has no toolbar, so the assertion has to stop the test
    // before the pointer is used.
    auto* toolbar = window->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->windowTitle(), QStringLiteral("Connection"));
    EXPECT_FALSE(toolbar->isMovable());
    QStringList actions;
    for (QAction* action : toolbar->actions()) {
        // A separator is also an action of the toolbar but has no text, so the filter leaves the
        // named actions in their visible order.
        if (!action->text().isEmpty()) actions << action->text();
    }
    EXPECT_EQ(actions, (QStringList{"Connection settings", "Clear modules cache", "Batch", "Settings drift",
                                    "Bus health", "Plots", "About"}));

    QStringList tabs;
    for (int i = 0; i < window->tab_widget()->count(); ++i) tabs << window->tab_widget()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Overview", "Ports", "Sensors", "Outputs", "SCD4x", "Firmware", "Diagnostics"}));

    // open_window has already waited until the factory made the backend, so the one start and the
    // configuration passed to it can be checked without another wait.
    EXPECT_EQ(backend->starts, 1);
    EXPECT_EQ(backend->started_with, config);

    window->scan_button()->click();
    EXPECT_EQ(backend->scans, 1);

    window->batch_action()->trigger();
    EXPECT_TRUE(window->batch_dialog()->isVisible());
    EXPECT_EQ(window->batch_dialog()->windowTitle(), QStringLiteral("Batch operations"));
}

// The label adds a filled or hollow dot in front of the backend's text and two spaces behind it,
// while the log gets the text as it came. Colour and dot change together, so the state can be read
// without relying on colour.
TEST_F(MainWindowTest, ConnectionStateDrivesTheLabelAndTheLog) {
    open_window();
    backend->set_connected(true, QStringLiteral("Connected to 127.0.0.1:1883"));
    EXPECT_EQ(window->connection_label()->text(), QStringLiteral("● Connected to 127.0.0.1:1883  "));
    EXPECT_EQ(window->connection_label()->styleSheet(), QStringLiteral("color: #16803c"));
    backend->set_connected(false, QStringLiteral("Disconnected"));
    EXPECT_EQ(window->connection_label()->text(), QStringLiteral("○ Disconnected  "));
    EXPECT_EQ(window->connection_label()->styleSheet(), QStringLiteral("color: #a33"));
    EXPECT_TRUE(log_lines().contains(QStringLiteral("Connected to 127.0.0.1:1883")));
    EXPECT_EQ(log_lines().last(), QStringLiteral("Disconnected"));
}

TEST_F(MainWindowTest, TheConnectionStateIsInTheStatusBarAndNamesTls) {
    // The label depends on mode, TLS and verification together. The verify flag matters only when
    // TLS is on: the first case has verify set but no TLS and gets no suffix, the second gets " ·
    // TLS", and the third adds the warning that the server is not verified.
    const struct {
        const char* name;
        const char* mode;
        bool tls;
        bool verify;
        const char* label;
    } cases[] = {
        {"plain MQTT", "mqtt", false, true, "● Connected to broker:8883  "},
        {"MQTT over TLS", "mqtt", true, true, "● Connected to broker:8883 · TLS  "},
        {"TLS without verification", "mqtt", true, false, "● Connected to broker:8883 · TLS, server not verified  "},
        // A TLS setting left over from the MQTT road says nothing about a serial line.
        {"direct", "direct", true, true, "● Connected to broker:8883  "},
    };
    open_window();
    EXPECT_EQ(window->connection_label()->parentWidget(), window->statusBar());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig next = config;
        next.connection_mode = *connection_mode_from_key(QString::fromLatin1(c.mode));
        next.mqtt_tls = c.tls;
        next.mqtt_tls_verify = c.verify;
        // Applying a configuration replaces the backend, and the new one appears only once the
        // count has risen by one. The fixture's backend pointer still refers to the old object
        // until it is fetched again from the factory, so a state set before that would not reach
        // the new connection.
        const int before = factory.created();
        ASSERT_TRUE(TestAccess::apply_new_config(*window, next));
        ASSERT_TRUE(wait_until([&] { return factory.created() == before + 1; }));
        backend = factory.last();
        backend->set_connected(true, QStringLiteral("Connected to broker:8883"));
        EXPECT_EQ(window->connection_label()->text(), QString::fromUtf8(c.label));
        // The log (and standard output) keep the backend's own line.
        EXPECT_EQ(log_lines().last(), QStringLiteral("Connected to broker:8883"));
        // While disconnected, the label shows only the hollow dot and the reason. The TLS suffix
        // must be gone even in the cases that had it a moment before.
        backend->set_connected(false, QStringLiteral("Cannot connect to broker:8883: connection refused"));
        EXPECT_EQ(window->connection_label()->text(),
                  QStringLiteral("○ Cannot connect to broker:8883: connection refused  "));
    }
}

TEST_F(MainWindowTest, EveryToolbarActionAndScanHaveKeysShownInTheirTooltips) {
    open_window();
    auto* toolbar = window->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    // Scan and quit are not among the toolbar's named actions, so they are added by hand. An
    // action listed twice would make its own keys fail the "used twice" check below.
    QList<QAction*> actions{window->scan_action(), window->quit_action()};
    for (QAction* action : toolbar->actions()) {
        if (!action->text().isEmpty()) actions << action;
    }
    // One set spans all the actions, so two actions sharing a key fail here. Keys are compared in
    // their native text form, because that is the form the tooltips have to show on the platform
    // the test runs on.
    QSet<QString> seen;
    for (QAction* action : actions) {
        SCOPED_TRACE(action->text().toStdString());
        ASSERT_FALSE(action->shortcuts().isEmpty());
        for (const QKeySequence& key : action->shortcuts()) {
            const QString text = key.toString(QKeySequence::NativeText);
            EXPECT_TRUE(action->toolTip().contains(text)) << action->toolTip().toStdString();
            EXPECT_FALSE(seen.contains(text)) << "used twice: " << text.toStdString();
            seen.insert(text);
        }
        // widgetForAction returns null for an action that is not on the toolbar, which leaves scan
        // and quit out of the focus check. For the others, the button must accept focus by Tab, or
        // the keyboard could not reach it.
        if (QWidget* button = toolbar->widgetForAction(action)) {
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        }
    }
    EXPECT_TRUE(window->scan_action()->shortcuts().contains(QKeySequence(Qt::Key_F5)));
    EXPECT_TRUE(window->quit_action()->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
    EXPECT_EQ(window->scan_button()->toolTip(), window->scan_action()->toolTip());
}

TEST_F(MainWindowTest, KeysReachTheActionsWithoutAMouse) {
    open_window();
    window->show();
    window->activateWindow();
    // Shortcuts work only in an active window, so the keys must wait for activation. The batch
    // dialog opened below can take the activation away, which is why the window is activated and
    // awaited a second time after the dialog is hidden.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* focus = window->module_list();
    focus->setFocus();

    QTest::keyClick(focus, Qt::Key_F5);
    EXPECT_EQ(backend->scans, 1);
    QTest::keyClick(focus, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(window->batch_dialog()->isVisible());
    window->batch_dialog()->hide();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Every toolbar action fires from its first key.
    auto* toolbar = window->findChild<QToolBar*>();
    for (QAction* action : {window->settings_action, window->clear_cache_action, window->drift_action(),
                            window->health_action(), window->plots_action(), window->about_action()}) {
        SCOPED_TRACE(action->text().toStdString());
        ASSERT_TRUE(toolbar->actions().contains(action));
        // Fired, not run: the dialogs behind them would block the test.
        QObject::disconnect(action, &QAction::triggered, window.get(), nullptr);
        // The spy counts the signal itself, so it still sees the key press although the window's
        // own handler has just been disconnected. A count of 0 would mean the key never arrived or
        // was ambiguous between two actions.
        QSignalSpy fired(action, &QAction::triggered);
        const QKeySequence key = action->shortcuts().first();
        QTest::keySequence(window.get(), key);
        EXPECT_EQ(fired.count(), 1) << key.toString().toStdString();
    }

    // Ctrl+Q closes the window, with the usual close rules.
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, AnnouncedModulesAreListedOfflineAndTheFirstIsSelected) {
    open_window();
    // The payload is a list separated by spaces. "zz" is no address and is skipped, and "0000000A"
    // is stored in lower case, so two modules result. The log line keeps the payload exactly as it
    // was received.
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000A zz 0000000b"));
    EXPECT_EQ(log_lines().last(), QStringLiteral("RX veltd/modules 0000000A zz 0000000b"));
    EXPECT_EQ(list_addresses(), (QStringList{"0000000a", "0000000b"}));
    EXPECT_EQ(window->selected_address(), QStringLiteral("0000000a"));
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")),
              (QStringList{"○  0000000b", "     HW unknown", "     FW unknown"}));
    EXPECT_EQ(foreground(item(QStringLiteral("0000000a"))), QColor(Qt::gray));
    EXPECT_EQ(item(QStringLiteral("0000000a"))->toolTip(), QStringLiteral("No identify received"));
    // Being announced is no sign of life from the module itself. It therefore stays not live, with
    // a hollow dot and gray text, until a message such as connect or a read value arrives.
    EXPECT_FALSE(window->registry().find(QStringLiteral("0000000a"))->seen_live);

    // Every entry has its batch row.
    ASSERT_EQ(batch_rows(), 2);
    QStringList cells;
    for (int row = 0; row < 2; ++row) cells << batch_cell(row, BatchDialog::ModuleColumn);
    // Sorting makes the check independent of the row order in the batch table. Both cells start
    // with the same dot, so they sort by address.
    cells.sort();
    EXPECT_EQ(cells, (QStringList{"○ 0000000a", "○ 0000000b"}));

    // Announcing again adds nothing and keeps the selection.
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000b 0000000c"));
    EXPECT_EQ(list_addresses(), (QStringList{"0000000a", "0000000b", "0000000c"}));
    EXPECT_EQ(window->selected_address(), QStringLiteral("0000000a"));
    EXPECT_EQ(batch_rows(), 3);
}

TEST_F(MainWindowTest, ConnectMarksOnlineAndIgnoresNonAddresses) {
    open_window();
    // The payload must be one address of eight hexadecimal digits. These are too short, empty, one
    // digit too long and not hexadecimal, and none of them may create a module or a list row.
    for (const char* bad : {"zz", "", "0000000b0", "veltd"}) rx(QStringLiteral("veltd/connect"), QString::fromUtf8(bad));
    EXPECT_EQ(window->registry().size(), 0u);
    EXPECT_EQ(list_count(), 0);

    // The upper-case letter and the trailing space are tolerated: the address is trimmed and put
    // into lower case before use. Unlike an announcement, a connect message marks the module
    // online at once, with a filled dot and dark green text.
    rx(QStringLiteral("veltd/connect"), QStringLiteral("0000000B "));
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("●  0000000b"));
    EXPECT_EQ(foreground(item(QStringLiteral("0000000b"))), QColor(Qt::darkGreen));
    EXPECT_EQ(batch_cell(0, BatchDialog::ModuleColumn),
              QStringLiteral("● 0000000b"));
}

TEST_F(MainWindowTest, ReadValuesAreStoredAndReplaceSubtrees) {
    open_window();
    // A value from an address not seen before creates the module and marks it online, with no
    // announcement or connect message needed.
    rx(QStringLiteral("veltd/0000000b/read/sensor/t"), QStringLiteral("21.5"));
    // This pointer is used again after later messages, so the test relies on the registry keeping
    // a module in the same place while its values change.
    DeviceState* device = window->registry().find(QStringLiteral("0000000b"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(*device->value({"sensor", "t"}), Json(21.5));
    EXPECT_TRUE(device->online());
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("●  0000000b"));
    // Writing to a parent path replaces everything below it: sensor held an object with t = 21.5
    // and now holds just the text. A payload that is not valid JSON is stored as a string, so x
    // becomes "x", whereas 21.5 above became a number.
    rx(QStringLiteral("veltd/0000000b/read/sensor"), QStringLiteral("x"));
    EXPECT_EQ(*device->value({"sensor"}), Json("x"));
    rx(QStringLiteral("veltd/0000000b/read/sw"), QStringLiteral("[1, \"a\"]"));
    // Index 2 is the third line of the row, after the address and the hardware line. A list is
    // shown with single quotes around its strings, not as the JSON that came in.
    EXPECT_EQ(item_lines(QStringLiteral("0000000b"))[2], QStringLiteral("     FW [1, 'a']"));
}

TEST_F(MainWindowTest, IdentifyValuesRenderAndRewriteTheCache) {
    open_window();
    const double before = wall_now();
    backend->deliver(QStringLiteral("veltd/0000000b/read/alias"), QStringLiteral("kitchen"));
    window->flush_pending();
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("●  0000000b · kitchen"));
    DeviceState* device = window->registry().find(QStringLiteral("0000000b"));
    ASSERT_TRUE(device->last_identify_at.has_value());
    // The identify time comes from the wall clock, not from the fake clock, which starts at
    // 1000.0. The second of slack allows for rounding between the two readings.
    EXPECT_GE(*device->last_identify_at, before - 1.0);
    EXPECT_EQ(item(QStringLiteral("0000000b"))->toolTip(),
              QStringLiteral("Last identify: ") + format_local_time(*device->last_identify_at));
    // This pins the shape of the tooltip independently of format_local_time: date, time and then
    // at least one more character after a space. The comparison above would still pass if that
    // function changed its format.
    EXPECT_TRUE(item(QStringLiteral("0000000b"))->toolTip().contains(QRegularExpression(
        QStringLiteral("^Last identify: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S"))));

    // The cache is written when the event loop comes back, off the GUI thread.
    EXPECT_FALSE(QFile::exists(cache_path));
    // flush_pending has already updated the row, but the file was still absent on the line before.
    // The save runs later on its own, so the test waits for the counter of finished saves and only
    // then reads the file.
    ASSERT_TRUE(wait_until([&] { return window->route_stats.cache_saves == 1; }));
    EXPECT_TRUE(QFile::exists(cache_path));
    auto cached = ModuleCache(cache_path).load();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].identify, Json::parse(R"({"alias":"kitchen"})"));

    // Identify values within the next two seconds cost one rewrite, from the state then.
    const qint64 saves = window->route_stats.cache_saves;
    // These go through the backend without a flush, so the row still shows its old text in the
    // check that follows. All three values must end up in a single rewrite that covers both
    // modules.
    backend->deliver(QStringLiteral("veltd/0000000b/read/hw"), QStringLiteral("VELT-IO8"));
    backend->deliver(QStringLiteral("veltd/0000000b/read/sw"), QStringLiteral("1.4.2"));
    backend->deliver(QStringLiteral("veltd/0000000c/read/hw"), QStringLiteral("VELT-IO4"));
    // Entries of known modules are rendered once, when the loop comes back.
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")),
              (QStringList{"●  0000000b · kitchen", "     HW unknown", "     FW unknown"}));
    ASSERT_TRUE(wait_until([&] { return window->route_stats.cache_saves > saves; }));
    // The wait above ends as soon as the counter has risen. Running the queued events once more
    // gives a second save that is already queued the chance to be counted before the exact
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->route_stats.cache_saves, saves + 1);
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")),
              (QStringList{"●  0000000b · kitchen", "     HW VELT-IO8", "     FW 1.4.2"}));
    cached = ModuleCache(cache_path).load();
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0].identify, Json::parse(R"({"alias":"kitchen","hw":"VELT-IO8","sw":"1.4.2"})"));

    // A number or an empty text is no alias to show.
    rx(QStringLiteral("veltd/0000000b/read/alias"), QStringLiteral("42"));
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("●  0000000b"));
    // The list row leaves such an alias out, but the batch table still shows something for it: the
    // number 42 as text here, and a dash for the empty text below.
    EXPECT_EQ(batch_cell(0, BatchDialog::AliasColumn), QStringLiteral("42"));
    rx(QStringLiteral("veltd/0000000b/read/alias"), QString());
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("●  0000000b"));
    EXPECT_EQ(batch_cell(0, BatchDialog::AliasColumn), QStringLiteral("-"));

    // Deeper identify-named paths are ordinary values: no cache write.
    window->flush_pending();
    // With the file removed first, its absence after the message shows that read/hw/extra led to
    // no save. Only a path that ends directly at the identify name counts as an identify value.
    QFile::remove(cache_path);
    rx(QStringLiteral("veltd/0000000b/read/hw/extra"), QStringLiteral("1"));
    window->flush_pending();
    EXPECT_FALSE(QFile::exists(cache_path));
}

TEST_F(MainWindowTest, ASaveStillPendingAtExitIsDone) {
    open_window();
    // There is no flush and no turn of the event loop here, so the save is still outstanding when
    // the window is destroyed. The destructor has to finish it before it returns, because the file
    // is read straight afterwards.
    backend->deliver(QStringLiteral("veltd/0000000b/read/hw"), QStringLiteral("VELT-IO8"));
    EXPECT_FALSE(QFile::exists(cache_path));
    window.reset();
    const auto cached = ModuleCache(cache_path).load();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].identify, Json::parse(R"({"hw":"VELT-IO8"})"));
}

TEST_F(MainWindowTest, LogLinesArriveTogetherInOrderAndOnlyTheLastStay) {
    open_window();
    // Lines logged while the window started are flushed into the model and then cleared away.
    // Otherwise they would arrive together with the test's own lines, and the model would not be
    // empty in the check below.
    window->flush_pending();
    window->diagnostics_tab()->log_model()->clear();
    // Numbering starts at 0, so the 500 surplus lines are 0 to 499 and the first one kept is 500.
    // With a limit of 1000, for example, 1500 lines go in and 500 to 1499 stay.
    const int lines = DiagnosticsTab::MAX_LOG_LINES + 500;
    for (int i = 0; i < lines; ++i) window->log(QStringLiteral("line %1").arg(i));
    EXPECT_TRUE(window->diagnostics_tab()->log_model()->texts().isEmpty()) << "appended when the loop comes back";
    // This waits for the event loop to append the lines by itself. Calling flush_pending would not
    // show that the window schedules the work on its own.
    ASSERT_TRUE(wait_until([&] { return !window->diagnostics_tab()->log_model()->texts().isEmpty(); }));
    const QStringList shown = window->diagnostics_tab()->log_model()->texts();
    ASSERT_EQ(shown.size(), DiagnosticsTab::MAX_LOG_LINES);
    EXPECT_EQ(shown.first(), QStringLiteral("line 500"));
    EXPECT_EQ(shown.last(), QStringLiteral("line %1").arg(lines - 1));
}

// The log collects from the start; the Diagnostics tab, made when first opened, shows
// what came before it with the times the lines arrived, in order, the last ones only.
TEST_F(MainWindowTest, LogLinesFromBeforeTheDiagnosticsTabKeepTheirTimesOrderAndBound) {
    open_window();
    QTabWidget* tabs = window->tab_widget();
    const int place = tabs->count() - 1;
    ASSERT_EQ(tabs->tabText(place), QStringLiteral("Diagnostics"));
    // A null cast means that a placeholder holds the place for now. Until the switch below, the
    // test must not call diagnostics_tab(), because asking for a tab makes it.
    ASSERT_EQ(qobject_cast<DiagnosticsTab*>(tabs->widget(place)), nullptr);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const int lines = DiagnosticsTab::MAX_LOG_LINES + 500;
    for (int i = 0; i < lines; ++i) window->log(QStringLiteral("line %1").arg(i));
    rx(QStringLiteral("veltd/connect"), QStringLiteral("0000000b"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(qobject_cast<DiagnosticsTab*>(tabs->widget(place)), nullptr);
    // The tab is made on a later clock tick than any line was logged.
    ASSERT_TRUE(wait_until([&] { return QDateTime::currentMSecsSinceEpoch() > after; }));

    tabs->setCurrentIndex(place);
    auto* diagnostics = qobject_cast<DiagnosticsTab*>(tabs->currentWidget());
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_EQ(diagnostics, window->diagnostics_tab());
    EXPECT_EQ(tabs->tabText(place), QStringLiteral("Diagnostics"));
    const std::vector<LogEntry> kept = diagnostics->log_model()->snapshot();
    ASSERT_EQ(kept.size(), size_t(DiagnosticsTab::MAX_LOG_LINES));
    EXPECT_EQ(kept.front().text, QStringLiteral("line 501"));
    EXPECT_EQ(kept[kept.size() - 2].text, QStringLiteral("line %1").arg(lines - 1));
    EXPECT_EQ(kept.back().text, QStringLiteral("RX veltd/connect 0000000b"));
    // The tab was made strictly later than "after", so a line stamped when the tab was made, and
    // not when it was logged, would break the upper limit. Equal neighbouring times are allowed
    // because many lines fall into the same millisecond.
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_GE(kept[i].time_ms, before) << i;
        ASSERT_LE(kept[i].time_ms, after) << i;
        if (i > 0) {
            ASSERT_GE(kept[i].time_ms, kept[i - 1].time_ms) << i;
        }
    }
    EXPECT_EQ(diagnostics->log_filter()->rowCount(), DiagnosticsTab::MAX_LOG_LINES);

    // Once made, the tab takes the new lines, after the old ones.
    window->log(QStringLiteral("later"));
    window->flush_pending();
    EXPECT_EQ(diagnostics->log_model()->texts().last(), QStringLiteral("later"));
    // The wait before the tab was opened has moved the clock past "after", so a strict comparison
    // holds here. The new line pushes out the oldest one, and the row count stays at the limit.
    EXPECT_GT(diagnostics->log_model()->snapshot().back().time_ms, after);
    EXPECT_EQ(diagnostics->log_model()->rowCount(), DiagnosticsTab::MAX_LOG_LINES);
}

TEST_F(MainWindowTest, ControlCharactersFromTheBusAreEscapedInTheLogView) {
    open_window();
    window->flush_pending();
    window->diagnostics_tab()->log_model()->clear();
    // The topic and payload carry control characters and a text-direction override that could
    // change how a line is displayed. The second entry contains a newline, which must not split it
    // into two rows.
    rx(QStringLiteral("veltd/0000000b/read/\u009b2J"), QStringLiteral("\u202eevil\u009d0;x\u0007"));
    window->log(QStringLiteral("TLS error\nsecond line \u2066"));
    const QStringList lines = log_lines();
    EXPECT_EQ(lines, (QStringList{QStringLiteral(R"(RX veltd/0000000b/read/\u009b2J \u202eevil\u009d0;x\x07)"),
                                  QStringLiteral(R"(TLS error\nsecond line \u2066)")}));
}

TEST_F(MainWindowTest, StatusAndForeignTopicsAreOnlyLogged) {
    open_window();
    // Each topic fails in its own way: a status topic, a foreign prefix, read without a path, the
    // prefix alone, an address with a letter that is not hexadecimal, a valid address under
    // status, and no topic at all.
    const QString topics[] = {
        "veltd/status/anything", "other/0000000b/read/x", "veltd/0000000b/read", "veltd",
        "veltd/0000000z/read/x", "veltd/0000000b/status/x", "",
    };
    for (const QString& topic : topics) rx(topic, QStringLiteral("1"));
    EXPECT_EQ(window->registry().size(), 0u);
    EXPECT_EQ(list_count(), 0);
    window->flush_pending();
    EXPECT_FALSE(QFile::exists(cache_path));
    const QStringList lines = log_lines();
    // Ignored messages must still be visible in the log. For the empty topic the expected line is
    // "RX  1", with two spaces, because nothing stands between the prefix and the payload.
    for (const QString& topic : topics) EXPECT_TRUE(lines.contains(QStringLiteral("RX %1 1").arg(topic))) << topic.toStdString();
}

TEST_F(MainWindowTest, SilentModulesTurnGrayAfter120SecondsAndStay) {
    open_window();
    rx(QStringLiteral("veltd/connect"), QStringLiteral("0000000b"));
    // The limit is inclusive. The message arrives at 1000.0 on the fake clock, so the module is
    // still online at 1120.0 and goes offline at 1121.0. The state changes only in a refresh pass,
    // which the test must run itself because open_window stopped the timer.
    clock.advance(120.0);
    TestAccess::refresh(*window);
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("●  0000000b"));
    clock.advance(1.0);
    TestAccess::refresh(*window);
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("○  0000000b"));
    EXPECT_EQ(foreground(item(QStringLiteral("0000000b"))), QColor(Qt::gray));
    EXPECT_EQ(batch_cell(0, BatchDialog::ModuleColumn),
              QStringLiteral("○ 0000000b"));
    EXPECT_EQ(batch_color(0, BatchDialog::ModuleColumn),
              QColor(Qt::gray));
    EXPECT_EQ(list_count(), 1);

    // The real timer does the same once a second.
    rx(QStringLiteral("veltd/connect"), QStringLiteral("0000000b"));
    // The connect message has just brought the module back online at the current fake time, and
    // this jump puts it well past the limit. The row then changes as soon as the restarted timer
    // fires, with no call to refresh from the test.
    clock.advance(200.0);
    window->refresh_timer->start();
    EXPECT_TRUE(wait_until([&] { return item_lines(QStringLiteral("0000000b")).first().startsWith(QStringLiteral("○")); },
                           10000));
}

TEST_F(MainWindowTest, DisplayPassesFollowTheSelectedModuleAndDetectSettingsReads) {
    open_window();
    QSignalSpy shown(window.get(), &MainWindow::device_shown);
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000a 0000000b"));
    // The first announced module is selected automatically, and that alone must run a display
    // pass. The test allows more than one pass here.
    ASSERT_GE(shown.count(), 1);
    EXPECT_EQ(shown.last().at(0).toString(), QStringLiteral("0000000a"));

    select(QStringLiteral("0000000b"));
    EXPECT_EQ(shown.last().at(0).toString(), QStringLiteral("0000000b"));
    EXPECT_EQ(window->selected_device(), window->registry().find(QStringLiteral("0000000b")));

    // Messages of another module run no display pass.
    shown.clear();
    rx(QStringLiteral("veltd/0000000a/read/device_settings/alias"), QStringLiteral("x"));
    EXPECT_EQ(shown.count(), 0);

    // The flag is the second argument of device_shown. It becomes true when a message sets one
    // direct entry of device_settings and address, alias, velt_baudrate and identify_interval are
    // all present. The fourth step completes them, and the fifth finds them still complete. A
    // sensor value, the whole object in one message and a deeper path all give false, even though
    // the four values are there.
    const struct {
        const char* path;
        const char* payload;
        bool sync;
    } steps[] = {
        {"device_settings/address", "\"0000000b\"", false},
        {"device_settings/alias", "\"hall\"", false},
        {"device_settings/velt_baudrate", "19200", false},
        {"device_settings/identify_interval", "5", true},  // now complete
        {"device_settings/state_interval", "30", true},
        {"sensor/t", "21", false},
        {"device_settings", "{\"address\":1,\"alias\":1,\"velt_baudrate\":1,\"identify_interval\":1}", false},
        {"device_settings/x/y", "1", false},  // six segments
    };
    for (const auto& step : steps) {
        shown.clear();
        rx(QStringLiteral("veltd/0000000b/read/%1").arg(QString::fromUtf8(step.path)), QString::fromUtf8(step.payload));
        // Exactly one pass is expected because rx flushes after each message. Without the flush,
        // several steps would merge into one pass and their flags could not be told apart.
        ASSERT_EQ(shown.count(), 1) << step.path;
        EXPECT_EQ(shown.last().at(0).toString(), QStringLiteral("0000000b"));
        EXPECT_EQ(shown.last().at(1).toBool(), step.sync) << step.path;
    }

    shown.clear();
    // A periodic refresh redraws the selected module but must not report a settings read, although
    // the settings are complete by now.
    TestAccess::refresh(*window);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_FALSE(shown.last().at(1).toBool());
}

TEST_F(MainWindowTest, ABurstCostsOneDisplayPassOfTheVisibleTab) {
    open_window();
    rx(QStringLiteral("veltd/connect"), QStringLiteral("0000000b"));
    ASSERT_EQ(window->selected_address(), QStringLiteral("0000000b"));
    // Asking for the Ports tab makes it, but the Overview stays current. The combo box therefore
    // belongs to a hidden tab and still shows its initial choice until that tab is opened.
    QComboBox* port_a = window->ports_tab()->port_combo(QStringLiteral("A"));
    QSignalSpy shown(window.get(), &MainWindow::device_shown);

    // Everything of one event-loop turn, the settings completed in its middle.
    const char* burst[][2] = {
        {"device_settings/address", "\"0000000b\""},  {"device_settings/alias", "\"hall\""},
        {"device_settings/velt_baudrate", "19200"},  {"device_settings/identify_interval", "5"},
        {"port", R"({"A":"output"})"},                {"sensor/t", "21"},
        {"alias", "hall"},
    };
    // Nothing is flushed between the messages, so they all wait for the same turn of the event
    // loop. The fourth one completes the settings and three more follow, yet the single pass must
    // still carry the flag as true.
    for (const auto& [path, payload] : burst) {
        backend->deliver(QStringLiteral("veltd/0000000b/read/%1").arg(QString::fromUtf8(path)), QString::fromUtf8(payload));
    }
    EXPECT_EQ(shown.count(), 0);
    ASSERT_TRUE(wait_until([&] { return shown.count() > 0; }));
    ASSERT_EQ(shown.count(), 1);
    EXPECT_TRUE(shown.last().at(1).toBool());
    EXPECT_EQ(window->overview_tab()->identity_label(QStringLiteral("Alias"))->text(), QStringLiteral("hall"));

    // The hidden Ports tab was left out and renders when it is shown.
    EXPECT_EQ(port_a->currentText(), QStringLiteral("sensor-autodetect"));
    window->tab_widget()->setCurrentWidget(window->ports_tab());
    EXPECT_EQ(port_a->currentText(), QStringLiteral("output"));
    // Opening a tab draws it from the stored state of the module and emits no device_shown, so the
    // count is still the one from the burst.
    EXPECT_EQ(shown.count(), 1);

    // From now on the passes render the Ports tab, and the Overview waits.
    rx(QStringLiteral("veltd/0000000b/read/port"), QStringLiteral(R"({"A":"input"})"));
    rx(QStringLiteral("veltd/0000000b/read/device_settings/alias"), QStringLiteral("\"yard\""));
    EXPECT_EQ(port_a->currentText(), QStringLiteral("input"));
    EXPECT_EQ(window->overview_tab()->identity_label(QStringLiteral("Alias"))->text(), QStringLiteral("hall"));
    window->tab_widget()->setCurrentWidget(window->overview_tab());
    // The label takes "yard" from device_settings/alias although the separate alias value is still
    // "hall". It kept the old text until the tab was shown again.
    EXPECT_EQ(window->overview_tab()->identity_label(QStringLiteral("Alias"))->text(), QStringLiteral("yard"));
}

TEST_F(MainWindowTest, TabsMadeWhenFirstShownShowWhatTheyWouldHaveShownFromTheStart) {
    open_window();
    QTabWidget* tabs = window->tab_widget();
    // Only the tabs the start needs are made; the others hold their places and titles.
    for (int i = 0; i < tabs->count(); ++i) {
        // A tab not made yet is represented by a plain placeholder, so the cast to DeviceTab gives
        // null for it.
        const bool made = qobject_cast<DeviceTab*>(tabs->widget(i)) != nullptr;
        EXPECT_EQ(made, QStringList({"Overview", "Firmware"}).contains(tabs->tabText(i)))
            << tabs->tabText(i).toStdString();
    }
    rx(QStringLiteral("veltd/connect"), QStringLiteral("0000000b"));
    rx(QStringLiteral("veltd/0000000b/read/port"), QStringLiteral(R"({"A":"output","B":"input"})"));
    // Both spies start after the messages have been handled, so they count only what opening the
    // tab causes. Drawing the new tab from the stored state must not need a display pass.
    QSignalSpy changed(tabs, &QTabWidget::currentChanged);
    QSignalSpy shown(window.get(), &MainWindow::device_shown);

    // Opened as the operator does, by its place: made there, current, and drawn from the module.
    ASSERT_EQ(tabs->tabText(1), QStringLiteral("Ports"));
    tabs->setCurrentIndex(1);
    auto* ports = qobject_cast<PortsTab*>(tabs->currentWidget());
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports, window->ports_tab());
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Ports"));
    EXPECT_EQ(tabs->count(), 7);
    EXPECT_EQ(ports->port_combo(QStringLiteral("A"))->currentText(), QStringLiteral("output"));
    EXPECT_EQ(ports->port_combo(QStringLiteral("B"))->currentText(), QStringLiteral("input"));
    // One change of the current tab for the one the operator made, the swap unseen.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(shown.count(), 0);

    // Asked for while hidden: made in its place, and the current tab stays.
    tabs->setCurrentIndex(0);
    changed.clear();
    // The accessor makes the tab if it does not exist yet and puts it in the placeholder's
    // position without moving the current index. The last check of the test shows that a second
    // call returns the same object.
    SensorsTab* sensors = window->sensors_tab();
    EXPECT_EQ(tabs->widget(2), sensors);
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Sensors"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(window->sensors_tab(), sensors);
}

TEST_F(MainWindowTest, SendNeedsASelectedModule) {
    open_window();
    // With no module selected, send shows a message, returns false and hands nothing to the
    // backend.
    EXPECT_FALSE(window->send(Json::parse(R"({"device":"identify"})")));
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("No module selected"));
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral("Select a module first."));
    EXPECT_TRUE(backend->sent.isEmpty());

    // An announcement is enough to send: the first module is selected automatically, and it may
    // still be offline. The message goes to the address in lower case.
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000B"));
    EXPECT_TRUE(window->send(Json::parse(R"({"device":"identify"})")));
    ASSERT_EQ(backend->sent.size(), 1);
    EXPECT_EQ(backend->sent[0].address, QStringLiteral("0000000b"));
    EXPECT_EQ(to_compact_json(backend->sent[0].payload), R"({"device":"identify"})");
    // When the backend refuses, send also returns false but opens no prompt, so the one from the
    // beginning stays the only one.
    backend->accept_sends = false;
    EXPECT_FALSE(window->send(Json::parse(R"({"device":"identify"})")));
    EXPECT_EQ(prompts->calls.size(), 1);
}

TEST_F(MainWindowTest, CachedModulesLoadOfflineAndFirstIsSelected) {
    // The modules are saved before the window opens, because the window reads the cache as it
    // starts. They are given in reverse order on purpose: the list comes out sorted by address,
    // and the first in that order becomes the selection.
    ModuleCache(cache_path).save({
        CachedModule{QStringLiteral("00000002"), Json::parse(R"({"alias":"attic","hw":"H"})"), 1726912345.5},
        CachedModule{QStringLiteral("00000001"), Json::parse(R"({"sw":"2.0"})"), 1726900000.0},
    });
    open_window();
    EXPECT_EQ(list_addresses(), (QStringList{"00000001", "00000002"}));  // file order: sorted
    EXPECT_EQ(window->selected_address(), QStringLiteral("00000001"));
    EXPECT_EQ(item_lines(QStringLiteral("00000002")),
              (QStringList{"○  00000002 · attic", "     HW H", "     FW unknown"}));
    EXPECT_EQ(item(QStringLiteral("00000002"))->toolTip(),
              QStringLiteral("Last identify: ") + format_local_time(1726912345.5));
    const DeviceState* cached = window->registry().find(QStringLiteral("00000002"));
    EXPECT_TRUE(cached->cached_only());
    // For a module known only from the cache, the stored identify time also serves as the time it
    // was last seen.
    EXPECT_EQ(cached->last_seen_wall, 1726912345.5);
}

TEST_F(MainWindowTest, BrokenCacheIsLoggedAndOverwrittenByTheNextIdentify) {
    // The text is valid JSON but has an unsupported format number, so loading fails on the format
    // check and not on the syntax.
    write_cache(R"({"format": 2, "modules": {}})");
    open_window();
    EXPECT_TRUE(log_lines().contains(QStringLiteral("Cannot load module cache: unsupported module cache format")));
    EXPECT_EQ(list_count(), 0);
    // A failed load must not touch the file. cache_text flushes pending work before it reads, and
    // the content is still the old one. Only the next identify value replaces it.
    EXPECT_EQ(cache_text(), QByteArray(R"({"format": 2, "modules": {}})"));
    rx(QStringLiteral("veltd/0000000b/read/hw"), QStringLiteral("H"));
    window->flush_module_cache();
    EXPECT_EQ(ModuleCache(cache_path).load().size(), 1u);
}

TEST_F(MainWindowTest, FailedCacheSaveIsLogged) {
    open_window();
    // A folder with something in it now stands at the cache file's path, so the finished file
    // cannot be put in its place. It is made after the window has opened, which keeps the failure
    // to the save.
    QDir().mkpath(cache_path + QStringLiteral("/occupied"));
    rx(QStringLiteral("veltd/0000000b/read/hw"), QStringLiteral("H"));
    window->flush_module_cache();
    // The worker's failure reaches the log through the event loop.
    ASSERT_TRUE(wait_until([&] { return !log_lines().filter(QStringLiteral("Cannot save module cache: ")).isEmpty(); }));
    EXPECT_EQ(log_lines().filter(QStringLiteral("Cannot save module cache: ")).size(), 1);
    // A failed save costs only the file: the value itself is stored and shown as usual.
    EXPECT_EQ(item_lines(QStringLiteral("0000000b"))[1], QStringLiteral("     HW H"));
}

TEST_F(MainWindowTest, ClearingTheCacheDropsCachedOnlyModules) {
    ModuleCache(cache_path).save({
        CachedModule{QStringLiteral("00000001"), Json::parse(R"({"alias":"gone"})"), 100.0},
        CachedModule{QStringLiteral("00000002"), Json::parse(R"({"alias":"back"})"), 200.0},
    });
    open_window();
    ASSERT_EQ(window->selected_address(), QStringLiteral("00000001"));
    // This gives three kinds of module: 00000001 is known only from the cache, 00000002 is cached
    // and has now been seen live, and 00000003 is live and was never cached. Only the first may
    // disappear when the cache is cleared.
    rx(QStringLiteral("veltd/connect"), QStringLiteral("00000002"));
    rx(QStringLiteral("veltd/00000003/read/sensor/t"), QStringLiteral("1"));

    // Cancel changes nothing.
    window->clear_cache_action->trigger();
    // No answer has been queued for this question, so the prompt does not return Yes and the file
    // and all three modules stay.
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Clear modules cache"));
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral("Remove all cached module identities? Modules seen during this "
                                                     "session will remain in the list."));
    EXPECT_TRUE(QFile::exists(cache_path));
    EXPECT_EQ(window->registry().size(), 3u);

    prompts->question_answers.push_back(QMessageBox::Yes);
    window->clear_cache_action->trigger();
    EXPECT_FALSE(QFile::exists(cache_path));
    EXPECT_EQ(list_addresses(), (QStringList{"00000002", "00000003"}));
    EXPECT_EQ(window->registry().find(QStringLiteral("00000001")), nullptr);
    EXPECT_FALSE(window->module_model().contains(QStringLiteral("00000001")));
    EXPECT_EQ(batch_rows(), 2);
    // The removed module was the selected one, so the selection must have moved away from it.
    EXPECT_NE(window->selected_address(), QStringLiteral("00000001"));

    // A module that stays loses its link to the cache, namely the cached mark and the identify
    // time, but keeps the values it has. That is why the alias is still there while the tooltip
    // says no identify was received.
    const DeviceState* kept = window->registry().find(QStringLiteral("00000002"));
    EXPECT_FALSE(kept->loaded_from_cache);
    EXPECT_FALSE(kept->last_identify_at.has_value());
    EXPECT_EQ(*kept->value({"alias"}), Json("back"));
    EXPECT_EQ(item(QStringLiteral("00000002"))->toolTip(), QStringLiteral("No identify received"));
    EXPECT_EQ(log_lines().last(), QStringLiteral("Module cache cleared; removed 1 cached-only modules"));

    // Nothing has an identify time now: the next save keeps no module.
    rx(QStringLiteral("veltd/00000003/read/hw"), QStringLiteral("H3"));
    // The hw value has just given 00000003 an identify time, so it is the only module written.
    // 00000002 stays out of the file although its alias is still in memory.
    window->flush_module_cache();
    const auto saved = ModuleCache(cache_path).load();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].address, QStringLiteral("00000003"));
}

TEST_F(MainWindowTest, ClearFailureShowsTheErrorAndChangesNothing) {
    ModuleCache(cache_path).save({CachedModule{QStringLiteral("00000001"), Json::parse(R"({"hw":"x"})"), 1.0}});
    open_window();
    // A non-empty folder in the file's place cannot be deleted as a file.
    QFile::remove(cache_path);
    QDir().mkpath(cache_path + QStringLiteral("/occupied"));
    prompts->question_answers.push_back(QMessageBox::Yes);
    TestAccess::clear_module_cache(*window);
    // The first call is the question answered with Yes, and the second is the error. The modules
    // must still carry their cached mark, so the file has to be deleted before anything in memory
    // is changed.
    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts->calls[1].title, QStringLiteral("Cannot clear module cache"));
    EXPECT_FALSE(prompts->calls[1].text.isEmpty());
    EXPECT_EQ(window->registry().size(), 1u);
    EXPECT_TRUE(window->registry().find(QStringLiteral("00000001"))->loaded_from_cache);
}

TEST_F(MainWindowTest, NewConfigurationStartsOverFromTheCache) {
    ModuleCache(cache_path).save({CachedModule{QStringLiteral("00000001"), Json::parse(R"({"hw":"x"})"), 1.0}});
    open_window();
    // This module exists only in memory. The new configuration drops it along with the old
    // connection, while 00000001 is read again from the cache file.
    rx(QStringLiteral("veltd/00000005/read/sensor/t"), QStringLiteral("1"));
    ASSERT_EQ(window->registry().size(), 2u);
    AppConfig changed = config;
    changed.prefix = QStringLiteral("other");
    TestAccess::apply_new_config(*window, changed);
    EXPECT_EQ(list_addresses(), QStringList{"00000001"});
    EXPECT_EQ(batch_rows(), 1);
    EXPECT_EQ(window->registry().size(), 1u);
    EXPECT_EQ(factory.created(), 2);
    EXPECT_EQ(factory.last()->started_with.prefix, QStringLiteral("other"));
    // The fixture's backend pointer still stands for the first connection, so the message goes
    // through the factory's latest one. No flush is needed before the check: the registry takes a
    // value during delivery, and the deferred work comes later.
    factory.last()->deliver(QStringLiteral("other/00000005/read/x"), QStringLiteral("1"));
    EXPECT_NE(window->registry().find(QStringLiteral("00000005")), nullptr);
}

// A stand-in for a firmware job: runs until cancelled.
class BusyThread : public QThread {
public:
    // The cancel callback sets this on the GUI thread while run reads it on its own thread, so it
    // has to be atomic. The loop looks at it about every 5 ms and ends soon after it is set.
    std::atomic<bool> stop{false};
    void run() override {
        while (!stop) msleep(5);
    }
};

TEST_F(MainWindowTest, CloseIsRefusedWhileAnInstallationIsWrittenUnlessInterrupted) {
    open_window();
    window->show();
    auto* job = new BusyThread;  // the controller deletes it once it ended
    QPointer<QThread> watched(job);
    int cancels = 0;
    ASSERT_TRUE(window->jobs().start(job, JobController::Kind::Firmware, QStringLiteral("0000000b"),
                                     JobOperation::Install, [&] {
                                         ++cancels;
                                         job->stop = true;
                                     }));
    // This is what rules out the offer to cancel: once the module is writing, close() shows only a
    // warning and returns false. The job is not cancelled and the connection stays up.
    window->jobs().set_module_writing(true);
    EXPECT_FALSE(window->settings_action->isEnabled());
    EXPECT_FALSE(window->clear_cache_action->isEnabled());

    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Firmware operation running"));
    EXPECT_EQ(prompts->calls[0].text,
              QStringLiteral("Wait for the firmware operation to finish before closing the application."));
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(backend.isNull());

    // An interrupt overrides the refusal. The call cancels the job, waits for its thread and
    // closes the window without a prompt, so the checks below need no wait. The callback may run
    // more than once, hence the check for at least one cancel.
    window->close_from_interrupt();
    EXPECT_TRUE(window->interrupt_shutdown);
    EXPECT_GE(cancels, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->jobs().running());
    EXPECT_TRUE(window->jobs().active_address().isEmpty());
    EXPECT_TRUE(backend.isNull());  // the connection was stopped and released
    EXPECT_EQ(prompts->calls.size(), 1);
    // The thread has ended by now, but its object is deleted through the event loop, so the
    // guarded pointer becomes null only after another turn.
    ASSERT_TRUE(wait_until([&] { return watched.isNull(); }));  // the ended job was released
}

// Closing while a job runs: the operator may cancel it and close, except while a
// module writes an installation.
TEST_F(MainWindowTest, CloseWhileAJobRunsOffersToCancelIt) {
    struct Case {
        const char* name;
        JobController::Kind kind;
        const char* operation;
        bool writing;
        std::deque<int> answers;  // of the close question; none: no question
        bool closes;
    };
    // The answer 0 cancels the job and closes, and -1 keeps it running. Where the list is empty,
    // no question may appear, only the warning. A batch install is refused even though its writing
    // flag is false, while a single install may still be cancelled before the module starts to
    // write.
    const Case cases[] = {
        {"upload, kept running", JobController::Kind::Firmware, "upload", false, {-1}, false},
        {"upload, cancelled", JobController::Kind::Firmware, "upload", false, {0}, true},
        {"install before the module writes", JobController::Kind::Firmware, "install", false, {0}, true},
        {"batch status, cancelled", JobController::Kind::Batch, "status", false, {0}, true},
        {"batch install", JobController::Kind::Batch, "install", false, {}, false},
        {"install being written", JobController::Kind::Firmware, "install", true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_window();
        window->show();
        // The prompts object is shared by all the windows of the test, so calls from the previous
        // round would spoil the count.
        prompts->calls.clear();
        auto* job = new BusyThread;
        int cancels = 0;
        ASSERT_TRUE(window->jobs().start(job, c.kind, QStringLiteral("0000000b"), *job_operation_from_key(QString::fromLatin1(c.operation)),
                                         [&] {
                                             ++cancels;
                                             job->stop = true;
                                         }));
        window->jobs().set_module_writing(c.writing);
        prompts->choose_answers = c.answers;
        EXPECT_EQ(window->close(), c.closes);
        EXPECT_EQ(window->isVisible(), !c.closes);
        ASSERT_EQ(prompts->calls.size(), 1);
        const PromptCall& call = prompts->calls[0];
        EXPECT_EQ(call.title, QStringLiteral("Firmware operation running"));
        if (c.answers.empty()) {
            EXPECT_EQ(call.kind, QStringLiteral("warning"));
            EXPECT_EQ(call.text,
                      QStringLiteral("Wait for the firmware operation to finish before closing the application."));
        } else {
            EXPECT_EQ(call.kind, QStringLiteral("choose"));
            EXPECT_TRUE(call.text.startsWith(QStringLiteral(
                "A firmware operation is running on module 0000000b. Cancel it and close the application?")))
                << call.text.toStdString();
        }
        // The callback must run exactly when the window closes. Declining the question or being
        // refused leaves the job running and the backend alive.
        EXPECT_EQ(cancels > 0, c.closes);
        EXPECT_EQ(window->jobs().running(), !c.closes);
        EXPECT_EQ(backend.isNull(), c.closes);
        if (!c.closes) {
            // A refused close leaves the thread running, so the test has to end it. The wait also
            // lets the controller notice the end before the window is destroyed.
            job->stop = true;
            ASSERT_TRUE(wait_until([&] { return !window->jobs().running(); }));
        }
        // The window goes before the end of the round because the cancel callback refers to this
        // round's local variables. The next round opens a new window with its own backend.
        window.reset();
    }
}

TEST_F(MainWindowTest, WhileAJobRunsTheConnectionIsNeverReplaced) {
    open_window();
    auto* job = new BusyThread;
    ASSERT_TRUE(window->jobs().start(job, JobController::Kind::Batch, QString(), JobOperation::Status,
                                     [job] { job->stop = true; }));
    AppConfig changed = config;
    changed.prefix = QStringLiteral("other");
    // The refusal must be complete: no second backend is made, and the window keeps the old
    // prefix.
    EXPECT_FALSE(TestAccess::apply_new_config(*window, changed));
    EXPECT_EQ(factory.created(), 1);
    EXPECT_EQ(window->config().prefix, QStringLiteral("veltd"));
    // A second job is refused while one exists.
    BusyThread second;
    // This thread lives on the stack, so the controller must neither start it nor take it over.
    // When start returns false, the object stays with the test.
    EXPECT_FALSE(window->jobs().start(&second, JobController::Kind::Firmware, QStringLiteral("0000000b"),
                                      JobOperation::Status, {}));
    EXPECT_FALSE(second.isRunning());

    // cancel only asks the job to stop. The controller counts as running until the thread has
    // ended and the event loop has handled that, and only then are the actions enabled and the new
    // configuration accepted.
    window->jobs().cancel();
    ASSERT_TRUE(wait_until([&] { return !window->jobs().running(); }));
    EXPECT_TRUE(window->settings_action->isEnabled());
    EXPECT_TRUE(window->clear_cache_action->isEnabled());
    EXPECT_TRUE(TestAccess::apply_new_config(*window, changed));
    EXPECT_EQ(factory.created(), 2);
}

TEST_F(MainWindowTest, CloseWithoutJobsStopsTheConnection) {
    open_window();
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(backend.isNull());
    EXPECT_TRUE(prompts->calls.isEmpty());
}

TEST_F(MainWindowTest, HostileInputNeitherCrashesNorBloatsTheWindow) {
    open_window();
    rx(QStringLiteral("veltd/connect"), QStringLiteral("0000000b"));
    // A parser that calls itself for each bracket could run out of stack at a million levels. The
    // value is expected to be kept as plain text, which the is_string check below confirms.
    const QString million_nested = QString(1000000, QLatin1Char('[')) + QString(1000000, QLatin1Char(']'));
    const QString ten_mb = QString(10 * 1024 * 1024, QLatin1Char('x'));
    QString slashes = QStringLiteral("veltd/0000000b/read");
    // Each round adds one segment, giving a topic with 100,000 path levels below read.
    for (int i = 0; i < 100000; ++i) slashes += QStringLiteral("/a");

    rx(QStringLiteral("veltd/0000000b/read/sensor/t"), million_nested);
    rx(QStringLiteral("veltd/0000000b/read/hw"), million_nested);
    rx(QStringLiteral("veltd/0000000b/read/alias"), ten_mb);
    // A million-element list: parsed, but shown only in part.
    rx(QStringLiteral("veltd/0000000b/read/sw"), QStringLiteral("[") + QStringLiteral("1,").repeated(1000000) +
                                                    QStringLiteral("1]"));
    // These bytes are not valid UTF-8. Lossy decoding puts U+FFFD in place of what it cannot read,
    // so the result is short, ordinary text that may be stored and cached.
    rx(QStringLiteral("veltd/0000000b/read/sw_source"), decode_utf8_lossy("\xff\xfe\xc3(\xed\xa0\x80"));
    rx(QStringLiteral("veltd/modules"), ten_mb);
    rx(QStringLiteral("veltd/connect"), ten_mb);
    rx(slashes, QStringLiteral("1"));
    rx(ten_mb, QStringLiteral("1"));
    rx(decode_utf8_lossy("veltd/0000000b/read/\xff\xfe"), QStringLiteral("1"));
    rx(QStringLiteral("veltd//read/x"), QStringLiteral("1"));
    rx(QStringLiteral("veltd/0000000b/read/"), QStringLiteral("1"));
    TestAccess::refresh(*window);
    TestAccess::refresh(*window);

    // Only the module from the connect message exists. The huge module list, the huge connect
    // payload, the huge topic and the topic with an empty address created none.
    EXPECT_EQ(window->registry().size(), 1u);
    const DeviceState* device = window->registry().find(QStringLiteral("0000000b"));
    EXPECT_TRUE(device->value({"sensor", "t"})->is_string());  // kept as text, not parsed
    // The alias alone was 10 MiB and the sw list had a million elements, so the row can stay this
    // short only if the shown text is cut.
    EXPECT_LT(item(QStringLiteral("0000000b"))->text().size(), 5000);
    // The allowance of 64 characters covers what a shortened line may carry beyond the limit
    // itself.
    for (const QString& line : log_lines()) EXPECT_LE(line.size(), DiagnosticsTab::MAX_LOG_LINE_CHARS + 64);
    // The cache still reads back; the oversized identify values stayed out of it.
    window->flush_module_cache();
    const auto cached = ModuleCache(cache_path).load();
    ASSERT_EQ(cached.size(), 1u);
    const QString lossy = decode_utf8_lossy("\xff\xfe\xc3(\xed\xa0\x80");
    EXPECT_TRUE(lossy.contains(QChar(0xFFFD)));
    // hw, alias and sw were all too large and are missing from the file. sw_source is short and is
    // the only identify value left, even though it was decoded from broken bytes.
    Json expected = Json::object();
    expected["sw_source"] = lossy.toStdString();
    EXPECT_EQ(cached[0].identify, expected);
    EXPECT_LT(cache_text().size(), 1000);
    // The window still works.
    rx(QStringLiteral("veltd/0000000b/read/alias"), QStringLiteral("fine"));
    // A normal alias simply replaces the oversized one, so the module recovers with the next valid
    // message.
    EXPECT_EQ(item_lines(QStringLiteral("0000000b")).first(), QStringLiteral("●  0000000b · fine"));
}

}  // namespace
}  // namespace velt::test
