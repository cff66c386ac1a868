#pragma once
// A backend without a bus: records what the window sends and lets a test play
// the gateway's side.

#include "connection/Backend.h"
#include "TopicMessage.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

namespace velt::test {

struct SentPayload {
    QString address;
    Json payload;
};

class FakeBackend final : public Backend {
    Q_OBJECT
public:
    using Backend::Backend;

    int starts = 0;
    int stops = 0;
    int scans = 0;
    bool is_connected = false;
    bool accept_sends = true;
    AppConfig started_with;
    QList<SentPayload> sent;

    void start(const AppConfig& config) override;
    void stop() override;
    bool send_payload(const QString& address, const Json& payload) override;
    bool scan() override;
    bool connected() const override { return is_connected; }

    // The gateway's side.
    void deliver(const QString& topic, const QString& payload) {
        emit message_received(topic_message(topic, payload, started_with.prefix));
    }
    void set_connected(bool connected, const QString& text);
};

// Makes FakeBackends for ConnectionClient and keeps track of them. Must outlive
// the client it is given to.
class FakeBackendFactory {
public:
    std::unique_ptr<Backend> make(const AppConfig& config);
    // For ConnectionClient::set_backend_factory.
    std::function<std::unique_ptr<Backend>(const AppConfig&)> function() {
        return [this](const AppConfig& config) { return make(config); };
    }

    int created() const { return static_cast<int>(_made.size()); }
    // The most recently created backend, nullptr before the first (or once it is gone).
    FakeBackend* last() const { return _made.empty() ? nullptr : _made.back().data(); }

private:
    QList<QPointer<FakeBackend>> _made;
};

}  // namespace velt::test
