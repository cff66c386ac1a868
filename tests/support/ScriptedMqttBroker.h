#pragma once
// The broker's side of one MQTT v5 connection, written byte by byte by the test:
// it shows what a client puts into CONNECT and sends what a real broker would
// refuse to send (packets over the client's announced maximum).

#include "support/Loopback.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velt::test {

struct MqttPacket {
    std::uint8_t header = 0;  // packet type and flags
    std::string body;         // everything after the remaining length
};

class ScriptedMqttBroker {
public:
    ScriptedMqttBroker();  // listens on a free loopback port
    ~ScriptedMqttBroker();

    ScriptedMqttBroker(const ScriptedMqttBroker&) = delete;
    ScriptedMqttBroker& operator=(const ScriptedMqttBroker&) = delete;

    bool ok() const { return _port > 0; }
    int port() const { return _port; }

    // Accepts the client's connection.
    bool accept(int timeout_ms = 5000);
    // Reads one whole packet from the client.
    std::optional<MqttPacket> read_packet(int timeout_ms = 5000);
    bool send(const std::string& bytes);

    // CONNACK accepting a clean session, without properties.
    static std::string connack();
    // PUBLISH at QoS 0 without properties.
    static std::string publish(const std::string& topic, const std::string& payload);
    // The Maximum Packet Size property of a CONNECT body, if present.
    static std::optional<std::uint32_t> maximum_packet_size(const std::string& connect_body);

private:
    bool _read_exactly(char* out, std::size_t size, int timeout_ms);

    NativeSocket _listener = NO_SOCKET;
    NativeSocket _client = NO_SOCKET;
    int _port = 0;
};

}  // namespace velt::test
