#include "Output.h"
#include "util/ControlText.h"
#include "util/StdoutLine.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace velt {
namespace {

// Each case once as UTF-8 bytes and once as a QString: both forms must agree.
TEST(ControlText, EscapesWhatATerminalWouldActOnAndNothingElse) {
    const struct {
        const char* utf8;
        const char* escaped;
    } cases[] = {
        {"plain text: 21.5 °C, Küche, 温度", "plain text: 21.5 °C, Küche, 温度"},
        {"a\nb\rc\td", R"(a\nb\rc\td)"},
        {"\x1b[2J\x07\x7f", R"(\x1b[2J\x07\x7f)"},
        // C1: CSI and OSC as a terminal reading UTF-8 takes them.
        {"\u009b2J", R"(\u009b2J)"},
        {"\u009d0;title\u009c", R"(\u009d0;title\u009c)"},
        {"\u0080 \u009f", R"(\u0080 \u009f)"},
        // Right after the C1 block: ordinary characters.
        {"\u00a0\u00a9", "\u00a0\u00a9"},
        // Bidirectional embeddings, overrides and isolates; their neighbours stay.
        {"cod\u202egnp.exe", R"(cod\u202egnp.exe)"},
        {"\u202a\u202b\u202c\u202d", R"(\u202a\u202b\u202c\u202d)"},
        {"\u2066x\u2067y\u2068z\u2069", R"(\u2066x\u2067y\u2068z\u2069)"},
        {"\u2029\u2065\u206a\u2010\u20ac", "\u2029\u2065\u206a\u2010\u20ac"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(std::string_view(c.utf8)), c.escaped) << c.escaped;
        EXPECT_EQ(escape_controls(QString::fromUtf8(c.utf8)), QString::fromUtf8(c.escaped)) << c.escaped;
    }
}

TEST(ControlText, InvalidAndCutUtf8PassesThroughUnchanged) {
    // A lead byte of a control without its continuation is no control.
    for (const std::string& bytes : {std::string("\xc2"), std::string("a\xe2\x80"), std::string("\xe2\x80\x41"),
                                    std::string("\xff\xfe")}) {
        EXPECT_EQ(escape_controls(std::string_view(bytes)), bytes);
    }
    EXPECT_EQ(escape_controls(std::string_view("\xff\u009b")), "\xff\\u009b");
}

TEST(ControlText, StandardOutputLinesAreEscaped) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    redirect_stdout_lines(sink);
    write_stdout_line(std::string_view("Invalid VELT packet: key '\u009b2J' \u202eevil"));
    write_stdout_line(QStringLiteral("RX veltd/x \u009d0;t\u0007"));
    redirect_stdout_lines(stdout);
    std::rewind(sink);
    std::string written(256, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), sink));
    std::fclose(sink);
    EXPECT_EQ(written, "Invalid VELT packet: key '\\u009b2J' \\u202eevil\nRX veltd/x \\u009d0;t\\x07\n");
}

// --format text once let U+202E through, which turns the rest of a line around.
TEST(ControlText, TextRecordsOfTheCommandLineUseTheSameRule) {
    EXPECT_EQ(cli::terminal_text(QStringLiteral("1a2b3c01  alias=\u202eniahc\u009b2J\x1b")),
              QStringLiteral(R"(1a2b3c01  alias=\u202eniahc\u009b2J\x1b)"));
}

// velt-cli's records: a record written from its members is the line of the object they make.
std::string stdout_of(const std::function<void()>& write) {
    testing::internal::CaptureStdout();
    write();
    return testing::internal::GetCapturedStdout();
}

TEST(CliOutput, ARecordFromItsMembersIsTheLineOfTheirObject) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string address;
        std::string path;
        Json value;
    } cases[] = {
        {"0a1b2c3d", "sht3x/0/tmp", Json(21.5)},
        {"0a1b2c3d", "n", Json(-7)},
        {"0a1b2c3d", "n", Json(18446744073709551615ULL)},
        {"0a1b2c3d", "t\xc3\xa9mp/\"q\"\\", Json("caf\xc3\xa9 \x1b[2J\t\u202e")},
        {"0a1b2c3d", "", Json()},
        {"0a1b2c3d", "tree", Json::parse(R"({"b":[1,2.5,"x",true,null],"a":{"z":1}})")},
        {"0a1b2c3d", "x", Json(nan)},  // JSON has none: written as its display text
        {"0a1b2c3d", "x", Json::object({{"a", Json::array({1, inf})}})},  // one inside a tree
    };
    cli::Output output(cli::Format::Json, false);
    for (const auto& c : cases) {
        Json object = Json::object();
        object["address"] = c.address;
        object["path"] = c.path;
        object["value"] = c.value;
        const std::string expected = stdout_of([&] { output.record(object, {}); });
        const std::string line =
            stdout_of([&] { output.record({{"address", c.address}, {"path", c.path}}, "value", c.value); });
        EXPECT_EQ(line, expected);
        EXPECT_EQ(line.back(), '\n');
    }
}

}  // namespace
}  // namespace velt
