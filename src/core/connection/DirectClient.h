#pragma once
// The direct RS-485 road: drives one serial bus engine and turns every packet a
// module sends into the topic messages the MQTT gateway would have published, so
// the window works the same on either road.

#include "config/AppConfig.h"
#include "connection/Backend.h"
#include "connection/BusHealth.h"
#include "connection/SerialPort.h"
#include "connection/ThreadEvent.h"
#include "json/Json.h"
#include "protocol/Packet.h"
#include "util/LogThrottle.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velt {

class SerialBus;

// A payload that cannot be presented as topic messages.
class PayloadWalkError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class DirectClient final : public Backend {
    Q_OBJECT
public:
    using PacketListener = std::function<void(const PayloadPacket&)>;

    // `serial_factory` opens the port for each engine; the platform's serial port
    // class when empty.
    explicit DirectClient(SerialFactory serial_factory = {}, QObject* parent = nullptr);
    ~DirectClient() override;

    void start(const AppConfig& config) override;
    void stop() override;
    bool send_payload(const QString& address, const Json& payload) override;
    bool scan() override;
    bool connected() const override { return _connected.load(); }

    // Listeners see every accepted packet on the serial worker thread, before its
    // topic messages; they must be short. Tokens are never reused.
    int add_packet_listener(PacketListener listener);
    // Once this returns the listener is not running and is never called again, so
    // its owner may go away.
    void remove_packet_listener(int token);
    std::size_t packet_listener_count() const;

    // Blocks until connected (true), the timeout passed or `cancelled` is set
    // (false). For worker threads only.
    bool wait_connected(double timeout, const ThreadEvent& cancelled) const;

    // Whether the last attempt to open the port failed for a cause that waiting will
    // not mend (no such device, permission denied, not a serial port). Any thread.
    bool open_failed_lastingly() const;

    // The line's health figures of the running engine; nothing while stopped.
    std::optional<BusHealthSnapshot> health() const;
    void reset_health();

    // Appends the value messages of one packet's payload from `source`, as the gateway
    // would publish them: the "fw" object whole (when it is one), then every leaf in
    // order, each element of a list on its own. Throws PayloadWalkError once the
    // "fw" object is appended, before any leaf.
    static void value_messages(const QString& prefix, const QString& source, const Json& payload,
                               std::vector<ModuleMessage>& messages);

private:
    // The engine's callbacks, on its worker thread. What they report reaches this
    // client's thread through the backend's bounded queue, in order, many events per
    // turn; while it is full the worker waits (and the line with it).
    void _packet_received(const PayloadPacket& packet);
    void _set_connection(bool connected, const QString& text);
    void _log(const QString& text);

    std::shared_ptr<SerialBus> _current_bus() const;

    SerialFactory _serial_factory;
    std::optional<AppConfig> _config;

    mutable std::mutex _bus_lock;
    std::shared_ptr<SerialBus> _bus;
    // The cause of the engine's last failed open (Other after a good one), under _bus_lock.
    std::shared_ptr<std::atomic<SerialOpenCause>> _open_failure;

    std::atomic<bool> _connected{false};
    ThreadEvent _connected_event;

    struct ListenerSlot {
        explicit ListenerSlot(PacketListener l) : listener(std::move(l)) {}
        PacketListener listener;
        // Held while the listener runs; recursive so a listener may remove itself.
        std::recursive_mutex call_lock;
        bool removed = false;
    };
    mutable std::mutex _listener_lock;
    std::map<int, std::shared_ptr<ListenerSlot>> _listeners;
    int _next_listener = 1;

    // Worker thread only (and `start` while no worker runs).
    std::set<std::string> _known_devices;  // at most BusHealth::MAX_MODULES
    LogThrottle _payload_faults;
};

}  // namespace velt
