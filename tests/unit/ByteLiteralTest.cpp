#include "util/ByteLiteral.h"

#include <gtest/gtest.h>

#include <string>

namespace velt {
namespace {

TEST(ByteLiteral, MatchesTheBytesLiteralForm) {
    const struct {
        std::string bytes;
        const char* literal;
    } cases[] = {
        {"", "b''"},
        {R"({"a":"f3bd60f5"})", R"(b'{"a":"f3bd60f5"}')"},
        {" ~azAZ09", "b' ~azAZ09'"},
        {"\\", R"(b'\\')"},
        {"\t\n\r", R"(b'\t\n\r')"},
        {std::string("\x00\x01\x0b\x0c\x1f\x7f\x80\xab\xff", 9), R"(b'\x00\x01\x0b\x0c\x1f\x7f\x80\xab\xff')"},
        {"\xc3\xa9", R"(b'\xc3\xa9')"},
        // Single quote without a double quote: double quotes enclose, the ' stays as is.
        {"it's", R"(b"it's")"},
        {"'\\", R"(b"'\\")"},
        // Both quotes: single-quote form with \' escaped, " as is.
        {R"(it's "q")", R"(b'it\'s "q"')"},
        {"\"", R"(b'"')"},
    };
    for (const auto& c : cases) EXPECT_EQ(byte_literal(c.bytes), c.literal) << c.literal;
}

}  // namespace
}  // namespace velt
