#pragma once
// A valid plain archive of an exact total size, for tests that count chunks.

#include "support/VlpBuilder.h"

#include <stdexcept>
#include <string>

namespace velt::test {

inline std::string plain_archive_of_size(size_t total, const std::string& version = "1.0.0") {
    // Only the digits of the payload size move the manifest's length; a few rounds settle it.
    size_t payload = 0;
    for (int round = 0; round < 8; ++round) {
        std::string archive = VlpBuilder::simple(version, payload).build();
        if (archive.size() == total) return archive;
        if (archive.size() - payload > total) break;
        payload = total - (archive.size() - payload);
    }
    throw std::invalid_argument("no plain archive of that size");
}

}  // namespace velt::test
