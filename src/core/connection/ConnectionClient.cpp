#include "connection/ConnectionClient.h"

#include "connection/DirectClient.h"
#include "connection/MqttClient.h"

#include <QPointer>
#include <QThread>

namespace velt {

std::unique_ptr<Backend> make_default_backend(const AppConfig& config) {
    if (config.connection_mode == ConnectionMode::Direct) return std::make_unique<DirectClient>();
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

std::shared_ptr<DirectClient> ConnectionClient::shared_direct_client() const {
    const std::lock_guard lock(_backend_lock);
    DirectClient* direct = qobject_cast<DirectClient*>(_backend.get());
    return direct ? std::shared_ptr<DirectClient>(_backend, direct) : nullptr;
}

void ConnectionClient::start(const AppConfig& config) {
    stop();
    std::unique_ptr<Backend> created = _factory(config);
    if (!created) return;
    Backend* b = created.get();
    b->set_library_log(_library_log);
    // A worker may hold the last reference; the object then goes on its own
    // thread's event loop rather than being destroyed under the worker.
    std::shared_ptr<Backend> backend(created.release(), [](Backend* backend) {
        if (QThread::currentThread() == backend->thread()) {
            delete backend;
        } else {
            backend->deleteLater();
        }
    });
    // The backend itself is the context of each relay: signals emitted on its
    // network thread are queued to it, so releasing the backend also discards
    // whatever it queued before it was stopped. A backend that a worker keeps
    // alive after it was replaced is silenced by the identity check instead, so
    // a replaced connection can never show its late status or messages.
    const QPointer<ConnectionClient> self(this);
    connect(b, &Backend::connection_changed, b, [self, b](bool connected, const QString& text) {
        if (self && self->_backend.get() == b) emit self->connection_changed(connected, text);
    });
    connect(b, &Backend::message_received, b, [self, b](const ModuleMessagePtr& message) {
        if (self && self->_backend.get() == b) emit self->message_received(message);
    });
    connect(b, &Backend::log_message, b, [self, b](const QString& text) {
        if (self && self->_backend.get() == b) emit self->log_message(text);
    });
    {
        const std::lock_guard lock(_backend_lock);
        _backend = std::move(backend);
    }
    b->start(config);
}

void ConnectionClient::stop() {
    std::shared_ptr<Backend> backend;
    {
        const std::lock_guard lock(_backend_lock);
        backend.swap(_backend);
    }
    if (!backend) return;
    backend->stop();
    backend.reset();
}

bool ConnectionClient::send_payload(const QString& address, const Json& payload) {
    return _backend ? _backend->send_payload(address, payload) : false;
}

bool ConnectionClient::scan() { return _backend ? _backend->scan() : false; }

}  // namespace velt
