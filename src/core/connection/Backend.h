#pragma once
// The contract both roads honour: the window never knows which one is in use.

#include "config/AppConfig.h"
#include "connection/ModuleMessage.h"
#include "json/Json.h"

#include <QObject>
#include <QString>

class QTimer;

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace velt {

class Backend : public QObject {
    Q_OBJECT
public:
    // What may wait between a network or serial thread and the backend's own
    // thread. A flood then holds the producing thread back (and the broker's
    // socket or the serial line with it) instead of piling up events that would keep the window busy
    // for minutes after an interrupt.
    static constexpr std::size_t MAX_INBOUND_EVENTS = 10000;
    static constexpr std::size_t MAX_INBOUND_BYTES = 16 * 1024 * 1024;
    // One delivery round lasts at most this long; then timers, input and an
    // interrupt get their turn before the next round.
    static constexpr int DELIVERY_ROUND_MS = 20;
    // While events keep coming, those that arrive after a round are collected this
    // long and delivered together: a steady stream costs a few wake-ups and turns
    // per second instead of one per message. After a quiet pause the first event
    // is delivered at once.
    static constexpr int DELIVERY_SETTLE_MS = 10;

    explicit Backend(QObject* parent = nullptr);
    ~Backend() override;

    // Stop whatever runs, then connect with this configuration.
    virtual void start(const AppConfig& config) = 0;
    // Disconnect and release the connection; safe at any time, repeatedly.
    virtual void stop() = 0;
    // Send one JSON object to one module; true when handed on for sending.
    virtual bool send_payload(const QString& address, const Json& payload) = 0;
    // Ask the bus for all modules; true when handed on.
    virtual bool scan() = 0;
    virtual bool connected() const = 0;

    // Events waiting for delivery now.
    std::size_t inbound_waiting() const;

    // Whether the library lines of the connection (one per message at its debug
    // level) are wanted in log_message; where nobody reads the log they cost per
    // message for nothing. Set before start; on by default.
    void set_library_log(bool wanted) { _library_log = wanted; }
    bool library_log() const { return _library_log; }

signals:
    void connection_changed(bool connected, const QString& text);
    // A message of the bus, decoded once where it arrived.
    void message_received(const velt::ModuleMessagePtr& message);
    void log_message(const QString& text);

protected:
    // Any thread. From another thread the signal is emitted on the backend's
    // thread, in the order of these calls, many per event-loop turn; the caller
    // waits while the queue is full. On the backend's own thread it is emitted at
    // once, as a direct signal would be.
    void post_connection_changed(bool connected, const QString& text);
    void post_message(ModuleMessage message);
    void post_log(const QString& text);
    // Drops what waits and releases a producer waiting for room; later posts are
    // dropped too until reopen_inbound. Call before stopping the producing thread.
    void close_inbound();
    void reopen_inbound();

private:
    struct Event {
        enum class Kind : unsigned char { Status, Message, Log };
        Kind kind;
        bool connected = false;
        QString first;
        ModuleMessagePtr message;
        std::size_t bytes = 0;  // counted against MAX_INBOUND_BYTES while it waits
    };
    void _post(Event event);
    void _emit(const Event& event);
    // One delivery round on the backend's thread. Invoked by name: a queued functor call
    // allocates its slot object on the producer's thread in code a race detector sees,
    // and Qt hands it over through a lock the detector cannot see.
    Q_INVOKABLE void _deliver();
    // With _inbound_lock held: makes sure one delivery round is on its way.
    void _wake_locked();
    // The next round after DELIVERY_SETTLE_MS while events keep coming; on the backend's thread.
    QTimer* _settle = nullptr;

    // Producers on other threads push, the backend's thread pops.
    mutable std::mutex _inbound_lock;
    std::condition_variable _inbound_room;
    std::deque<Event> _inbound;
    std::size_t _inbound_bytes = 0;
    bool _inbound_closed = false;
    // A round is posted, or the settle timer runs and brings the next round:
    // producers need not wake the thread.
    bool _delivery_posted = false;
    bool _settle_armed = false;

    bool _library_log = true;  // backend's thread only
};

}  // namespace velt
