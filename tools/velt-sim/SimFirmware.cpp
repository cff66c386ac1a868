/*
 * Plays the module's side of a firmware transfer as a state machine driven by JSON requests. The
 * state goes from idle through receiving and ready to installed, and a failed start after that
 * turns it into rolled_back. Archive bytes gather in memory, are checked against the announced
 * size and SHA-256 on finish, and are validated as an archive on install. The new version takes
 * effect only at the next restart, through on_restart. Repeating a step that has already succeeded
 * gets the current state back rather than an error, so a host that missed a reply can ask again.
 */
#include "SimFirmware.h"

#include "firmware/Archive.h"
#include "util/OperationError.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace velt::sim {

namespace {

// Upper case is refused because the announced digest is later compared as text with the lower-case
// output of sha256_hex.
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

// Strict RFC 4648 base64 with padding; nullopt for anything else.
std::optional<std::string> decode_base64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        // Padding may fill the last place or the last two: "QQ==" passes, "QQ=A" does not. The
        // subtraction cannot wrap, as the text has at least four characters here.
        const bool padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
        if (!alphabet && !padding) return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                       QByteArray::Base64Encoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    // "QR==" decodes to the same byte as "QQ==" but encodes back to "QQ==", so the comparison
    // below refuses it.
    const std::string bytes = result.decoded.toStdString();
    // Reject non-canonical encodings (stray bits in the last character).
    if (QByteArray::fromStdString(bytes).toBase64().toStdString() != text) return std::nullopt;
    return bytes;
}

}  // namespace

// The offset is the number of bytes held, which tells the host where to send the next chunk. The
// idle state has no transfer to describe and is answered alone.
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

// Each branch fills body with a state or an error. extra_delay stays zero unless this very request
// installs an archive.
Json SimFirmware::handle(const Json& request, double& extra_delay) {
    extra_delay = 0.0;
    Json body;
    // A missing command and one that is not a string both become empty and get the same error at
    // the end.
    const std::string command =
        request.contains("command") && request.at("command").is_string() ? request.at("command").get<std::string>() : "";
    auto text = [&](const char* name) -> std::string {
        return request.contains(name) && request.at(name).is_string() ? request.at(name).get<std::string>() : "";
    };
    // The check for an empty _id keeps a request without an id from matching when no transfer
    // exists.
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
            // The id is only the first 16 digits of the digest, so the full digest and the size
            // must also agree before a transfer is resumed.
            const std::string id = sha.substr(0, 16);
            const bool same = id == _id && sha == _sha256 && size.get<long long>() == _size;
            // A rolled_back archive is left out: beginning it again starts a fresh transfer from
            // offset zero.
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
            // Chunks must arrive in order. With 100 of 250 bytes held, 60 bytes at offset 100 are
            // appended, making 160. The same chunk again ends at 160 and matches the held bytes,
            // so it is acknowledged without being added twice. A chunk of 100 bytes at 160 would
            // reach 260 and is refused.
            const long long at = offset.get<long long>();
            const long long length = static_cast<long long>(bytes->size());
            if (at == held && held + length <= _size) {
                _data += *bytes;
                body = _answer(_state);
            } else if (at == held) {
                // Refusing a chunk leaves the held bytes and the state as they were, so the host
                // can go on from the same offset.
                body = _error("chunk exceeds the archive size");
            } else if (at + length == held && at >= 0 && _data.compare(static_cast<size_t>(at), bytes->size(), *bytes) == 0) {
                // The test for a negative offset comes before the comparison, since the cast would
                // turn it into a huge position and compare would throw.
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
            // An incomplete archive stays in receiving and can still be completed, whereas a wrong
            // digest erases everything and the host must begin again.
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
                // Only a fresh installation costs this time; a repeated install request is
                // answered above with no delay.
                extra_delay = INSTALL_TIME;
                body = _answer(_state);
            }
        }
    } else if (command == "abort") {
        // Aborting when idle succeeds without looking at the id, so a repeated abort does no harm.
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
    // The request id is echoed unchanged, whatever its JSON type, and on errors too, so the host
    // can pair answers with requests.
    if (request.contains("request_id")) answer["request_id"] = request.at("request_id");
    for (auto& [key, value] : body.items()) answer[key] = value;
    return answer;
}

// Returns the version to run, once per installation: _activated makes later restarts return
// nothing until another archive is installed. A failed start also returns nothing and keeps the
// version and reason for status answers.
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

// Returns to idle with every field cleared, so that nothing of a discarded transfer can match or
// show up in a later request.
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

// Only OperationError becomes a rejection with its message in error; other exceptions reach the
// caller. Without a readable version, the id "0123456789abcdef" gives "protected-01234567".
std::optional<std::string> SimFirmware::_archive_version(const std::string& archive, const std::string& id,
                                                         std::string& error) {
    try {
        const ArchiveInfo info = validate_archive_bytes(archive);
        // A protected archive is opened with the module's key; the simulator has none
        // and names the version after the transfer.
        return info.version ? *info.version : "protected-" + id.substr(0, 8);
    } catch (const OperationError& e) {
        error = e.what();
        return std::nullopt;
    }
}

}  // namespace velt::sim
