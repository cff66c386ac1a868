#pragma once
// Reading numbers that the operator types into the device tabs.

#include <QString>

#include <cstdint>
#include <optional>

namespace velt {

// Decimal real number with optional sign, fraction and exponent ("-0.5", "1e3", ".5", "2."),
// blanks around it allowed. Values too small to represent read as zero; values too large,
// "nan", "inf" and anything else read as nothing.
std::optional<double> parse_finite_real(const QString& text);

// Whole decimal number with one optional sign, blanks around it allowed. Numbers outside
// the 64-bit signed range read as nothing.
std::optional<std::int64_t> parse_whole_number(const QString& text);

}  // namespace velt
