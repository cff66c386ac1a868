#pragma once
// What the batch dialog shares with the Firmware tab: the modules' firmware views,
// their drawing and the archive chosen there.

#include "jobs/FirmwareViewState.h"

#include <QString>

namespace velt {

class FirmwareViews {
public:
    virtual ~FirmwareViews() = default;

    virtual FirmwareViewStates& view_states() = 0;
    // Redraws the module's firmware view when it is the selected module.
    virtual void render_if_selected(const QString& address) = 0;
    // Redraws the selected module's firmware view, whichever it is.
    virtual void render_selected() = 0;
    // The archive chosen on the Firmware tab; empty for none.
    virtual QString chosen_archive() const = 0;
};

}  // namespace velt
