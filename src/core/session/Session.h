#pragma once
// One connection to the bus and what belongs to it, without widgets: the
// configuration, the connection, the registry of modules (and their recorded
// values where something plots them), the one running job, the module cache and
// the request channels of jobs. The window lays it out; velt-cli runs commands on it.

#include "config/AppConfig.h"
#include "connection/ModuleMessage.h"
#include "firmware/FirmwareTransport.h"
#include "json/Json.h"
#include "model/DeviceRegistry.h"
#include "model/ModuleCache.h"
#include "settings/SettingsTransport.h"
#include "util/Clock.h"

#include <QObject>
#include <QString>

#include <future>
#include <memory>
#include <vector>

namespace velt {

class ConnectionClient;
class JobController;
class ModuleCacheSaver;
class ValueHistory;

// What a session keeps beside the connection, the registry and the jobs.
struct SessionParts {
    // Values recorded for plots; a session that never plots records none.
    bool history = false;
    // Modules remembered between runs; none: nothing is remembered.
    std::shared_ptr<ModuleCache> module_cache;
};

// After a change that takes effect only at the next start, the operator is asked
// whether to restart the module now.
struct RestartOffer {
    QString address;
    QString title;
    QString question;
};
enum class RestartOutcome { Declined, Sent, NotSent };
inline const QString RESTART_FAILED_TITLE = QStringLiteral("Restart failed");
QString restart_failed_text(const QString& address);

class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(AppConfig config, SessionParts parts = {}, QObject* parent = nullptr);
    ~Session() override;

    const AppConfig& config() const { return _config; }
    DeviceRegistry& registry() { return _registry; }
    const DeviceRegistry& registry() const { return _registry; }
    // Null for a session without recorded values.
    ValueHistory* history() { return _history.get(); }
    ConnectionClient& connection() { return *_connection; }
    const ConnectionClient& connection() const { return *_connection; }
    // The one running firmware or batch job.
    JobController& jobs() { return *_jobs; }
    const JobController& jobs() const { return *_jobs; }
    // Null for a session that remembers no modules.
    ModuleCache* module_cache() { return _module_cache.get(); }
    // Moves liveness onto another monotonic clock.
    void set_clock(const Clock* clock);
    const Clock* clock() const { return _clock; }

    // Starts (or restarts) the connection with the configuration.
    void start();
    void stop();
    bool connected() const;
    // Sends to one module by address, whichever the window shows.
    bool send_to(const QString& address, const Json& payload);
    // One line for whoever shows the session's log (log_line).
    void log(const QString& text);

    // Transports for a job that starts now, on the road in use (the direct client of
    // the connection as it is now). A replacement given here is used instead (tests
    // script the modules with it).
    FirmwareTransportFactory firmware_factory(double response_timeout = FirmwareTransport::DEFAULT_RESPONSE_TIMEOUT,
                                              int attempts = FirmwareTransport::DEFAULT_ATTEMPTS) const;
    SettingsTransportFactory settings_factory(double response_timeout = SettingsTransport::DEFAULT_RESPONSE_TIMEOUT,
                                              int attempts = SettingsTransport::DEFAULT_ATTEMPTS) const;
    // Identify requests of a roll-out: one short attempt each, the job repeats them.
    SettingsTransportFactory identify_factory(double response_timeout) const;
    SettingsTransportFactory identify_factory() const;
    void set_firmware_transport_factory(FirmwareTransportFactory factory) { _firmware_override = std::move(factory); }
    void set_settings_transport_factory(SettingsTransportFactory factory) { _settings_override = std::move(factory); }

    // The cached modules into the registry (the file read, or being read, elsewhere).
    void load_module_cache(std::future<std::vector<CachedModule>> loading);
    void load_module_cache();
    // The modules the cache file holds: those with an identify time.
    std::vector<CachedModule> cached_modules() const;
    // Writes the module cache now, as it stands, and waits for the file.
    void flush_module_cache();
    // Deletes the cache file and forgets the modules only it knew (logged); throws
    // ModuleCacheError when the file stays.
    void clear_module_cache();

    // A saved configuration takes over: the registry starts empty, the cache is
    // loaded again and the connection restarts (also when nothing changed). Refused
    // (false) while a job runs: the job uses the connection.
    bool apply_config(AppConfig config);

    // The question to ask, and what the answer does: a yes sends the restart.
    static RestartOffer restart_offer(const QString& address, const QString& title, const QString& message);
    RestartOutcome answer_restart_offer(const RestartOffer& offer, bool accepted);

signals:
    void connection_changed(bool connected, const QString& text);
    // A message as it arrived, before the registry takes it.
    void message_received(const velt::ModuleMessagePtr& message);
    // The same message once the registry holds it (and the cache knows of an identify value).
    void message_routed(const velt::RoutedMessage& routed);
    void log_line(const QString& text);
    void busy_changed(bool busy);
    // A new configuration is about to take over: what the old connection reported is due now.
    void config_replacing();
    // The registry was emptied for a new configuration.
    void registry_cleared();
    // Cached modules are entering the registry as one block, and are all in.
    void module_cache_loading();
    void module_cache_loaded();
    // A cache file was written; `left_out` modules did not fit.
    void module_cache_saved(qsizetype left_out);

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    void _on_message(const ModuleMessagePtr& message);
    void _apply_history_bounds();

    AppConfig _config;
    const Clock* _clock = &SteadyClock::instance();
    // Before the registry, which records into it.
    std::unique_ptr<ValueHistory> _history;
    DeviceRegistry _registry;
    std::shared_ptr<ModuleCache> _module_cache;
    std::unique_ptr<ModuleCacheSaver> _cache_saver;
    // The cache's bound is reported once a run.
    bool _cache_bound_logged = false;
    ConnectionClient* _connection = nullptr;
    JobController* _jobs = nullptr;
    FirmwareTransportFactory _firmware_override;
    SettingsTransportFactory _settings_override;
};

}  // namespace velt
