#pragma once
// The firmware side of a module, as a request function: it keeps a transfer
// across uploads, checks every chunk (offset, strict base64, digest at "finish")
// and records what it was asked. Knobs bend its answers for the error paths.

#include "json/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velt::test {

class ScriptedFirmwareModule {
public:
    // Edits an answer before it leaves; `number` counts requests from 1.
    using Tamper = std::function<void(int number, const Json& request, Json& answer)>;

    // Answers one request ({"command":...}); throws OperationError where `fail_at` says.
    Json answer(const Json& request);
    // The request function an uploader takes.
    std::function<Json(const Json&)> request_function();

    // Preloads a transfer of `archive`: "receiving" holding its first `offset` bytes,
    // or "ready" / "installed" holding all of it.
    void hold(const std::string& archive, const std::string& state, qint64 offset);
    // Reports `state` with these extra members on "status" (rolled_back, unknown states...).
    void set_state(const std::string& state, const Json& members = Json::object());

    void set_tamper(Tamper tamper);
    // The `number`-th request fails with `message` as a transport failure would.
    void fail_at(int number, const QString& message);
    // Version reported once an archive is installed.
    void set_install_version(const std::string& version);

    std::vector<Json> requests() const;
    QStringList commands() const;
    // "offset:length" of every chunk request, in order.
    QStringList chunks() const;
    std::string state() const;
    qint64 held_bytes() const;

private:
    Json _status_answer() const;
    Json _handle(const Json& request);
    static Json _error(const std::string& text);

    mutable std::mutex _mutex;
    std::vector<Json> _requests;
    std::string _state = "idle";
    Json _extra = Json::object();
    std::string _id;
    std::string _sha256;
    qint64 _size = 0;
    QByteArray _received;
    std::string _install_version = "2.1.0";
    std::optional<std::string> _installed_version;
    Tamper _tamper;
    int _fail_number = 0;
    QString _fail_message;
};

}  // namespace velt::test
