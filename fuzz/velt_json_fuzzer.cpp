// libFuzzer target for the JSON readers: parse_json, parse_json_value (with the
// NaN/Infinity literals and the 64-bit integer rule), decode_mqtt_value, the
// nesting limit, and the writers on whatever the readers accept.
//
// Input layout: byte 0 selects the mode, the rest is the text. With bit 7 set the
// text is wrapped in 248..263 levels of arrays (bit 6: objects), so the depth
// limit is met from both sides.

#include "FuzzCheck.h"
#include "json/Json.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace velt;
using velt::fuzz::check;

// Nesting depth of a tree and whether it holds a NaN or an infinity; iterative,
// so the walk itself cannot be what overflows.
struct TreeFacts {
    int depth = 0;
    bool non_finite = false;
};

TreeFacts facts_of(const Json& root) {
    TreeFacts facts;
    std::vector<std::pair<const Json*, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [node, above] = stack.back();
        stack.pop_back();
        if (node->is_number_float() && !std::isfinite(node->get<double>())) facts.non_finite = true;
        if (!node->is_structured()) continue;
        facts.depth = std::max(facts.depth, above + 1);
        for (const auto& child : *node) stack.emplace_back(&child, above + 1);
    }
    return facts;
}

// Equality in which NaN equals NaN (a NaN read from the text must come back as one).
bool same(const Json& a, const Json& b) {
    if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>())) return std::isnan(b.get<double>());
    if (a.type() != b.type() || a.size() != b.size()) return a == b;
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        auto ib = b.begin();
        for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
        }
        return true;
    }
    return a == b;
}

bool is_valid_utf8(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return decoded.toUtf8() == QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view trim_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

const std::string TOO_DEEP = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";

// The writers on an accepted tree: they throw exactly for non-finite numbers, and
// every form reads back as the same tree. The indented forms of a tree hundreds of
// levels deep are mostly blanks, so the deep wrapped inputs leave them out.
void check_writers(const Json& value, const TreeFacts& facts, std::string_view text, bool indented) {
    (void)display_text(value);
    std::string compact;
    try {
        compact = to_compact_json(value);
    } catch (const JsonEncodeError&) {
        check(facts.non_finite, "compact writer refused a finite tree", text);
        return;
    }
    check(!facts.non_finite, "compact writer wrote a non-finite number", compact);
    for (const char c : compact) check(c >= 0x20 && c <= 0x7e, "compact form is printable ASCII", compact);
    const std::optional<Json> again = parse_json(compact);
    check(again && *again == value, "compact form reads back as the same tree", compact);
    check(to_compact_json(*again) == compact, "compact form is a fixed point", compact);
    if (!indented) return;

    const std::string pretty = to_pretty_json(value);
    const std::optional<Json> from_pretty = parse_json(pretty);
    check(from_pretty && *from_pretty == value, "pretty form reads back as the same tree", pretty);

    // Sorted keys: the same members, compared without order.
    const std::string sorted = to_sorted_pretty_json(value);
    const std::optional<Json> from_sorted = parse_json(sorted);
    check(from_sorted && to_sorted_pretty_json(*from_sorted) == sorted, "sorted form is a fixed point", sorted);
    check(nlohmann::json::parse(sorted) == nlohmann::json::parse(compact), "sorted form holds the same members",
          sorted);
}

using Reader = std::optional<Json> (*)(std::string_view, std::string*);

// One reader on the text: a refusal says why (the depth limit and a NUL byte in
// their own words); an accepted tree is no deeper than the text's brackets and
// survives the writers.
std::optional<Json> read_checked(Reader reader, std::string_view text, std::string& error, bool indented) {
    const int nesting = json_nesting_depth(text);
    std::optional<Json> value = reader(text, &error);
    if (nesting > MAX_JSON_DEPTH) {
        check(!value && error == TOO_DEEP, "nesting over the limit is refused", text);
    } else if (text.find('\0') != std::string_view::npos) {
        check(!value && error.rfind("NUL byte at offset ", 0) == 0, "a NUL byte is refused", text);
    } else if (!value) {
        check(!error.empty(), "a refusal says why", text);
    }
    if (value) {
        const TreeFacts facts = facts_of(*value);
        // A later duplicate key can replace a deeper member, so the tree may be shallower.
        check(facts.depth <= nesting, "tree no deeper than the text's brackets", text);
        check_writers(*value, facts, text, indented);
    }
    return value;
}

void check_text(std::string_view text, bool indented) {
    std::string error;
    const std::optional<Json> strict = read_checked(&parse_json, text, error, indented);
    std::string value_error;
    const std::optional<Json> lenient = read_checked(&parse_json_value, text, value_error, indented);
    if (strict) {
        // Standard JSON reads the same both ways, but for an integer too wide for
        // 64 bits, which only the strict reader turns into a real.
        if (lenient) {
            check(same(*lenient, *strict), "both readers agree on standard JSON", text);
        } else {
            check(value_error.find("does not fit in 64 bits") != std::string::npos,
                  "parse_json_value refused standard JSON for another reason", value_error);
        }
    }
    if (lenient && !facts_of(*lenient).non_finite) {
        const std::optional<Json> again = parse_json_value(to_compact_json(*lenient));
        check(again && *again == *lenient, "compact form reads back through parse_json_value", text);
    }

    // A topic payload: the lenient value of the trimmed text, else the text itself.
    const Json decoded = decode_mqtt_value(text);
    const std::string_view trimmed = trim_blanks(text);
    const std::optional<Json> expected = trimmed.empty() ? std::nullopt : parse_json_value(trimmed);
    if (expected) {
        check(same(decoded, *expected), "payload decodes to its JSON value", text);
    } else {
        check(decoded.is_string() && decoded.get_ref<const std::string&>() == text, "payload falls back to its text",
              text);
    }
    if (is_valid_utf8(text)) {
        const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        check(same(decode_mqtt_value(qtext), decoded), "both payload overloads agree", text);
        // What a publisher writes for the decoded value decodes back to it.
        if (!facts_of(decoded).non_finite) {
            check(same(decode_mqtt_value(to_compact_json(decoded)), decoded), "published value decodes back", text);
        }
    }
}

// `levels` arrays (or single-member objects) around `inner`.
std::string wrap(std::string_view inner, int levels, bool objects) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
    text += inner;
    text.append(static_cast<size_t>(levels), objects ? '}' : ']');
    return text;
}

void check_wrapped(std::string_view inner, int levels, bool objects) {
    const std::string text = wrap(inner, levels, objects);
    check_text(text, false);
    const std::optional<Json> value = parse_json(inner);
    // The reader skips a byte order mark only at the very start of the text.
    if (!value || inner.substr(0, 3) == "\xEF\xBB\xBF") return;
    // The limit counts brackets: a later duplicate key can leave the tree shallower.
    const int total = levels + json_nesting_depth(inner);
    const std::optional<Json> wrapped = parse_json(text);
    check(wrapped.has_value() == (total <= MAX_JSON_DEPTH), "accepted exactly up to the depth limit", text);
    if (!wrapped) return;
    const Json* node = &*wrapped;
    for (int i = 0; i < levels; ++i) {
        check(objects ? node->is_object() && node->size() == 1 && node->contains("k")
                      : node->is_array() && node->size() == 1,
              "wrapping levels read back", text);
        node = objects ? &(*node)["k"] : &(*node)[0];
    }
    check(*node == *value, "value inside the wrapping reads back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 0x80) {
        check_wrapped(text, MAX_JSON_DEPTH - 8 + (mode & 15), (mode & 0x40) != 0);
    } else {
        check_text(text, true);
    }
    return 0;
}
