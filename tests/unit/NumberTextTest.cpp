/*
 * Runs tables of text through parse_whole_number and parse_finite_real and compares the optional
 * results, where an empty optional means that the text is refused.
 */
#include "tabs/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace velt {
namespace {

// The smallest value has no positive counterpart in 64 bits, so reading 9223372036854775808 first
// and negating it afterwards would overflow. The text one past either end has to be refused, not
// wrapped.
TEST(ParseWholeNumber, OneOptionalSignThenDigits) {
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"350", 350},
        {" 350 ", 350},
        {"+350", 350},
        {"-20", -20},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        // Two signs, in any order, are no number.
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"++5", std::nullopt},
        {"--5", std::nullopt},
        {"+ 5", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"5-", std::nullopt},
        {"3e2", std::nullopt},
        {"350.0", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_whole_number(QString::fromLatin1(c.text)), c.value) << c.text;
}

// Too large and too small differ: 1e400 would become infinity and is refused, while 1e-400 rounds
// to zero and is accepted. As -0.0 equals 0.0 in a comparison, the -1e-400 row does not check the
// sign.
TEST(ParseFiniteReal, OneOptionalSignAndOnlyFiniteValues) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"4", 4.0},       {" -1.25 ", -1.25}, {"+.5", 0.5},          {"2.", 2.0},
        {"1e3", 1000.0},  {"1e-400", 0.0},    {"-1e-400", -0.0},     {"+-5", std::nullopt},
        {"-+5", std::nullopt}, {"1e400", std::nullopt}, {"-1e400", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {".", std::nullopt},     {"1e", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_finite_real(QString::fromLatin1(c.text)), c.value) << c.text;
}

}  // namespace
}  // namespace velt
