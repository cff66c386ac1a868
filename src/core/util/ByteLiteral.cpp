/*
 * Turns raw bytes into a printable ASCII literal in one pass, after choosing the enclosing quote.
 */
#include "util/ByteLiteral.h"

namespace velt {

std::string byte_literal(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    // The bytes it's give b"it's"; once a double quote occurs as well, single quotes enclose and
    // the inner ' is escaped.
    const bool use_double = bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos;
    const char quote = use_double ? '"' : '\'';
    std::string out;
    // Room for the b and two quotes; escapes may still make the string grow.
    out.reserve(bytes.size() + 3);
    out += 'b';
    out += quote;
    for (const char ch : bytes) {
        // Plain char may be signed, and a byte such as 0xff would then be negative in the
        // comparisons and the table index.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += ch;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            // High half first: 0x1b becomes \x1b.
            out += HEX[c >> 4];
            out += HEX[c & 0x0f];
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

}  // namespace velt
