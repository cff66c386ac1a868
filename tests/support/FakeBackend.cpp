/*
 * Counts and stores the calls a backend receives. A start leaves is_connected untouched, so a test
 * connects it through set_connected.
 */
#include "FakeBackend.h"

namespace velt::test {

void FakeBackend::start(const AppConfig& config) {
    ++starts;
    started_with = config;
}

void FakeBackend::stop() {
    ++stops;
    // Cleared without emitting connection_changed.
    is_connected = false;
}

bool FakeBackend::send_payload(const QString& address, const Json& payload) {
    if (!accept_sends) return false;
    sent.append({address, payload});
    return true;
}

bool FakeBackend::scan() {
    ++scans;
    return true;
}

void FakeBackend::set_connected(bool connected, const QString& text) {
    is_connected = connected;
    emit connection_changed(connected, text);
}

std::unique_ptr<Backend> FakeBackendFactory::make(const AppConfig&) {
    auto backend = std::make_unique<FakeBackend>();
    // The QPointer turns null once the owner destroys the backend.
    _made.append(backend.get());
    return backend;
}

}  // namespace velt::test
