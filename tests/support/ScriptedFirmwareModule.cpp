/*
 * Acts as a module receiving firmware: each request is recorded, may be made to fail, is run
 * through a small state machine and may have its reply edited before it leaves. A transfer goes
 * from "idle" through "receiving" and "ready" to "installed", by way of "begin", "chunk", "finish"
 * and "install". Replies to "status", and to the transfer steps up to "finish" when accepted,
 * share one builder, so the uploader learns the current offset from each of them. Public methods
 * take the mutex themselves or go through one that does; the private helpers expect it to be held.
 */
#include "support/ScriptedFirmwareModule.h"

#include "firmware/Archive.h"
#include "util/OperationError.h"

#include <QCryptographicHash>

#include <utility>

namespace velt::test {

namespace {

std::string bytes_sha256_hex(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// A missing member and one of another type both read as an empty string, so malformed requests end
// in an error reply and not in a JSON exception.
std::string text_of(const Json& request, const char* name) {
    const auto found = request.find(name);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::function<Json(const Json&)> ScriptedFirmwareModule::request_function() {
    return [this](const Json& request) { return answer(request); };
}

Json ScriptedFirmwareModule::answer(const Json& request) {
    // The lock stays held while the tamper hook runs, so the hook must not call this object's
    // locking methods such as state() or requests().
    const std::lock_guard lock(_mutex);
    _requests.push_back(request);
    const int number = static_cast<int>(_requests.size());
    // The request is already recorded here, so a failed one still counts and shows up in
    // requests(). The initial fail number 0 matches nothing, as counting starts at 1.
    if (number == _fail_number) throw OperationError(OperationError::Kind::Refused, _fail_message);
    Json reply = _handle(request);
    if (_tamper) _tamper(number, request, reply);
    return reply;
}

Json ScriptedFirmwareModule::_error(const std::string& text) { return Json{{"state", "error"}, {"error", text}}; }

Json ScriptedFirmwareModule::_status_answer() const {
    Json reply{{"state", _state}};
    if (_state == "receiving" || _state == "ready" || _state == "installed") {
        reply["id"] = _id;
        reply["size"] = _size;
        reply["offset"] = static_cast<qint64>(_received.size());
    }
    if (_state == "installed" && _installed_version) reply["version"] = *_installed_version;
    // Extra members go in last, so they replace computed ones of the same name.
    for (const auto& [name, value] : _extra.items()) reply[name] = value;
    return reply;
}

Json ScriptedFirmwareModule::_handle(const Json& request) {
    const std::string command = text_of(request, "command");
    if (command == "status") return _status_answer();

    if (command == "begin") {
        const std::string sha256 = text_of(request, "sha256");
        const auto size = request.find("size");
        if (sha256.size() != 64 || size == request.end() || !size->is_number_integer() || size->get<qint64>() < 0) {
            return _error("bad begin");
        }
        const std::string id = sha256.substr(0, 16);
        // A repeated "begin" with the same digest keeps the bytes held so far: with 4096 received,
        // the reply carries offset 4096 and the upload goes on from there. Another digest, or an
        // idle state, starts from zero.
        const bool same = _state != "idle" && _id == id && _sha256 == sha256;
        if (!same) {
            _state = "receiving";
            _id = id;
            _sha256 = sha256;
            _size = size->get<qint64>();
            _received.clear();
            _installed_version.reset();
            _extra = Json::object();
        }
        return _status_answer();
    }

    // The empty check matters after "abort" or before any "begin": a request without an id also
    // reads as empty and would otherwise match.
    if (_id.empty() || text_of(request, "id") != _id) return _error("unknown transfer");

    if (command == "chunk") {
        if (_state != "receiving") return _error("not receiving");
        const auto offset = request.find("offset");
        // The offset must equal the bytes already held, so a repeated chunk or a gap is refused
        // and the transfer stays as it was.
        if (offset == request.end() || !offset->is_number_integer() || offset->get<qint64>() != _received.size()) {
            return _error("offset mismatch");
        }
        const QByteArray text = QByteArray::fromStdString(text_of(request, "data"));
        const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        const QByteArray& decoded = result.decoded;
        // Only the canonical form (standard alphabet, padded) is accepted.
        if (!result || decoded.isEmpty() || decoded.size() > CHUNK_SIZE || decoded.toBase64() != text ||
            _received.size() + decoded.size() > _size) {
            return _error("bad chunk data");
        }
        _received += decoded;
        return _status_answer();
    }
    if (command == "finish") {
        // A refused "finish" changes neither the state nor the held bytes.
        if (_state != "receiving" || _received.size() != _size) return _error("transfer incomplete");
        if (bytes_sha256_hex(_received) != _sha256) return _error("archive digest mismatch");
        _state = "ready";
        return _status_answer();
    }
    if (command == "abort") {
        if (_state == "installed") return _error("installed firmware cannot be removed");
        _state = "idle";
        _id.clear();
        _received.clear();
        return Json{{"state", "idle"}};
    }
    if (command == "install") {
        if (_state != "ready") return _error("not ready");
        _state = "installed";
        // The version is fixed at installation; a later set_install_version() does not alter what
        // "status" reports for this archive.
        _installed_version = _install_version;
        return Json{{"state", "installed"}, {"id", _id}, {"version", _install_version}};
    }
    return _error("unknown command");
}

// Derives the id from the digest just as "begin" does, so an upload of the same archive resumes
// this transfer. The offset counts only for "receiving".
void ScriptedFirmwareModule::hold(const std::string& archive, const std::string& state, qint64 offset) {
    const std::lock_guard lock(_mutex);
    const QByteArray bytes = QByteArray::fromStdString(archive);
    _sha256 = bytes_sha256_hex(bytes);
    _id = _sha256.substr(0, 16);
    _size = bytes.size();
    _state = state;
    _received = state == "receiving" ? bytes.left(offset) : bytes;
    if (state == "installed") _installed_version = _install_version;
}

// Id, size and held bytes stay untouched. The extra members last until the next call or until a
// "begin" opens a new transfer.
void ScriptedFirmwareModule::set_state(const std::string& state, const Json& members) {
    const std::lock_guard lock(_mutex);
    _state = state;
    _extra = members;
}

void ScriptedFirmwareModule::set_tamper(Tamper tamper) {
    const std::lock_guard lock(_mutex);
    _tamper = std::move(tamper);
}

// The number counts from the first request ever answered, not from this call, and a new call
// replaces the earlier setting.
void ScriptedFirmwareModule::fail_at(int number, const QString& message) {
    const std::lock_guard lock(_mutex);
    _fail_number = number;
    _fail_message = message;
}

void ScriptedFirmwareModule::set_install_version(const std::string& version) {
    const std::lock_guard lock(_mutex);
    _install_version = version;
}

std::vector<Json> ScriptedFirmwareModule::requests() const {
    const std::lock_guard lock(_mutex);
    return _requests;
}

QStringList ScriptedFirmwareModule::commands() const {
    QStringList out;
    // requests() locks and returns a copy, so this method must not hold the mutex itself.
    for (const Json& request : requests()) out << QString::fromStdString(text_of(request, "command"));
    return out;
}

QStringList ScriptedFirmwareModule::chunks() const {
    QStringList out;
    for (const Json& request : requests()) {
        if (text_of(request, "command") != "chunk") continue;
        const auto data = QByteArray::fromBase64(QByteArray::fromStdString(text_of(request, "data")));
        // Refused chunks are listed too. Offset 0 with data "QUJD" gives "0:3", and a request
        // without an offset shows -1.
        out << QStringLiteral("%1:%2").arg(request.value("offset", Json(-1)).dump().c_str()).arg(data.size());
    }
    return out;
}

std::string ScriptedFirmwareModule::state() const {
    const std::lock_guard lock(_mutex);
    return _state;
}

qint64 ScriptedFirmwareModule::held_bytes() const {
    const std::lock_guard lock(_mutex);
    return _received.size();
}

}  // namespace velt::test
