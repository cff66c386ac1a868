#pragma once
// Settings transports for backup job tests. Each module answers from a table of
// snapshots; from a chosen snapshot on it can stay silent (the transport's
// time-out), hang until cancelled, or it can fail to start. The hub records what
// every transport went through, from every thread.

#include "connection/ThreadEvent.h"
#include "settings/SettingsTransport.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velt::test {

enum class FakeSettingsBehaviour {
    Answer,      // every snapshot from the module's table
    Silent,      // from `from` on, requests time out
    Hang,        // from `from` on, a request waits until the transport is cancelled
    StartFails,  // start fails as an unreachable broker would
};

class FakeSettingsHub : public std::enable_shared_from_this<FakeSettingsHub> {
public:
    static std::shared_ptr<FakeSettingsHub> create() { return std::shared_ptr<FakeSettingsHub>(new FakeSettingsHub); }

    // The plausible tables a module answers with unless told otherwise.
    static Json default_snapshot(const QString& address, const std::string& name);

    void set(const QString& address, FakeSettingsBehaviour behaviour, const std::string& from = "identify");
    void set_snapshot(const QString& address, const std::string& name, Json value);
    // Answers to `name` from this module, one per request over all its transports;
    // the last one repeats. A missing answer is a request that times out.
    void set_answers(const QString& address, const std::string& name, std::vector<std::optional<Json>> answers);
    SettingsTransportFactory factory();
    // Runs on the job's thread for every command sent (after "send {compact command}"
    // is recorded), so that a test can play the module and change its tables.
    using SendHandler = std::function<void(const QString& address, const Json& payload)>;
    void on_send(SendHandler handler);
    // The table a module answers with now.
    Json snapshot(const QString& address, const std::string& name) const;

    // "create", "start", "request {name} {compact command}", "send {compact command}", "cancel", "stop",
    // "destroy", each followed by the address.
    QStringList events() const;
    int count(const QString& event) const;
    // Every transport made so far is destroyed and was stopped exactly once, and
    // none was used after its stop.
    bool all_stopped_once_and_released() const;
    // Set when a Hang transport begins to wait.
    ThreadEvent& hanging() { return _hanging; }

private:
    FakeSettingsHub() = default;
    friend class FakeSettingsTransport;
    void _event(const QString& event, const QString& address);

    struct Module {
        FakeSettingsBehaviour behaviour = FakeSettingsBehaviour::Answer;
        std::string from;
        std::map<std::string, Json> snapshots;
    };
    Module _module(const QString& address) const;
    // The next scripted answer: none when nothing is scripted, else the entry.
    std::optional<std::optional<Json>> _next_answer(const QString& address, const std::string& name);

    mutable std::mutex _mutex;
    QStringList _events;
    std::map<QString, Module> _modules;
    SendHandler _on_send;
    struct Script {
        std::vector<std::optional<Json>> answers;
        size_t next = 0;
    };
    std::map<std::pair<QString, std::string>, Script> _scripts;
    int _created = 0;
    int _released_once = 0;
    int _misuse = 0;
    ThreadEvent _hanging;
};

}  // namespace velt::test
