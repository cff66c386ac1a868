#include "Session.h"

#include "connection/DirectClient.h"
#include "firmware/FirmwareTransport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace velt::cli {

namespace {
// Upper bound, roughly, on how late wait() notices a changed flag.
constexpr int WAIT_TICK_MS = 20;
}  // namespace

Session::Session(AppConfig config, Output& output, const ParsedCommandLine& parsed)
    // No history (nothing here ever plots, so numbers are not recorded) and no module cache.
    : _output(output), _parsed(parsed), _bus(std::move(config)) {
    QObject::connect(&_bus, &velt::Session::connection_changed, this,
                     [this](bool connected, const QString& text) {
                         _connected = connected;
                         _last_status = text;
                         // A missing device or a refused permission will not change
                         // while we wait: say so now, not after the connect timeout.
                         const DirectClient* direct = _bus.connection().direct_client();
                         if (!connected && direct && direct->open_failed_lastingly()) _open_failed = true;
                     });
    QObject::connect(&_bus, &velt::Session::message_routed, this, &Session::_on_routed);
    // The connection's log reaches standard error with --verbose only; without it the
    // library's line per message would be made and thrown away.
    _bus.connection().set_library_log(parsed.has(QStringLiteral("--verbose")));
}

Session::~Session() { _bus.stop(); }

void Session::interrupt() {
    const bool first = !_interrupted;
    _interrupted = true;
    // A repeated interrupt does not cancel again. Without a running job the hook is empty, and
    // run_job finds the flag later.
    if (first && _cancel) _cancel();
}

bool Session::wait(const std::function<bool()>& done, double seconds, bool until_interrupt) {
    // A condition that already holds returns without entering the loop. The final done() below
    // likewise lets one that came true on the last tick win over the timeout.
    if (done()) return true;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(WAIT_TICK_MS);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const bool timed_out = seconds >= 0 && elapsed.elapsed() >= static_cast<qint64>(seconds * 1000);
        if (done() || timed_out || (until_interrupt && _interrupted)) loop.quit();
    });
    tick.start();
    loop.exec();
    return done();
}

void Session::run_job(QThread& job, std::function<void()> cancel) {
    // The thread's end reaches this loop as a queued call behind everything the job queued
    // for this thread, so all of it is delivered first. A named slot, not a lambda: Qt frees a
    // lambda's slot object on whichever thread drops it last, which can be the job's while the
    // call still runs here.
    QEventLoop loop;
    QObject::connect(&job, SIGNAL(finished()), &loop, SLOT(quit()), Qt::QueuedConnection);
    _cancel = std::move(cancel);
    if (_interrupted) _cancel();
    job.start();
    loop.exec();
    _cancel = nullptr;
    job.wait();
}

bool Session::connect_bus() {
    if (!_started) {
        _started = true;
        _bus.start();
    }
    const double timeout = _parsed.seconds(QStringLiteral("--connect-timeout"), DEFAULT_CONNECT_TIMEOUT);
    if (wait([this] { return _connected || _open_failed; }, timeout) && _connected) return true;
    if (_open_failed) {
        _output.error(QStringLiteral("not connected: %1").arg(_last_status));
        return false;
    }
    if (!_interrupted) {
        _output.error(QStringLiteral("not connected after %1 s: %2")
                          .arg(timeout)
                          .arg(_last_status.isEmpty() ? QStringLiteral("no answer") : _last_status));
    }
    return false;
}

void Session::_on_routed(const RoutedMessage& routed) {
    if (routed.kind != RoutedMessage::Kind::Value) return;
    emit value_received(routed.device()->address, routed.path(), *routed.value);
}

QStringList Session::scan(double seconds, const QStringList& wanted) {
    QStringList found;
    const auto collect =
        QObject::connect(this, &Session::value_received, this,
                         [&found](const QString& address, const std::vector<std::string>&, const Json&) {
                             if (!found.contains(address)) found << address;
                         });
    if (_bus.connection().scan()) {
        const auto all_wanted = [&] {
            return !wanted.isEmpty() &&
                   std::all_of(wanted.begin(), wanted.end(), [&](const QString& a) { return found.contains(a); });
        };
        wait(all_wanted, seconds);
    } else {
        _output.error(QStringLiteral("the scan request could not be sent: %1").arg(_last_status));
    }
    QObject::disconnect(collect);
    // Answers arrive in any order; a sorted list keeps records and documents comparable from run to run.
    found.sort();
    return found;
}

FirmwareTransportFactory Session::firmware_factory() const {
    return _bus.firmware_factory(
        _parsed.seconds(QStringLiteral("--timeout"), FirmwareTransport::DEFAULT_RESPONSE_TIMEOUT),
        _parsed.count(QStringLiteral("--attempts"), FirmwareTransport::DEFAULT_ATTEMPTS));
}

SettingsTransportFactory Session::settings_factory() const {
    return _bus.settings_factory(
        _parsed.seconds(QStringLiteral("--timeout"), SettingsTransport::DEFAULT_RESPONSE_TIMEOUT),
        _parsed.count(QStringLiteral("--attempts"), SettingsTransport::DEFAULT_ATTEMPTS));
}

SettingsTransportFactory Session::identify_factory(double timeout) const { return _bus.identify_factory(timeout); }

}  // namespace velt::cli
