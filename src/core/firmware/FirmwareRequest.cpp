#include "firmware/FirmwareRequest.h"

#include "firmware/FirmwareTransport.h"
#include "util/RandomId.h"

#include <algorithm>

namespace velt {

QString new_request_id() { return random_hex_id(); }

bool is_request_id(std::string_view text) {
    return text.size() == 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Json wrap_firmware_request(const Json& request, const QString& request_id) {
    Json inner = request.is_object() ? request : Json::object();
    inner.erase("request_id");  // ours always comes last
    inner["request_id"] = request_id.toStdString();
    Json wrapped = Json::object();
    wrapped["fw"] = std::move(inner);
    return wrapped;
}

QString firmware_command_name(const Json& request) {
    if (!request.is_object()) return QStringLiteral("unknown");
    const auto command = request.find("command");
    return command == request.end() ? QStringLiteral("unknown") : display_qtext(*command);
}

double firmware_response_timeout(const Json& request, double response_timeout) {
    const bool install = request.is_object() && request.value("command", Json()) == "install";
    return install ? std::max(response_timeout, FirmwareTransport::INSTALL_RESPONSE_TIMEOUT) : response_timeout;
}

std::function<void(int attempt)> FirmwareTransport::_attempt_reporter(const Json& request, int attempts) const {
    if (!_attempt_observer) return {};
    return [observer = _attempt_observer, command = firmware_command_name(request), attempts](int attempt) {
        observer(command, attempt, attempts);
    };
}

}  // namespace velt
