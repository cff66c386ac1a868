/*
 * Ties the connection, the module registry, the value history and the module cache together for
 * the rest of the program. Incoming messages are passed on raw, routed into the registry and
 * passed on again as routed, while top-level identify values also request a cache write. The cache
 * saver collects its modules from the registry through a callback, so the registry must still be
 * filled when a write is flushed. Replacing the configuration therefore flushes first, then clears
 * the registry, reloads the cache and starts the connection.
 */
#include "Session.h"

#include "connection/ConnectionClient.h"
#include "firmware/FirmwareJob.h"
#include "firmware/RolloutJob.h"
#include "jobs/JobController.h"
#include "model/DeviceState.h"
#include "model/ModuleCacheSaver.h"
#include "model/ModuleCommands.h"
#include "model/ValueHistory.h"
#include "model/WallClock.h"
#include "util/StdoutLine.h"

#include <QStringList>

#include <utility>

namespace velt {

QString restart_failed_text(const QString& address) {
    return QStringLiteral("Could not send the restart command to module %1.").arg(address);
}

Session::Session(AppConfig config, SessionParts parts, QObject* parent)
    : QObject(parent),
      _config(std::move(config)),
      _history(parts.history ? std::make_unique<ValueHistory>() : nullptr),
      _registry(_clock),
      _module_cache(std::move(parts.module_cache)),
      _connection(new ConnectionClient(this)),
      _jobs(new JobController(this)) {
    register_firmware_metatypes();
    if (_history) {
        // The limits are in place before the registry gets the history to record into.
        _apply_history_bounds();
        _registry.set_history(_history.get());
    }
    _registry.set_notice([this](const QString& line) {
        write_stdout_line(line);
        log(line);
    });
    // The saver exists exactly when there is a cache, so later code may test either of the two.
    if (_module_cache) {
        _cache_saver = std::make_unique<ModuleCacheSaver>(*_module_cache, [this] { return cached_modules(); });
        connect(_cache_saver.get(), &ModuleCacheSaver::save_failed, this,
                [this](const QString& error) { log(QStringLiteral("Cannot save module cache: %1").arg(error)); });
        connect(_cache_saver.get(), &ModuleCacheSaver::saved, this, [this](qsizetype left_out) {
            // The full cache is logged once per session, though later saves may leave modules out
            // again; the signal below still carries the count each time.
            if (left_out > 0 && !_cache_bound_logged) {
                _cache_bound_logged = true;
                const QString line =
                    QStringLiteral("Module cache full (%1 modules): left out %2 modules identified least recently")
                        .arg(MAX_CACHED_MODULES)
                        .arg(left_out);
                write_stdout_line(line);
                log(line);
            }
            emit module_cache_saved(left_out);
        });
    }
    connect(_connection, &ConnectionClient::connection_changed, this, &Session::connection_changed);
    connect(_connection, &ConnectionClient::message_received, this, &Session::_on_message);
    connect(_connection, &ConnectionClient::log_message, this, &Session::log);
    connect(_jobs, &JobController::busy_changed, this, &Session::busy_changed);
}

// The connection is a child object, deleted by the QObject base only after this class's members
// are gone. Without the disconnect, a late signal could reach a destroyed registry.
Session::~Session() {
    // Nothing reaches the registry once members start going away.
    disconnect(_connection, nullptr, this, nullptr);
}

// Only the pointer is kept here, so the clock must outlive its use.
void Session::set_clock(const Clock* clock) {
    _clock = clock;
    _registry.set_clock(clock);
}

void Session::start() { _connection->start(_config); }

void Session::stop() { _connection->stop(); }

bool Session::connected() const { return _connection->connected(); }

bool Session::send_to(const QString& address, const Json& payload) { return _connection->send_payload(address, payload); }

void Session::log(const QString& text) { emit log_line(text); }

void Session::_apply_history_bounds() {
    _history->set_bound(static_cast<size_t>(_config.plot_history_points));
    // The setting is in MiB and the budget in bytes: 64 becomes 67108864. Widening before the
    // shift matters, as 2048 MiB would already exceed a 32-bit int.
    _history->set_budget(static_cast<size_t>(_config.history_mib) << 20);
}

// ---- transports ----

FirmwareTransportFactory Session::firmware_factory(double response_timeout, int attempts) const {
    // An override is returned as it is; the timeout and the number of attempts then have no effect
    // here.
    if (_firmware_override) return _firmware_override;
    return make_firmware_transport_factory(_connection->shared_direct_client(), _config, response_timeout, attempts);
}

SettingsTransportFactory Session::settings_factory(double response_timeout, int attempts) const {
    if (_settings_override) return _settings_override;
    return make_settings_transport_factory(_connection->shared_direct_client(), _config, response_timeout, attempts);
}

SettingsTransportFactory Session::identify_factory(double response_timeout) const {
    // A single attempt, so a module that stays silent is not asked again.
    return settings_factory(response_timeout, 1);
}

SettingsTransportFactory Session::identify_factory() const {
    return identify_factory(RolloutJob::IDENTIFY_RESPONSE_TIMEOUT);
}

// ---- messages ----

void Session::_on_message(const ModuleMessagePtr& message) {
    // Receivers of this signal see the registry as it was before the message, those of
    // `message_routed` as it is after.
    emit message_received(message);
    const RoutedMessage routed = _registry.route(message);
    if (routed.kind == RoutedMessage::Kind::Value && _cache_saver) {
        const std::vector<std::string>& path = routed.path();
        // Identify fields sit at the top level, so a nested value that merely shares such a name
        // does not count as an identify.
        if (path.size() == 1 && is_identify_field(path[0])) {
            // Wall time, because the stamp is saved with the module and given back to it when the
            // cache is loaded.
            routed.device()->last_identify_at = wall_now();
            // Written from the registry as it is then, at most every two seconds and
            // off this thread: a burst of identify values costs one rewrite.
            _cache_saver->request();
        }
    }
    emit message_routed(routed);
}

// ---- module cache ----

void Session::load_module_cache() {
    if (!_module_cache) return;
    // Deferred, so the file is read inside `get` on the calling thread, and a failure takes the
    // same path as one from a load begun earlier.
    load_module_cache(std::async(std::launch::deferred, [cache = _module_cache] { return cache->load(); }));
}

void Session::load_module_cache(std::future<std::vector<CachedModule>> loading) {
    std::vector<CachedModule> modules;
    try {
        // Blocks until the load is done and rethrows its exception. After a failure neither the
        // loading nor the loaded signal is emitted, and the registry stays as it was.
        modules = loading.get();
    } catch (const std::exception& error) {
        log(QStringLiteral("Cannot load module cache: %1").arg(QString::fromStdString(error.what())));
        return;
    }
    emit module_cache_loading();
    for (CachedModule& module : modules) {
        DeviceState* device = nullptr;
        try {
            // An address the registry refuses costs only that entry; the remaining modules still
            // load.
            device = &_registry.ensure(module.address);
        } catch (const std::exception&) {
            continue;
        }
        // The model heard of modules forgotten to make room; the list is only emptied.
        _registry.take_evicted();
        device->load_cached_identify(std::move(module.identify), module.last_identify_at);
        _registry.mark_changed(*device);
    }
    emit module_cache_loaded();
}

// Takes the modules that have an identify time and at least one identify field. Fields without a
// value are left out: a module that reported two of them is stored with those two.
std::vector<CachedModule> Session::cached_modules() const {
    std::vector<CachedModule> modules;
    for (const auto& device : _registry.devices()) {
        if (!device->last_identify_at) continue;
        Json identify = Json::object();
        for (std::string_view field : IDENTIFY_FIELDS) {
            if (const Json* value = device->value({field})) identify[std::string(field)] = *value;
        }
        if (identify.empty()) continue;
        modules.push_back(CachedModule{device->address, std::move(identify), *device->last_identify_at});
    }
    return modules;
}

void Session::flush_module_cache() {
    if (_cache_saver) _cache_saver->flush();
}

void Session::clear_module_cache() {
    if (!_module_cache) return;
    // A write still on its way would bring the file back.
    _cache_saver->discard();
    _module_cache->clear();

    // Addresses are collected first, because removing a module while walking the registry's list
    // would change the list under the loop.
    QStringList cached_only;
    for (const auto& device : _registry.devices()) {
        if (device->cached_only()) cached_only.append(device->address);
    }
    for (const QString& address : cached_only) _registry.remove(address);
    for (const auto& device : _registry.devices()) {
        // Modules that stay lose their cache mark and identify time. `cached_modules` then skips
        // them until a new identify value arrives, so old data is not written back.
        device->loaded_from_cache = false;
        device->last_identify_at.reset();
        _registry.mark_changed(*device);
    }
    log(QStringLiteral("Module cache cleared; removed %1 cached-only modules").arg(cached_only.size()));
}

// ---- configuration ----

bool Session::apply_config(AppConfig config) {
    // Refused while a job runs, with nothing changed yet; the caller learns it from the false
    // result.
    if (_jobs->running()) return false;
    // What the old connection reported is logged and cached before the registry goes.
    emit config_replacing();
    // Must come before the registry is cleared, because the saver takes the modules to write from
    // it.
    flush_module_cache();
    _config = std::move(config);
    if (_history) _apply_history_bounds();
    _registry.clear();
    emit registry_cleared();
    // Refills the emptied registry from the cache, so known modules are present before the new
    // connection starts.
    load_module_cache();
    start();
    return true;
}

// ---- restart offer ----

RestartOffer Session::restart_offer(const QString& address, const QString& title, const QString& message) {
    return RestartOffer{address, title, message + QStringLiteral("\n\nRestart module %1 now?").arg(address)};
}

// `Sent` means that the connection accepted the command, not that the module has restarted. A
// declined offer sends nothing.
RestartOutcome Session::answer_restart_offer(const RestartOffer& offer, bool accepted) {
    if (!accepted) return RestartOutcome::Declined;
    return send_to(offer.address, device_command("restart")) ? RestartOutcome::Sent : RestartOutcome::NotSent;
}

}  // namespace velt
