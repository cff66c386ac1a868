#pragma once
// A backend that hands the window topic messages as fast as the bench delivers them,
// as a gateway would.

#include "MainWindow.h"
#include "connection/Backend.h"
#include "connection/ConnectionClient.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <memory>

class BurstBackend final : public velt::Backend {
public:
    void start(const velt::AppConfig&) override {}
    void stop() override {}
    bool send_payload(const QString&, const velt::Json&) override { return true; }
    bool scan() override { return true; }
    bool connected() const override { return true; }
    void deliver(const QString& topic, const QString& payload) {
        emit message_received(std::make_shared<const velt::ModuleMessage>(
            velt::ModuleMessage::from_topic(QStringLiteral("veltd"), topic, payload)));
    }
};

// Shows the window connected through a burst backend, its one-second refresh stopped
// (the bench runs it when it wants), and returns the backend, which the window owns.
inline BurstBackend& show_with_burst_backend(velt::MainWindow& window) {
    // The factory outlives this call: it keeps the newest backend in a place of its own.
    auto newest = std::make_shared<BurstBackend*>(nullptr);
    window.connection().set_backend_factory([newest](const velt::AppConfig&) {
        auto made = std::make_unique<BurstBackend>();
        *newest = made.get();
        return made;
    });
    window.refresh_timer->stop();
    window.show();
    while (!*newest) QCoreApplication::processEvents();
    return **newest;
}
