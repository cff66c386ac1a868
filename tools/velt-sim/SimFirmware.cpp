#include "SimFirmware.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>

namespace velt::sim {

namespace {

bool is_lower_hex(const std::string& text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string sha256_hex(const char* data, size_t size) {
    return QCryptographicHash::hash(QByteArrayView(data, static_cast<qsizetype>(size)), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string sha256_raw(const char* data, size_t size) {
    return QCryptographicHash::hash(QByteArrayView(data, static_cast<qsizetype>(size)), QCryptographicHash::Sha256)
        .toStdString();
}

std::uint32_t read_be32(const std::string& bytes, size_t offset) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 3]));
}

// Strict RFC 4648 base64 with padding; nullopt for anything else.
std::optional<std::string> decode_base64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        const bool padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
        if (!alphabet && !padding) return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                       QByteArray::Base64Encoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    const std::string bytes = result.decoded.toStdString();
    // Reject non-canonical encodings (stray bits in the last character).
    if (QByteArray::fromStdString(bytes).toBase64().toStdString() != text) return std::nullopt;
    return bytes;
}

}  // namespace

Json SimFirmware::_answer(const std::string& state) const {
    Json answer = Json::object();
    answer["state"] = state;
    if (state == "idle") return answer;
    answer["id"] = _id;
    answer["size"] = _size;
    answer["offset"] = static_cast<long long>(_data.size());
    if (state == "installed" || (state == "rolled_back" && !_version.empty())) answer["version"] = _version;
    if (state == "rolled_back") answer["reason"] = _reason;
    return answer;
}

Json SimFirmware::_error(const std::string& message) const {
    Json answer = Json::object();
    answer["state"] = "error";
    answer["error"] = message;
    return answer;
}

Json SimFirmware::handle(const Json& request, double& extra_delay) {
    extra_delay = 0.0;
    Json body;
    const std::string command =
        request.contains("command") && request.at("command").is_string() ? request.at("command").get<std::string>() : "";
    auto text = [&](const char* name) -> std::string {
        return request.contains(name) && request.at(name).is_string() ? request.at(name).get<std::string>() : "";
    };
    auto same_transfer = [&]() { return !_id.empty() && text("id") == _id; };

    if (command == "status") {
        body = _answer(_state);
    } else if (command == "begin") {
        const Json size = request.value("size", Json());
        const std::string sha = text("sha256");
        if (!size.is_number_integer() || size.get<long long>() < 1 || size.get<long long>() > MAX_ARCHIVE_SIZE) {
            body = _error("invalid archive size");
        } else if (!is_lower_hex(sha, 64)) {
            body = _error("invalid archive sha256");
        } else {
            const std::string id = sha.substr(0, 16);
            const bool same = id == _id && sha == _sha256 && size.get<long long>() == _size;
            if (same && (_state == "receiving" || _state == "ready" || _state == "installed")) {
                body = _answer(_state);  // resume where the transfer stands
            } else {
                // A new archive replaces any unfinished one; an installed firmware keeps running.
                if (_state == "installed" || _state == "rolled_back") _version.clear();
                _state = "receiving";
                _id = id;
                _sha256 = sha;
                _size = size.get<long long>();
                _data.clear();
                _reason.clear();
                _activated = false;
                body = _answer(_state);
            }
        }
    } else if (command == "chunk") {
        const Json offset = request.value("offset", Json());
        std::optional<std::string> bytes;
        if (request.contains("data") && request.at("data").is_string()) bytes = decode_base64(text("data"));
        const long long held = static_cast<long long>(_data.size());
        if (_state != "receiving" || !same_transfer()) {
            body = _error("no transfer " + text("id") + " in progress");
        } else if (!offset.is_number_integer()) {
            body = _error("invalid chunk offset");
        } else if (!bytes || bytes->empty() || bytes->size() > static_cast<size_t>(MAX_CHUNK)) {
            body = _error("invalid chunk data");
        } else {
            const long long at = offset.get<long long>();
            const long long length = static_cast<long long>(bytes->size());
            if (at == held && held + length <= _size) {
                _data += *bytes;
                body = _answer(_state);
            } else if (at == held) {
                body = _error("chunk exceeds the archive size");
            } else if (at + length == held && at >= 0 && _data.compare(static_cast<size_t>(at), bytes->size(), *bytes) == 0) {
                body = _answer(_state);  // a repeated request: the chunk is already held
            } else {
                body = _error("chunk offset " + std::to_string(at) + " does not match received size " +
                              std::to_string(held));
            }
        }
    } else if (command == "finish") {
        if (_state == "ready" && same_transfer()) {
            body = _answer(_state);
        } else if (_state != "receiving" || !same_transfer()) {
            body = _error("no transfer " + text("id") + " in progress");
        } else if (static_cast<long long>(_data.size()) != _size) {
            body = _error("archive incomplete: " + std::to_string(_data.size()) + " of " + std::to_string(_size) +
                          " bytes");
        } else if (sha256_hex(_data.data(), _data.size()) != _sha256) {
            erase();
            body = _error("archive sha256 mismatch; transfer discarded");
        } else {
            _state = "ready";
            body = _answer(_state);
        }
    } else if (command == "install") {
        if (_state == "installed" && same_transfer()) {
            body = _answer(_state);
        } else if (_state != "ready" || !same_transfer()) {
            body = _error("no ready archive " + text("id"));
        } else {
            std::string error;
            const auto version = _archive_version(_data, _id, error);
            if (!version) {
                erase();
                body = _error("archive rejected: " + error);
            } else {
                _version = *version;
                _state = "installed";
                _activated = false;
                extra_delay = INSTALL_TIME;
                body = _answer(_state);
            }
        }
    } else if (command == "abort") {
        if (_state == "idle") {
            body = _answer(_state);
        } else if (_state == "installed" || _state == "rolled_back") {
            body = _error("installed firmware cannot be removed");
        } else if (!same_transfer()) {
            body = _error("transfer id does not match");
        } else {
            erase();
            body = _answer(_state);
        }
    } else {
        body = _error(command.empty() ? "missing firmware command" : "unknown firmware command: " + command);
    }

    Json answer = Json::object();
    if (request.contains("request_id")) answer["request_id"] = request.at("request_id");
    for (auto& [key, value] : body.items()) answer[key] = value;
    return answer;
}

std::optional<std::string> SimFirmware::on_restart(bool fail_start) {
    if (_state != "installed" || _activated) return std::nullopt;
    _activated = true;
    if (fail_start) {
        _state = "rolled_back";
        _reason = "firmware " + _version + " failed to start: entry module raised an exception";
        return std::nullopt;
    }
    return _version;
}

void SimFirmware::erase() {
    _state = "idle";
    _id.clear();
    _sha256.clear();
    _size = 0;
    _data.clear();
    _version.clear();
    _reason.clear();
    _activated = false;
}

std::optional<std::string> SimFirmware::_archive_version(const std::string& archive, const std::string& id,
                                                         std::string& error) {
    if (archive.size() >= 4 && archive.compare(0, 4, "VLX1") == 0) {
        // Protected archives are opened with the module's key; the simulator has none
        // and names the version after the transfer.
        if (archive.size() <= 60) {
            error = "incomplete protected archive";
            return std::nullopt;
        }
        const std::uint32_t inner = read_be32(archive, 4);
        if (inner < 40 || inner > 540712) {
            error = "invalid protected header";
            return std::nullopt;
        }
        return "protected-" + id.substr(0, 8);
    }
    if (archive.size() < 40 || archive.compare(0, 4, "VLP1") != 0) {
        error = "not a VLP archive";
        return std::nullopt;
    }
    const std::uint32_t manifest_size = read_be32(archive, 4);
    if (manifest_size == 0 || manifest_size > 16384 || 40 + static_cast<size_t>(manifest_size) > archive.size()) {
        error = "invalid manifest size";
        return std::nullopt;
    }
    const std::string manifest_text = archive.substr(40, manifest_size);
    if (sha256_raw(manifest_text.data(), manifest_text.size()) != archive.substr(8, 32)) {
        error = "manifest digest mismatch";
        return std::nullopt;
    }
    const auto manifest = parse_json(manifest_text);
    if (!manifest || !manifest->is_object() || manifest->value("format", Json()) != Json(1)) {
        error = "unsupported manifest";
        return std::nullopt;
    }
    const Json version = manifest->value("version", Json());
    if (!version.is_string() || version.get<std::string>().empty()) {
        error = "manifest has no version";
        return std::nullopt;
    }
    const Json files = manifest->value("files", Json());
    if (!files.is_array() || files.empty()) {
        error = "manifest has no files";
        return std::nullopt;
    }
    size_t position = 40 + manifest_size;
    for (const Json& file : files) {
        if (!file.is_object() || !file.value("size", Json()).is_number_integer() ||
            !file.value("sha256", Json()).is_string()) {
            error = "invalid file record";
            return std::nullopt;
        }
        const long long size = file.at("size").get<long long>();
        if (size < 0 || position + static_cast<size_t>(size) > archive.size()) {
            error = "archive ends inside a file";
            return std::nullopt;
        }
        if (sha256_hex(archive.data() + position, static_cast<size_t>(size)) != file.at("sha256").get<std::string>()) {
            error = "file digest mismatch";
            return std::nullopt;
        }
        position += static_cast<size_t>(size);
    }
    if (position != archive.size()) {
        error = "trailing data after the last file";
        return std::nullopt;
    }
    return version.get<std::string>();
}

}  // namespace velt::sim
