#pragma once
// Identifiers that must not be guessable or repeat across runs: request ids and
// client id suffixes.

#include <QString>

namespace velt {

// 8 lowercase hexadecimal digits from 4 bytes of the system's secure random source.
QString random_hex_id();

}  // namespace velt
