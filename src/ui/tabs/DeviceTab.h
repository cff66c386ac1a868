#pragma once
// Base of the tab pages that show the selected module. Module values are outside
// text: show them in PlainLabel and plain_tooltip (PlainText.h), and let editors the
// display pass refreshes keep the operator's unsent values (OperatorEdit.h).

#include <QWidget>

#include <array>

namespace velt {

class DeviceState;
class TabHost;

// The steps of one display pass of the selected module, in the order they run.
enum class DisplayStep {
    Firmware,        // firmware state rendering
    Overview,
    Ports,
    SensorTree,
    PwmOutputs,
    DigitalOutputs,
    Compensation,    // editor and its measured values
    Scd4x,
};

inline constexpr std::array<DisplayStep, 8> DISPLAY_PASS_ORDER = {
    DisplayStep::Firmware,   DisplayStep::Overview,       DisplayStep::Ports,        DisplayStep::SensorTree,
    DisplayStep::PwmOutputs, DisplayStep::DigitalOutputs, DisplayStep::Compensation, DisplayStep::Scd4x,
};

class DeviceTab : public QWidget {
    Q_OBJECT
public:
    explicit DeviceTab(TabHost& host, QWidget* parent = nullptr);

    // One step of the display pass for the selected module. A page that carries
    // several steps (the Sensors and Outputs pages) tells them apart by `step`.
    // The device is valid only for the duration of the call.
    virtual void show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step);

protected:
    TabHost& _host;
};

}  // namespace velt
