#include "util/DecimalText.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace velt {

namespace {

// Decimal exponent of the leading significant digit of "digits[.digits][e[+-]digits]",
// clamped so huge exponents cannot overflow. Only called for a non-zero mantissa.
long long leading_exponent(std::string_view body) {
    const size_t epos = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, epos);
    long long exponent = 0;
    if (epos != std::string_view::npos) {
        size_t i = epos + 1;
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
        for (; i < body.size(); ++i) {
            exponent = exponent * 10 + (body[i] - '0');
            if (exponent > 1000000) break;
        }
        if (negative) exponent = -exponent;
    }
    const size_t dot = mantissa.find('.');
    const size_t int_digits = dot == std::string_view::npos ? mantissa.size() : dot;
    for (size_t i = 0; i < mantissa.size(); ++i) {
        if (mantissa[i] == '.' || mantissa[i] == '0') continue;
        if (i < int_digits) return exponent + static_cast<long long>(int_digits - i - 1);
        return exponent - static_cast<long long>(i - dot);
    }
    return exponent;
}

}  // namespace

std::optional<double> read_decimal_real(std::string_view body) {
    double value = 0.0;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; which side of the range decides the result.
        return leading_exponent(body) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return std::nullopt;
    return value;
}

}  // namespace velt
