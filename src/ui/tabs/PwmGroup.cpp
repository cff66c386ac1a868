/*
 * Gives the shared output editor its PWM form: one spin box from 0 to 100 percent for each pin,
 * and the wording for titles, hints and status messages. The constructor hands the texts to
 * OutputGroup, then builds the editors and reports their changes through _value_changed. The two
 * overrides read and write a pin's number by its index in pwm_spinboxes.
 */
#include "tabs/PwmGroup.h"

#include <QSpinBox>

namespace velt {

OutputGroupTexts PwmGroup::pwm_texts() {
    OutputGroupTexts t;
    t.title = tr("PWM");
    t.state_key = "pwm";
    t.ports = {QStringLiteral("B"), QStringLiteral("C")};
    t.max_value = 100;
    t.hint = tr(
        "PWM is available on ports B and C. The frequency is selected by the port mode. "
        "Apply sends the values of all four pins.");
    t.editor_box_title = tr("Duty cycle");
    t.invalid_state = tr("The module returned an invalid PWM state.");
    t.out_of_range = tr("The module returned a PWM value outside 0-100 percent.");
    t.not_applied = tr("PWM values have not been applied.");
    t.loaded = tr("Current PWM state for port {port} loaded from the module.");
    t.confirmed = tr("PWM state for port {port} applied and confirmed.");
    t.different = tr("Module returned a different PWM state for port {port}.");
    t.waiting_apply = tr("Waiting for module {address} to confirm PWM port {port}...");
    t.waiting_read = tr("Waiting for the current PWM state of port {port}...");
    t.not_loaded = tr("PWM state for port {port} is not loaded. Click Read before relying on these values.");
    return t;
}

PwmGroup::PwmGroup(TabHost& host, QWidget* parent) : OutputGroup(host, pwm_texts(), parent) {
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) {
        auto* spin = new QSpinBox(this);
        spin->setRange(0, 100);
        spin->setSuffix(tr(" %"));
        pwm_spinboxes[static_cast<size_t>(pin)] = spin;
        _add_pin_editor(pin, spin);
        // Unless the spin box's signals are blocked, setValue also emits valueChanged when the
        // number differs, so _value_changed can run for a value set through _set_editor_value as
        // well as for typing.
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { _value_changed(); });
    }
}

int PwmGroup::_editor_value(int pin) const { return pwm_spinboxes[static_cast<size_t>(pin)]->value(); }

void PwmGroup::_set_editor_value(int pin, int value) { pwm_spinboxes[static_cast<size_t>(pin)]->setValue(value); }

}  // namespace velt
