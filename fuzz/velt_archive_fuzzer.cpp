// libFuzzer target for firmware archive validation.
//
// The input is the archive file. Validation must end in an ArchiveInfo or a
// OperationError with one of the known messages; any other exception, a crash or
// a sanitizer report is a finding. A second pass repairs the manifest digest,
// since a mutated manifest would otherwise almost never get past it.

#include "firmware/Archive.h"
#include "util/OperationError.h"

#include <QCryptographicHash>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace velt;

// The detail need not end in a NUL, so its length goes in as the precision; printing still stops
// at the first NUL byte inside it.
[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property violated: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Fixed messages must match whole, so a reworded one in the validator aborts here until this list
// follows.
bool known_message(std::string_view message) {
    static constexpr std::array<std::string_view, 18> EXACT = {
        "invalid VLP archive size",     "incomplete protected VLP archive", "invalid protected VLP header",
        "unexpected end of VLP archive", "invalid VLP archive magic",        "invalid VLP manifest size",
        "VLP manifest digest mismatch",  "unsupported VLP manifest format",  "invalid VLP firmware version",
        "invalid VLP entry module",      "invalid VLP file list",            "invalid VLP file record",
        "invalid VLP file path",         "invalid VLP file size",            "invalid VLP file digest",
        "VLP payload is too large",      "VLP entry module is missing",      "trailing data in VLP archive",
    };
    for (const std::string_view known : EXACT) {
        if (message == known) return true;
    }
    // These two end in variable detail, which must be there: "invalid VLP manifest: " with nothing
    // after it is refused.
    for (const std::string_view prefix : {std::string_view("invalid VLP manifest: "),
                                          std::string_view("VLP file digest mismatch: ")}) {
        if (starts_with(message, prefix) && message.size() > prefix.size()) return true;
    }
    return false;
}

// A OperationError with a known message is a normal end for bad input. Other exceptions pass
// through uncaught and so count as findings.
void check(std::string_view bytes) {
    try {
        const ArchiveInfo info = validate_archive_bytes(bytes);
        if (info.size != static_cast<qint64>(bytes.size())) fail("size differs from the input", bytes);
        if (info.sha256.size() != 64 || info.transfer_id() != info.sha256.substr(0, 16)) fail("bad digest", bytes);
        const bool plain = starts_with(bytes, VLP_MAGIC);
        // A version must be present exactly when the plain magic opens the input; a protected
        // archive must come back without one.
        if (plain != info.version.has_value()) fail("version present for the wrong kind", bytes);
        if (!plain && !starts_with(bytes, PROTECTED_MAGIC)) fail("accepted without a magic", bytes);
        if (info.version && (info.version->empty() || info.version->size() > 4 * MAX_VERSION_LENGTH)) {
            fail("version out of bounds", *info.version);
        }
    } catch (const OperationError& e) {
        if (!known_message(e.what())) fail("unknown message", e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);

    // The length test comes first: it covers the header bytes read below and keeps the later
    // subtraction from wrapping around.
    if (size < static_cast<size_t>(VLP_HEADER_SIZE) || !starts_with(input, VLP_MAGIC)) return 0;
    // Big-endian: bytes 0, 0, 1, 2 give 258. Each byte is widened before its shift, since a high
    // bit shifted by 24 would not fit a signed int.
    const std::uint32_t manifest_size = (std::uint32_t{data[4]} << 24) | (std::uint32_t{data[5]} << 16) |
                                        (std::uint32_t{data[6]} << 8) | std::uint32_t{data[7]};
    // Comparing with the bytes left after the header keeps the hash inside the input.
    if (manifest_size == 0 || manifest_size > size - VLP_HEADER_SIZE) return 0;
    std::string repaired(input);
    // Only the manifest is hashed, so mismatches in the file digests remain reachable.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(repaired.data() + VLP_HEADER_SIZE, manifest_size), QCryptographicHash::Sha256);
    // The digest fills bytes 8 to 39; replacing 32 bytes with 32 moves nothing behind it.
    repaired.replace(8, 32, digest.constData(), 32);
    // An unchanged copy has already been checked above.
    if (repaired != input) check(repaired);
    return 0;
}
