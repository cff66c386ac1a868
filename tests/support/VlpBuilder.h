#pragma once
// Builds firmware archives for tests: valid plain and protected ones, and broken
// ones through the knobs (any manifest member, raw manifest text, header fields,
// payload bytes that no longer match their record, trailing bytes).

#include "json/Json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTemporaryDir;

namespace velt::test {

std::string sha256_hex(std::string_view bytes);
std::string sha256_raw(std::string_view bytes);
std::string be32(std::uint32_t value);

// `size` bytes that are the same on every run and differ per seed.
std::string pattern_bytes(size_t size, unsigned seed = 1);

class VlpBuilder {
public:
    // Manifest {"format":1,"version":"1.0.0","entry":"main","files":[]}; add files to make it valid.
    VlpBuilder();

    // A valid archive: entry "main" and one file main.py of `payload_size` pattern bytes.
    static VlpBuilder simple(const std::string& version = "1.0.0", size_t payload_size = 1200);

    VlpBuilder& version(Json value);
    VlpBuilder& entry(Json value);
    // Appends a record {"path","size","sha256"} that matches `payload`, and the payload.
    VlpBuilder& file(const std::string& path, std::string payload);
    // Appends `record` to "files" as given and `payload` to the payload area.
    VlpBuilder& record(Json record, std::string payload = {});

    // The manifest as it stands, to break any rule in it.
    Json& manifest() { return _manifest; }
    // The payload written after record `index`; changing it leaves the record's digest alone.
    std::string& payload(size_t index) { return _payloads.at(index); }

    VlpBuilder& manifest_text(std::string text);             // instead of the serialized manifest
    VlpBuilder& magic(std::string magic);                    // instead of "VLP1"
    VlpBuilder& declared_manifest_size(std::uint32_t size);  // instead of the manifest's length
    VlpBuilder& manifest_digest(std::string raw);            // instead of its SHA-256
    VlpBuilder& trailing(std::string bytes);                 // after the last payload

    // The serialized manifest (UTF-8, compact) unless manifest_text replaced it.
    std::string manifest_bytes() const;
    // The plain archive.
    std::string build() const;
    // The plain archive in the protected framing with a scrambled (opaque) body.
    std::string build_protected() const;

    // VLX1 framing around any body: inner size, inner digest (32 raw bytes; zeros when empty),
    // nonce, key id, then `body`.
    static std::string protected_archive(std::uint32_t inner_size, std::string_view body,
                                         std::string_view inner_digest = {});

    // Writes `bytes` to `name` in `dir` and returns its path (test failure when that fails).
    static QString write(const QTemporaryDir& dir, const QString& name, std::string_view bytes);

private:
    Json _manifest;
    std::vector<std::string> _payloads;
    std::optional<std::string> _manifest_text;
    std::string _magic = "VLP1";
    std::optional<std::uint32_t> _declared_manifest_size;
    std::optional<std::string> _manifest_digest;
    std::string _trailing;
};

}  // namespace velt::test
