#pragma once
// Duty cycle, in whole percent, of the four pins of port B or C.

#include "tabs/OutputGroup.h"

class QSpinBox;

namespace velt {

class PwmGroup : public OutputGroup {
    Q_OBJECT
public:
    explicit PwmGroup(TabHost& host, QWidget* parent = nullptr);

    static OutputGroupTexts pwm_texts();

    std::array<QSpinBox*, OUTPUT_PIN_COUNT> pwm_spinboxes{};

protected:
    int _editor_value(int pin) const override;
    void _set_editor_value(int pin, int value) override;
};

}  // namespace velt
