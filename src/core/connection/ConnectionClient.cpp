#include "connection/ConnectionClient.h"

#include "connection/DirectClient.h"
#include "connection/MqttClient.h"

namespace velt {

std::unique_ptr<Backend> make_default_backend(const AppConfig& config) {
    if (config.connection_mode == QStringLiteral("direct")) return std::make_unique<DirectClient>();
    return std::make_unique<MqttClient>();
}

ConnectionClient::ConnectionClient(QObject* parent) : QObject(parent), _factory(make_default_backend) {}

ConnectionClient::~ConnectionClient() { stop(); }

void ConnectionClient::set_backend_factory(BackendFactory factory) {
    _factory = factory ? std::move(factory) : BackendFactory(make_default_backend);
}

bool ConnectionClient::connected() const { return _backend && _backend->connected(); }

DirectClient* ConnectionClient::direct_client() const {
    return qobject_cast<DirectClient*>(_backend.get());
}

void ConnectionClient::start(const AppConfig& config) {
    stop();
    std::unique_ptr<Backend> backend = _factory(config);
    if (!backend) return;
    Backend* b = backend.get();
    // The backend itself is the context of each relay: signals emitted on its
    // network thread are queued to it, so releasing the backend also discards
    // whatever it queued before it was stopped. A replaced connection can then
    // never show its late status or messages after the new one's first line.
    connect(b, &Backend::connection_changed, b,
            [this](bool connected, const QString& text) { emit connection_changed(connected, text); });
    connect(b, &Backend::message_received, b,
            [this](const QString& topic, const QString& payload) { emit message_received(topic, payload); });
    connect(b, &Backend::log_message, b, [this](const QString& text) { emit log_message(text); });
    _backend = std::move(backend);
    b->start(config);
}

void ConnectionClient::stop() {
    std::unique_ptr<Backend> backend = std::move(_backend);
    if (!backend) return;
    backend->stop();
    backend.reset();
}

bool ConnectionClient::send_payload(const QString& address, const Json& payload) {
    return _backend ? _backend->send_payload(address, payload) : false;
}

bool ConnectionClient::scan() { return _backend ? _backend->scan() : false; }

}  // namespace velt
