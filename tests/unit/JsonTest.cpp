/*
 * Checks the way from received bytes to a Json value and back to text. parse_json and
 * parse_json_value report a fault through an optional result and a message, while
 * decode_mqtt_value falls back to the payload's own text when it is not exactly one value. The
 * writers share the same number format but differ in member order, escaping and their treatment of
 * non-finite numbers. The last test changes, copies and moves a large object to check that lookups
 * and member order stay right.
 */
#include "json/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <limits>
#include <string>
#include <string_view>

namespace velt {
namespace {

// The fewest digits that read back as the same double. Plain notation runs from 0.0001 to below
// 1e16, and outside it the exponent has a sign and at least two digits: 1e15 gives
// 1000000000000000.0, but 1e16 gives 1e+16. Whole numbers keep ".0", which marks them as reals.
TEST(FormatDouble, ShortestRoundTripWithPythonStyleExponents) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {21.5, "21.5"},          {400.0, "400.0"},     {1e-05, "1e-05"},
        {1e16, "1e+16"},         {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},      {0.00012, "0.00012"}, {-0.5, "-0.5"},
        {-0.0, "-0.0"},          {0.1, "0.1"},         {2.0, "2.0"},
        {1.5e16, "1.5e+16"},     {123456789.125, "123456789.125"},
        {1e300, "1e+300"},       {5e-324, "5e-324"},   {0.30000000000000004, "0.30000000000000004"},
        {1726912345.6789012, "1726912345.6789012"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(CompactJson, KeepsOrderAndEscapesEverythingOutsidePrintableAscii) {
    Json payload = Json::object();
    payload["z"] = 1;
    // The slash stays as it is, while 0x7f is escaped: it is ASCII but not printable.
    payload["a"] = "x\"\\/\b\f\n\r\t\x01\x7f";
    // A character beyond U+FFFF needs two escapes. For U+1F600, subtracting 0x10000 leaves 0xF600;
    // its upper ten bits 0x3D give d83d and its lower ten bits 0x200 give de00.
    payload["u"] = "\xc3\xa9\xf0\x9f\x98\x80";  // e-acute, an emoji beyond U+FFFF
    payload["n"] = Json::array({2.0, -0.5, 1e-05, 4, true, false, nullptr, 1e15});
    EXPECT_EQ(to_compact_json(payload),
              R"({"z":1,"a":"x\"\\/\b\f\n\r\t\u0001\u007f","u":"\u00e9\ud83d\ude00",)"
              R"("n":[2.0,-0.5,1e-05,4,true,false,null,1000000000000000.0]})");
}

// JSON has no spelling for NaN or infinity, so the writer throws rather than produce text that
// other readers reject. The second case shows that a nested value is caught as well.
TEST(CompactJson, RefusesNonFiniteNumbers) {
    EXPECT_THROW(to_compact_json(Json(std::nan(""))), JsonEncodeError);
    EXPECT_THROW(to_compact_json(Json::array({1, std::numeric_limits<double>::infinity()})), JsonEncodeError);
}

TEST(CompactJson, InvalidUtf8InTextsBecomesReplacementCharacter) {
    // The literal is split because a hex escape takes every hex digit after it: "\xffb" would be
    // read as one oversized escape.
    EXPECT_EQ(to_compact_json(Json("a\xff" "b")), R"("a\ufffdb")");
}

TEST(PrettyJson, SortedAsciiAndInsertionOrderUtf8Forms) {
    Json doc = Json::object();
    doc["modules"] = Json::object();
    doc["format"] = 1;
    doc["list"] = Json::array({"\xc3\xa9"});
    // The sorted form orders the keys and escapes non-ASCII text; the other form below keeps
    // insertion order and writes the UTF-8 bytes themselves. Both indent by two spaces and keep an
    // empty object on one line.
    EXPECT_EQ(to_sorted_pretty_json(doc), "{\n  \"format\": 1,\n  \"list\": [\n    \"\\u00e9\"\n  ],\n  \"modules\": {}\n}");
    EXPECT_EQ(to_pretty_json(doc), "{\n  \"modules\": {},\n  \"format\": 1,\n  \"list\": [\n    \"\xc3\xa9\"\n  ]\n}");
}

// A text at the top level is shown bare, but inside a list or object it is quoted. Single quotes
// are used unless the text holds an apostrophe, so it's becomes "it's" in double quotes.
TEST(DisplayText, PythonLikeRendering) {
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {Json("plain text"), "plain text"},
        {Json(42), "42"},
        {Json(21.5), "21.5"},
        {Json(400.0), "400.0"},
        {Json(true), "True"},
        {Json(false), "False"},
        {Json(nullptr), "None"},
        {Json::array({1, "a", 2.5, nullptr, true}), "[1, 'a', 2.5, None, True]"},
        {Json::parse(R"({"t":21.5,"name":"it's","l":[]})"), R"({'t': 21.5, 'name': "it's", 'l': []})"},
        {Json(std::numeric_limits<double>::infinity()), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.value), c.text) << c.text;
}

TEST(DecodeMqttValue, JsonWhereTheWholeTextIsOneValue) {
    EXPECT_EQ(decode_mqtt_value(std::string_view("42")), Json(42));
    EXPECT_EQ(decode_mqtt_value(std::string_view(" 21.5\n")), Json(21.5));
    EXPECT_EQ(decode_mqtt_value(std::string_view("true")), Json(true));
    EXPECT_EQ(decode_mqtt_value(std::string_view(R"({"a":1})")), Json::parse(R"({"a":1})"));
    // NaN is unequal to itself, so a comparison with an expected value could not succeed.
    EXPECT_TRUE(std::isnan(decode_mqtt_value(std::string_view("NaN")).get<double>()));
    EXPECT_EQ(decode_mqtt_value(std::string_view(" Infinity ")).get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(decode_mqtt_value(std::string_view("-Infinity")).get<double>(), -std::numeric_limits<double>::infinity());
    // Leading zeros make 00000001 a text, so an address-like payload does not shrink to the number
    // 1. The special words count only in their exact case, and blank payloads come back with their
    // blanks.
    for (const char* text : {"00000001", "abc", "", " ", "1 2", "{\"a\":", "True", "nan"}) {
        const Json v = decode_mqtt_value(std::string_view(text));
        ASSERT_TRUE(v.is_string()) << text;
        EXPECT_EQ(v.get<std::string>(), text);
    }
}

TEST(DecodeMqttValue, NonFiniteAndOutOfRangeNumbersInsideValues) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    // The trailing underscore keeps the name apart from the NAN macro of <cmath>.
    const double NAN_ = std::numeric_limits<double>::quiet_NaN();
    // Compared through the display form, where nan equals nan.
    const struct {
        const char* payload;
        Json expected;
    } cases[] = {
        {R"({"a":NaN})", Json{{"a", NAN_}}},
        {"[1,Infinity]", Json::array({1, INF})},
        {" [ -Infinity , NaN ]\n", Json::array({-INF, NAN_})},
        {R"({"a":[NaN,{"b":-Infinity}],"c":2.5})", Json{{"a", Json::array({NAN_, Json{{"b", -INF}}})}, {"c", 2.5}}},
        {R"({"NaN":"Infinity","x":NaN})", Json{{"NaN", "Infinity"}, {"x", NAN_}}},
        {R"(["a\"NaN",Infinity])", Json::array({"a\"NaN", INF})},
        // Reals beyond the double range are infinities, below it zero.
        {"1e999", Json(INF)},
        {"-1e999", Json(-INF)},
        {R"({"t":[1.5e400,-2E+309,1e-400]})", Json{{"t", Json::array({INF, -INF, 0.0})}}},
        // The widest integers that fit stay exact integers.
        {"18446744073709551615", Json(std::uint64_t{18446744073709551615u})},
        {"[-9223372036854775808]", Json::array({std::numeric_limits<std::int64_t>::min()})},
    };
    // The type is compared as well because the display form hides it: the text "inf" and the
    // number infinity look the same there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const Json value = decode_mqtt_value(std::string_view(c.payload));
        EXPECT_EQ(value.type(), c.expected.type());
        EXPECT_EQ(display_text(value), display_text(c.expected));
    }
    // 18446744073709551615 is 2^64 - 1, beyond the signed range, so only the unsigned kind holds
    // it exactly.
    EXPECT_TRUE(decode_mqtt_value(std::string_view("18446744073709551615")).is_number_unsigned());
}

// Plain numbers skip the general reader; the kind and the exact double must be the reader's.
TEST(DecodeMqttValue, PlainNumbersAreReadAsTheReaderReadsThem) {
    // Mixes numbers with near misses such as "01", "1." and "+1". 9007199254740993.5 lies above
    // 2^53, where neighbouring doubles are 2 apart, so it shows a rounding error in a shortcut.
    for (const char* text :
         {"0", "7", "-0", "-7", "21", "123456789012345678", "-123456789012345678", "1234567890123456789",
          "-1234567890123456789", "18446744073709551615", "21.5", "-21.5", "0.1", "-0.0", "0.30000000000000004",
          "9007199254740993.5", "1.7976931348623157", "123456789.123456789", "1e3", "2.5E-3", "1e999", "00", "01",
          "-", "1.", ".5", "+1", "1.5.2", "0x10", " 21.5 ", "\t-3\n"}) {
        const Json fast = decode_mqtt_value(std::string_view(text));
        // Cuts the blanks off both ends: " 21.5 " loses one character in front, then 5 - 3 - 1 = 1
        // behind. Each text in the list needs a character that is not blank, as the searches would
        // otherwise return npos.
        std::string_view trimmed(text);
        trimmed.remove_prefix(trimmed.find_first_not_of(" \t\n"));
        trimmed.remove_suffix(trimmed.size() - trimmed.find_last_not_of(" \t\n") - 1);
        const std::optional<Json> reader = parse_json_value(trimmed);
        // Where the reader refuses the trimmed text, the payload is expected back untrimmed.
        const Json expected = reader ? *reader : Json(std::string(text));
        // Checked apart from the value, since Json compares numbers across kinds and finds 1 equal
        // to 1.0.
        EXPECT_EQ(fast.type(), expected.type()) << text;
        if (fast.is_number_float() && expected.is_number_float()) {
            const double a = fast.get<double>(), b = expected.get<double>();
            // A plain == would take -0.0 and 0.0 for the same number.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text;  // the same bits, -0.0 included
        } else {
            EXPECT_EQ(fast, expected) << text;
        }
    }
    EXPECT_TRUE(decode_mqtt_value(std::string_view("5")).is_number_unsigned());
    EXPECT_TRUE(decode_mqtt_value(std::string_view("-5")).is_number_integer() &&
                !decode_mqtt_value(std::string_view("-5")).is_number_unsigned());
}

TEST(DecodeMqttValue, WhatIsNoValueStaysTheTextItself) {
    // The first two are 2^64 and -2^63 - 1, each one step outside the 64-bit ranges. A single such
    // number inside an array or object turns the whole payload into text; nothing is decoded in
    // part.
    for (const char* text : {// Wider than 64 bits: kept as the exact digits, never rounded to a real.
                             "18446744073709551616", "-9223372036854775809", R"({"a":18446744073709551616})",
                             "[1,123456789012345678901234567890]",
                             // Spellings that are no number.
                             "nan", "-NaN", "+Infinity", "[NaN1]", "NaN.5", "[Infinityx]", "{NaN:1}", "[NaN NaN]",
                             "Infinity Infinity", "[1e]", "[01]", "[-]"}) {
        const Json v = decode_mqtt_value(std::string_view(text));
        ASSERT_TRUE(v.is_string()) << text << " read as " << display_text(v);
        EXPECT_EQ(v.get<std::string>(), text);
    }
}

TEST(ParseJsonValue, RefusesWideIntegersWithAClearMessage) {
    std::string error;
    EXPECT_FALSE(parse_json_value(R"({"a":18446744073709551616})", &error).has_value());
    EXPECT_EQ(error, "integer 18446744073709551616 does not fit in 64 bits");
    const std::string huge(1000, '9');
    EXPECT_FALSE(parse_json_value("[" + huge + "]", &error).has_value());
    // Only the first 40 digits are quoted, followed by an ellipsis, so a huge number cannot flood
    // the message.
    EXPECT_EQ(error, "integer " + huge.substr(0, 40) + "\u2026 does not fit in 64 bits");

    // The reader's own faults keep their messages, at the positions of the text as typed.
    std::string typed_error;
    std::string patched_error;
    EXPECT_FALSE(parse_json_value(R"([NaN,Infinity,} )", &typed_error).has_value());
    // The same text with each special word replaced by a 0 and blanks of equal width: three
    // characters for NaN, eight for Infinity. Both put the stray brace at 1 + 3 + 1 + 8 + 1 + 1 =
    // column 15.
    EXPECT_FALSE(parse_json(R"([0  ,0       ,} )", &patched_error).has_value());
    EXPECT_EQ(typed_error, patched_error);
    EXPECT_NE(typed_error.find("column 15"), std::string::npos) << typed_error;
}

TEST(DecodeMqttValue, DeepNestingStaysTextInsteadOfBuildingAHugeTree) {
    // A million open brackets are far past the limit, so the payload must come back as text
    // without a tree being built for it.
    std::string deep(1000000, '[');
    deep += std::string(1000000, ']');
    const Json v = decode_mqtt_value(std::string_view(deep));
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.get_ref<const std::string&>().size(), deep.size());

    // Exactly MAX_JSON_DEPTH levels are still accepted; the limit itself is allowed.
    std::string ok(MAX_JSON_DEPTH, '[');
    ok += std::string(MAX_JSON_DEPTH, ']');
    EXPECT_TRUE(decode_mqtt_value(std::string_view(ok)).is_array());
}

TEST(ParseJson, RefusesANulByteInsteadOfStoppingThere) {
    using namespace std::string_view_literals;
    // The sv literals carry their length. As plain C strings these texts would end at the NUL and
    // the test would never pass it on.
    const struct {
        std::string_view text;
        size_t offset;
    } cases[] = {
        {"5\0junk"sv, 1},
        {"{\"a\":1}\0{\"b\":2}"sv, 7},
        {"[1]\0"sv, 3},
        {"\"a\0b\""sv, 2},
        {"\0"sv, 0},
        {"[NaN]\0[[["sv, 5},
    };
    for (const auto& c : cases) {
        // The offset counts bytes from 0: {"a":1} fills 0 to 6, so the NUL after it is at 7. In
        // the last row the NUL is reported even though unclosed brackets follow it.
        const std::string expected = "NUL byte at offset " + std::to_string(c.offset);
        std::string error;
        EXPECT_FALSE(parse_json(c.text, &error).has_value()) << c.offset;
        EXPECT_EQ(error, expected);
        // Cleared so that the next check cannot succeed on the message left by parse_json.
        error.clear();
        EXPECT_FALSE(parse_json_value(c.text, &error).has_value()) << c.offset;
        EXPECT_EQ(error, expected);
        // A topic payload with a NUL in it is text, not the value before the NUL.
        const Json v = decode_mqtt_value(c.text);
        ASSERT_TRUE(v.is_string()) << display_text(v);
        EXPECT_EQ(v.get_ref<const std::string&>(), c.text);
    }
}

TEST(JsonNestingDepth, IgnoresBracketsInsideStrings) {
    // The escaped quote does not end the string, so the brace after it is still text and only the
    // outer object counts.
    EXPECT_EQ(json_nesting_depth(R"({"a":"[[[[\"{"})"), 1);
    // The result is the deepest level, not the number of brackets: array, array, object gives 3,
    // and the later empty array reaches only 2.
    EXPECT_EQ(json_nesting_depth("[[{}],[]]"), 3);
    EXPECT_EQ(json_nesting_depth("1"), 0);
}

TEST(ParseJson, ReportsTheReadersFaultWithoutItsTag) {
    std::string error;
    EXPECT_FALSE(parse_json("{\"a\":", &error).has_value());
    EXPECT_FALSE(error.empty());
    // The library starts its messages with a bracketed tag, which must not reach the user.
    EXPECT_EQ(error.find("[json.exception"), std::string::npos);
}

// The reader builds large objects itself (the library's own reader took quadratic
// time on them); the tree must be exactly the library's, repeated keys included.
TEST(ParseJson, BuildsTheSameTreeAsTheLibrarysReader) {
    std::string wide = "{";
    // Forty distinct keys make the object large; the comma after the last one joins it to the
    // repeats added below.
    for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats before and after the key hash takes over, and a repeated nested object.
    wide += R"("k3":"again","k30":[1,{"x":1,"x":2}],"k0":{"a":1},"k0":{"b":2}})";
    const std::string texts[] = {
        R"({"b":1,"a":2,"b":3})",
        R"([1,-2,18446744073709551615,2.5e-3,true,false,null,"s\u00e9",[],{}])",
        R"({"a":{"b":{"c":[{"d":[]}]}},"e":"f"})",
        "\"text\"",
        "  42  ",
        wide,
    };
    for (const std::string& text : texts) {
        std::string error;
        const auto parsed = parse_json(text, &error);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << error;
        const Json reference = Json::parse(text);
        EXPECT_EQ(*parsed, reference) << text;
        // Same member order, not only the same members.
        EXPECT_EQ(to_compact_json(*parsed), to_compact_json(reference)) << text;
    }
    // Texts that both readers must refuse. 1e999 is among them: parse_json rejects it, while
    // decode_mqtt_value turns it into infinity.
    for (const char* text : {"{\"a\":1,}", "[1 2]", "{\"a\" 1}", "1e999", "", "[", "{\"a\":1}x"}) {
        std::string error;
        EXPECT_FALSE(parse_json(text, &error).has_value()) << text;
        try {
            const Json accepted = Json::parse(text);
            // Reached only if the library did not throw, which would mean that parse_json refused
            // something valid.
            ADD_FAILURE() << text << ": the library reads it as " << accepted.dump();
        } catch (const Json::exception& e) {
            // The reported fault is a part of the library's longer message, so it is searched for
            // and not compared whole.
            EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << text << ": " << error;
        }
    }
}

TEST(DecodeUtf8Lossy, InvalidBytesBecomeReplacementCharacters) {
    // Neither 0xff nor 0xfe can occur in UTF-8, and each gets a replacement character of its own
    // instead of one for the pair.
    const QString text = decode_utf8_lossy(std::string_view("ok\xff\xfe!", 5));
    EXPECT_EQ(text, QString::fromUtf8("ok\xef\xbf\xbd\xef\xbf\xbd!"));
}

}  // namespace
TEST(JsonObjects, LargeObjectsKeepOrderAndFindEveryMemberThroughChanges) {
    // Past a few members the object keeps a hash index; every change must keep it right.
    Json object = Json::object();
    // Keys count down while values count up, so kN holds 4999 - N: k4999 comes first with 0 and
    // k17 holds 4982. Sorted order or a mixed-up index would show at once.
    for (int i = 0; i < 5000; ++i) object["k" + std::to_string(4999 - i)] = i;
    EXPECT_EQ(object.begin().key(), "k4999");
    EXPECT_EQ(object.find("k0")->get<int>(), 4999);
    object.erase("k2500");
    // The first erase goes by key in the middle, this one by iterator at the front, where all
    // later members move up by one place. The index has to follow both.
    object.erase(object.find("k4999"));
    EXPECT_FALSE(object.contains("k2500"));
    EXPECT_EQ(object.size(), 4998u);
    EXPECT_EQ(object.begin().key(), "k4998");
    for (int i = 0; i < 5000; i += 7) {
        if (i == 2500 || i == 4999) continue;
        // Samples members on both sides of the gap left by k2500, so that stale positions after an
        // erase are noticed.
        ASSERT_EQ(object.at("k" + std::to_string(i)).get<int>(), 4999 - i) << i;
    }
    object["k2500"] = -1;  // back in, at the end
    EXPECT_EQ((--object.end()).key(), "k2500");

    // Covers copy construction, move construction and move assignment; after each, lookups must
    // work on the new object's own members.
    const Json copy = object;
    Json moved = Json(copy);
    Json target = Json::object();
    target = std::move(moved);
    for (const Json* j : {&copy, static_cast<const Json*>(&target)}) {
        EXPECT_EQ(j->find("k17")->get<int>(), 4982);
        EXPECT_EQ(j->find("k2500")->get<int>(), -1);
        EXPECT_EQ(j->find("absent"), j->end());
    }
    const Json parsed = Json::parse(object.dump());
    EXPECT_EQ(parsed, object);
    EXPECT_EQ(parsed.find("k3")->get<int>(), 4996);
    // A repeated member keeps its first place and takes the last value, as before.
    EXPECT_EQ(to_compact_json(Json::parse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
    // Clearing has to empty the index too, and the object must then take new members as a fresh
    // one would.
    target.clear();
    EXPECT_TRUE(target.empty());
    target["x"] = 1;
    EXPECT_EQ(target.find("x")->get<int>(), 1);
}

}  // namespace velt
