/*
 * Drives one libmosquitto connection synchronously. Calls that wait do so in _run_until(), which
 * alternates mosquitto_loop() with Qt event processing until a condition holds or time runs out.
 * The callbacks run on that same thread and note the CONNACK reason, acknowledged packet ids and
 * received messages in the client's fields, which the conditions then read, so no locking is
 * needed. Messages stay in _messages until take_message() or drain() removes them.
 */
#include "MqttTestClient.h"

#include "connection/MqttClient.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <utility>

namespace velt::test {

// A friend of the client, so that these plain functions can reach its private fields. `obj` is the
// `this` pointer handed to mosquitto_new().
struct MqttTestClientCallbacks {
    static void on_connect(mosquitto*, void* obj, int reason_code, int, const mosquitto_property*) {
        auto* self = static_cast<MqttTestClient*>(obj);
        // 0 means accepted. A refusal such as 135 (not authorized) is kept as the reason and
        // leaves _connected false.
        self->_connack_reason = reason_code;
        self->_connected = reason_code == 0;
    }
    static void on_disconnect(mosquitto*, void* obj, int, const mosquitto_property*) {
        static_cast<MqttTestClient*>(obj)->_connected = false;
    }
    // Subscriptions and publications draw their ids from one counter per client, so a single list
    // serves both.
    static void on_ack(mosquitto*, void* obj, int mid) { static_cast<MqttTestClient*>(obj)->_acked_mids.push_back(mid); }
    static void on_subscribe(mosquitto*, void* obj, int mid, int, const int*) { on_ack(nullptr, obj, mid); }
    static void on_message(mosquitto*, void* obj, const mosquitto_message* message) {
        // The library frees the message after the callback, hence the deep copy. An empty payload
        // may come as a null pointer and then stays an empty string.
        MqttMessage copy;
        copy.topic = message->topic ? message->topic : "";
        if (message->payload && message->payloadlen > 0)
            copy.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        copy.qos = message->qos;
        copy.retain = message->retain;
        static_cast<MqttTestClient*>(obj)->_messages.push_back(std::move(copy));
    }
};

MqttTestClient::MqttTestClient(int port, std::string client_id) : _port(port) {
    velt::ensure_mosquitto_initialised();
    if (client_id.empty()) {
        // The pid separates test processes and the counter separates clients within one. A broker
        // drops the older of two connections that use the same identifier.
        static std::atomic<int> counter{0};
        client_id = "velt-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++counter);
    }
    _mosq = mosquitto_new(client_id.c_str(), true, this);
    mosquitto_int_option(_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(_mosq, &MqttTestClientCallbacks::on_connect);
    mosquitto_disconnect_v5_callback_set(_mosq, &MqttTestClientCallbacks::on_disconnect);
    mosquitto_publish_callback_set(_mosq, &MqttTestClientCallbacks::on_ack);
    mosquitto_subscribe_callback_set(_mosq, &MqttTestClientCallbacks::on_subscribe);
    mosquitto_message_callback_set(_mosq, &MqttTestClientCallbacks::on_message);
}

MqttTestClient::~MqttTestClient() {
    disconnect();
    mosquitto_destroy(_mosq);
}

bool MqttTestClient::_run_until(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested first, so one that already holds returns without touching the
    // network, even with a timeout of 0.
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) return false;
        const int rc = mosquitto_loop(_mosq, 5, 1);
        // Lets objects of the program under test that live on this thread make progress while the
        // test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (rc != MOSQ_ERR_SUCCESS) QThread::msleep(5);  // no connection: nothing to wait on
    }
    return true;
}

bool MqttTestClient::connect(const std::string& username, const std::string& password, int timeout_ms) {
    mosquitto_username_pw_set(_mosq, username.empty() ? nullptr : username.c_str(),
                              password.empty() ? nullptr : password.c_str());
    // Cleared so that the wait below sees the answer to this attempt, not to an earlier one.
    _connack_reason = -1;
    if (mosquitto_connect(_mosq, "127.0.0.1", _port, 60) != MOSQ_ERR_SUCCESS) return false;
    // Ends on any CONNACK, so a refusal returns false at once rather than after the timeout.
    _run_until([this] { return _connack_reason != -1; }, timeout_ms);
    return _connected;
}

void MqttTestClient::disconnect() {
    if (!_connected) return;
    if (mosquitto_disconnect(_mosq) == MOSQ_ERR_SUCCESS) _run_until([this] { return !_connected; }, 2000);
    // Forced in case the disconnect callback did not come within the two seconds.
    _connected = false;
}

bool MqttTestClient::subscribe(const std::string& filter, int qos, int timeout_ms) {
    int mid = 0;
    if (mosquitto_subscribe(_mosq, &mid, filter.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
    // True once the SUBACK has arrived; the granted QoS values in it are not kept.
    return _run_until([&] { return std::count(_acked_mids.begin(), _acked_mids.end(), mid) > 0; }, timeout_ms);
}

bool MqttTestClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                             int timeout_ms) {
    int mid = 0;
    if (mosquitto_publish(_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          retain) != MOSQ_ERR_SUCCESS)
        return false;
    // At QoS 0 the callback fires once the packet is written.
    return _run_until([&] { return std::count(_acked_mids.begin(), _acked_mids.end(), mid) > 0; }, timeout_ms);
}

std::optional<MqttMessage> MqttTestClient::take_message(const std::function<bool(const MqttMessage&)>& match,
                                                        int timeout_ms) {
    std::optional<MqttMessage> found;
    _run_until(
        [&] {
            // Takes the earliest match, including messages that arrived during previous calls. The
            // others keep their order and remain for later calls.
            const auto it = std::find_if(_messages.begin(), _messages.end(), match);
            if (it == _messages.end()) return false;
            found = std::move(*it);
            _messages.erase(it);
            return true;
        },
        timeout_ms);
    return found;
}

std::optional<MqttMessage> MqttTestClient::take_message_on(const std::string& topic, int timeout_ms) {
    return take_message([&](const MqttMessage& m) { return m.topic == topic; }, timeout_ms);
}

std::vector<MqttMessage> MqttTestClient::drain(int ms) {
    // The condition never holds, so this always runs for the full time.
    _run_until([] { return false; }, ms);
    return std::exchange(_messages, {});
}

}  // namespace velt::test
