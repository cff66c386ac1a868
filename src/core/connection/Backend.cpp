#include "connection/Backend.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <utility>

namespace velt {

namespace {

std::size_t event_bytes(const QString& text, const ModuleMessagePtr& message) {
    return static_cast<std::size_t>(text.size()) * sizeof(QChar) + 64 + (message ? message->size_estimate() : 0);
}

}  // namespace

Backend::Backend(QObject* parent) : QObject(parent), _settle(new QTimer(this)) {
    _settle->setSingleShot(true);
    _settle->setInterval(DELIVERY_SETTLE_MS);
    connect(_settle, &QTimer::timeout, this, &Backend::_deliver);
}

Backend::~Backend() { close_inbound(); }

std::size_t Backend::inbound_waiting() const {
    const std::lock_guard lock(_inbound_lock);
    return _inbound.size();
}

void Backend::post_connection_changed(bool connected, const QString& text) {
    _post({Event::Kind::Status, connected, text, {}});
}

void Backend::post_message(ModuleMessage message) {
    _post({Event::Kind::Message, false, {}, std::make_shared<const ModuleMessage>(std::move(message))});
}

void Backend::post_log(const QString& text) { _post({Event::Kind::Log, false, text, {}}); }

void Backend::_post(Event event) {
    event.bytes = event_bytes(event.first, event.message);
    std::unique_lock lock(_inbound_lock);
    if (_inbound_closed) return;
    if (QThread::currentThread() == thread()) {
        // At once, as a direct signal would be: the caller may look for its line
        // right after the call. Never waits, too: only this thread makes room.
        lock.unlock();
        _emit(event);
        return;
    }
    _inbound_room.wait(lock, [this] {
        return _inbound_closed || _inbound.empty() ||
               (_inbound.size() < MAX_INBOUND_EVENTS && _inbound_bytes < MAX_INBOUND_BYTES);
    });
    if (_inbound_closed) return;
    _inbound_bytes += event.bytes;
    _inbound.push_back(std::move(event));
    _wake_locked();
}

void Backend::_wake_locked() {
    if (_delivery_posted || _settle_armed) return;
    _delivery_posted = true;
    QMetaObject::invokeMethod(this, "_deliver", Qt::QueuedConnection);
}

void Backend::_deliver() {
    {
        const std::lock_guard lock(_inbound_lock);
        _delivery_posted = false;
        // Nothing came since the last round: the stream has paused, and the next
        // event wakes this thread again. Decided under the lock, so none is missed.
        if (_inbound.empty()) {
            _settle_armed = false;
            return;
        }
        _settle_armed = true;
    }
    // Armed before the first event is handed on: the next round follows within the
    // settle time without any wake-up from the producer, and a slot that runs a nested
    // event loop (a message box) keeps the events flowing, in order. After a long round
    // the timer is already due, so other events get their turn and then the next round.
    if (!_settle->isActive()) _settle->start();
    QElapsedTimer round;
    round.start();
    for (;;) {
        Event event;
        {
            const std::lock_guard lock(_inbound_lock);
            if (_inbound.empty()) return;
            event = std::move(_inbound.front());
            _inbound.pop_front();
            _inbound_bytes -= event.bytes;
        }
        _inbound_room.notify_one();
        _emit(event);
        if (round.elapsed() >= DELIVERY_ROUND_MS) return;
    }
}

void Backend::_emit(const Event& event) {
    switch (event.kind) {
        case Event::Kind::Status: emit connection_changed(event.connected, event.first); return;
        case Event::Kind::Message: emit message_received(event.message); return;
        case Event::Kind::Log: emit log_message(event.first); return;
    }
}

void Backend::close_inbound() {
    {
        const std::lock_guard lock(_inbound_lock);
        _inbound_closed = true;
        _inbound.clear();
        _inbound_bytes = 0;
    }
    _inbound_room.notify_all();
}

void Backend::reopen_inbound() {
    const std::lock_guard lock(_inbound_lock);
    _inbound_closed = false;
}

}  // namespace velt
