#include "firmware/FirmwareUploader.h"

#include "util/OperationError.h"

#include <QByteArray>
#include <QChar>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velt {

namespace {

// The system's words differ between platforms and languages; a vanished archive reads
// the same everywhere.
QString open_error(const QFile& file) {
    if (!file.exists()) return QStringLiteral("No such file or directory");
    return file.errorString();
}

constexpr std::string_view STATUS_STATES[] = {"idle", "receiving", "ready", "installed", "rolled_back"};
constexpr int TRANSFER_ID_LENGTH = 16;

const Json* member(const Json& answer, const char* name) {
    if (!answer.is_object()) return nullptr;
    const auto found = answer.find(name);
    return found == answer.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const Json& answer, const char* name) {
    const Json* value = member(answer, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool state_is(const Json& answer, std::string_view state) { return text_member(answer, "state") == state; }

template <typename States>
bool state_among(const Json& answer, const States& states) {
    const auto state = text_member(answer, "state");
    return state && std::find(std::begin(states), std::end(states), *state) != std::end(states);
}

bool state_in(const Json& answer, std::initializer_list<std::string_view> states) { return state_among(answer, states); }

// A JSON integer (not a fraction, not a boolean) from 0 to `max`. Values beyond
// 64 bits arrive as reals and fail here like any fraction.
std::optional<qint64> integer_up_to(const Json* value, qint64 max) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(max)) return std::nullopt;
        return static_cast<qint64>(number);
    }
    const auto number = value->get<std::int64_t>();
    if (number < 0 || number > max) return std::nullopt;
    return number;
}

QString escaped_code_point(char32_t code) {
    if (code > 0xffff) return QStringLiteral("\\U%1").arg(static_cast<uint>(code), 8, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'));
}

QString quoted_text(const std::string& text) {
    QString out = QStringLiteral("'");
    for (const char32_t code : QString::fromStdString(text).toUcs4()) {
        if (code == U'\'' || code == U'\\') {
            out += QLatin1Char('\\');
            out += QChar(static_cast<char16_t>(code));
        } else if (!QChar::isPrint(code)) {
            // Line breaks and direction overrides would make the message lie about the value.
            out += escaped_code_point(code);
        } else {
            out += QString::fromUcs4(&code, 1);
        }
    }
    out += QLatin1Char('\'');
    return out;
}

// Every byte the module has not acknowledged comes from the file as it is now; a
// short read means the file is no longer the one that was validated.
QByteArray read_chunk(QFile& file, qint64 length) {
    QByteArray data(length, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < length) {
        const qint64 got = file.read(data.data() + filled, length - filled);
        if (got < 0) throw OperationError(OperationError::Kind::FileError, file.errorString());
        if (got == 0) throw OperationError(OperationError::Kind::FileError, "VLP archive changed during upload");
        filled += got;
    }
    return data;
}

QString literal_form(const Json* value) {
    if (!value) return QStringLiteral("<missing>");
    if (value->is_string()) return quoted_text(value->get<std::string>());
    try {
        return QString::fromStdString(to_compact_json(*value));
    } catch (const JsonEncodeError&) {
        return display_qtext(*value);  // NaN or an infinity from a lenient parser
    }
}

}  // namespace

QString firmware_state_literal(const Json& answer) { return literal_form(member(answer, "state")); }

FirmwareUploader::FirmwareUploader(RequestFunction request, ProgressFunction progress)
    : _request(std::move(request)), _progress(std::move(progress)) {}

Json FirmwareUploader::_send(const Json& request) {
    Json answer = _request(request);
    _check_error(answer);
    return answer;
}

void FirmwareUploader::_check_error(const Json& answer) {
    if (!state_is(answer, "error")) return;
    const Json* error = member(answer, "error");
    QString text;
    if (!error || error->is_null()) {
        text = QStringLiteral("unknown error");
    } else if (error->is_string()) {
        text = QString::fromStdString(error->get<std::string>());
    } else {
        text = literal_form(error);
    }
    throw OperationError(OperationError::Kind::Refused, QStringLiteral("device rejected firmware request: ") + text);
}

qint64 FirmwareUploader::_check_response(const Json& answer, const ArchiveInfo& archive,
                                         std::initializer_list<std::string_view> states) {
    _check_error(answer);
    if (!state_in(answer, states)) {
        throw OperationError(OperationError::Kind::InvalidAnswer, QStringLiteral("unexpected firmware state: ") + firmware_state_literal(answer));
    }
    if (text_member(answer, "id") != archive.transfer_id() ||
        integer_up_to(member(answer, "size"), archive.size) != archive.size) {
        throw OperationError(OperationError::Kind::InvalidAnswer, "firmware response does not match the archive");
    }
    const auto offset = integer_up_to(member(answer, "offset"), archive.size);
    if (!offset) throw OperationError(OperationError::Kind::InvalidAnswer, "invalid firmware offset in device response");
    return *offset;
}

std::string FirmwareUploader::_transfer_id_of(const Json& status) {
    auto id = text_member(status, "id");
    // Counted in characters, as the module counts them.
    if (!id || QString::fromStdString(*id).toUcs4().size() != TRANSFER_ID_LENGTH) {
        throw OperationError(OperationError::Kind::InvalidAnswer, "device status does not contain a valid transfer id");
    }
    return std::move(*id);
}

void FirmwareUploader::_report(qint64 offset, qint64 size) {
    if (_progress) _progress(offset, size);
}

Json FirmwareUploader::status() {
    Json answer = _send(Json{{"command", "status"}});
    if (!state_among(answer, STATUS_STATES)) {
        throw OperationError(OperationError::Kind::InvalidAnswer, QStringLiteral("unexpected firmware state: ") + firmware_state_literal(answer));
    }
    return answer;
}

Json FirmwareUploader::abort() {
    const Json current = status();
    if (state_is(current, "idle")) return current;
    if (state_in(current, {"installed", "rolled_back"})) throw OperationError(OperationError::Kind::Refused, "installed firmware cannot be removed");
    const std::string id = _transfer_id_of(current);
    Json answer = _send(Json{{"command", "abort"}, {"id", id}});
    if (!state_is(answer, "idle")) throw OperationError(OperationError::Kind::InvalidAnswer, "unexpected firmware state after abort");
    return answer;
}

Json FirmwareUploader::install() {
    const Json current = status();
    if (state_is(current, "installed")) {
        _transfer_id_of(current);
        const auto version = text_member(current, "version");
        if (!version || version->empty()) throw OperationError(OperationError::Kind::InvalidAnswer, "installed firmware status has no version");
        return current;
    }
    if (state_is(current, "rolled_back")) {
        const auto reason = text_member(current, "reason");
        throw OperationError(OperationError::Kind::Refused, QStringLiteral("firmware was rolled back: ") +
                            QString::fromStdString(reason.value_or("unknown startup failure")));
    }
    if (!state_is(current, "ready")) throw OperationError(OperationError::Kind::Refused, "firmware archive is not ready for installation");
    const std::string id = _transfer_id_of(current);
    Json answer = _send(Json{{"command", "install"}, {"id", id}});
    if (!state_is(answer, "installed") || text_member(answer, "id") != id) {
        throw OperationError(OperationError::Kind::InvalidAnswer, "invalid firmware install response");
    }
    const auto version = text_member(answer, "version");
    if (!version || version->empty()) throw OperationError(OperationError::Kind::InvalidAnswer, "firmware install response has no version");
    return answer;
}

ArchiveInfo FirmwareUploader::upload(const QString& path) {
    ArchiveInfo archive = validate_archive(path);
    const std::string id = archive.transfer_id();
    const qint64 size = archive.size;

    const Json begun = _send(Json{{"command", "begin"}, {"size", size}, {"sha256", archive.sha256}});
    qint64 offset = _check_response(begun, archive, {"receiving", "ready", "installed"});
    _last_state = text_member(begun, "state");
    if (_last_state != "receiving") {
        // The module already holds the whole archive (or installed it).
        if (offset != size) throw OperationError(OperationError::Kind::InvalidAnswer, "completed firmware response has an invalid offset");
        _report(offset, size);
        return archive;
    }
    _report(offset, size);

    QFile file(archive.path);
    // Unbuffered, so every chunk is read from the file as it is at that moment.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw OperationError(OperationError::Kind::FileError, open_error(file));
    if (!file.seek(offset)) throw OperationError(OperationError::Kind::FileError, file.errorString());
    while (offset < size) {
        const QByteArray data = read_chunk(file, std::min<qint64>(CHUNK_SIZE, size - offset));
        const Json answer = _send(Json{{"command", "chunk"},
                                       {"id", id},
                                       {"offset", offset},
                                       {"data", data.toBase64().toStdString()}});
        const qint64 expected = offset + data.size();
        const qint64 reported = _check_response(answer, archive, {"receiving"});
        if (reported != expected) {
            throw OperationError(OperationError::Kind::InvalidAnswer, QStringLiteral("device returned firmware offset %1, expected %2").arg(reported).arg(expected));
        }
        offset = reported;
        _report(offset, size);
    }

    const Json finished = _send(Json{{"command", "finish"}, {"id", id}});
    const qint64 final_offset = _check_response(finished, archive, {"ready"});
    _last_state = text_member(finished, "state");
    if (final_offset != size) throw OperationError(OperationError::Kind::InvalidAnswer, "completed firmware response has an invalid offset");
    file.close();
    return archive;
}

}  // namespace velt
