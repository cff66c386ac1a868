#include "firmware/Archive.h"

#include "json/Json.h"
#include "util/OperationError.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace velt {

namespace {

[[noreturn]] void fail(const char* message) { throw OperationError(OperationError::Kind::InvalidInput, message); }

// Reads the archive front to back; every read delivers exactly what was asked
// for or the archive is cut short. Hands out views into the one in-memory copy.
class Reader {
public:
    explicit Reader(std::string_view content) : _content(content) {}

    std::string_view read(size_t count) {
        // _offset never passes the end, so the subtraction cannot wrap, whereas _offset + count
        // could.
        if (count > _content.size() - _offset) fail("unexpected end of VLP archive");
        const std::string_view piece = _content.substr(_offset, count);
        _offset += count;
        return piece;
    }

    bool at_end() const { return _offset == _content.size(); }

private:
    std::string_view _content;
    size_t _offset = 0;
};

// Most significant byte first: 00 00 01 2c gives 300. There is no range check, so the caller must
// have offset + 4 bytes; the cast stops bytes above 7f from being sign-extended.
std::uint32_t read_be32(std::string_view bytes, size_t offset) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

QByteArrayView view(std::string_view bytes) {
    return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string sha256_hex(std::string_view bytes) {
    return QCryptographicHash::hash(view(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the offset of the first bad byte, or nullopt when the text is valid.
std::optional<size_t> invalid_utf8_at(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        // Only the second byte has a narrower range, set by the lead byte; later ones take 80 to
        // bf. So e0 80 80 fails because 80 is below a0.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            extra = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            extra = 2;
            if (lead == 0xe0) low = 0xa0;   // overlong
            if (lead == 0xed) high = 0x9f;  // surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            extra = 3;
            if (lead == 0xf0) low = 0x90;   // overlong
            if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
        } else {
            // A continuation byte without a lead, c0 and c1, which could only start overlong
            // forms, and f5 to ff end up here.
            return i;
        }
        for (size_t k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the text is reported at its lead byte, like any
            // other bad one.
            if (i + k >= text.size()) return i;
            const auto c = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xbf;
            if (c < min || c > max) return i;
        }
        i += extra + 1;
    }
    return std::nullopt;
}

// Code points of text that is already valid UTF-8 (the parser guarantees it).
size_t code_points(std::string_view text) {
    size_t count = 0;
    for (char c : text) {
        // Continuation bytes look like 10xxxxxx and are skipped, so a two-byte letter counts once.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

bool only_chars(std::string_view text, std::string_view allowed) {
    // Empty text passes, so callers check for emptiness themselves.
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A string member of 1 to `max_length` characters, or nullptr.
const std::string* text_member(const Json& object, const char* name, size_t max_length) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return nullptr;
    const std::string& text = value->get_ref<const std::string&>();
    const size_t length = code_points(text);
    return length >= 1 && length <= max_length ? &text : nullptr;
}

// Stops at the first part that visit refuses. Empty parts are visited too: "a//b" gives a, an
// empty part and b, and "a/" ends with an empty one, which lets the visitors reject doubled,
// leading and trailing separators.
template <typename Visit>
bool all_parts(std::string_view text, char separator, Visit visit) {
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        if (!visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
            return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool valid_entry(const std::string& entry) {
    return all_parts(entry, '.', [](std::string_view part) {
        return !part.empty() && only_chars(part, SAFE_MODULE_CHARS);
    });
}

bool is_reserved(std::string_view name) {
    for (const std::string_view reserved : RESERVED_FILENAMES) {
        if (name == reserved) return true;
    }
    return false;
}

bool valid_path(const std::string& path) {
    // front() needs a non-empty path; text_member() has already ensured at least one character.
    if (!only_chars(path, SAFE_PATH_CHARS) || path.front() == '/') return false;
    return all_parts(path, '/', [](std::string_view part) {
        return !part.empty() && part != "." && part != ".." && !is_reserved(part);
    });
}

// A JSON integer (not a fraction, not a boolean) within 0..MAX_FILE_SIZE, or -1.
qint64 declared_size(const Json* value) {
    if (!value) return -1;
    if (value->is_number_unsigned()) {
        // Compared as unsigned before the narrowing cast, so a value too large for qint64 is
        // refused, not wrapped.
        const auto size = value->get<std::uint64_t>();
        return size <= static_cast<std::uint64_t>(MAX_FILE_SIZE) ? static_cast<qint64>(size) : -1;
    }
    if (value->is_number_integer()) {
        const auto size = value->get<std::int64_t>();
        return size >= 0 && size <= MAX_FILE_SIZE ? size : -1;
    }
    return -1;
}

bool is_lower_hex_digest(const Json* value) {
    if (!value || !value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    // Upper case is refused because the payload check compares this text with Qt's lower-case hex
    // output exactly.
    return text.size() == 64 && only_chars(text, "0123456789abcdef");
}

// The checks of one plain archive after the size and whole-file digest; returns the version.
std::string validate_plain(std::string_view content) {
    Reader reader(content);
    const std::string_view header = reader.read(VLP_HEADER_SIZE);
    if (header.substr(0, 4) != VLP_MAGIC) fail("invalid VLP archive magic");
    const std::uint32_t manifest_size = read_be32(header, 4);
    if (manifest_size == 0 || manifest_size > MAX_MANIFEST_SIZE) fail("invalid VLP manifest size");

    const std::string_view manifest_bytes = reader.read(manifest_size);
    if (QCryptographicHash::hash(view(manifest_bytes), QCryptographicHash::Sha256) != view(header.substr(8, 32))) {
        fail("VLP manifest digest mismatch");
    }
    if (const auto bad = invalid_utf8_at(manifest_bytes)) {
        throw OperationError(OperationError::Kind::InvalidInput, "invalid VLP manifest: invalid UTF-8 at byte " + std::to_string(*bad));
    }
    std::string parse_error;
    const std::optional<Json> parsed = parse_json(manifest_bytes, &parse_error);
    if (!parsed) throw OperationError(OperationError::Kind::InvalidInput, "invalid VLP manifest: " + parse_error);
    const Json& manifest = *parsed;

    // A number equal to 1; a boolean is not a number here.
    const Json* format = manifest.is_object() ? member(manifest, "format") : nullptr;
    if (!format || !format->is_number() || *format != Json(1)) fail("unsupported VLP manifest format");

    const std::string* version = text_member(manifest, "version", MAX_VERSION_LENGTH);
    if (!version) fail("invalid VLP firmware version");

    const std::string* entry = text_member(manifest, "entry", MAX_ENTRY_LENGTH);
    if (!entry || !valid_entry(*entry)) fail("invalid VLP entry module");
    std::string entry_stem = *entry;
    for (char& c : entry_stem) {
        if (c == '.') c = '/';
    }
    const std::string entry_py = entry_stem + ".py";
    const std::string entry_mpy = entry_stem + ".mpy";

    const Json* files = member(manifest, "files");
    if (!files || !files->is_array() || files->empty() || files->size() > static_cast<size_t>(MAX_FILE_COUNT)) {
        fail("invalid VLP file list");
    }

    // Each record is checked and its payload consumed before the next record is looked at.
    std::unordered_set<std::string> seen;
    qint64 total = 0;
    bool entry_found = false;
    for (const Json& record : *files) {
        if (!record.is_object()) fail("invalid VLP file record");
        const std::string* path = text_member(record, "path", MAX_PATH_LENGTH);
        if (!path || !valid_path(*path) || seen.count(*path) != 0) fail("invalid VLP file path");
        const qint64 size = declared_size(member(record, "size"));
        if (size < 0) fail("invalid VLP file size");
        const Json* digest = member(record, "sha256");
        if (!is_lower_hex_digest(digest)) fail("invalid VLP file digest");

        seen.insert(*path);
        total += size;
        // Before the payload is read: a declared size never decides how much is touched.
        if (total > MAX_TOTAL_SIZE) fail("VLP payload is too large");
        if (*path == entry_py || *path == entry_mpy) entry_found = true;

        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 left = size; left > 0;) {
            const qint64 piece = std::min<qint64>(left, CHUNK_SIZE);
            hash.addData(view(reader.read(static_cast<size_t>(piece))));
            left -= piece;
        }
        if (hash.result().toHex().toStdString() != digest->get_ref<const std::string&>()) {
            throw OperationError(OperationError::Kind::InvalidInput, "VLP file digest mismatch: " + *path);
        }
    }
    if (!entry_found) fail("VLP entry module is missing");
    if (!reader.at_end()) fail("trailing data in VLP archive");
    return *version;
}

}  // namespace

ArchiveInfo validate_archive(const QString& path) {
    // The size first, so an oversized file is refused without reading it.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(QFileInfo(path).filesystemFilePath(), error);
    if (error) throw OperationError(OperationError::Kind::FileError, "cannot open VLP archive: " + error.message());

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw OperationError(OperationError::Kind::FileError, "cannot open VLP archive: " + file.errorString());
    if (size == 0 || size > static_cast<std::uintmax_t>(MAX_ARCHIVE_SIZE)) fail("invalid VLP archive size");

    // One byte more than announced, so a file that grew since is noticed.
    QByteArray content(static_cast<qsizetype>(size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < content.size()) {
        const qint64 got = file.read(content.data() + filled, content.size() - filled);
        if (got < 0) throw OperationError(OperationError::Kind::FileError, "cannot open VLP archive: " + file.errorString());
        if (got == 0) break;
        filled += static_cast<qsizetype>(got);
    }
    if (static_cast<std::uintmax_t>(filled) != size) fail("invalid VLP archive size");
    return validate_archive_bytes(std::string_view(content.constData(), static_cast<size_t>(filled)), path);
}

ArchiveInfo validate_archive_bytes(std::string_view content, const QString& path) {
    // Repeated for callers that pass bytes directly.
    if (content.empty() || content.size() > static_cast<size_t>(MAX_ARCHIVE_SIZE)) fail("invalid VLP archive size");

    ArchiveInfo info;
    info.path = path;
    info.size = static_cast<qint64>(content.size());
    info.sha256 = sha256_hex(content);

    if (content.substr(0, 4) == PROTECTED_MAGIC) {
        // Only the framing is ours; the body is the module's to open.
        if (content.size() <= static_cast<size_t>(PROTECTED_HEADER_SIZE)) fail("incomplete protected VLP archive");
        const std::uint32_t inner_size = read_be32(content, 4);
        if (inner_size < VLP_HEADER_SIZE || inner_size > MAX_INNER_ARCHIVE_SIZE) fail("invalid protected VLP header");
        // The version stays at its default, as the manifest inside is not read; path, size and
        // digest are filled.
        return info;
    }
    info.version = validate_plain(content);
    return info;
}

QString archive_summary(const ArchiveInfo& info) {
    const QString head = info.version
                             ? QStringLiteral("Version ") + QString::fromStdString(*info.version)
                             : QStringLiteral("Encrypted firmware; version and contents will be checked by the device "
                                              "during installation");
    return head + QStringLiteral(" · %1 bytes · SHA-256 %2").arg(info.size).arg(QString::fromStdString(info.sha256));
}

}  // namespace velt
