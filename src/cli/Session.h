#pragma once
// One run of velt-cli: the configuration, the output, the connection to the bus
// when a command needs one, and the interrupt that ends the command in order. The
// connection, registry and transports are the program's session (without recorded
// values or a module cache), as in the window.

#include "CommandLine.h"
#include "Output.h"
#include "config/AppConfig.h"
#include "connection/ConnectionClient.h"
#include "firmware/FirmwareTransport.h"
#include "model/DeviceRegistry.h"
#include "session/Session.h"
#include "settings/SettingsTransport.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

namespace velt::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

inline constexpr double DEFAULT_CONNECT_TIMEOUT = 10.0;
inline constexpr double DEFAULT_SCAN_WAIT = 3.0;
inline constexpr double DEFAULT_HEALTH_DURATION = 10.0;

class Session : public QObject {
    Q_OBJECT
public:
    Session(AppConfig config, Output& output, const ParsedCommandLine& parsed);
    ~Session() override;

    const AppConfig& config() const { return _bus.config(); }
    Output& output() { return _output; }
    const ParsedCommandLine& parsed() const { return _parsed; }
    bool direct_road() const { return config().connection_mode == ConnectionMode::Direct; }

    // Interrupts: the first runs the cancel hook (or ends a wait), the flag stays.
    void interrupt();
    bool interrupted() const { return _interrupted; }
    // The exit status of a command that stops early: EXIT_INTERRUPTED after an interrupt, else `otherwise`.
    int stop_status(int otherwise) const { return _interrupted ? EXIT_INTERRUPTED : otherwise; }

    // Runs the event loop until `done` holds, `seconds` passed (negative: no limit)
    // or, when `until_interrupt`, an interrupt arrived. Returns `done`.
    bool wait(const std::function<bool()>& done, double seconds, bool until_interrupt = true);

    // Starts `job` and runs the event loop until its thread ended; an interrupt
    // meanwhile calls `cancel` and the wait goes on until the job has ended in order.
    void run_job(QThread& job, std::function<void()> cancel);

    // Connects the bus connection once; false (the reason on standard error) when it
    // did not come up in the connect timeout or an interrupt came first.
    bool connect_bus();
    ConnectionClient& connection() { return _bus.connection(); }
    DeviceRegistry& registry() { return _bus.registry(); }

    // Asks the bus to identify and returns the modules that answered within `seconds`,
    // sorted by address; the wait ends early once every module of `wanted` answered. Needs connect_bus.
    QStringList scan(double seconds, const QStringList& wanted = {});

    // The transports of the jobs, on the road in use, with the --timeout and --attempts of the command line.
    FirmwareTransportFactory firmware_factory() const;
    SettingsTransportFactory settings_factory() const;
    // Identify requests of a roll-out: one attempt of `timeout` each, the job repeats them.
    SettingsTransportFactory identify_factory(double timeout) const;

signals:
    // One value of a module ({prefix}/{address}/read/{path}), after the registry stored it.
    void value_received(const QString& address, const std::vector<std::string>& path, const velt::Json& value);

private:
    void _on_routed(const RoutedMessage& routed);

    Output& _output;
    const ParsedCommandLine& _parsed;
    velt::Session _bus;
    bool _started = false;
    bool _connected = false;
    bool _open_failed = false;
    QString _last_status;
    bool _interrupted = false;
    std::function<void()> _cancel;
};

}  // namespace velt::cli
