/*
 * Runs settings reads and restores on worker threads, giving each module address its own transport
 * that is started, used and released before the next one. The worker publishes that transport in
 * `_current`, where a cancel from another thread can reach it. The read job walks its addresses
 * and turns a failure into a signal for that module; the restore job sends the plan's commands,
 * then compares tables read back with the backup. The restore leaves its outcome in members and
 * announces it with one closing signal.
 */
#include "restore/RestoreJobs.h"

#include "settings/Snapshot.h"
#include "util/OperationError.h"
#include "util/StdoutLine.h"

#include <algorithm>
#include <utility>

namespace velt {

namespace {

const QString STOP_FAILED = QStringLiteral("Stopping the settings transport failed: ");

}  // namespace

SettingsJob::SettingsJob(AppConfig config, SettingsTransportFactory factory, QObject* parent)
    : QThread(parent), _config(std::move(config)), _factory(std::move(factory)) {
    // Signals emitted from `run` reach other threads as queued calls, and Qt can queue an argument
    // only if its type is registered.
    register_job_metatypes();
}

SettingsJob::~SettingsJob() {
    // Deleting a running QThread aborts the program; a late owner gets a prompt end instead.
    cancel();
    wait();
}

// The flag is set before the transport is cancelled, while the worker publishes its transport
// before testing the flag. Whichever side comes first, one of them cancels the transport.
void SettingsJob::cancel() {
    _cancelled.set();
    requestInterruption();
    _current.cancel();
}

void SettingsJob::_with_transport(const QString& address, const std::function<void(SettingsTransport&)>& work) {
    emit stage_changed(address, QStringLiteral("Connecting..."));
    SettingsTransportPtr transport;
    try {
        transport = _factory ? _factory(address) : make_mqtt_settings_transport(_config, address);
        if (!transport) throw OperationError(OperationError::Kind::Unavailable, QStringLiteral("no settings transport for %1").arg(address));
        _current.set(transport);
        // A cancel before the transport was known found nothing to cancel.
        if (_stopping()) transport->cancel();
        transport->start(SettingsTransport::DEFAULT_START_TIMEOUT);
        work(*transport);
    } catch (...) {
        // Release also runs when the factory threw, with `transport` still null. The rethrow
        // passes the first failure on to `run`.
        _current.release(transport, STOP_FAILED);
        throw;
    }
    _current.release(transport, STOP_FAILED);
}

Json SettingsJob::_read_tables(SettingsTransport& transport, const QString& address) {
    Json tables = Json::object();
    for (const SnapshotRead& read : SNAPSHOT_READS) {
        emit stage_changed(address, QString::fromUtf8(read.stage));
        tables[read.name] = transport.request(QString::fromUtf8(read.name), Json::parse(read.command));
    }
    return tables;
}

DriftReadJob::DriftReadJob(AppConfig config, QStringList addresses, SettingsTransportFactory factory, QObject* parent)
    : SettingsJob(std::move(config), std::move(factory), parent), _addresses(std::move(addresses)) {}

DriftReadJob::~DriftReadJob() {
    // The thread must end before `_addresses` is destroyed; the base destructor's own wait would
    // come after that.
    cancel();
    wait();
}

void DriftReadJob::run() {
    const int total = static_cast<int>(_addresses.size());
    for (int index = 0; index < total && !_stopping(); ++index) {
        const QString& address = _addresses[index];
        emit target_started(address, index, total);
        try {
            Json tables;
            _with_transport(address, [&](SettingsTransport& transport) { tables = _read_tables(transport, address); });
            // Emitted after the transport has been released. A failure up to that point goes to
            // the catch below, and the loop moves on to the next address.
            emit module_read(address, tables);
        } catch (...) {
            const QString message = describe_failure(std::current_exception()).first;
            write_stdout_line(QStringLiteral("Settings read failed on %1: %2").arg(address, message));
            emit target_failed(address, message);
        }
    }
}

RestoreApplyJob::RestoreApplyJob(AppConfig config, RestorePlan plan, Json backup, SettingsTransportFactory factory,
                                 QObject* parent)
    : SettingsJob(std::move(config), std::move(factory), parent), _plan(std::move(plan)), _backup(std::move(backup)) {}

RestoreApplyJob::~RestoreApplyJob() {
    cancel();
    wait();
}

void RestoreApplyJob::run() {
    const QString& target = _plan.target;
    try {
        // Each round replaces the tables and checks of the one before, so the last round is what
        // remains. With three rounds there are at most two pauses. Fields still unconfirmed at the
        // end are no failure: they are reported through the checks.
        const auto read_back = [&](SettingsTransport& transport, const QString& address) {
            for (int round = 0; round < READ_BACK_ROUNDS; ++round) {
                if (round > 0 && _cancelled.wait(READ_BACK_PAUSE)) break;
                _read_back = _read_tables(transport, address);
                _checks = check_restore(_plan, _backup, _read_back);
                const bool all =
                    std::all_of(_checks.begin(), _checks.end(), [](const FieldCheck& c) { return c.confirmed; });
                if (all) return;
            }
        };
        _with_transport(target, [&](SettingsTransport& transport) {
            for (const Json& command : _plan.commands) {
                emit stage_changed(target, QStringLiteral("Sending ") + to_q(to_compact_json(command)));
                transport.send(command);
            }
            // Set before the read-back, so a module that took the commands but could not be read
            // still counts as sent.
            _sent = true;
            if (!_plan.new_address) read_back(transport, target);
        });
        // After an address change the module answers only under its new address.
        if (_plan.new_address) {
            const QString address = *_plan.new_address;
            _with_transport(address, [&](SettingsTransport& transport) { read_back(transport, address); });
        }
        // A cancel during the pause merely leaves the read-back loop, so it is turned into a
        // failure here, even though the commands are already out.
        if (_stopping()) throw OperationError(OperationError::Kind::Cancelled, QStringLiteral("settings restore cancelled"));
        emit restore_checked(_plan.read_back_address());
    } catch (...) {
        const QString message = describe_failure(std::current_exception()).first;
        _error = message;
        write_stdout_line(QStringLiteral("Settings restore failed on %1: %2").arg(target, message));
        emit restore_failed(target, message);
    }
}

}  // namespace velt
