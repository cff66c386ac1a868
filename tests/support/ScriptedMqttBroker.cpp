/*
 * Speaks just enough MQTT 5 over a loopback socket for a test to play the broker by hand. A test
 * accepts a client, reads its packets as header byte and body, and sends back bytes built by the
 * static helpers. accept() must succeed before reading or sending, since both use the connection
 * it stores. The CONNECT body can then be searched for the packet size limit the client announced.
 */
#include "support/ScriptedMqttBroker.h"

#include "support/Loopback.h"


namespace velt::test {

namespace {

// Seven bits per byte, lowest first, with the high bit set while more follow: 321 is 2 * 128 + 65
// and becomes 0xC1 0x02. The do loop makes length 0 yield one zero byte.
std::string remaining_length(std::size_t length) {
    std::string out;
    do {
        auto byte = static_cast<char>(length % 128);
        length /= 128;
        if (length > 0) byte = static_cast<char>(byte | 0x80);
        out += byte;
    } while (length > 0);
    return out;
}

std::string packet(std::uint8_t header, const std::string& body) {
    return std::string(1, static_cast<char>(header)) + remaining_length(body.size()) + body;
}

// The length prefix is two bytes, high byte first, so the text may hold at most 65535 bytes.
std::string utf8_string(const std::string& text) {
    return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xff)} + text;
}

// The unsigned cast keeps bytes from 0x80 up from turning negative when they are widened and
// shifted.
std::uint8_t byte_at(const std::string& data, std::size_t at) { return static_cast<std::uint8_t>(data.at(at)); }

// Reads a variable byte integer at `at`, moving `at` past it.
std::optional<std::size_t> variable_int(const std::string& data, std::size_t& at) {
    std::size_t value = 0;
    // Shifts 0, 7, 14 and 21 allow four bytes; a fourth byte that still announces another ends in
    // nullopt, as does data that stops early.
    for (int shift = 0; shift < 28; shift += 7) {
        if (at >= data.size()) return std::nullopt;
        const std::uint8_t byte = byte_at(data, at++);
        value |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace

ScriptedMqttBroker::ScriptedMqttBroker() { _listener = loopback_listener(4, _port); }

ScriptedMqttBroker::~ScriptedMqttBroker() {
    if (socket_valid(_client)) close_socket(_client);
    if (socket_valid(_listener)) close_socket(_listener);
}

bool ScriptedMqttBroker::accept(int timeout_ms) {
    if (!wait_readable(_listener, timeout_ms)) return false;
    _client = accept_connection(_listener);
    return socket_valid(_client);
}

bool ScriptedMqttBroker::_read_exactly(char* out, std::size_t size, int timeout_ms) {
    while (size > 0) {
        // The timeout applies to each wait, not to the whole read, so data that trickles in may
        // take longer in total.
        if (!wait_readable(_client, timeout_ms)) return false;
        const long n = receive_bytes(_client, out, size);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<MqttPacket> ScriptedMqttBroker::read_packet(int timeout_ms) {
    MqttPacket result;
    char byte = 0;
    if (!_read_exactly(&byte, 1, timeout_ms)) return std::nullopt;
    result.header = static_cast<std::uint8_t>(byte);
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        // A shift of 28 means four length bytes have been read and the last still asked for more,
        // which MQTT does not allow.
        if (shift >= 28 || !_read_exactly(&byte, 1, timeout_ms)) return std::nullopt;
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    result.body.resize(length);
    if (length > 0 && !_read_exactly(result.body.data(), length, timeout_ms)) return std::nullopt;
    return result;
}

bool ScriptedMqttBroker::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = send_bytes(_client, bytes.data() + sent, bytes.size() - sent);
        // An interrupted call has sent nothing, so the same range is tried again.
        if (n < 0 && interrupted()) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The explicit length is needed because the literal starts with a zero byte and would otherwise
// give an empty string. The bytes are the acknowledge flags, reason code 0 (success) and an empty
// property list.
std::string ScriptedMqttBroker::connack() { return packet(0x20, std::string("\x00\x00\x00", 3)); }

std::string ScriptedMqttBroker::publish(const std::string& topic, const std::string& payload) {
    // Header 0x30 is QoS 0, so no packet identifier follows the topic; the zero byte is the empty
    // property list.
    return packet(0x30, utf8_string(topic) + std::string(1, '\0') + payload);
}

std::optional<std::uint32_t> ScriptedMqttBroker::maximum_packet_size(const std::string& body) {
    // Protocol name, level, flags and keep-alive come before the properties.
    std::size_t at = 0;
    if (body.size() < 2) return std::nullopt;
    // For the name "MQTT" this is 2 + 4 + 1 + 1 + 2 = 10, the index where the property length
    // starts.
    at = 2 + ((std::size_t{byte_at(body, 0)} << 8) | byte_at(body, 1)) + 1 + 1 + 2;
    const auto length = variable_int(body, at);
    if (!length || at + *length > body.size()) return std::nullopt;
    const std::size_t end = at + *length;
    while (at < end) {
        const std::uint8_t id = byte_at(body, at++);
        std::size_t size = 0;
        switch (id) {
        case 0x27:  // maximum packet size
            if (at + 4 > end) return std::nullopt;
            // The value comes high byte first: 00 01 00 00 gives 65536.
            return (std::uint32_t{byte_at(body, at)} << 24) | (std::uint32_t{byte_at(body, at + 1)} << 16) |
                   (std::uint32_t{byte_at(body, at + 2)} << 8) | byte_at(body, at + 3);
        case 0x11:  // session expiry interval
            size = 4;
            break;
        case 0x21:  // receive maximum
        case 0x22:  // topic alias maximum
            size = 2;
            break;
        case 0x17:  // request problem information
        case 0x19:  // request response information
            size = 1;
            break;
        default:  // not sent by the clients under test
            // Without knowing the size of a property's value the next one cannot be located, so
            // the search ends here.
            return std::nullopt;
        }
        at += size;
    }
    return std::nullopt;
}

}  // namespace velt::test
