#pragma once
// A second, synchronous MQTT client for tests: plays the gateway (publishes values)
// and watches what the program publishes. It has no thread of its own: every call
// drives the connection on the calling thread, and waiting also runs Qt events.

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

namespace velt::test {

struct MqttMessage {
    std::string topic;
    std::string payload;  // raw bytes
    int qos = 0;
    bool retain = false;
};

class MqttTestClient {
public:
    // MQTT v5 to 127.0.0.1:port. The identifier defaults to a unique "velt-test-...".
    explicit MqttTestClient(int port, std::string client_id = {});
    ~MqttTestClient();

    MqttTestClient(const MqttTestClient&) = delete;
    MqttTestClient& operator=(const MqttTestClient&) = delete;

    // Connects and waits for the CONNACK; true when accepted.
    bool connect(const std::string& username = {}, const std::string& password = {}, int timeout_ms = 10000);
    void disconnect();
    bool connected() const { return _connected; }
    // Last CONNACK reason code (-1 before any).
    int connack_reason() const { return _connack_reason; }

    // Subscribes and waits for the SUBACK.
    bool subscribe(const std::string& filter, int qos = 0, int timeout_ms = 10000);
    // Publishes; at QoS 1 waits for the PUBACK, at QoS 0 until the packet is written.
    bool publish(const std::string& topic, const std::string& payload, int qos = 1, bool retain = false,
                 int timeout_ms = 10000);

    // Waits for the first not yet taken message that matches; removes and returns it.
    std::optional<MqttMessage> take_message(const std::function<bool(const MqttMessage&)>& match,
                                            int timeout_ms = 10000);
    std::optional<MqttMessage> take_message_on(const std::string& topic, int timeout_ms = 10000);
    // Drives the connection for a while and returns every message not yet taken.
    std::vector<MqttMessage> drain(int ms);

private:
    bool _run_until(const std::function<bool()>& condition, int timeout_ms);

    friend struct MqttTestClientCallbacks;

    mosquitto* _mosq = nullptr;
    int _port;
    bool _connected = false;
    int _connack_reason = -1;
    std::vector<int> _acked_mids;
    std::vector<MqttMessage> _messages;
};

}  // namespace velt::test
