/*
 * Replaces characters a terminal would act on by visible escapes, in UTF-16 and in UTF-8 text.
 * Both overloads look for the first such character, return the input as it is when there is none,
 * and otherwise copy what precedes it and escape from there on through append_escape. The UTF-8
 * overload repeats the ASCII and C1 ranges of is_terminal_control as byte tests, so a change to
 * those ranges must also be made in may_start_control and control_at.
 */
#include "util/ControlText.h"

#include <cstdio>

namespace velt {

namespace {

void append_escape(std::string& out, char32_t c) {
    switch (c) {
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        default: break;
    }
    char buf[16];
    if (c < 0x80) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
    } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    }
    out += buf;
}

// The bytes that can start a character of is_terminal_control in UTF-8: ASCII
// controls and DEL, 0xC2 (U+0080-U+00BF) and 0xE2 (U+2000-U+2FFF).
bool may_start_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f || byte == 0xc2 || byte == 0xe2; }

}  // namespace

bool is_terminal_control(char32_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

QString escape_controls(const QString& text) {
    qsizetype first = 0;
    while (first < text.size() && !is_terminal_control(text[first].unicode())) ++first;
    if (first == text.size()) return text;
    QString out = text.left(first);
    std::string escape;
    for (qsizetype i = first; i < text.size(); ++i) {
        // One UTF-16 unit is enough to decide: all the ranges lie below U+10000, and surrogate
        // halves match none of them, so pairs are copied intact.
        const char16_t u = text[i].unicode();
        if (!is_terminal_control(u)) {
            out += text[i];
            continue;
        }
        escape.clear();
        append_escape(escape, u);
        out += QLatin1String(escape.data(), static_cast<qsizetype>(escape.size()));
    }
    return out;
}

std::string escape_controls(std::string_view utf8) {
    size_t i = 0;
    const size_t n = utf8.size();
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
    // The code point of a control starting at `k`, and its length in bytes; 0 when none.
    const auto control_at = [&](size_t k, char32_t* c) -> size_t {
        const unsigned char b = byte(k);
        if (b < 0x20 || b == 0x7f) {
            *c = b;
            return 1;
        }
        if (b == 0xc2 && k + 1 < n && byte(k + 1) >= 0x80 && byte(k + 1) <= 0x9f) {
            *c = byte(k + 1);
            return 2;
        }
        if (b == 0xe2 && k + 2 < n && (byte(k + 2) & 0xc0) == 0x80) {
            const char32_t cp = 0x2000 + ((byte(k + 1) & 0x3f) << 6) + (byte(k + 2) & 0x3f);
            if ((byte(k + 1) & 0xc0) == 0x80 && is_terminal_control(cp)) {
                *c = cp;
                return 3;
            }
        }
        return 0;
    };
    char32_t c = 0;
    while (i < n && !(may_start_control(byte(i)) && control_at(i, &c))) ++i;
    if (i == n) return std::string(utf8);
    std::string out(utf8.substr(0, i));
    out.reserve(n + 16);
    while (i < n) {
        // A lead byte that starts no control is copied alone; its continuation bytes (0x80-0xBF)
        // then fail may_start_control and follow unchanged.
        const size_t length = may_start_control(byte(i)) ? control_at(i, &c) : 0;
        if (length == 0) {
            out += utf8[i++];
            continue;
        }
        append_escape(out, c);
        i += length;
    }
    return out;
}

}  // namespace velt
