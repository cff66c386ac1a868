#pragma once
// The module's firmware protocol over one transport: status, abort, install and a
// resumable upload in 512-byte chunks. Every answer is checked against the archive
// and the expected state; inconsistencies become OperationError messages. No thread
// of its own: a job calls it on its worker thread.

#include "firmware/Archive.h"
#include "json/Json.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velt {

class FirmwareUploader {
public:
    // Sends a request object ({"command":...}) and returns the module's answer;
    // throws OperationError on time-out or cancellation.
    using RequestFunction = std::function<Json(const Json& request)>;
    // (offset, size) in bytes, during an upload.
    using ProgressFunction = std::function<void(qint64 offset, qint64 size)>;

    explicit FirmwareUploader(RequestFunction request, ProgressFunction progress = {});

    // The module's status answer; its state is one of the five known ones.
    Json status();
    // Removes an unfinished or ready archive; returns the answer showing the module idle.
    Json abort();
    // Installs the ready archive; returns the answer showing it installed.
    Json install();
    // Validates the archive and transfers what the module does not hold yet.
    ArchiveInfo upload(const QString& path);

    // State of the last "begin" or "finish" answer of an upload; absent before.
    const std::optional<std::string>& last_state() const { return _last_state; }

private:
    Json _send(const Json& request);
    static void _check_error(const Json& answer);
    // Checks an upload answer against the archive and the allowed states; yields its offset.
    static qint64 _check_response(const Json& answer, const ArchiveInfo& archive,
                                  std::initializer_list<std::string_view> states);
    static std::string _transfer_id_of(const Json& status);
    void _report(qint64 offset, qint64 size);

    const RequestFunction _request;
    const ProgressFunction _progress;
    std::optional<std::string> _last_state;
};

// How a received state appears in "unexpected firmware state: {state}": a text in
// single quotes ('busy', with \' \\ and \uXXXX escapes for quotes, backslashes and
// unprintable characters), any other JSON value in compact form (5, null, true),
// and <missing> when the answer has no "state".
QString firmware_state_literal(const Json& answer);

}  // namespace velt
