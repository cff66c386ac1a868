/*
 * Plays firmware transports from a script, with no broker behind them. The hub's factory makes a
 * transport for an address, handing it the behaviour and the module held for that address, and the
 * transport logs what happens to it back into the hub as event lines. A test sets behaviours
 * first, runs its job, then reads the events and the stop tally. Transports also enter themselves
 * in a global set while they live, so that a late cancel on a destroyed one is tallied instead of
 * carried out.
 */
#include "support/FakeFirmwareTransport.h"

#include "util/OperationError.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

namespace velt::test {

namespace {

// Transports alive right now, keyed by address only: a call on a destroyed one
// must be noticed without reading its members.
std::mutex alive_mutex;
std::set<const void*> alive;
std::atomic<int> misuse{0};

bool is_alive(const void* transport) {
    const std::lock_guard lock(alive_mutex);
    return alive.count(transport) != 0;
}

const char* const CANCELLED = "firmware operation cancelled";

}  // namespace

int FakeTransportHub::misuse_count() { return misuse.load(); }

// A transport keeps the behaviour it was made with, so this affects only transports made later.
void FakeTransportHub::set(const QString& address, FakeBehaviour behaviour) {
    const std::lock_guard lock(_mutex);
    _behaviours[address] = behaviour;
}

// Made on first request and then shared, so a test can script the module before a transport for
// this address exists.
std::shared_ptr<ScriptedFirmwareModule> FakeTransportHub::module(const QString& address) {
    const std::lock_guard lock(_mutex);
    auto& module = _modules[address];
    if (!module) module = std::make_shared<ScriptedFirmwareModule>();
    return module;
}

FirmwareTransportFactory FakeTransportHub::factory() {
    // The factory runs on the job's thread; it keeps the hub, never a transport.
    return [hub = shared_from_this()](const QString& address) -> FirmwareTransportPtr {
        FakeBehaviour behaviour = FakeBehaviour::Answer;
        {
            // The lock must end with this block: module() and, through _event(), the transport's
            // constructor take the same non-recursive mutex.
            const std::lock_guard lock(hub->_mutex);
            const auto found = hub->_behaviours.find(address);
            if (found != hub->_behaviours.end()) behaviour = found->second;
            ++hub->_created;
        }
        return std::make_shared<FakeFirmwareTransport>(hub, address, behaviour, hub->module(address));
    };
}

QStringList FakeTransportHub::events() const {
    const std::lock_guard lock(_mutex);
    return _events;
}

int FakeTransportHub::count(const QString& event) const {
    const std::lock_guard lock(_mutex);
    int n = 0;
    // The added space ends the match at a word: "request" counts requests of every command,
    // "request x" only those of x.
    for (const QString& line : _events) n += line.startsWith(event + QLatin1Char(' ')) ? 1 : 0;
    return n;
}

bool FakeTransportHub::all_stopped_once_and_released() const {
    const std::lock_guard lock(_mutex);
    // With three created and one of them stopped twice, this compares 3 with 2 and fails; a
    // transport still alive fails it too.
    return _created == _released_once;
}

void FakeTransportHub::_event(const QString& event, const QString& address) {
    const std::lock_guard lock(_mutex);
    _events << event + QLatin1Char(' ') + address;
}

void FakeTransportHub::_released(int stops) {
    const std::lock_guard lock(_mutex);
    if (stops == 1) ++_released_once;
}

FakeFirmwareTransport::FakeFirmwareTransport(std::shared_ptr<FakeTransportHub> hub, QString address,
                                             FakeBehaviour behaviour, std::shared_ptr<ScriptedFirmwareModule> module)
    : _hub(std::move(hub)), _address(std::move(address)), _behaviour(behaviour), _module(std::move(module)) {
    {
        const std::lock_guard lock(alive_mutex);
        alive.insert(this);
    }
    _hub->_event(QStringLiteral("create"), _address);
}

FakeFirmwareTransport::~FakeFirmwareTransport() {
    {
        const std::lock_guard lock(alive_mutex);
        alive.erase(this);
    }
    _hub->_event(QStringLiteral("destroy"), _address);
    _hub->_released(_stops);
}

void FakeFirmwareTransport::_check_usable(const char* operation) {
    const std::lock_guard lock(_mutex);
    // Tallied as well as thrown, so the misuse still shows if the caller swallows the error.
    if (_stops > 0) {
        ++misuse;
        throw OperationError(OperationError::Kind::Unavailable, QStringLiteral("%1 after stop").arg(QLatin1String(operation)));
    }
}

void FakeFirmwareTransport::start(double) {
    _check_usable("start");
    _hub->_event(QStringLiteral("start"), _address);
    // Cancellation is tested before StartFails, so a start that is already cancelled reports
    // Cancelled. Either way the start has been logged.
    if (_cancelled.is_set()) throw OperationError(OperationError::Kind::Cancelled, CANCELLED);
    if (_behaviour == FakeBehaviour::StartFails) throw OperationError(OperationError::Kind::TimedOut, "timed out connecting and subscribing to MQTT");
    const std::lock_guard lock(_mutex);
    _started = true;
}

Json FakeFirmwareTransport::request(const Json& request) {
    _check_usable("request");
    const std::string command = request.value("command", std::string("unknown"));
    _hub->_event(QStringLiteral("request ") + QString::fromStdString(command), _address);
    {
        const std::lock_guard lock(_mutex);
        if (!_started) throw OperationError(OperationError::Kind::Unavailable, "MQTT firmware transport is not started");
    }
    if (_cancelled.is_set()) throw OperationError(OperationError::Kind::Cancelled, CANCELLED);
    // Attempts as a real transport reports them: a silent module gets all five, a
    // hanging one is waited for in the second.
    const auto attempt = _attempt_reporter(request, DEFAULT_ATTEMPTS);
    if (attempt) attempt(1);
    switch (_behaviour) {
    case FakeBehaviour::Silent:
        for (int n = 2; attempt && n <= DEFAULT_ATTEMPTS; ++n) attempt(n);
        throw OperationError(OperationError::Kind::TimedOut, "firmware request timed out after 5 attempts: " + command);
    case FakeBehaviour::Hang:
        if (attempt) attempt(2);
        // Set only after the attempt reports, so a test woken by hanging() finds them already
        // made.
        _hub->_hanging.set();
        // The wait is bounded: without a cancel the request still ends, and only the error text
        // tells that case from a real cancel.
        if (!_cancelled.wait(10.0)) throw OperationError(OperationError::Kind::Cancelled, "hung transport was never cancelled");
        throw OperationError(OperationError::Kind::Cancelled, CANCELLED);
    default:
        break;
    }
    // The module's answer as the transport hands it over: with the request's id.
    Json answer = _module->answer(request);
    answer["request_id"] = "0badc0de";
    return answer;
}

void FakeFirmwareTransport::send_device_payload(const Json& payload) {
    _check_usable("send_device_payload");
    // Logged before the cancel test, so a payload refused as cancelled still appears in events().
    _hub->_event(QStringLiteral("device ") + QString::fromStdString(to_compact_json(payload)), _address);
    if (_cancelled.is_set()) throw OperationError(OperationError::Kind::Cancelled, CANCELLED);
}

void FakeFirmwareTransport::cancel() {
    if (!is_alive(this)) {
        ++misuse;
        return;
    }
    _cancelled.set();
    _hub->_event(QStringLiteral("cancel"), _address);
    // Gives a worker the chance to stop and drop its reference meanwhile; whoever
    // called us must still be holding one.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (!is_alive(this)) ++misuse;
}

void FakeFirmwareTransport::stop() {
    {
        const std::lock_guard lock(_mutex);
        // Repeated stops are counted, not rejected; the destructor hands the total to the hub.
        // Stopping does not wake a hanging request, only cancel() does.
        ++_stops;
        _started = false;
    }
    _hub->_event(QStringLiteral("stop"), _address);
}

}  // namespace velt::test
