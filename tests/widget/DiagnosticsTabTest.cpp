/*
 * Exercises the diagnostics tab inside the main window: the raw payload field with its send
 * button, and the log view. Typed text must parse as a JSON object and a module must be selected
 * before the fake backend receives anything; otherwise a recorded prompt explains the refusal. The
 * tests therefore check two lists, the prompts and the backend's sent payloads, and clear them
 * between cases so that each count belongs to one click. The log tests write through the window
 * and read the view back, checking its limits on line count and line length.
 */
#include "MainWindowFixture.h"

#include <QLineEdit>
#include <QPushButton>

namespace velt::test {
namespace {

// The tab pointer is borrowed from the window, so it can be fetched only after the base set-up has
// run and the window is open.
class DiagnosticsTabTest : public MainWindowFixture {
protected:
    DiagnosticsTab* tab = nullptr;

    void SetUp() override {
        MainWindowFixture::SetUp();
        open_window();
        tab = window->diagnostics_tab();
    }
    // Goes through the real field and button. The click runs its handler before returning, so
    // prompts and sent payloads can be checked at once.
    void send_raw(const QString& text) {
        tab->raw_payload_edit()->setText(text);
        tab->send_raw_button()->click();
    }
};

TEST_F(DiagnosticsTabTest, StartsWithTheMeasurementRequest) {
    EXPECT_EQ(tab->raw_payload_edit()->text(), QStringLiteral("{\"g\":\"a\"}"));
    EXPECT_EQ(tab->send_raw_button()->text(), QStringLiteral("Send raw payload"));
    EXPECT_TRUE(tab->log_view()->isReadOnly());
}

TEST_F(DiagnosticsTabTest, RefusesWhatIsNotAJsonObject) {
    // Announcing one module is enough to have a target; without it these cases could end at the
    // "No module selected" prompt instead of the JSON check.
    rx(QStringLiteral("veltd/modules"), QStringLiteral("0000000b"));
    const struct {
        const char* text;
        // Valid JSON of another type gets the fixed message. For syntax errors the test only asks
        // for some other, non-empty text, so it doesn't depend on the parser's wording.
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
        prompts->calls.clear();
        send_raw(QString::fromUtf8(c.text));
        ASSERT_EQ(prompts->calls.size(), 1) << c.text;
        EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Invalid JSON"));
        if (c.message) {
            EXPECT_EQ(prompts->calls[0].text, QString::fromUtf8(c.message)) << c.text;
        } else {
            EXPECT_FALSE(prompts->calls[0].text.isEmpty()) << c.text;
            EXPECT_NE(prompts->calls[0].text, QStringLiteral("payload must be a JSON object")) << c.text;
        }
    }
    // The list isn't cleared inside the loop, so this one check covers every case above.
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
        EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Invalid JSON"));
        EXPECT_TRUE(prompts->calls[0].text.startsWith(QStringLiteral("integer "))) << typed;
        EXPECT_TRUE(prompts->calls[0].text.endsWith(QStringLiteral(" does not fit in 64 bits"))) << typed;
    }
    EXPECT_TRUE(backend->sent.isEmpty());

    prompts->calls.clear();
    // The limits themselves, 2^64 - 1 and -2^63, must pass unchanged. 1e999 is too large for a
    // double and becomes infinity.
    send_raw(QStringLiteral(R"({"a":18446744073709551615,"b":-9223372036854775808,"c":[NaN,Infinity,1e999]})"));
    EXPECT_TRUE(prompts->calls.isEmpty());
    ASSERT_EQ(backend->sent.size(), 1);
    const Json& sent = backend->sent[0].payload;
    // The integers are compared as compact JSON, apart from "c", because JSON has no spelling for
    // NaN or infinity.
    EXPECT_EQ(to_compact_json(Json{{"a", sent["a"]}, {"b", sent["b"]}}),
              R"({"a":18446744073709551615,"b":-9223372036854775808})");
    // Non-finite values reach the backend as numbers; its encoder refuses them and logs why.
    EXPECT_EQ(display_text(sent["c"]), "[nan, inf, inf]");
}

TEST_F(DiagnosticsTabTest, WithoutASelectedModuleNothingIsSent) {
    // The payload is valid, so only the missing module can stop it.
    send_raw(QStringLiteral("{\"g\":\"a\"}"));
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("No module selected"));
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral("Select a module first."));
    EXPECT_TRUE(backend->sent.isEmpty());
}

TEST_F(DiagnosticsTabTest, LogKeepsTheLast2000Lines) {
    // Empties the view first, so lines logged while the window opened don't count towards the
    // 2000.
    tab->log_view()->clear();
    for (int i = 0; i < 2000; ++i) window->_log(QStringLiteral("line %1").arg(i));
    QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_EQ(lines.first(), QStringLiteral("line 0"));
    for (int i = 2000; i < 2003; ++i) window->_log(QStringLiteral("line %1").arg(i));
    lines = log_lines();
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_EQ(lines.first(), QStringLiteral("line 3"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 2002"));
}

TEST_F(DiagnosticsTabTest, OverlongLinesAreCut) {
    const QString longest = QString(DiagnosticsTab::MAX_LOG_LINE_CHARS, QLatin1Char('a'));
    // A line of exactly the maximum length stays whole; with three characters more, the text is
    // cut at the maximum and the suffix gives the number dropped.
    window->_log(longest);
    EXPECT_EQ(log_lines().last(), longest);
    window->_log(longest + QStringLiteral("bcd"));
    EXPECT_EQ(log_lines().last(), longest + QStringLiteral(" … [3 more characters]"));
    // A received message of 5 MiB takes the same cut. The 64 extra characters leave room for the
    // suffix, whose count has more digits here.
    rx(QStringLiteral("veltd/x"), QString(5 * 1024 * 1024, QLatin1Char('y')));
    EXPECT_TRUE(log_lines().last().startsWith(QStringLiteral("RX veltd/x yyy")));
    EXPECT_LT(log_lines().last().size(), DiagnosticsTab::MAX_LOG_LINE_CHARS + 64);
}

}  // namespace
}  // namespace velt::test
