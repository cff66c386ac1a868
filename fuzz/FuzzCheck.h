#pragma once
// Property checks for the fuzz targets: a violated property aborts, so libFuzzer
// keeps the input that broke it as a reproducer.

#include "util/ByteLiteral.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velt::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property violated: %s\n%s\n", what, byte_literal(detail).c_str());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

}  // namespace velt::fuzz
