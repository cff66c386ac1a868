#pragma once
// PWM outputs above the digital outputs.

#include "tabs/DeviceTab.h"
#include "tabs/DigitalOutputGroup.h"
#include "tabs/PwmGroup.h"

namespace velt {

class OutputsTab : public DeviceTab {
    Q_OBJECT
public:
    explicit OutputsTab(TabHost& host, QWidget* parent = nullptr);

    // PwmOutputs and DigitalOutputs steps of the display pass.
    void show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step) override;

    PwmGroup* pwm_group() const { return _pwm; }
    DigitalOutputGroup* output_group() const { return _output; }

private:
    PwmGroup* _pwm = nullptr;
    DigitalOutputGroup* _output = nullptr;
};

}  // namespace velt
