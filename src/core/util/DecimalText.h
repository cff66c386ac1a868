#pragma once
// Decimal real numbers as people and JSON write them, read without the C locale.

#include <optional>
#include <string_view>

namespace velt {

// Reads an unsigned decimal real, "digits[.digits][e[+-]digits]" as checked by the
// caller. A value too small for a double reads as zero, one too large as infinity;
// text from_chars does not take whole gives nothing.
std::optional<double> read_decimal_real(std::string_view body);

}  // namespace velt
