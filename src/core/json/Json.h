#pragma once
// JSON value type and the exact text forms the bus, the broker and the UI rely on.

#include "json/IndexedMap.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velt {

// Member order matters (it goes onto the wire and into the packet CRC), so every
// JSON tree in the program keeps insertion order; members are found by hash.
using Json = nlohmann::basic_json<IndexedMap>;

// Deepest nesting accepted from outside input. Writers and walkers recurse, so a
// deeper tree (a megabyte of "[" parses fine) would overflow the stack later.
inline constexpr int MAX_JSON_DEPTH = 256;

// A value that JSON cannot represent (NaN, infinities).
class JsonEncodeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Shortest text that reads back as the same double, ".0" on whole values,
// exponent form below 1e-4 and from 1e16 ("21.5", "400.0", "1e-05", "1e+16").
// Non-finite values give "inf", "-inf" and "nan".
std::string format_double(double value);

// Compact form: no blanks, insertion order, \u escapes (lower-case hex) for
// everything outside U+0020..U+007E. Throws JsonEncodeError for non-finite numbers.
std::string to_compact_json(const Json& value);
// The same forms appended to `out`: a value, and a text as a JSON string.
void append_compact_json(std::string& out, const Json& value);
void append_json_string(std::string& out, std::string_view text);

// Indented form with sorted keys and ASCII escapes, for the module cache file.
// Ends without a line feed. Throws JsonEncodeError for non-finite numbers.
std::string to_sorted_pretty_json(const Json& value, int indent = 2);

// Indented UTF-8 form keeping insertion order (non-ASCII characters stay as they are).
std::string to_pretty_json(const Json& value, int indent = 2);

// How a module value is shown in labels, trees and topic payloads:
// texts as they are, True/False/None, lists and objects with quoted texts.
std::string display_text(const Json& value);
QString display_qtext(const Json& value);

// Nesting depth of a JSON text, counted over brackets outside strings.
// Stops counting once `limit` is exceeded.
int json_nesting_depth(std::string_view text, int limit = MAX_JSON_DEPTH);

// Parses one JSON value with the depth limit. On failure returns nullopt and,
// when `error` is given, a short description of the fault.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr);

// One JSON value as modules and operators write it: besides standard JSON, the
// literals NaN, Infinity and -Infinity anywhere a number may stand, and a real too
// large for a double read as an infinity. An integer that does not fit in 64 bits
// is refused with a message rather than turned into a real of another value.
std::optional<Json> parse_json_value(std::string_view text, std::string* error = nullptr);

// A received topic payload: the value of parse_json_value where the whole text,
// blanks around it allowed, is one; the text otherwise (an integer wider than
// 64 bits included, so its digits stay exact).
Json decode_mqtt_value(std::string_view text);
Json decode_mqtt_value(const QString& text);

// UTF-8 decoding in which every invalid sequence becomes U+FFFD.
QString decode_utf8_lossy(std::string_view bytes);

// Convenience conversions between Qt text and the UTF-8 strings in Json trees.
inline std::string to_std(const QString& text) { return text.toStdString(); }
inline QString to_q(const std::string& text) { return QString::fromStdString(text); }

// True for JSON integers (signed or unsigned), false for reals and booleans.
inline bool is_json_integer(const Json& v) { return v.is_number_integer(); }

}  // namespace velt
