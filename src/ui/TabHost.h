#pragma once
// What the tab pages may use of the main window: its session (connection, registry,
// jobs, configuration), and what only the window knows: the selected module, the
// traffic log, the prompts and the parent of dialogs.

#include "config/AppConfig.h"
#include "json/Json.h"
#include "session/Session.h"

#include <QString>

class QWidget;

namespace velt {

class DeviceRegistry;
class DeviceState;
class Prompts;

class TabHost {
public:
    virtual ~TabHost() = default;

    virtual Session& session() = 0;
    DeviceRegistry& registry() { return session().registry(); }
    const AppConfig& config() { return session().config(); }

    // Sends a JSON object to the selected module; without one, tells the user and returns false.
    virtual bool send(const Json& payload) = 0;
    // One line in the traffic log.
    virtual void log(const QString& text) = 0;
    // The selected module, or nullptr / an empty address. Look it up again on each
    // use: modules leave the registry when the cache is cleared or the settings change.
    virtual DeviceState* selected_device() = 0;
    virtual QString selected_address() const = 0;
    // The window's whole display pass of a module (every tab, not just the caller);
    // false where there is none (the caller then draws only itself).
    virtual bool display_pass(DeviceState&, bool /*sync_settings_controls*/) { return false; }

    virtual Prompts& prompts() = 0;
    // Parent for message boxes and dialogs.
    virtual QWidget* dialog_parent() = 0;

    // After a change that takes effect at the next start: asks whether to restart the
    // module now, and sends the restart on a yes.
    void offer_restart(const QString& address, const QString& title, const QString& message);
};

// The same for dialogs outside the tabs.
void offer_restart(Session& session, Prompts& prompts, QWidget* parent, const QString& address, const QString& title,
                   const QString& message);

}  // namespace velt
