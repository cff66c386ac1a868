#pragma once
// Firmware archives (".vlp"): the plain VLP form, checked completely, and the
// protected VLX framing, of which only the header is ours to check.

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velt {

inline constexpr std::string_view VLP_MAGIC = "VLP1";
inline constexpr std::string_view PROTECTED_MAGIC = "VLX1";
inline constexpr qint64 VLP_HEADER_SIZE = 40;
inline constexpr qint64 PROTECTED_HEADER_SIZE = 60;
inline constexpr qint64 MAX_MANIFEST_SIZE = 16384;
inline constexpr int MAX_FILE_COUNT = 256;
inline constexpr qint64 MAX_FILE_SIZE = 524288;
inline constexpr qint64 MAX_TOTAL_SIZE = 524288;
inline constexpr qint64 MAX_INNER_ARCHIVE_SIZE = VLP_HEADER_SIZE + MAX_MANIFEST_SIZE + MAX_TOTAL_SIZE;
inline constexpr qint64 MAX_ARCHIVE_SIZE = PROTECTED_HEADER_SIZE + MAX_INNER_ARCHIVE_SIZE + 4096;
inline constexpr int CHUNK_SIZE = 512;
inline constexpr int MAX_VERSION_LENGTH = 64;  // characters (code points)
inline constexpr int MAX_ENTRY_LENGTH = 80;
inline constexpr int MAX_PATH_LENGTH = 160;

// Characters of each dot-separated part of the entry module name.
inline constexpr std::string_view SAFE_MODULE_CHARS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
// Characters of a file path inside the archive.
inline constexpr std::string_view SAFE_PATH_CHARS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/";
// Names the module's installer uses for its own bookkeeping; no archive file may take them.
inline constexpr std::array<std::string_view, 4> RESERVED_FILENAMES = {".ready", ".bad", ".ready.tmp", ".transfer"};

// A validated archive. Immutable.
struct ArchiveInfo {
    QString path;
    qint64 size = 0;
    std::string sha256;                  // 64 lower-case hex digits over the whole file
    std::optional<std::string> version;  // absent for a protected archive

    // The first 16 hex digits of sha256: what the module calls this transfer.
    std::string transfer_id() const { return sha256.substr(0, 16); }
};

// Reads and checks the archive at `path`; throws OperationError with the first
// failing rule's message. No side effects; any thread.
ArchiveInfo validate_archive(const QString& path);

// The same checks on content already in memory (everything after reading the
// file); `path` only goes into the result.
ArchiveInfo validate_archive_bytes(std::string_view content, const QString& path = {});

// One line about a validated archive.
QString archive_summary(const ArchiveInfo& info);

}  // namespace velt
