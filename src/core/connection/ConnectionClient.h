#pragma once
// The selector between the two roads to the bus; owns the active backend.

#include "config/AppConfig.h"
#include "connection/Backend.h"
#include "json/Json.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace velt {

class DirectClient;

class ConnectionClient : public QObject {
    Q_OBJECT
public:
    // Creates the backend for a configuration; tests replace it.
    using BackendFactory = std::function<std::unique_ptr<Backend>(const AppConfig&)>;

    explicit ConnectionClient(QObject* parent = nullptr);
    ~ConnectionClient() override;

    void set_backend_factory(BackendFactory factory);
    // Passed to every backend started from now on (Backend::set_library_log).
    void set_library_log(bool wanted) { _library_log = wanted; }

    bool connected() const;
    // The active backend when it is the direct one, else nullptr.
    DirectClient* direct_client() const;
    // The same as a shared hold, for workers: the client stays alive while they
    // use it even if the connection is replaced meanwhile. Any thread.
    std::shared_ptr<DirectClient> shared_direct_client() const;
    Backend* backend() const { return _backend.get(); }

    void start(const AppConfig& config);
    void stop();
    bool send_payload(const QString& address, const Json& payload);
    bool scan();

signals:
    void connection_changed(bool connected, const QString& text);
    void message_received(const velt::ModuleMessagePtr& message);
    void log_message(const QString& text);

private:
    BackendFactory _factory;
    bool _library_log = true;
    // Written on the GUI thread only; the lock is for workers that read it.
    mutable std::mutex _backend_lock;
    std::shared_ptr<Backend> _backend;
};

// The product's choice: DirectClient for "direct", MqttClient otherwise.
std::unique_ptr<Backend> make_default_backend(const AppConfig& config);

}  // namespace velt
