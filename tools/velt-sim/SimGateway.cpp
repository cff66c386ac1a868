/*
 * Bridges simulated modules and an MQTT broker: run() alternates between mosquitto_loop, whose
 * callbacks bring in commands, and _service_modules, which collects what the modules want to send.
 * Outgoing payloads pass through _transfer, where bus faults and repeats are played, then
 * _deliver, which turns them into topics, and _publish, which records retained topics and
 * unacknowledged messages. _modules[i] and _links[i] belong together throughout. _socket_open and
 * _connected are separate stages of a connection, and _publish discards messages until the second
 * is reached.
 */
#include "SimGateway.h"

#include "SimControl.h"
#include "SimLog.h"
#include "protocol/Packet.h"
#include "util/Clock.h"
#include "util/StdoutLine.h"

#include <QCoreApplication>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velt::sim {

namespace {

// Top-level keys whose values are published retained; _forget_address clears the same topics, so
// both sides must keep using this list.
constexpr const char* IDENTIFY_FIELDS[] = {"hw", "sw", "sw_source", "alias"};
constexpr const char* SNAPSHOT_TABLES[] = {"device_settings", "port", "compensation"};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Descends depth first and emits one entry per scalar: {"a":{"b":1,"c":[2,3]}} gives a/b=1, a/c=2
// and a/c=3. Array elements share one path, and an empty object or array emits nothing.
void walk(const Json& object, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out) {
    for (const auto& [key, value] : object.items()) {
        // A slash would add a topic level, + and # are MQTT wildcards, and topics may not hold
        // NUL. The explicit length 4 keeps the NUL in the search set.
        if (key.empty() || key.find_first_of(std::string("/+#\0", 4)) != std::string::npos) {
            throw std::invalid_argument("invalid topic key: '" + key + "'");
        }
        const std::string path = prefix.empty() ? key : prefix + "/" + key;
        if (value.is_object()) {
            walk(value, path, out);
        } else if (value.is_array()) {
            for (const Json& element : value) {
                if (element.is_object() || element.is_array()) {
                    throw std::invalid_argument("unsupported value at '" + path + "': " +
                                                (element.is_object() ? "dict" : "list"));
                }
                out.emplace_back(path, to_compact_json(element));
            }
        } else {
            out.emplace_back(path, to_compact_json(value));
        }
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SimGateway::flatten(const Json& payload) {
    std::vector<std::pair<std::string, std::string>> leaves;
    walk(payload, "", leaves);
    return leaves;
}

// Only prepares the client; run() connects it. _links is sized once here, so the module list must
// keep its size and order. Options and modules are held by reference and must outlive the gateway.
SimGateway::SimGateway(const SimOptions& options, std::vector<std::unique_ptr<SimModule>>& modules)
    : _options(options), _modules(modules), _links(modules.size()) {
    mosquitto_lib_init();
    _client_id = "velt-sim-" + std::to_string(QCoreApplication::applicationPid());
    _client = mosquitto_new(_client_id.c_str(), true, this);
    if (!_client) throw std::runtime_error("cannot create the MQTT client");
    mosquitto_int_option(_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!options.username.empty() || !options.password.empty()) {
        mosquitto_username_pw_set(_client, options.username.empty() ? nullptr : options.username.c_str(),
                                  options.password.empty() ? nullptr : options.password.c_str());
    }
    const std::string will_topic = options.prefix + "/status/gateway";
    // 7 is the length of "offline". The will must be set before connecting; being retained, it
    // replaces the "online" that _on_connect leaves on the broker.
    mosquitto_will_set_v5(_client, will_topic.c_str(), 7, "offline", 1, true, nullptr);
    mosquitto_connect_v5_callback_set(_client, &SimGateway::_on_connect);
    mosquitto_disconnect_v5_callback_set(_client, &SimGateway::_on_disconnect);
    mosquitto_message_v5_callback_set(_client, &SimGateway::_on_message);
    mosquitto_publish_v5_callback_set(_client, &SimGateway::_on_publish);
}

SimGateway::~SimGateway() {
    if (_client) mosquitto_destroy(_client);
    mosquitto_lib_cleanup();
}

void SimGateway::_on_connect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    auto& gateway = *static_cast<SimGateway*>(self);
    if (rc != 0) {
        SimLog::error(std::string("broker refused the connection: ") + mosquitto_reason_string(rc));
        gateway._connected = false;
        return;
    }
    // Must come before the publications below, since _publish discards everything while _connected
    // is false.
    gateway._connected = true;
    gateway._reconnect_delay = MIN_RECONNECT_DELAY;
    const std::string& prefix = gateway._options.prefix;
    for (const std::string& topic : {prefix + "/+/send", prefix + "/control"}) {
        const int result = mosquitto_subscribe_v5(gateway._client, nullptr, topic.c_str(), 1, 0, nullptr);
        if (result != MOSQ_ERR_SUCCESS) SimLog::error("cannot subscribe " + topic + ": " + mosquitto_strerror(result));
    }
    gateway._publish(prefix + "/status/gateway", "online", 1, true);
    gateway._status("bus", std::to_string(gateway._options.baud) + " baud, " + std::to_string(gateway._modules.size()) +
                               " modules");
    gateway._publish_modules();
    for (Link& link : gateway._links) link.announced = false;
    SimLog::info("connected to " + gateway._options.mqtt_host + ":" + std::to_string(gateway._options.mqtt_port) +
                 " as " + gateway._client_id);
    // Written on the first successful connection only, so scripts read it once however often the
    // link drops.
    if (!gateway._ever_connected) {
        gateway._ever_connected = true;
        write_stdout_line("mqtt " + gateway._options.mqtt_host + ":" + std::to_string(gateway._options.mqtt_port) +
                          " " + prefix);
    }
    // A gateway that (re)joins the broker looks for its modules.
    gateway._scan(monotonic_now());
}

void SimGateway::_on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto& gateway = *static_cast<SimGateway*>(self);
    if (gateway._connected) {
        // Codes from the broker's DISCONNECT are reason codes, the library's own are error numbers.
        SimLog::info(std::string("disconnected from the broker: ") +
                     (rc == 0 ? "closed" : rc >= 128 ? mosquitto_reason_string(rc) : mosquitto_strerror(rc)));
    }
    gateway._connected = false;
}

void SimGateway::_on_message(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property*) {
    auto& gateway = *static_cast<SimGateway*>(self);
    const std::string topic = message->topic ? message->topic : "";
    const std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    gateway._handle_message(topic, payload, monotonic_now());
}

void SimGateway::_on_publish(mosquitto*, void* self, int mid, int, const mosquitto_property*) {
    static_cast<SimGateway*>(self)->_unacknowledged.erase(mid);
}

// Without a connection a message is dropped, not queued. The bookkeeping below is reached only
// when the library accepted the message.
void SimGateway::_publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    if (!_connected) return;
    int mid = 0;
    const int result = mosquitto_publish_v5(_client, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                            payload.data(), qos, retain, nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
        SimLog::error("publish to " + topic + " failed: " + mosquitto_strerror(result));
        return;
    }
    // Acknowledgements arrive through mosquitto_loop, so the id is in the set before _on_publish
    // can erase it. QoS 0 has none to wait for.
    if (qos > 0) _unacknowledged.insert(mid);
    if (retain) {
        // An empty retained payload makes the broker delete its retained message, so _shutdown
        // need not clear this topic.
        if (payload.empty()) {
            _retained.erase(topic);
        } else {
            _retained.insert(topic);
        }
    }
    SimLog::trace("PUB " + topic + " " + payload);
}

void SimGateway::_status(const std::string& name, const std::string& text) {
    _publish(_options.prefix + "/status/" + name, text, 0, false);
}

void SimGateway::_publish_modules() {
    std::string list;
    for (const std::string& address : _known) {
        if (!list.empty()) list += ' ';
        list += address;
    }
    const std::string topic = _options.prefix + "/modules";
    if (list.empty()) {
        if (_retained.count(topic)) _publish(topic, "", 1, true);
        return;
    }
    _publish(topic, list, 1, true);
}

// Used when a module changes its address, as the broker would otherwise keep the old identity.
// _deliver republishes the module list when it adds the new address.
void SimGateway::_forget_address(const std::string& address) {
    _known.erase(std::remove(_known.begin(), _known.end(), address), _known.end());
    for (const char* field : IDENTIFY_FIELDS) {
        const std::string topic = _options.prefix + "/" + address + "/read/" + field;
        if (_retained.count(topic)) _publish(topic, "", 1, true);
    }
}

void SimGateway::_handle_message(const std::string& topic, const std::string& payload, double now) {
    SimLog::trace("MSG " + topic + " " + payload);
    const std::string& prefix = _options.prefix;
    if (topic == prefix + "/control") {
        std::string command = payload;
        // Trims both ends, so "  Scan\n" becomes "Scan". A blank payload is emptied by the first
        // erase; then npos + 1 wraps to 0 and the second erase does nothing.
        command.erase(0, command.find_first_not_of(" \t\r\n"));
        command.erase(command.find_last_not_of(" \t\r\n") + 1);
        if (lower(command) == "scan") {
            _scan(now);
        } else {
            _status("error", "unknown control command: " + command);
        }
        return;
    }
    const std::string head = prefix + "/";
    const std::string tail = "/send";
    // The address part must be exactly 8 characters: with prefix p, p/12345678/send has 2 + 8 + 5
    // = 15. Other topics matched by the + wildcard are ignored silently.
    if (topic.size() == head.size() + 8 + tail.size() && topic.compare(0, head.size(), head) == 0 &&
        topic.compare(topic.size() - tail.size(), tail.size(), tail) == 0) {
        _command(topic.substr(head.size(), 8), payload, now);
    }
}

// Hands a valid command to the first on-line module with that address. Whatever the module answers
// is collected later by _service_modules.
void SimGateway::_command(const std::string& raw_address, const std::string& text, double now) {
    const std::string address = lower(raw_address);
    if (!is_address(address)) {
        _status("error", "invalid module address: " + raw_address);
        return;
    }
    std::string error;
    const auto payload = parse_json(text, &error);
    if (!payload || !payload->is_object()) {
        _status("error", "command for " + address + " is not a JSON object" + (error.empty() ? "" : ": " + error));
        return;
    }
    for (auto& module : _modules) {
        if (module->address() != address || !module->on_line()) continue;
        SimLog::info("module " + address + " <- " + to_compact_json(*payload));
        // The gateway repeats a packet whose ACK does not come; the module acts on the first copy.
        int lost = 0;
        while (lost <= RETRY_COUNT && module->chance(module->faults().drop_ack)) ++lost;
        if (lost > 0) SimLog::info("module " + address + ": " + std::to_string(lost) + " ACKs lost (fault)");
        if (lost > RETRY_COUNT) _status("bus", "no ACK from " + address + "; packet dropped");
        module->receive(*payload, false, std::nullopt, now);
        return;
    }
    _status("bus", "no ACK from " + address + "; packet dropped");
}

void SimGateway::_scan(double now) {
    SimLog::info("scan");
    const Json request = Json::parse(R"({"identify":true})");
    for (auto& module : _modules) {
        if (module->on_line()) module->receive(request, true, 2, now);
    }
}

// Plays one frame from module to gateway. attempt is 0 for a new payload and at most RETRY_COUNT;
// each send, repeats included, counts in link.frames.
void SimGateway::_transfer(size_t index, Json payload, int attempt, double now) {
    SimModule& module = *_modules[index];
    Link& link = _links[index];
    ++link.frames;
    const SimFaults& faults = module.faults();
    if (faults.disconnect_after > 0 && !link.disconnect_done && link.frames >= faults.disconnect_after) {
        link.disconnect_done = true;
        // The drop is left to run() a moment later, so this frame is handled first.
        // disconnect_done limits it to once per module.
        _pending_drop = now + 0.05;
    }
    const std::string text = to_compact_json(payload);
    // The wait before a repeat grows with the text and shrinks with a faster line: 120 characters
    // at 100000 baud give 200 * 0.0004 + 0.2 = 0.28 s.
    const double cycle = static_cast<double>(text.size() + 80) * (10.0 / _options.baud + 0.0003) + RETRY_INTERVAL;
    if (module.chance(faults.corrupt) || module.chance(faults.bad_crc)) {
        SimLog::info("module " + module.address() + ": frame damaged on the bus (fault)");
        // Attempts 0 to 4 schedule the next one; attempt 5 gives up and the payload is lost.
        if (attempt < RETRY_COUNT) {
            link.repeats.push_back(Repeat{std::move(payload), now + cycle, attempt + 1});
        } else {
            _status("bus", "module " + module.address() + " gave up a packet after " + std::to_string(RETRY_COUNT) +
                               " repeats");
        }
        return;
    }
    // Must precede the std::move below, which takes the payload's content. After a lost ACK the
    // repeat is delivered too, so subscribers see the values twice.
    _deliver(index, payload);
    if (module.chance(faults.drop_ack) && attempt < RETRY_COUNT) {
        // The module did not hear the gateway's ACK and sends the same packet again.
        SimLog::info("module " + module.address() + ": ACK lost (fault); the module repeats");
        link.repeats.push_back(Repeat{std::move(payload), now + cycle, attempt + 1});
    }
}

// Publishes one payload that got through the bus. The old address is cleared, and the module list
// and connect notice go out, before the values and snapshots. While the broker is away the link's
// address and announcement stay unchanged, so the next delivery catches up.
void SimGateway::_deliver(size_t index, const Json& payload) {
    SimModule& module = *_modules[index];
    Link& link = _links[index];
    const std::string address = module.address();
    if (!_connected) {
        SimLog::trace("module " + address + ": not connected to the broker, payload lost");
        return;
    }
    std::vector<std::pair<std::string, std::string>> leaves;
    try {
        // Flattening everything first means one bad key rejects the payload before any part is
        // published.
        leaves = flatten(payload);
    } catch (const std::invalid_argument& error) {
        SimLog::error("module " + address + ": " + error.what());
        _status("error", "cannot publish payload of " + address + ": " + error.what());
        return;
    }
    SimLog::info("module " + address + " -> " + to_compact_json(payload));
    const std::string& prefix = _options.prefix;
    if (link.published_address != address) {
        if (!link.published_address.empty()) _forget_address(link.published_address);
        link.published_address = address;
    }
    if (std::find(_known.begin(), _known.end(), address) == _known.end()) {
        _known.push_back(address);
        _publish_modules();
    }
    if (!link.announced) {
        _publish(prefix + "/connect", address, 1, false);
        link.announced = true;
    }
    const std::string base = prefix + "/" + address;
    // Sent whole in addition to its leaves, so a reader gets the fields of one firmware answer
    // together.
    if (payload.contains("fw") && payload.at("fw").is_object()) {
        _publish(base + "/read/fw", to_compact_json(payload.at("fw")), 1, false);
    }
    for (const auto& [path, value] : leaves) {
        const bool identity = std::find_if(std::begin(IDENTIFY_FIELDS), std::end(IDENTIFY_FIELDS),
                                           [&](const char* field) { return path == field; }) != std::end(IDENTIFY_FIELDS);
        // Identity is kept on the broker, so a configurator that connects later sees the module at once.
        _publish(base + "/read/" + path, value, identity ? 1 : 0, identity);
    }
    if (payload.contains("hw") && payload.contains("sw")) {
        _publish(base + "/snapshot/identify", to_compact_json(payload), 1, false);
    }
    for (const char* table : SNAPSHOT_TABLES) {
        if (payload.contains(table)) _publish(base + "/snapshot/" + table, to_compact_json(payload.at(table)), 1, false);
    }
}

// Runs on each pass even without a broker, so the modules' time goes on. Each module is ticked
// before its restart is checked, and due repeats go before new payloads.
void SimGateway::_service_modules(double now) {
    if (!_powered && now >= _power_on_at) {
        _powered = true;
        for (auto& module : _modules) module->power_on(now);
    }
    for (size_t i = 0; i < _modules.size(); ++i) {
        SimModule& module = *_modules[i];
        Link& link = _links[i];
        module.tick(now);
        // Frames waiting for a repeat do not survive a restart or leaving the line. Only a new
        // start makes the module announce itself again.
        if (module.boot_count() != link.boot_count || !module.on_line()) {
            if (module.boot_count() != link.boot_count) link.announced = false;
            link.boot_count = module.boot_count();
            link.repeats.clear();
        }
        // Only the front is examined, so repeats keep their order. The loop ends because _transfer
        // schedules further ones at least RETRY_INTERVAL after now.
        while (!link.repeats.empty() && link.repeats.front().at <= now && module.on_line()) {
            Repeat repeat = std::move(link.repeats.front());
            link.repeats.pop_front();
            _transfer(i, std::move(repeat.payload), repeat.attempt, now);
        }
        for (Json& payload : module.take_due(now)) _transfer(i, std::move(payload), 0, now);
    }
    // Commands to a module still starting are dropped, so scripts wait for this line.
    if (!_all_started && std::all_of(_modules.begin(), _modules.end(),
                                     [](const auto& module) { return module->boot_count() > 0; })) {
        _all_started = true;
        SimLog::info("all " + std::to_string(_modules.size()) + " modules started");
    }
}

// Success means only that the socket is open; _connected follows in _on_connect. Repeated failures
// double the wait up to the limit: 1, 2, 4, 8, 15, 15 seconds.
void SimGateway::_attempt_connect(double now) {
    // mosquitto_reconnect reuses the host and port given to mosquitto_connect, so the latter is
    // used until it succeeds once.
    const int result = _first_attempt
                           ? mosquitto_connect(_client, _options.mqtt_host.c_str(), _options.mqtt_port, 30)
                           : mosquitto_reconnect(_client);
    if (result == MOSQ_ERR_SUCCESS) {
        _first_attempt = false;
        _socket_open = true;
        return;
    }
    if (result == MOSQ_ERR_INVAL) {
        throw std::runtime_error("cannot connect to " + _options.mqtt_host + ":" + std::to_string(_options.mqtt_port) +
                                 ": " + mosquitto_strerror(result));
    }
    SimLog::info("cannot connect to " + _options.mqtt_host + ":" + std::to_string(_options.mqtt_port) + ": " +
                 (result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(result)) +
                 "; retrying in " + format_double(_reconnect_delay) + " s");
    _reconnect_at = now + _reconnect_delay;
    _reconnect_delay = std::min(MAX_RECONNECT_DELAY, _reconnect_delay * 2.0);
}

// Follows a failed mosquitto_loop. The delay doubles here too, so a broker that opens the socket
// but refuses the CONNECT is retried more and more slowly.
void SimGateway::_connection_lost(double now) {
    _unacknowledged.clear();
    _socket_open = false;
    _connected = false;
    _reconnect_at = std::max(_reconnect_at, now + _reconnect_delay);
    _reconnect_delay = std::min(MAX_RECONNECT_DELAY, _reconnect_delay * 2.0);
}

void SimGateway::_drop_connection(double now, const std::string& why) {
    if (!_socket_open) return;
    SimLog::info("dropping the broker connection (" + why + "); reconnecting in " + format_double(_options.outage) +
                 " s");
    // Leave as a failed gateway would: the broker publishes the will ("offline").
    mosquitto_disconnect_v5(_client, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    for (int i = 0; i < 20 && mosquitto_loop(_client, 5, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
    _unacknowledged.clear();
    _socket_open = false;
    _connected = false;
    // Set here rather than through _connection_lost, so the configured outage alone decides when
    // the next attempt comes.
    _reconnect_at = now + _options.outage;
    _reconnect_delay = MIN_RECONNECT_DELAY;
}

// A normal DISCONNECT makes the broker discard the will, so "offline" is published explicitly. Our
// other retained topics are cleared, leaving that status behind.
void SimGateway::_shutdown() {
    if (!_socket_open || !_connected) return;
    _publish(_options.prefix + "/status/gateway", "offline", 1, true);
    // A copy is needed because _publish erases cleared topics from _retained during the loop.
    const std::set<std::string> retained = _retained;
    for (const std::string& topic : retained) {
        if (topic != _options.prefix + "/status/gateway") _publish(topic, "", 1, true);
    }
    // Wait until the broker has taken every message before saying goodbye.
    const double deadline = monotonic_now() + 3.0;
    // _on_publish empties _unacknowledged during mosquitto_loop. QoS 0 messages have no entry
    // there, so unsent output is checked as well. After 3 seconds the wait ends regardless.
    while (monotonic_now() < deadline && (!_unacknowledged.empty() || mosquitto_want_write(_client))) {
        if (mosquitto_loop(_client, 10, 1) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_disconnect_v5(_client, 0, nullptr);
    for (int i = 0; i < 20 && mosquitto_loop(_client, 5, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
    _socket_open = false;
    _connected = false;
}

int SimGateway::run() {
    const double start = monotonic_now();
    _power_on_at = start + _options.boot_delay;
    SimLog::info("gateway for " + std::to_string(_modules.size()) + " modules on " + _options.mqtt_host + ":" +
                 std::to_string(_options.mqtt_port) + ", prefix " + _options.prefix);
    while (!SimControl::stop_requested()) {
        double now = monotonic_now();
        if (SimControl::take_link_drops() > 0) _drop_connection(now, "SIGUSR1");
        if (_pending_drop && now >= *_pending_drop) {
            _pending_drop.reset();
            _drop_connection(now, "disconnect-after fault");
        }
        if (!_socket_open && now >= _reconnect_at) _attempt_connect(now);
        if (_socket_open) {
            const int result = mosquitto_loop(_client, 5, 1);
            if (result != MOSQ_ERR_SUCCESS) {
                // _on_disconnect may already have logged the loss and cleared _connected; then no
                // second line is written.
                if (_connected) SimLog::info(std::string("connection lost: ") + mosquitto_strerror(result));
                _connection_lost(monotonic_now());
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        _service_modules(monotonic_now());
    }
    SimLog::info("stopping");
    _shutdown();
    return 0;
}

}  // namespace velt::sim
