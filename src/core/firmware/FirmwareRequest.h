#pragma once
// The rules of a firmware request: request ids, the wire form, the wait of one attempt.

#include "json/Json.h"

#include <QString>

#include <string_view>

namespace velt {

// A fresh request id: 8 lowercase hex digits from the secure random source.
QString new_request_id();
// The MQTT road's rule for an answer's id (REQUEST_ID_RE): exactly 8 characters
// "0"-"9" or "a"-"f"; upper case does not count.
bool is_request_id(std::string_view text);

// {"fw":{...the request's members..., "request_id": id}}.
Json wrap_firmware_request(const Json& request, const QString& request_id);
// The request's "command" as text; "unknown" without one.
QString firmware_command_name(const Json& request);
// The wait of one attempt: "install" gets at least INSTALL_RESPONSE_TIMEOUT.
double firmware_response_timeout(const Json& request, double response_timeout);

}  // namespace velt
