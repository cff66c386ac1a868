#include "tabs/DigitalOutputGroup.h"

#include <QCheckBox>

namespace velt {

OutputGroupTexts DigitalOutputGroup::output_texts() {
    OutputGroupTexts t;
    t.title = tr("Digital output");
    t.state_key = "output";
    t.ports = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    t.max_value = 1;
    t.hint = tr(
        "Digital outputs are available on ports A, B and C when the port is configured as output or "
        "output_safe. Apply sends the state of all four pins.");
    t.editor_box_title = tr("Logical output state");
    t.invalid_state = tr("The module returned an invalid output state.");
    t.out_of_range = tr("The module returned an output value other than 0 or 1.");
    t.not_applied = tr("Output values have not been applied.");
    t.loaded = tr("Current output state for port {port} loaded from the module.");
    t.confirmed = tr("Output state for port {port} applied and confirmed.");
    t.different = tr("Module returned a different output state for port {port}.");
    t.waiting_apply = tr("Waiting for module {address} to confirm output port {port}...");
    t.waiting_read = tr("Waiting for the current output state of port {port}...");
    t.not_loaded =
        tr("Output state for port {port} is not loaded. Click Read before relying on these values.");
    return t;
}

DigitalOutputGroup::DigitalOutputGroup(TabHost& host, QWidget* parent) : OutputGroup(host, output_texts(), parent) {
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) {
        auto* box = new QCheckBox(tr("On"), this);
        output_checkboxes[static_cast<size_t>(pin)] = box;
        _add_pin_editor(pin, box);
        connect(box, &QCheckBox::stateChanged, this, [this](int) { _value_changed(); });
    }
}

int DigitalOutputGroup::_editor_value(int pin) const {
    return output_checkboxes[static_cast<size_t>(pin)]->isChecked() ? 1 : 0;
}

void DigitalOutputGroup::_set_editor_value(int pin, int value) {
    output_checkboxes[static_cast<size_t>(pin)]->setChecked(value == 1);
}

}  // namespace velt
