#pragma once
// What the tab pages may use of the main window: sending to the selected module,
// the traffic log, the registry and the prompts.

#include "config/AppConfig.h"
#include "json/Json.h"

#include <QString>

class QWidget;

namespace velt {

class DeviceRegistry;
class DeviceState;
class Prompts;

class TabHost {
public:
    virtual ~TabHost() = default;

    // Sends a JSON object to the selected module; without one, tells the user and returns false.
    virtual bool send(const Json& payload) = 0;
    // One line in the traffic log.
    virtual void log(const QString& text) = 0;
    // The selected module, or nullptr / an empty address. Look it up again on each
    // use: modules leave the registry when the cache is cleared or the settings change.
    virtual DeviceState* selected_device() = 0;
    virtual QString selected_address() const = 0;

    virtual DeviceRegistry& registry() = 0;
    virtual const AppConfig& config() const = 0;
    virtual Prompts& prompts() = 0;
    // Parent for message boxes and dialogs.
    virtual QWidget* dialog_parent() = 0;
};

}  // namespace velt
