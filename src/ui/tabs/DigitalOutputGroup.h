#pragma once
// On/off state of the four pins of port A, B or C.

#include "tabs/OutputGroup.h"

class QCheckBox;

namespace velt {

class DigitalOutputGroup : public OutputGroup {
    Q_OBJECT
public:
    explicit DigitalOutputGroup(TabHost& host, QWidget* parent = nullptr);

    static OutputGroupTexts output_texts();

    std::array<QCheckBox*, OUTPUT_PIN_COUNT> output_checkboxes{};

protected:
    int _editor_value(int pin) const override;
    void _set_editor_value(int pin, int value) override;
};

}  // namespace velt
