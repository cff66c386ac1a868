#include "connection/DirectClient.h"

#include "connection/SerialPort.h"
#include "connection/SerialBus.h"
#include "util/ControlText.h"
#include "util/StdoutLine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace velt {

namespace {

constexpr double WAIT_SLICE = 0.1;
constexpr double STOP_WAIT_LIMIT = 3.0;

// A key or path as error messages quote it: in single quotes, or double quotes
// when it holds a single quote and no double quote; control bytes escaped.
std::string quoted(const std::string& text) {
    const bool use_double = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
    const char quote = use_double ? '"' : '\'';
    std::string out(1, quote);
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == quote) {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", byte);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += quote;
    // C1 and bidirectional controls arrive as multi-byte UTF-8; the shared rule escapes them.
    return escape_controls(out);
}

bool valid_topic_key(const std::string& key) {
    // The explicit length 4 keeps the NUL byte in the set. A slash in a key would add a topic
    // level, and + and # are MQTT wildcards.
    return !key.empty() && key.find_first_of(std::string("/+#\0", 4)) == std::string::npos;
}

using Leaf = std::pair<std::vector<std::string>, const Json*>;

std::string joined(const std::vector<std::string>& path) {
    std::string text;
    for (const std::string& key : path) text += (text.empty() ? "" : "/") + key;
    return text;
}

// `path` holds the keys down to `object` and is left as it came.
void walk(const Json& object, std::vector<std::string>& path, std::vector<Leaf>& out) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (!valid_topic_key(key)) throw PayloadWalkError("invalid topic key: " + quoted(key));
        path.push_back(key);
        const Json& value = it.value();
        if (value.is_object()) {
            walk(value, path, out);
        } else if (value.is_array()) {
            for (const Json& item : value) {
                if (item.is_object() || item.is_array()) {
                    throw PayloadWalkError("unsupported VELT event value at " + quoted(joined(path)) + ": " +
                                           (item.is_object() ? "dict" : "list"));
                }
                out.emplace_back(path, &item);
            }
        } else {
            out.emplace_back(path, &value);
        }
        path.pop_back();
    }
}

// A leaf as the registry takes it from the gateway, which publishes the leaf's display
// text: read back as JSON where it reads as such, else kept as text (so true becomes the
// text "True", null "None", the text "21.5" the number). The gateway's text comes
// along where the value's own display text is not it.
std::pair<Json, QString> as_published(const Json& leaf) {
    if (leaf.is_boolean()) return {Json(leaf.get<bool>() ? "True" : "False"), {}};
    if (leaf.is_null()) return {Json("None"), {}};
    if (leaf.is_number_integer() || (leaf.is_number_float() && std::isfinite(leaf.get<double>()))) return {leaf, {}};
    const std::string text = leaf.is_string() ? leaf.get_ref<const std::string&>() : display_text(leaf);
    Json value = decode_mqtt_value(std::string_view(text));
    if (value.is_string() && value.get_ref<const std::string&>() == text) return {std::move(value), {}};
    return {std::move(value), QString::fromStdString(text)};
}

}  // namespace

DirectClient::DirectClient(SerialFactory serial_factory, QObject* parent)
    : Backend(parent), _serial_factory(serial_factory ? std::move(serial_factory) : default_serial_factory()) {}

DirectClient::~DirectClient() { stop(); }

// Copies the pointer under the lock, so the caller can use the bus without holding it and the bus
// outlives a concurrent stop.
std::shared_ptr<SerialBus> DirectClient::_current_bus() const {
    const std::lock_guard lock(_bus_lock);
    return _bus;
}

std::optional<BusHealthSnapshot> DirectClient::health() const {
    const auto bus = _current_bus();
    if (!bus) return std::nullopt;
    return bus->health().snapshot();
}

void DirectClient::reset_health() {
    if (const auto bus = _current_bus()) bus->reset_health();
}

bool DirectClient::open_failed_lastingly() const {
    const std::lock_guard lock(_bus_lock);
    return _open_failure && is_lasting(_open_failure->load());
}

void DirectClient::start(const AppConfig& config) {
    stop();
    _config = config;
    _known_devices.clear();
    _connected_event.clear();
    // Shared with the opener, which a late worker may still run after this client is gone.
    auto failure = std::make_shared<std::atomic<SerialOpenCause>>(SerialOpenCause::Other);
    SerialFactory opener = [factory = _serial_factory, failure](const SerialSettings& settings) {
        try {
            auto port = factory(settings);
            failure->store(SerialOpenCause::Other);
            return port;
        } catch (const SerialPortError& error) {
            failure->store(error.cause());
            throw;
        }
    };
    _set_connection(false, QStringLiteral("Opening %1").arg(config.serial_device));
    auto bus = std::make_shared<SerialBus>(
        config, [this](const PayloadPacket& packet) { _packet_received(packet); },
        [this](bool connected, const QString& text) { _set_connection(connected, text); },
        [this](const QString& text) { _log(text); }, std::move(opener));
    {
        const std::lock_guard lock(_bus_lock);
        _bus = bus;
        _open_failure = failure;
    }
    bus->start();
}

void DirectClient::stop() {
    std::shared_ptr<SerialBus> bus;
    {
        const std::lock_guard lock(_bus_lock);
        bus.swap(_bus);
    }
    // Drops what the old engine left waiting and releases its worker if it waits for
    // room, so the engine can stop.
    if (bus) close_inbound();
    if (bus && !bus->stop(STOP_WAIT_LIMIT)) {
        // The worker is stuck in the port; it no longer calls back and is left to
        // finish (and be released) on its own.
        std::thread([late = std::move(bus)]() mutable {
            late->join();
            late.reset();
        }).detach();
    }
    // The old worker calls back no more.
    if (bus) reopen_inbound();
    _connected.store(false);
    _connected_event.clear();
}

// True means the bus accepted the packet for sending, not that the module has received it.
bool DirectClient::send_payload(const QString& address, const Json& payload) {
    const auto bus = _current_bus();
    if (!bus || !_connected.load()) {
        _log(QStringLiteral("Cannot send: direct RS-485 is not connected"));
        return false;
    }
    bool queued = false;
    try {
        queued = bus->send(address.toStdString(), payload, true);
    } catch (const std::invalid_argument& error) {  // PacketError, JsonEncodeError
        _log(QStringLiteral("Cannot encode VELT packet: %1").arg(QString::fromStdString(error.what())));
        return false;
    } catch (const nlohmann::json::exception& error) {
        // The JSON library's exceptions do not derive from std::invalid_argument, so they need a
        // handler of their own.
        _log(QStringLiteral("Cannot encode VELT packet: %1").arg(QString::fromStdString(error.what())));
        return false;
    }
    if (queued) _log(QStringLiteral("TX %1 %2").arg(address, QString::fromStdString(to_compact_json(payload))));
    return queued;
}

bool DirectClient::scan() {
    const auto bus = _current_bus();
    if (!bus || !_connected.load()) {
        _log(QStringLiteral("Cannot scan: direct RS-485 is not connected"));
        return false;
    }
    Json payload = Json::object();
    payload["identify"] = true;
    return bus->send(BROADCAST_ADDRESS, payload, false, 2);
}

int DirectClient::add_packet_listener(PacketListener listener) {
    const std::lock_guard lock(_listener_lock);
    const int token = _next_listener++;
    // Slots are shared so that a delivery in progress can keep one after it has left the map.
    _listeners.emplace(token, std::make_shared<ListenerSlot>(std::move(listener)));
    return token;
}

void DirectClient::remove_packet_listener(int token) {
    std::shared_ptr<ListenerSlot> slot;
    {
        // Released before call_lock is taken: a running listener may itself add or remove
        // listeners, which needs this lock.
        const std::lock_guard lock(_listener_lock);
        const auto it = _listeners.find(token);
        if (it == _listeners.end()) return;
        slot = std::move(it->second);
        _listeners.erase(it);
    }
    // Waits for a call in progress on the worker thread.
    const std::lock_guard call(slot->call_lock);
    // A delivery that copied the list before the erase still holds this slot and skips it because
    // of the flag.
    slot->removed = true;
}

std::size_t DirectClient::packet_listener_count() const {
    const std::lock_guard lock(_listener_lock);
    return _listeners.size();
}

// Cancellation is a separate event that does not wake _connected_event, so the wait is cut into
// slices and rechecks it between them. A timeout of 0.25 waits about 0.1, 0.1 and 0.05. When both
// events are set, cancellation wins.
bool DirectClient::wait_connected(double timeout, const ThreadEvent& cancelled) const {
    const double deadline = monotonic_now() + timeout;
    while (!cancelled.is_set()) {
        if (_connected_event.is_set()) return true;
        const double remaining = deadline - monotonic_now();
        if (remaining <= 0) return false;
        _connected_event.wait(std::min(remaining, WAIT_SLICE));
    }
    return false;
}

void DirectClient::value_messages(const QString& prefix, const QString& source, const Json& payload,
                                  std::vector<ModuleMessage>& messages) {
    const auto fw = payload.find("fw");
    if (fw != payload.end() && fw->is_object()) {
        messages.push_back(
            ModuleMessage::value(prefix, source, {"fw"}, *fw, QString::fromStdString(to_compact_json(*fw))));
    }
    std::vector<Leaf> leaves;
    std::vector<std::string> path;
    if (payload.is_object()) walk(payload, path, leaves);
    messages.reserve(messages.size() + leaves.size());
    for (auto& [keys, leaf] : leaves) {
        auto [value, text] = as_published(*leaf);
        messages.push_back(ModuleMessage::value(prefix, source, std::move(keys), std::move(value), std::move(text)));
    }
}

void DirectClient::_packet_received(const PayloadPacket& packet) {
    std::vector<std::shared_ptr<ListenerSlot>> listeners;
    {
        const std::lock_guard lock(_listener_lock);
        listeners.reserve(_listeners.size());
        for (const auto& entry : _listeners) listeners.push_back(entry.second);
    }
    for (const auto& slot : listeners) {
        const std::lock_guard call(slot->call_lock);
        if (slot->removed) continue;
        try {
            slot->listener(packet);
        } catch (const std::exception& error) {
            _log(QStringLiteral("Direct packet listener failed: %1").arg(QString::fromStdString(error.what())));
        } catch (...) {
            _log(QStringLiteral("Direct packet listener failed: unknown error"));
        }
    }
    if (!_config) return;

    const QString& prefix = _config->prefix;
    const std::string source = packet.source();
    const QString qsource = QString::fromStdString(source);
    // Bounded like the health figures: past the bound every module is announced anew
    // by its next packet, which the registry takes as the live sign it is.
    if (_known_devices.size() >= BusHealth::MAX_MODULES && !_known_devices.count(source)) _known_devices.clear();
    if (_known_devices.insert(source).second) post_message(ModuleMessage::connect(prefix, qsource));
    const Json& payload = packet.payload();
    std::vector<ModuleMessage> messages;
    try {
        value_messages(prefix, qsource, payload, messages);
    } catch (const PayloadWalkError& error) {
        // The whole "fw" object needs no walk and is still shown.
        for (ModuleMessage& message : messages) post_message(std::move(message));
        // A module repeats its payload; one line per interval says so.
        for (const QString& line :
             _payload_faults.admit(QStringLiteral("Cannot expose VELT payload to UI"),
                                   QStringLiteral("Cannot expose VELT payload to UI: %1")
                                       .arg(QString::fromStdString(error.what())))) {
            _log(line);
        }
        return;
    }
    for (ModuleMessage& message : messages) post_message(std::move(message));
}

void DirectClient::_set_connection(bool connected, const QString& text) {
    _connected.store(connected);
    if (connected) {
        _connected_event.set();
    } else {
        _connected_event.clear();
    }
    write_stdout_line(text);
    post_connection_changed(connected, text);
}

void DirectClient::_log(const QString& text) {
    write_stdout_line(text);
    post_log(text);
}

}  // namespace velt
