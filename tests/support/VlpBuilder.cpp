/*
 * Collects manifest members, payloads and header overrides in a builder and joins them into
 * archive bytes on request. The setters store a value and return the builder, so calls can be
 * chained; file() and record() append, so their order is the order in the archive. A record's size
 * and digest are fixed when file() runs, while those of the manifest are computed in build() from
 * the text as it then stands. build_protected() wraps the output of build() in a second framing.
 */
#include "support/VlpBuilder.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

namespace velt::test {

namespace {

QByteArrayView view(std::string_view bytes) {
    return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    return QCryptographicHash::hash(view(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string sha256_raw(std::string_view bytes) {
    // Gives the 32 raw bytes that the header holds, where sha256_hex gives the 64 lower-case
    // digits of a file record.
    return QCryptographicHash::hash(view(bytes), QCryptographicHash::Sha256).toStdString();
}

std::string be32(std::uint32_t value) {
    std::string out(4, '\0');
    // The shift runs 24, 16, 8, 0, so the high byte comes first: 16385 (0x4001) becomes 00 00 40
    // 01.
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    return out;
}

std::string pattern_bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    // An xorshift state of zero would stay zero for ever; the constant keeps seed 0 away from
    // that.
    std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return out;
}

VlpBuilder::VlpBuilder() {
    _manifest = Json::object();
    _manifest["format"] = 1;
    _manifest["version"] = "1.0.0";
    _manifest["entry"] = "main";
    _manifest["files"] = Json::array();
}

VlpBuilder VlpBuilder::simple(const std::string& version, size_t payload_size) {
    VlpBuilder builder;
    builder.version(version).file("main.py", pattern_bytes(payload_size));
    return builder;
}

VlpBuilder& VlpBuilder::version(Json value) {
    _manifest["version"] = std::move(value);
    return *this;
}

VlpBuilder& VlpBuilder::entry(Json value) {
    _manifest["entry"] = std::move(value);
    return *this;
}

VlpBuilder& VlpBuilder::file(const std::string& path, std::string payload) {
    Json record = Json::object();
    record["path"] = path;
    // Size and digest have to be read here, before the return statement moves the payload away.
    record["size"] = payload.size();
    record["sha256"] = sha256_hex(payload);
    return this->record(std::move(record), std::move(payload));
}

VlpBuilder& VlpBuilder::record(Json record, std::string payload) {
    // Both lists grow together, so payload(i) belongs to files[i] until a test edits "files"
    // through manifest().
    _manifest["files"].push_back(std::move(record));
    _payloads.push_back(std::move(payload));
    return *this;
}

VlpBuilder& VlpBuilder::manifest_text(std::string text) {
    _manifest_text = std::move(text);
    return *this;
}

VlpBuilder& VlpBuilder::magic(std::string magic) {
    _magic = std::move(magic);
    return *this;
}

VlpBuilder& VlpBuilder::declared_manifest_size(std::uint32_t size) {
    _declared_manifest_size = size;
    return *this;
}

VlpBuilder& VlpBuilder::manifest_digest(std::string raw) {
    _manifest_digest = std::move(raw);
    return *this;
}

VlpBuilder& VlpBuilder::trailing(std::string bytes) {
    _trailing = std::move(bytes);
    return *this;
}

// Once a replacement text is set, later edits of the JSON members no longer reach the archive.
std::string VlpBuilder::manifest_bytes() const { return _manifest_text ? *_manifest_text : _manifest.dump(); }

std::string VlpBuilder::build() const {
    const std::string text = manifest_bytes();
    std::string out = _magic;
    // Size and digest follow the text really written, so a broken manifest still gets a matching
    // header and the test reaches the rule behind it.
    out += be32(_declared_manifest_size.value_or(static_cast<std::uint32_t>(text.size())));
    out += _manifest_digest.value_or(sha256_raw(text));
    out += text;
    for (const std::string& payload : _payloads) out += payload;
    out += _trailing;
    return out;
}

std::string VlpBuilder::build_protected() const {
    const std::string inner = build();
    // Stands in for the encryption: the configurator must treat the body as opaque.
    std::string body = pattern_bytes(inner.size(), 77);
    // XOR keeps the length, so the declared inner size equals the body's size.
    for (size_t i = 0; i < inner.size(); ++i) body[i] = static_cast<char>(body[i] ^ inner[i]);
    return protected_archive(static_cast<std::uint32_t>(inner.size()), body, sha256_raw(inner));
}

std::string VlpBuilder::protected_archive(std::uint32_t inner_size, std::string_view body,
                                          std::string_view inner_digest) {
    std::string out = "VLX1";
    // The size is written as given and not compared with the body. The framing takes 4 + 4 + 32 +
    // 16 + 4 = 60 bytes, provided that a given digest has 32.
    out += be32(inner_size);
    out += inner_digest.empty() ? std::string(32, '\0') : std::string(inner_digest);
    out += pattern_bytes(16, inner_size);  // nonce
    out += be32(1);                        // key id
    out += body;
    return out;
}

QString VlpBuilder::write(const QTemporaryDir& dir, const QString& name, std::string_view bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // Truncate matters when a name is written again: no tail of a longer old file may remain.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << file.errorString().toStdString();
    }
    return path;
}

}  // namespace velt::test
