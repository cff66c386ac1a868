#include "json/Json.h"

#include "util/DecimalText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_map>
#include <system_error>
#include <vector>

namespace velt {

namespace {

// Next code point of a UTF-8 string; an invalid sequence yields U+FFFD and
// consumes one byte, so no input can stall the loop.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs a sequence of this length. It exposes overlong forms: C0
    // 80 decodes to 0, which is below 0x80 and therefore refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // Checked before the loop reads the continuation bytes, so a sequence cut off at the end of
    // the text is not read past it.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh: E2 41 gives U+FFFD and then "A".
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. For C3 A9, the lead leaves 0x03, and (0x03 << 6) |
        // 0x29 is 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Well-formed bytes can still carry no valid code point: overlong forms, values above
    // U+10FFFF, and the surrogate range, which UTF-8 must not encode.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Splits the code point into six-bit groups from the top down: U+20AC becomes E2 82 AC. The
// callers pass values from next_code_point(), which are valid code points, so four bytes suffice.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_u_escape(std::string& out, unsigned value) {
    // An escape takes six characters and the terminator; the mask below keeps the value to four
    // hex digits so that it fits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value & 0xFFFFu);
    out += buf;
}

// JSON string literal. With `ascii_only`, everything outside U+0020..U+007E is
// written as \u escapes; otherwise only control characters are escaped.
void write_json_string(std::string& out, std::string_view s, bool ascii_only) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = next_code_point(s, i);
        // The continue statements go on with the enclosing while loop, so a character with a short
        // escape skips the range checks below.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || (ascii_only && cp < 0x10000)) {
            // Control characters come here in both modes, since JSON forbids them raw inside a
            // string.
            append_u_escape(out, static_cast<unsigned>(cp));
        } else if (ascii_only) {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
}

std::string encode_number(const Json& v) {
    // Unsigned must be tested first: is_number_integer() is true for unsigned values too, and
    // those above the signed maximum would come out negative.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    const double d = v.get<double>();
    // JSON has no spelling for NaN or infinity, so a value that parse_json_value() accepted can
    // still fail to encode. display_text() does not come through here and shows such a value.
    if (!std::isfinite(d)) {
        throw JsonEncodeError("Out of range float values are not JSON compliant: " + format_double(d));
    }
    return format_double(d);
}

// Strings and keys are written as pure ASCII, and members keep the object's own iteration order. A
// throw can leave `out` half written; the public functions pass a local string, so their callers
// never see the fragment.
void write_compact(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: out += encode_number(v); break;
        case Json::value_t::string: write_json_string(out, v.get_ref<const std::string&>(), true); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                write_compact(out, item);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                write_json_string(out, it.key(), true);
                out += ':';
                write_compact(out, it.value());
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded: throw JsonEncodeError("value is not JSON serializable");
    }
}

void write_pretty(std::string& out, const Json& v, int indent, int level, bool sorted, bool ascii) {
    // Children are placed at level + 1 and the closing bracket returns to `level`. With an indent
    // of 2, the members of the outermost object start after two spaces.
    const auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<size_t>(indent * lvl), ' ');
    };
    switch (v.type()) {
        case Json::value_t::array: {
            // An empty container stays on one line; the general path would put a line break
            // between its brackets.
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                write_pretty(out, item, indent, level + 1, sorted, ascii);
            }
            newline(level);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            // Pointers avoid copying whole subtrees just to order them. They stay valid because
            // `v` is not modified during the call.
            std::vector<std::pair<const std::string*, const Json*>> members;
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // The comparison is by bytes, not by language rules, so "Z" comes before "a".
            if (sorted) {
                std::sort(members.begin(), members.end(),
                          [](const auto& a, const auto& b) { return *a.first < *b.first; });
            }
            out += '{';
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                write_json_string(out, *key, ascii);
                out += ": ";
                write_pretty(out, *value, indent, level + 1, sorted, ascii);
            }
            newline(level);
            out += '}';
            return;
        }
        // Strings are handled here because write_compact() would force ASCII and ignore `ascii`.
        // The remaining scalars look the same in both forms.
        case Json::value_t::string: write_json_string(out, v.get_ref<const std::string&>(), ascii); return;
        default: write_compact(out, v); return;
    }
}

// A text inside a list or object, quoted the way the display form shows it.
void write_quoted_text(std::string& out, std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used only when they spare an escape: it's becomes "it's". A text with both
    // kinds of quote is put in single quotes, with its apostrophes escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    out += quote;
    size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = next_code_point(s, i);
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) {
            // The values that get here are at most 0xA0, so two hex digits always suffice.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            append_utf8(out, cp);
        }
    }
    out += quote;
}

// `nested` is false only for the outermost value, so a lone string appears without quotes while
// the same string in a list gets them: ["a", null, true] reads ['a', None, True].
void write_display(std::string& out, const Json& v, bool nested) {
    switch (v.type()) {
        case Json::value_t::null: out += "None"; return;
        case Json::value_t::boolean: out += v.get<bool>() ? "True" : "False"; return;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case Json::value_t::number_float: out += format_double(v.get<double>()); return;
        case Json::value_t::string:
            if (nested) {
                write_quoted_text(out, v.get_ref<const std::string&>());
            } else {
                // Copied byte for byte, without the decoding that would replace invalid UTF-8.
                out += v.get_ref<const std::string&>();
            }
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                write_display(out, item, true);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                write_quoted_text(out, it.key());
                out += ": ";
                write_display(out, it.value(), true);
            }
            out += '}';
            return;
        }
        // Binary and discarded values add nothing here, whereas write_compact() throws for them.
        default: return;
    }
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text and must not outlive it. Text made up of blanks
// alone gives an empty view.
std::string_view trim_json_blanks(std::string_view s) {
    while (!s.empty() && is_json_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_json_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Characters that end a bare word (number or literal) outside strings.
bool ends_word(char c) {
    return is_json_blank(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == '"';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class NumberKind { None, Integer, Real };

// JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
NumberKind number_kind(std::string_view w) {
    size_t i = 0;
    if (i < w.size() && w[i] == '-') ++i;
    if (i == w.size() || !is_digit(w[i])) return NumberKind::None;
    // A leading zero ends the integer part, so "01" leaves its "1" unread and fails the length
    // check at the end.
    if (w[i] == '0') {
        ++i;
    } else {
        while (i < w.size() && is_digit(w[i])) ++i;
    }
    NumberKind kind = NumberKind::Integer;
    if (i < w.size() && w[i] == '.') {
        ++i;
        if (i == w.size() || !is_digit(w[i])) return NumberKind::None;
        while (i < w.size() && is_digit(w[i])) ++i;
        kind = NumberKind::Real;
    }
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
        if (i == w.size() || !is_digit(w[i])) return NumberKind::None;
        while (i < w.size() && is_digit(w[i])) ++i;
        kind = NumberKind::Real;
    }
    // The whole word has to be used up: "12abc" begins as an integer but is no number.
    return i == w.size() ? kind : NumberKind::None;
}

// Expects a word that number_kind() found to be an integer, hence not empty. Negative words are
// tried as signed and others as unsigned, so the range runs from -9223372036854775808 to
// 18446744073709551615, the same two types encode_number() writes.
bool fits_64_bits(std::string_view integer) {
    const char* end = integer.data() + integer.size();
    std::from_chars_result res{};
    if (integer.front() == '-') {
        std::int64_t value = 0;
        res = std::from_chars(integer.data(), end, value);
    } else {
        std::uint64_t value = 0;
        res = std::from_chars(integer.data(), end, value);
    }
    return res.ec == std::errc() && res.ptr == end;
}

// A number the JSON reader would refuse or change, and what it stands for.
struct NumberFix {
    size_t ordinal;  // among the number values of the text, in document order
    double value;
};

// Finds the bare words of `text` that the JSON reader cannot take as they are. Each
// becomes "0" padded to the same length in `patched` (so the reader's positions stay
// right) and a fix for the parse callback. False, with a message, for an integer
// wider than 64 bits: the reader would silently make it a real of another value.
bool find_number_fixes(std::string_view text, std::string& patched, std::vector<NumberFix>& fixes,
                       std::string* error) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    size_t ordinal = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (ends_word(text[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && !ends_word(text[i])) ++i;
        const std::string_view word = text.substr(start, i - start);

        std::optional<double> replacement;
        if (word == "NaN") {
            replacement = std::numeric_limits<double>::quiet_NaN();
        } else if (word == "Infinity") {
            replacement = INF;
        } else if (word == "-Infinity") {
            replacement = -INF;
        } else {
            const NumberKind kind = number_kind(word);
            if (kind == NumberKind::None) continue;  // a literal, or a fault the reader reports
            if (kind == NumberKind::Integer && !fits_64_bits(word)) {
                if (error) {
                    constexpr size_t SHOWN = 40;
                    const std::string shown = word.size() > SHOWN ? std::string(word.substr(0, SHOWN)) + "\u2026"
                                                                  : std::string(word);
                    *error = "integer " + shown + " does not fit in 64 bits";
                }
                return false;
            }
            if (kind == NumberKind::Real) {
                const bool negative = word.front() == '-';
                const auto value = read_decimal_real(word.substr(negative ? 1 : 0));
                if (value && std::isinf(*value)) replacement = negative ? -INF : INF;
            }
        }
        if (replacement) {
            if (fixes.empty()) patched.assign(text);
            std::string filler(word.size(), ' ');
            filler.front() = '0';
            patched.replace(start, word.size(), filler);
            fixes.push_back({ordinal, *replacement});
        }
        ++ordinal;
    }
    return true;
}

// The reader's message without its "[json.exception.parse_error.101] " tag.
std::string reader_message(const Json::exception& e) {
    std::string what = e.what();
    // A message without the bracketed tag is passed on unchanged.
    if (!what.empty() && what.front() == '[') {
        const auto end = what.find("] ");
        if (end != std::string::npos) what.erase(0, end + 2);
    }
    return what;
}

bool too_deep(std::string_view text, std::string* error) {
    // Besides guarding the parse, the limit bounds the recursion of the writers above for values
    // that were parsed here.
    if (json_nesting_depth(text) <= MAX_JSON_DEPTH) return false;
    if (error) *error = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
    return true;
}

// The reader takes a NUL byte for the end of its input and would accept whatever
// follows it ("5\0junk" as 5). No JSON text holds one: in a string it is escaped.
bool has_nul(std::string_view text, std::string* error) {
    const size_t at = text.find('\0');
    if (at == std::string_view::npos) return false;
    if (error) *error = "NUL byte at offset " + std::to_string(at);
    return true;
}

bool refused_up_front(std::string_view text, std::string* error) {
    // The depth check goes first, and a refusal there skips the other, so `error` receives one
    // message at most.
    return too_deep(text, error) || has_nul(text, error);
}

// Builds the tree the library's own reader would, without its cost on large
// objects: the insertion-ordered map looks a key up by walking all members, so
// an object of n members took n*n/2 comparisons to read (100,000 members, 18 s).
// Past a few members each open object gets a hash of its keys. As with the
// library's reader, a repeated key keeps its first place and its last value.
class OrderedTreeBuilder {
public:
    explicit OrderedTreeBuilder(Json& root) : _root(root) {}

    std::string error;

    bool null() { return _put(nullptr) != nullptr; }
    bool boolean(bool value) { return _put(value) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return _put(value) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return _put(value) != nullptr; }
    bool number_float(Json::number_float_t value, const std::string&) { return _put(value) != nullptr; }
    bool string(std::string& value) { return _put(std::move(value)) != nullptr; }
    bool binary(Json::binary_t& value) { return _put(std::move(value)) != nullptr; }

    bool start_object(std::size_t) {
        _stack.push_back(_put(Json::value_t::object));
        _keys.emplace_back();
        return true;
    }
    bool key(std::string& name) {
        auto& object = *_stack.back()->get_ptr<Json::object_t*>();
        auto& members = static_cast<Json::object_t::Container&>(object);
        std::unique_ptr<KeyIndex>& index = _keys.back();
        std::size_t at = members.size();
        if (index) {
            if (const auto found = index->find(name); found != index->end()) at = found->second;
        } else {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == name) {
                    at = i;
                    break;
                }
            }
        }
        if (at == members.size()) {
            members.emplace_back(name, nullptr);
            if (index) {
                index->emplace(std::move(name), at);
            } else if (members.size() > LINEAR_KEYS) {
                index = std::make_unique<KeyIndex>();
                for (std::size_t i = 0; i < members.size(); ++i) index->emplace(members[i].first, i);
            }
        }
        _element = &members[at].second;
        return true;
    }
    bool end_object() {
        _stack.pop_back();
        _keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        _stack.push_back(_put(Json::value_t::array));
        _keys.emplace_back();
        return true;
    }
    bool end_array() { return end_object(); }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& failure) {
        error = reader_message(failure);
        return false;
    }

private:
    using KeyIndex = std::unordered_map<std::string, std::size_t>;
    static constexpr std::size_t LINEAR_KEYS = 16;

    template <class Value>
    Json* _put(Value&& value) {
        if (_stack.empty()) {
            _root = Json(std::forward<Value>(value));
            return &_root;
        }
        Json* container = _stack.back();
        if (container->is_array()) {
            auto& items = *container->get_ptr<Json::array_t*>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *_element = Json(std::forward<Value>(value));
        return _element;
    }

    Json& _root;
    std::vector<Json*> _stack;                     // the open arrays and objects, outermost first
    std::vector<std::unique_ptr<KeyIndex>> _keys;  // per open container; objects past LINEAR_KEYS only
    Json* _element = nullptr;                      // where the value after a key goes
};

}  // namespace

// Takes the shortest digits that read back as the same double and lays them out itself. The result
// contains a point or an exponent for every finite value, so a real such as 100.0 is not read back
// as an integer.
std::string format_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    // Scientific form gives digits and exponent separately: 1234.5 arrives as 1.2345e+03, which
    // yields the digits 12345 and the exponent 3.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars() accepts a minus sign but no plus sign, so a plus is stepped over.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int n = static_cast<int>(digits.size());
    // Very small and very large values keep the exponent, written with at least two digits: 1e16
    // gives "1e+16" and 0.00000015 gives "1.5e-07".
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    } else if (exponent >= 0) {
        // All digits lie before the point. For 100.0 the only digit is "1" with exponent 2, so two
        // zeros are added and then ".0".
        if (n <= exponent + 1) {
            out += digits;
            out.append(static_cast<size_t>(exponent + 1 - n), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: 12345 with exponent 3 is split after four digits
            // into 1234.5.
            out += digits.substr(0, static_cast<size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<size_t>(exponent + 1));
        }
    } else {
        out += "0.";
        // For 0.00025 the digits are 25 and the exponent is -4, so three zeros follow the point.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string to_compact_json(const Json& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

void append_compact_json(std::string& out, const Json& value) { write_compact(out, value); }

void append_json_string(std::string& out, std::string_view text) { write_json_string(out, text, true); }

std::string to_sorted_pretty_json(const Json& value, int indent) {
    std::string out;
    // Sorting at every level makes the text independent of the order in which members were added.
    write_pretty(out, value, indent, 0, true, true);
    return out;
}

std::string to_pretty_json(const Json& value, int indent) {
    std::string out;
    // Members keep their own order and characters outside ASCII stay readable.
    write_pretty(out, value, indent, 0, false, false);
    return out;
}

std::string display_text(const Json& value) {
    std::string out;
    write_display(out, value, false);
    return out;
}

QString display_qtext(const Json& value) { return QString::fromStdString(display_text(value)); }

int json_nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int max_depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not close the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                max_depth = depth;
                // Stops at the first level beyond the limit, so the result is then limit + 1 and
                // not the full depth: with a limit of 3, six opening brackets give 4.
                if (max_depth > limit) return max_depth;
            }
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets cannot push the depth below zero and hide later nesting.
            // Whether brackets match is left to the reader.
            if (depth > 0) --depth;
        }
    }
    return max_depth;
}

std::optional<Json> parse_json(std::string_view text, std::string* error) {
    if (refused_up_front(text, error)) return std::nullopt;
    Json result;
    OrderedTreeBuilder builder(result);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
        if (error) *error = builder.error;
        return std::nullopt;
    }
    return result;
}

std::optional<Json> parse_json_value(std::string_view text, std::string* error) {
    if (refused_up_front(text, error)) return std::nullopt;
    std::string patched;
    std::vector<NumberFix> fixes;
    if (!find_number_fixes(text, patched, fixes, error)) return std::nullopt;
    // The common case needs no callback, and `patched` is still empty at this point.
    if (fixes.empty()) return parse_json(text, error);

    // The callback sees every number value in document order, so the n-th one is
    // the n-th number word the scan counted.
    size_t ordinal = 0;
    // Fixes were recorded in ascending order, so one index that moves forward is enough to find
    // the next.
    size_t next = 0;
    const Json::parser_callback_t put_back = [&](int, Json::parse_event_t event, Json& parsed) {
        // Keys, container events and values other than numbers pass through uncounted. Returning
        // true tells the parser to keep the element.
        if (event != Json::parse_event_t::value || !parsed.is_number()) return true;
        if (next < fixes.size() && fixes[next].ordinal == ordinal) parsed = fixes[next++].value;
        ++ordinal;
        return true;
    };
    try {
        // The padding keeps byte offsets in an error message true to the caller's text.
        return Json::parse(patched, put_back);
    } catch (const Json::exception& e) {
        if (error) *error = reader_message(e);
        return std::nullopt;
    }
}

namespace {

// The usual payload, one plain number, read without the general reader: the same
// value and kind (unsigned, signed or real) as the reader gives. Anything longer or
// with an exponent, where overflow and rounding need the reader's care, goes to it.
std::optional<Json> plain_number(std::string_view word) {
    constexpr size_t MOST_DIGITS = 18;  // any 18 digits fit in 64 bits, signed or not
    const NumberKind kind = number_kind(word);
    if (kind == NumberKind::None) return std::nullopt;
    const bool negative = word.front() == '-';
    const char* const end = word.data() + word.size();
    if (kind == NumberKind::Integer) {
        if (word.size() - (negative ? 1 : 0) > MOST_DIGITS) return std::nullopt;
        if (negative) {
            std::int64_t value = 0;
            if (std::from_chars(word.data(), end, value).ptr != end) return std::nullopt;
            return Json(value);
        }
        std::uint64_t value = 0;
        if (std::from_chars(word.data(), end, value).ptr != end) return std::nullopt;
        return Json(value);
    }
    if (word.size() > MOST_DIGITS + 2 || word.find_first_of("eE") != std::string_view::npos) return std::nullopt;
    // Correctly rounded, as the reader's strtod is.
    double value = 0;
    if (std::from_chars(word.data(), end, value).ptr != end) return std::nullopt;
    return Json(value);
}

}  // namespace

Json decode_mqtt_value(std::string_view text) {
    const std::string_view trimmed = trim_json_blanks(text);
    if (!trimmed.empty()) {
        if (auto number = plain_number(trimmed)) return std::move(*number);
        if (auto parsed = parse_json_value(trimmed)) return std::move(*parsed);
    }
    return Json(std::string(text));
}

Json decode_mqtt_value(const QString& text) {
    // Held in a local because the view points into it. The result owns its data and may outlive
    // it.
    const QByteArray utf8 = text.toUtf8();
    return decode_mqtt_value(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString decode_utf8_lossy(std::string_view bytes) {
    // The length is passed explicitly, so NUL bytes do not end the text; invalid sequences become
    // replacement characters.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace velt
