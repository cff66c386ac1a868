/*
 * Builds in-memory transports that replay tables, scripts and failures held in a shared hub, and
 * logs what happens to them. The factory counts each transport it makes, and the transport then
 * writes its own life into the hub's event list, from "create" to "destroy". A request is logged,
 * checked for start and cancellation, then answered by the chosen misbehaviour, a scripted answer
 * or the module's table, in that order. The hub's mutex guards the tables, events and counters,
 * and hub methods take it themselves, so no caller may hold it when calling them.
 */
#include "support/FakeSettingsTransport.h"

#include "settings/Snapshot.h"
#include "util/OperationError.h"

#include <algorithm>
#include <utility>

namespace velt::test {

namespace {

const char* const SETTINGS_CANCELLED = "settings backup cancelled";

}  // namespace

class FakeSettingsTransport final : public SettingsTransport {
public:
    // The behaviour is copied from the hub here, so a later set() reaches only transports made
    // afterwards. The initialisers rely on the declaration order of the fields: _hub and _address
    // must exist before _module is looked up.
    FakeSettingsTransport(std::shared_ptr<FakeSettingsHub> hub, QString address)
        : _hub(std::move(hub)), _address(std::move(address)), _module(_hub->_module(_address)) {
        _hub->_event(QStringLiteral("create"), _address);
    }

    ~FakeSettingsTransport() override {
        _hub->_event(QStringLiteral("destroy"), _address);
        // Locked only after _event has returned, because _event takes the same non-recursive
        // mutex.
        const std::lock_guard lock(_hub->_mutex);
        if (_stops == 1) ++_hub->_released_once;
    }

    void start(double) override {
        _check_usable();
        // Logged before the checks below, so a start that throws still shows up in events().
        _hub->_event(QStringLiteral("start"), _address);
        if (_cancelled.is_set()) throw OperationError(OperationError::Kind::Cancelled, SETTINGS_CANCELLED);
        if (_module.behaviour == FakeSettingsBehaviour::StartFails) {
            throw OperationError(OperationError::Kind::TimedOut, "timed out connecting and subscribing to MQTT");
        }
        _started = true;
    }

    Json request(const QString& name, const Json& payload) override {
        _check_usable();
        _hub->_event(QStringLiteral("request %1 %2").arg(name, QString::fromStdString(to_compact_json(payload))),
                     _address);
        // Tested before cancellation: after stop() a request reports Unavailable even if the
        // transport was also cancelled.
        if (!_started) throw OperationError(OperationError::Kind::Unavailable, "MQTT settings transport is not started");
        if (_cancelled.is_set()) throw OperationError(OperationError::Kind::Cancelled, SETTINGS_CANCELLED);
        const std::string key = name.toStdString();
        if (_reached(key, FakeSettingsBehaviour::Silent)) {
            throw OperationError(OperationError::Kind::TimedOut, "settings request timed out after 5 attempts: " + key);
        }
        if (_reached(key, FakeSettingsBehaviour::Hang)) {
            _hub->_hanging.set();
            // Both outcomes throw Cancelled; only the message tells a real cancel from the 10
            // second limit, which keeps a test from blocking forever.
            if (!_cancelled.wait(10.0)) throw OperationError(OperationError::Kind::Cancelled, "hung transport was never cancelled");
            throw OperationError(OperationError::Kind::Cancelled, SETTINGS_CANCELLED);
        }
        // Two levels of optional: an empty outer one means nothing is scripted and the table
        // answers, while an empty inner one is a scripted time-out.
        if (const auto scripted = _hub->_next_answer(_address, key)) {
            if (!*scripted) throw OperationError(OperationError::Kind::TimedOut, "settings request timed out after 1 attempts: " + key);
            return **scripted;
        }
        // Looked up now: a send may have changed the table since this transport was made.
        const FakeSettingsHub::Module module = _hub->_module(_address);
        const auto found = module.snapshots.find(key);
        return found != module.snapshots.end() ? found->second : FakeSettingsHub::default_snapshot(_address, key);
    }

    void send(const Json& payload) override {
        _check_usable();
        _hub->_event(QStringLiteral("send %1").arg(QString::fromStdString(to_compact_json(payload))), _address);
        if (!_started) throw OperationError(OperationError::Kind::Unavailable, "MQTT settings transport is not started");
        if (_cancelled.is_set()) throw OperationError(OperationError::Kind::Cancelled, SETTINGS_CANCELLED);
        FakeSettingsHub::SendHandler handler;
        {
            // The handler is copied under the lock and called after it is released, since it may
            // call set_snapshot() or other hub methods that lock the same mutex.
            const std::lock_guard lock(_hub->_mutex);
            handler = _hub->_on_send;
        }
        if (handler) handler(_address, payload);
    }

    void cancel() override {
        // The flag is set first, so a request waiting in Hang can wake before "cancel" is logged.
        _cancelled.set();
        _hub->_event(QStringLiteral("cancel"), _address);
    }

    void stop() override {
        ++_stops;
        _started = false;
        _hub->_event(QStringLiteral("stop"), _address);
    }

private:
    // Whether this module behaves so for `name`: from its chosen snapshot on, in read order.
    bool _reached(const std::string& name, FakeSettingsBehaviour behaviour) const {
        if (_module.behaviour != behaviour) return false;
        // Compares places in SNAPSHOT_READS. If the order were A, B, C and `from` were B, then A
        // would be answered normally and B and C would misbehave. A name not in the list sits at
        // the end and so counts as reached.
        const auto position = [](const std::string& n) {
            return std::find_if(SNAPSHOT_READS.begin(), SNAPSHOT_READS.end(),
                                [&](const SnapshotRead& read) { return n == read.name; });
        };
        return position(name) >= position(_module.from);
    }

    // Counts use after stop() instead of throwing, so the call goes on and the test sees the
    // misuse later in all_stopped_once_and_released().
    void _check_usable() {
        if (_stops == 0) return;
        const std::lock_guard lock(_hub->_mutex);
        ++_hub->_misuse;
    }

    const std::shared_ptr<FakeSettingsHub> _hub;
    const QString _address;
    const FakeSettingsHub::Module _module;
    ThreadEvent _cancelled;
    // The worker thread only; cancel touches none of these.
    bool _started = false;
    int _stops = 0;
};

Json FakeSettingsHub::default_snapshot(const QString& address, const std::string& name) {
    // Address "AB12" gives "ab12" and the alias "hall ab12", whatever case the caller used.
    const std::string a = address.toLower().toStdString();
    if (name == "identify") return Json{{"hw", "VELT-8IO"}, {"sw", "1.2.0"}, {"alias", "hall " + a}};
    if (name == "device_settings") {
        return Json{{"address", a}, {"alias", "hall " + a}, {"velt_baudrate", 115200}, {"identify_interval", 60}};
    }
    if (name == "port") return Json{{"1", "input"}, {"2", "pwm"}};
    return Json{{"0", {{"temperature", 21.5}}}};
}

void FakeSettingsHub::set(const QString& address, FakeSettingsBehaviour behaviour, const std::string& from) {
    const std::lock_guard lock(_mutex);
    // Creates the module's entry if there is none; snapshots already set for it stay.
    _modules[address].behaviour = behaviour;
    _modules[address].from = from;
}

void FakeSettingsHub::set_snapshot(const QString& address, const std::string& name, Json value) {
    const std::lock_guard lock(_mutex);
    _modules[address].snapshots[name] = std::move(value);
}

void FakeSettingsHub::on_send(SendHandler handler) {
    const std::lock_guard lock(_mutex);
    _on_send = std::move(handler);
}

Json FakeSettingsHub::snapshot(const QString& address, const std::string& name) const {
    const Module module = _module(address);
    const auto found = module.snapshots.find(name);
    return found != module.snapshots.end() ? found->second : default_snapshot(address, name);
}

void FakeSettingsHub::set_answers(const QString& address, const std::string& name,
                                  std::vector<std::optional<Json>> answers) {
    const std::lock_guard lock(_mutex);
    // Replaces an earlier script for this pair and begins again at its first answer.
    _scripts[{address, name}] = Script{std::move(answers), 0};
}

std::optional<std::optional<Json>> FakeSettingsHub::_next_answer(const QString& address, const std::string& name) {
    const std::lock_guard lock(_mutex);
    const auto found = _scripts.find({address, name});
    // An empty list counts as unscripted, which also keeps size() - 1 below from wrapping around.
    if (found == _scripts.end() || found->second.answers.empty()) return std::nullopt;
    Script& script = found->second;
    // With three answers, successive requests get indexes 0, 1, 2, 2, and so on.
    const size_t index = std::min(script.next, script.answers.size() - 1);
    ++script.next;
    return script.answers[index];
}

FakeSettingsHub::Module FakeSettingsHub::_module(const QString& address) const {
    const std::lock_guard lock(_mutex);
    const auto found = _modules.find(address);
    // Returns a copy, usable after the lock is gone. An unknown address gets the default Module,
    // which answers with default snapshots.
    return found == _modules.end() ? Module{} : found->second;
}

SettingsTransportFactory FakeSettingsHub::factory() {
    // Runs on the job's thread; keeps the hub, never a transport.
    return [hub = shared_from_this()](const QString& address) -> SettingsTransportPtr {
        {
            // The lock must end before the transport is constructed, as its constructor locks the
            // mutex through _module() and _event().
            const std::lock_guard lock(hub->_mutex);
            ++hub->_created;
        }
        return std::make_shared<FakeSettingsTransport>(hub, address);
    };
}

QStringList FakeSettingsHub::events() const {
    const std::lock_guard lock(_mutex);
    return _events;
}

int FakeSettingsHub::count(const QString& event) const {
    const std::lock_guard lock(_mutex);
    // The added space makes the prefix end at a whole word: "request port" matches "request port
    // {} ab12" but not a request for a longer name beginning with "port".
    return static_cast<int>(std::count_if(_events.begin(), _events.end(),
                                          [&](const QString& line) { return line.startsWith(event + QLatin1Char(' ')); }));
}

bool FakeSettingsHub::all_stopped_once_and_released() const {
    const std::lock_guard lock(_mutex);
    // A transport still alive, never stopped or stopped twice leaves _released_once below
    // _created. With no transports made, the result is true.
    return _created == _released_once && _misuse == 0;
}

void FakeSettingsHub::_event(const QString& event, const QString& address) {
    const std::lock_guard lock(_mutex);
    _events << event + QLatin1Char(' ') + address;
}

}  // namespace velt::test
