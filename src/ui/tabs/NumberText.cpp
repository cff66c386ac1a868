/*
 * Turns typed text into numbers by checking the whole spelling by hand before a library routine
 * converts it. The check decides what counts as a number, and the conversion decides whether it
 * fits. Both parsers trim the text first and return nothing instead of a partial result.
 */
#include "tabs/NumberText.h"

#include "util/DecimalText.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace velt {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// For "-.5e1" the sign is noted, no integer digit and one fraction digit are counted, the exponent
// passes, and ".5e1" is read as 5 and returned as -5.
std::optional<double> parse_finite_real(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t body_start = i;
    size_t int_digits = 0;
    size_t frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // Needs a digit on either side of the point: ".5" and "2." pass, "." does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over, as in "1,5" or "5 V", rejects the whole text.
    if (i != s.size()) return std::nullopt;

    // Underflow reads as zero (as the module's own parsers do); overflow is no finite number.
    const std::optional<double> value = read_decimal_real(std::string_view(s).substr(body_start));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return negative ? -*value : *value;
}

std::optional<std::int64_t> parse_whole_number(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    // One optional sign, then digits only ("+-5" is no number).
    const size_t first_digit = !s.empty() && (s.front() == '+' || s.front() == '-') ? 1 : 0;
    // Catches both empty text and a lone sign, and so makes s.front() valid below.
    if (first_digit == s.size()) return std::nullopt;
    for (size_t i = first_digit; i < s.size(); ++i) {
        if (!is_digit(s[i])) return std::nullopt;
    }
    // from_chars takes a minus sign but no plus sign.
    const char* begin = s.data() + (s.front() == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto res = std::from_chars(begin, s.data() + s.size(), value);
    // The error code catches overflow: 9223372036854775807 is accepted, one more is not.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace velt
