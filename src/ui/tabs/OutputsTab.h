/*
 * Puts the two output groups of the selected module on one tab and forwards calls to them. The tab
 * keeps no output state of its own: pending reads, pending applies and the dirty flag live in each
 * group, so work on one never marks the other.
 */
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

    // The wrappers dereference the group pointers unchecked, which holds because the constructor
    // creates both groups before it returns.
    PinReading _pwm_values(const DeviceState& device, const QString& port_name) const {
        return _pwm->_values(device, port_name);
    }
    void _load_pwm(DeviceState& device, bool force = false) { _pwm->_load(device, force); }
    void _read_pwm() { _pwm->_read(); }
    void _apply_pwm() { _pwm->_apply(); }

    PinReading _output_values(const DeviceState& device, const QString& port_name) const {
        return _output->_values(device, port_name);
    }
    void _load_output(DeviceState& device, bool force = false) { _output->_load(device, force); }
    void _read_output() { _output->_read(); }
    void _apply_output() { _output->_apply(); }

private:
    PwmGroup* _pwm = nullptr;
    DigitalOutputGroup* _output = nullptr;
};

}  // namespace velt
