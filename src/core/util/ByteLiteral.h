#pragma once
// Raw bytes as log lines show them: the b'...' literal form.

#include <string>
#include <string_view>

namespace velt {

// b'...' with printable ASCII as itself, \\ \' \t \n \r, and \xNN for every other
// byte; double quotes enclose the bytes when they hold ' but no ".
std::string byte_literal(std::string_view bytes);

}  // namespace velt
