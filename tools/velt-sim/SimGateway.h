#pragma once
// The MQTT road: the simulator plays the bus gateway, publishing what its modules
// send under the topic prefix and passing commands from the broker to them.

#include "SimModule.h"
#include "SimOptions.h"

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace velt::sim {

class SimGateway {
public:
    static constexpr double RETRY_INTERVAL = 0.2;
    static constexpr int RETRY_COUNT = 5;
    static constexpr double MIN_RECONNECT_DELAY = 1.0;
    static constexpr double MAX_RECONNECT_DELAY = 15.0;

    SimGateway(const SimOptions& options, std::vector<std::unique_ptr<SimModule>>& modules);
    ~SimGateway();
    SimGateway(const SimGateway&) = delete;
    SimGateway& operator=(const SimGateway&) = delete;

    // Connects and serves the broker until a stop is requested. Returns the exit status.
    int run();

    // Topic paths and JSON texts of a payload's leaves, as the gateway publishes them
    // under "{prefix}/{address}/read/". Throws std::invalid_argument for a payload that
    // cannot be expressed as topics.
    static std::vector<std::pair<std::string, std::string>> flatten(const Json& payload);

private:
    struct Repeat {
        Json payload;
        double at;
        int attempt;
    };
    struct Link {
        std::deque<Repeat> repeats;       // frames the module sends again (damaged or unacknowledged)
        unsigned boot_count = 0;
        bool announced = false;           // "{prefix}/connect" sent since the last start-up
        std::string published_address;    // address its values were last published under
        long frames = 0;
        bool disconnect_done = false;
    };

    static void _on_connect(mosquitto* client, void* self, int rc, int flags, const mosquitto_property* properties);
    static void _on_disconnect(mosquitto* client, void* self, int rc, const mosquitto_property* properties);
    static void _on_message(mosquitto* client, void* self, const mosquitto_message* message,
                            const mosquitto_property* properties);
    static void _on_publish(mosquitto* client, void* self, int mid, int reason, const mosquitto_property* properties);

    void _attempt_connect(double now);
    void _connection_lost(double now);
    void _drop_connection(double now, const std::string& why);
    void _handle_message(const std::string& topic, const std::string& payload, double now);
    void _command(const std::string& address, const std::string& text, double now);
    void _scan(double now);
    void _service_modules(double now);
    void _transfer(size_t module, Json payload, int attempt, double now);
    void _deliver(size_t module, const Json& payload);
    void _publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    void _publish_modules();
    void _forget_address(const std::string& address);
    void _status(const std::string& name, const std::string& text);
    void _shutdown();

    const SimOptions& _options;
    std::vector<std::unique_ptr<SimModule>>& _modules;
    std::vector<Link> _links;
    mosquitto* _client = nullptr;
    bool _socket_open = false;   // a TCP connection exists (CONNACK may be pending)
    bool _connected = false;     // CONNACK success received
    bool _ever_connected = false;
    bool _first_attempt = true;
    double _reconnect_at = 0.0;
    double _reconnect_delay = MIN_RECONNECT_DELAY;
    bool _powered = false;
    double _power_on_at = 0.0;
    bool _all_started = false;  // the line that says so is written once
    std::optional<double> _pending_drop;
    std::vector<std::string> _known;       // addresses in order of first appearance
    std::set<std::string> _retained;       // topics holding a retained message of ours
    std::set<int> _unacknowledged;         // QoS 1 publications the broker has not acknowledged yet
    std::string _client_id;
};

}  // namespace velt::sim
