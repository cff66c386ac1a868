#pragma once
// The contract both roads honour: the window never knows which one is in use.

#include "config/AppConfig.h"
#include "json/Json.h"

#include <QObject>
#include <QString>

namespace velt {

class Backend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Backend() override = default;

    // Stop whatever runs, then connect with this configuration.
    virtual void start(const AppConfig& config) = 0;
    // Disconnect and release the connection; safe at any time, repeatedly.
    virtual void stop() = 0;
    // Send one JSON object to one module; true when handed on for sending.
    virtual bool send_payload(const QString& address, const Json& payload) = 0;
    // Ask the bus for all modules; true when handed on.
    virtual bool scan() = 0;
    virtual bool connected() const = 0;

signals:
    void connection_changed(bool connected, const QString& text);
    void message_received(const QString& topic, const QString& payload);
    void log_message(const QString& text);
};

}  // namespace velt
