/*
 * Tests the diagnostics tab: the raw payload field that sends JSON to the selected module, and the
 * traffic log with its filter, pause, clear, save and copy. Most tests work through the main
 * window, where log() takes a line, flush_pending() passes the waiting lines on, and the view's
 * model shows what is left after filter and pause. The log model keeps a limited number of lines
 * whatever the view shows, so tests compare the view with the model to tell hidden or held lines
 * from lost ones. One test builds the tab alone and puts a counting proxy between model and filter
 * to measure what an update costs. Dialog answers are queued in `prompts` before the click that
 * asks for them.
 */
#include "MainWindowFixture.h"
#include "support/RecordingTabHost.h"
#include "support/Wine.h"
#include "util/Platform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QIdentityProxyModel>
#include <QScrollBar>
#include <QTableView>
#include <QPushButton>

namespace velt::test {
namespace {

// Opens the main window for each test and works on its diagnostics tab. The pointer is fetched
// after open_window(), so nothing may use it before SetUp() has run.
class DiagnosticsTabTest : public MainWindowFixture {
protected:
    DiagnosticsTab* tab = nullptr;

    void SetUp() override {
        MainWindowFixture::SetUp();
        open_window();
        tab = window->diagnostics_tab();
    }
    // Goes through the field and the button as a user would, so the tab's own parsing and its
    // check for a selected module are part of every test that sends.
    void send_raw(const QString& text) {
        tab->raw_payload_edit()->setText(text);
        tab->send_raw_button()->click();
    }
};

TEST_F(DiagnosticsTabTest, StartsWithTheMeasurementRequest) {
    EXPECT_EQ(tab->raw_payload_edit()->text(), QStringLiteral("{\"g\":\"a\"}"));
    EXPECT_EQ(tab->send_raw_button()->text(), QStringLiteral("Send raw payload"));
    // The log can be selected and copied but not edited.
    EXPECT_EQ(tab->log_view()->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(DiagnosticsTabTest, RefusesWhatIsNotAJsonObject) {
    // A module is announced first, so that a refusal comes from the JSON check and not from a
    // missing selection.
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000b"));
    // Two kinds of refusal. Valid JSON that is not an object gets the tab's fixed message; text
    // that does not parse, including an empty field, trailing characters and single quotes, gets
    // whatever the parser reports.
    const struct {
        const char* text;
        const char* message;  // nullptr: the parser's own message
    } cases[] = {
        {"[1,2]", "payload must be a JSON object"},
        {"\"text\"", "payload must be a JSON object"},
        {"42", "payload must be a JSON object"},
        {"null", "payload must be a JSON object"},
        {"", nullptr},
        {"{", nullptr},
        {"{\"a\":1} x", nullptr},
        {"{'a':1}", nullptr},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the count of one belongs to this payload alone.
        prompts->calls.clear();
        send_raw(QString::fromUtf8(c.text));
        ASSERT_EQ(prompts->calls.size(), 1) << c.text;
        EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Invalid JSON"));
        if (c.message) {
            EXPECT_EQ(prompts->calls[0].text, QString::fromUtf8(c.message)) << c.text;
        } else {
            EXPECT_FALSE(prompts->calls[0].text.isEmpty()) << c.text;
            // The parser's message is not spelled out here, only kept apart from the fixed one: a
            // syntax error must not be reported as a wrong type.
            EXPECT_NE(prompts->calls[0].text, QStringLiteral("payload must be a JSON object")) << c.text;
        }
    }
    EXPECT_TRUE(backend->sent.isEmpty());

    // Too deep for the parser: refused with its message, not a crash.
    prompts->calls.clear();
    send_raw(QString(100000, QLatin1Char('{')));
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Invalid JSON"));
    EXPECT_TRUE(backend->sent.isEmpty());
}

TEST_F(DiagnosticsTabTest, SendsTheObjectCompactToTheSelectedModule) {
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000b"));
    // The payload is parsed and written again, not passed on as typed. Spaces go; a repeated key
    // keeps its first place but takes its last value, so z:1, a:2, z:3 becomes z:3, a:2; and a
    // non-ASCII letter compares equal to its escape in the encoder's ASCII output.
    const struct {
        const char* typed;
        const char* sent;
    } cases[] = {
        {R"({ "a" : 1 ,"b":[1, 2] })", R"({"a":1,"b":[1,2]})"},
        {R"({"z":1,"a":2,"z":3})", R"({"z":3,"a":2})"},
        {"{\"t\":\"K\xc3\xbc\"}", R"({"t":"K\u00fc"})"},
    };
    for (const auto& c : cases) {
        backend->sent.clear();
        send_raw(QString::fromUtf8(c.typed));
        ASSERT_EQ(backend->sent.size(), 1) << c.typed;
        EXPECT_EQ(backend->sent[0].address, QStringLiteral("0000000b"));
        EXPECT_EQ(to_compact_json(backend->sent[0].payload), c.sent);
        EXPECT_EQ(tab->raw_payload_edit()->text(), QString::fromUtf8(c.typed));  // the field keeps its text
    }
    EXPECT_TRUE(prompts->calls.isEmpty());
}

TEST_F(DiagnosticsTabTest, NumbersAreNeverChangedOnTheWay) {
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000b"));
    // Wider than 64 bits: refused, never sent as a real of another value.
    for (const char* typed : {R"({"a":18446744073709551616})", R"({"a":[1,-9223372036854775809]})"}) {
        prompts->calls.clear();
        send_raw(QString::fromUtf8(typed));
        ASSERT_EQ(prompts->calls.size(), 1) << typed;
        // The two values lie just outside the ranges: 18446744073709551616 is 2^64, one above the
        // largest unsigned value, and -9223372036854775809 is one below the smallest signed one.
        // The second sits inside an array, so nested values are checked too.
        EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Invalid JSON"));
        EXPECT_TRUE(prompts->calls[0].text.startsWith(QStringLiteral("integer "))) << typed;
        EXPECT_TRUE(prompts->calls[0].text.endsWith(QStringLiteral(" does not fit in 64 bits"))) << typed;
    }
    EXPECT_TRUE(backend->sent.isEmpty());

    prompts->calls.clear();
    // The outermost integers that do fit, 2^64 - 1 and -2^63, must arrive digit for digit. 1e999
    // is too large for a double and becomes infinity.
    send_raw(QStringLiteral(R"({"a":18446744073709551615,"b":-9223372036854775808,"c":[NaN,Infinity,1e999]})"));
    EXPECT_TRUE(prompts->calls.isEmpty());
    ASSERT_EQ(backend->sent.size(), 1);
    const Json& sent = backend->sent[0].payload;
    // Only the two integers are compared as JSON text; the array with the non-finite values is
    // looked at separately through display_text().
    EXPECT_EQ(to_compact_json(Json{{"a", sent["a"]}, {"b", sent["b"]}}),
              R"({"a":18446744073709551615,"b":-9223372036854775808})");
    // Non-finite values reach the backend as numbers; its encoder refuses them and logs why.
    EXPECT_EQ(display_text(sent["c"]), "[nan, inf, inf]");
}

TEST_F(DiagnosticsTabTest, WithoutASelectedModuleNothingIsSent) {
    // No module has been announced here, so a payload that is valid in itself must still stop at
    // the selection check.
    send_raw(QStringLiteral("{\"g\":\"a\"}"));
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("No module selected"));
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral("Select a module first."));
    EXPECT_TRUE(backend->sent.isEmpty());
}

// What the view shows, top to bottom.
QStringList shown_rows(const DiagnosticsTab* tab) {
    // Reads the display role, which includes the time in front. Going through the view's model
    // means that filter and pause take effect.
    QStringList out;
    const QAbstractItemModel* model = tab->log_view()->model();
    for (int row = 0; row < model->rowCount(); ++row) out << model->index(row, 0).data().toString();
    return out;
}

QStringList shown_texts(const DiagnosticsTab* tab) {
    // Reads TextRole, the line without its time, so that tests can compare with exactly what was
    // logged.
    QStringList out;
    const QAbstractItemModel* model = tab->log_view()->model();
    for (int row = 0; row < model->rowCount(); ++row) out << model->index(row, 0).data(LogModel::TextRole).toString();
    return out;
}

TEST_F(DiagnosticsTabTest, EveryShownLineHasItsTimeAndTheLineAsLogged) {
    // Drops what the window logged while opening, so the one row left is the line under test.
    tab->log_model()->clear();
    // The stamp is wall-clock time in milliseconds and cannot be known beforehand, so the test
    // takes the time before and after and expects the stamp between the two, ends included.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    window->log(QStringLiteral("TX 0000000b {\"g\":\"a\"}"));
    window->flush_pending();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QStringList rows = shown_rows(tab);
    ASSERT_EQ(rows.size(), 1);
    // "HH:mm:ss.zzz  " then the line exactly.
    static const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  TX 0000000b \\{\"g\":\"a\"\\}$"));
    EXPECT_TRUE(stamped.match(rows[0]).hasMatch()) << rows[0].toStdString();
    const qint64 stamp = tab->log_view()->model()->index(0, 0).data(LogModel::TimeRole).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The shown time must come from the stored stamp, not from a second reading of the clock.
    EXPECT_TRUE(rows[0].startsWith(LogModel::view_time(stamp)));
}

TEST_F(DiagnosticsTabTest, TheFilterShowsWantedWordsAndHidesMinusWords) {
    tab->log_model()->clear();
    const QStringList lines{
        QStringLiteral("MQTT: Client velt-ui-1 received PUBLISH (d0, q0, r0, m0, 'veltd/0000000b/read/u', ... (4 bytes))"),
        QStringLiteral("RX veltd/0000000b/read/u 3600"),
        QStringLiteral("TX veltd/0000000b/send {\"g\":\"a\"}"),
        QStringLiteral("RX veltd/0000000c/read/u 10"),
        QStringLiteral("Connected to 127.0.0.1:1883"),
    };
    for (const QString& line : lines) window->log(line);
    window->flush_pending();
    const struct {
        const char* filter;
        QStringList shown;
    } cases[] = {
        {"", lines},
        {"-MQTT:", lines.mid(1)},
        {"0000000b", lines.mid(0, 3)},
        {"0000000B -mqtt:", lines.mid(1, 2)},
        {"rx read", {lines[1], lines[3]}},
        {"-rx -tx -mqtt:", {lines[4]}},
        {"nothing-like-this", {}},
        {"  ", lines},
    };
    for (const auto& c : cases) {
        tab->filter_edit()->setText(QString::fromUtf8(c.filter));
        EXPECT_EQ(shown_texts(tab), c.shown) << c.filter;
    }
    // A filtered view takes new lines as they come, through the same filter.
    tab->filter_edit()->setText(QStringLiteral("-MQTT:"));
    window->log(QStringLiteral("MQTT: Client velt-ui-1 sending PINGREQ"));
    window->log(QStringLiteral("RX veltd/0000000b/read/alias Hall"));
    window->flush_pending();
    EXPECT_EQ(shown_texts(tab).last(), QStringLiteral("RX veltd/0000000b/read/alias Hall"));
    // Five lines from before plus two new ones. Two of the seven contain "MQTT:", so the view
    // shows five.
    EXPECT_EQ(tab->log_model()->rowCount(), 7) << "hidden lines are still kept";
    EXPECT_EQ(tab->log_status()->text(), QStringLiteral("5 of 7 lines"));
    tab->filter_edit()->clear();
    // Hidden lines come back once the filter is empty, because it never removed them from the
    // model.
    EXPECT_EQ(shown_texts(tab).size(), 7);
}

TEST_F(DiagnosticsTabTest, PauseHoldsTheViewWhileLinesAreCollectedUpToTheLimit) {
    tab->log_model()->clear();
    for (int i = 0; i < 10; ++i) window->log(QStringLiteral("before %1").arg(i));
    window->flush_pending();
    tab->pause_button()->click();
    EXPECT_TRUE(tab->log_model()->paused());
    EXPECT_EQ(tab->pause_button()->text(), QStringLiteral("Resume"));
    // More lines than the limit of 2000, so even the collected lines must drop their oldest: 2500
    // - 2000 = 500 go, and "during 500" becomes the first one kept.
    for (int i = 0; i < 2500; ++i) window->log(QStringLiteral("during %1").arg(i));
    window->flush_pending();
    // The view stands still ...
    EXPECT_EQ(shown_texts(tab).size(), 10);
    EXPECT_EQ(shown_texts(tab).last(), QStringLiteral("before 9"));
    EXPECT_EQ(tab->log_model()->held_back(), DiagnosticsTab::MAX_LOG_LINES);
    EXPECT_EQ(tab->log_status()->text(), QStringLiteral("Paused, 2000 new"));
    // ... and a save meanwhile has everything kept, newest last.
    const auto kept = tab->log_model()->snapshot();
    // The cast gives both sides the same unsigned type; the constant is compared with an int
    // elsewhere.
    ASSERT_EQ(kept.size(), static_cast<size_t>(DiagnosticsTab::MAX_LOG_LINES));
    EXPECT_EQ(kept.front().text, QStringLiteral("during 500"));
    EXPECT_EQ(kept.back().text, QStringLiteral("during 2499"));

    tab->pause_button()->click();
    EXPECT_FALSE(tab->log_model()->paused());
    EXPECT_EQ(tab->pause_button()->text(), QStringLiteral("Pause"));
    const QStringList after = shown_texts(tab);
    // Resuming swaps the held lines in. All ten "before" lines are gone, since the 2000 newest
    // fill the limit by themselves.
    ASSERT_EQ(after.size(), DiagnosticsTab::MAX_LOG_LINES);
    EXPECT_EQ(after.first(), QStringLiteral("during 500"));
    EXPECT_EQ(after.last(), QStringLiteral("during 2499"));
    // With neither a pause nor a filter there is nothing to explain, so the status is empty.
    EXPECT_EQ(tab->log_status()->text(), QString());

    // Fewer lines while paused than room: the old ones stay in front of them.
    tab->log_model()->clear();
    window->log(QStringLiteral("a"));
    window->flush_pending();
    tab->pause_button()->click();
    window->log(QStringLiteral("b"));
    window->flush_pending();
    tab->pause_button()->click();
    EXPECT_EQ(shown_texts(tab), (QStringList{"a", "b"}));
}

TEST_F(DiagnosticsTabTest, ClearForgetsShownAndHeldLines) {
    window->log(QStringLiteral("one"));
    window->flush_pending();
    tab->pause_button()->click();
    window->log(QStringLiteral("two"));
    window->flush_pending();
    // Pressed while paused, when one line is shown and one held back. Both must go, or resuming
    // would bring "two" back into a log that was just cleared.
    tab->clear_button()->click();
    EXPECT_EQ(tab->log_model()->rowCount(), 0);
    EXPECT_EQ(tab->log_model()->held_back(), 0);
    tab->pause_button()->click();
    EXPECT_TRUE(shown_texts(tab).isEmpty());
    // The tab must go on taking lines after a clear during a pause.
    window->log(QStringLiteral("three"));
    window->flush_pending();
    EXPECT_EQ(shown_texts(tab), QStringList{QStringLiteral("three")});
}

TEST_F(DiagnosticsTabTest, SaveWritesEveryKeptLineWithDateAndTimeOwnerOnly) {
    tab->log_model()->clear();
    window->log(QStringLiteral("MQTT: Client velt-ui-1 sending PINGREQ"));
    window->log(QStringLiteral("RX veltd/0000000b/read/alias K\u00fcche"));
    window->flush_pending();
    // The filter and a pause change what is shown, not what is saved.
    tab->filter_edit()->setText(QStringLiteral("-MQTT:"));
    // Paused before the third line is logged, so the view lacks that line while the file must have
    // it.
    tab->pause_button()->click();
    window->log(QStringLiteral("TX 0000000b {\"g\":\"a\"}"));
    window->flush_pending();

    const QString path = dir.filePath(QStringLiteral("logs/traffic.log"));
    // The answer has to be queued before the click, because the save button asks for the path at
    // once.
    prompts->file_answers.push_back(path);
    QSignalSpy saved(tab, &DiagnosticsTab::log_saved);
    tab->save_button()->click();
    // The result comes by signal. wait() counts only what is emitted while it runs, so the signal
    // has to come from the event loop and not from inside click().
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_TRUE(saved[0][0].toBool()) << saved[0][2].toString().toStdString();
    EXPECT_TRUE(tab->save_button()->isEnabled());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Splitting "a\nb\nc\n" gives three lines and an empty fourth part, which shows that the last
    // line is ended too.
    ASSERT_EQ(lines.size(), 4);  // three lines, each ended
    EXPECT_TRUE(lines[3].isEmpty());
    // The file has the full date and a single space after the time; the view shows only the time,
    // followed by two spaces.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    const QStringList expected{QStringLiteral("MQTT: Client velt-ui-1 sending PINGREQ"),
                               QStringLiteral("RX veltd/0000000b/read/alias K\u00fcche"),
                               QStringLiteral("TX 0000000b {\"g\":\"a\"}")};
    for (int i = 0; i < 3; ++i) {
        const auto match = stamp.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        // What follows the stamp must be the logged line, with its non-ASCII letter intact in
        // UTF-8.
        EXPECT_EQ(lines[i].mid(match.capturedLength()), expected[i]);
    }
    // The file may hold addresses and payloads, so only its owner may read it. The check is waived
    // under Wine.
    EXPECT_TRUE(platform::is_owner_only(path) || test::under_wine());
    // Resumed first, so that the message about the save, logged during the pause, can be seen.
    tab->pause_button()->click();
    EXPECT_EQ(log_lines().last(), QStringLiteral("Traffic log saved to %1 (3 lines)").arg(path));

    // A file that cannot be written: the box says why, nothing is claimed.
    prompts->calls.clear();
    // This path treats the file just written as a directory, so creating it fails.
    const QString blocked = dir.filePath(QStringLiteral("logs/traffic.log/inside.log"));
    prompts->file_answers.push_back(blocked);
    saved.clear();
    tab->save_button()->click();
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_FALSE(saved[0][0].toBool());
    ASSERT_EQ(prompts->calls.size(), 2);  // the file question, then the box
    EXPECT_EQ(prompts->calls[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts->calls[1].title, QStringLiteral("Cannot save traffic log"));
    EXPECT_FALSE(prompts->calls[1].text.isEmpty());

    // Cancelled: nothing is written.
    saved.clear();
    // An empty path stands for a cancelled file question.
    prompts->file_answers.push_back(QString());
    tab->save_button()->click();
    // Lets queued events run first, so that a log_saved signal waiting in the queue would still be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(saved.count(), 0);
}

TEST_F(DiagnosticsTabTest, LogKeepsTheLast2000Lines) {
    // The window's own opening lines would take up room in the limit and shift the numbers below.
    tab->log_model()->clear();
    for (int i = 0; i < 2000; ++i) window->log(QStringLiteral("line %1").arg(i));
    QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_EQ(lines.first(), QStringLiteral("line 0"));
    for (int i = 2000; i < 2003; ++i) window->log(QStringLiteral("line %1").arg(i));
    lines = log_lines();
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_EQ(lines.first(), QStringLiteral("line 3"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 2002"));
}

// Counts what the view (through the filter) asks of the lines.
class CountingLines : public QIdentityProxyModel {
public:
    // Mutable because the overridden model functions that raise it are const. Calls to index(),
    // data() and hasChildren() are added up in one number; rowCount() is left out.
    mutable int asked = 0;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        ++asked;
        return QIdentityProxyModel::index(row, column, parent);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        ++asked;
        return QIdentityProxyModel::data(index, role);
    }
    bool hasChildren(const QModelIndex& parent) const override {
        ++asked;
        return QIdentityProxyModel::hasChildren(parent);
    }
};

// Layout and paint, as the event loop does them after a turn.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Consecutive numbers make each line unique, so a test can recognise the newest one by its text.
QStringList lines_from(int first, int count) {
    QStringList out;
    for (int i = first; i < first + count; ++i) out << QStringLiteral("RX veltd/0000000b/read/u %1").arg(i);
    return out;
}

TEST(DiagnosticsLogView, ATurnCostsWhatIsShownAndTheViewFollowsOnlyFromTheBottom) {
    RecordingTabHost host;
    DiagnosticsTab tab(host);
    CountingLines counting;
    // The chain becomes log model, counting proxy, filter, view: whatever the filter or the view
    // asks of a line passes through the counter.
    counting.setSourceModel(tab.log_model());
    tab.log_filter()->setSourceModel(&counting);
    // A fixed size keeps the number of visible rows equal in both measurements, so the counts can
    // be compared.
    tab.resize(800, 400);
    tab.show();
    QScrollBar* scroll = tab.log_view()->verticalScrollBar();
    constexpr int TURN = 20;
    int next = 0;
    // What one more turn asks of the lines with `kept` lines already there.
    const auto asked_for_turn = [&](int kept) {
        // Fills the log in turns of 20 and lets the view finish its layout and painting before the
        // counter is zeroed. Only the one turn after that is measured. With 200 kept, `next` is
        // 200 at that point and 220 afterwards; with 2000 kept, the measured turn goes over the
        // limit and also removes lines.
        tab.log_model()->clear();
        for (next = 0; next < kept; next += TURN) tab.append_log_lines(lines_from(next, TURN));
        settle();
        counting.asked = 0;
        tab.append_log_lines(lines_from(next, TURN));
        next += TURN;
        settle();
        return counting.asked;
    };
    const int short_log = asked_for_turn(200);
    // If the short log did not fill the view, it would paint fewer rows than the full one and the
    // comparison would mean nothing.
    ASSERT_GT(scroll->maximum(), 0) << "the short log must fill the view";
    QSignalSpy inserted(tab.log_filter(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(tab.log_filter(), &QAbstractItemModel::rowsRemoved);
    const int full_log = asked_for_turn(DiagnosticsTab::MAX_LOG_LINES);
    EXPECT_GT(short_log, 0);
    // Ten times as many kept lines may cost less than twice as much, which rules out work that
    // grows with the length of the log.
    EXPECT_LT(full_log, 2 * short_log) << "a turn must not cost every kept line";
    // The last turn: the oldest lines out, the new ones in, nothing else.
    ASSERT_GE(removed.size(), 1);
    // Arguments 1 and 2 of these signals are the first and last row. Rows 0 to 19 leave, then 20
    // new ones arrive as rows 1980 to 1999, since the removal came first.
    EXPECT_EQ(removed.last()[1].toInt(), 0);
    EXPECT_EQ(removed.last()[2].toInt(), TURN - 1);
    EXPECT_EQ(inserted.last()[1].toInt(), DiagnosticsTab::MAX_LOG_LINES - TURN);
    EXPECT_EQ(inserted.last()[2].toInt(), DiagnosticsTab::MAX_LOG_LINES - 1);

    // At the bottom the newest line is shown; scrolled up, the view stays where it is.
    auto* view = tab.log_view();
    // Two conditions: the last row holds the line appended last, and its rectangle lies wholly
    // inside the viewport. The line is found as `next` - 1, so `next` must be moved on before this
    // is called.
    const auto newest_shown = [&] {
        const QModelIndex newest = view->model()->index(view->model()->rowCount() - 1, 0);
        return newest.data(LogModel::TextRole).toString() == lines_from(next - 1, 1)[0] &&
               view->viewport()->rect().contains(view->visualRect(newest));
    };
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_TRUE(newest_shown());
    // Away from the bottom, new lines must not pull the view down. The scroll value itself is
    // checked, although 20 old rows leave at the top meanwhile.
    scroll->setValue(100);
    tab.append_log_lines(lines_from(next, TURN));
    next += TURN;
    settle();
    EXPECT_EQ(scroll->value(), 100);
    EXPECT_FALSE(newest_shown());
    // Back at the bottom, following starts again without any other action.
    scroll->setValue(scroll->maximum());
    tab.append_log_lines(lines_from(next, TURN));
    next += TURN;
    settle();
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_TRUE(newest_shown());

    // Copy takes the selected lines, top to bottom, as shown.
    const QAbstractItemModel* shown = view->model();
    // Row 7 is selected before row 3, so a copy in the order of selection would come out the wrong
    // way round.
    view->selectionModel()->select(shown->index(7, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(shown->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Copy is the view's only action, which allows the test to take it by position.
    ASSERT_EQ(view->actions().size(), 1);
    view->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              shown->index(3, 0).data().toString() + '\n' + shown->index(7, 0).data().toString());
}

TEST_F(DiagnosticsTabTest, OverlongLinesAreCut) {
    const QString longest = QString(DiagnosticsTab::MAX_LOG_LINE_CHARS, QLatin1Char('a'));
    // A line of exactly the limit stays whole; with three characters more, the cut part is
    // replaced by a note that gives their number.
    window->log(longest);
    EXPECT_EQ(log_lines().last(), longest);
    window->log(longest + QStringLiteral("bcd"));
    EXPECT_EQ(log_lines().last(), longest + QStringLiteral(" … [3 more characters]"));
    rx(QStringLiteral("veltd/x"), QString(5 * 1024 * 1024, QLatin1Char('y')));
    EXPECT_TRUE(log_lines().last().startsWith(QStringLiteral("RX veltd/x yyy")));
    // The note comes on top of the limit, and 64 characters leave room for it even with a
    // seven-digit count.
    EXPECT_LT(log_lines().last().size(), DiagnosticsTab::MAX_LOG_LINE_CHARS + 64);
}

}  // namespace
}  // namespace velt::test
