/*
 * Adapts the shared output group to duty cycles. pwm_texts supplies the state key, ports, limit
 * and messages; the constructor gives the base one spin box per pin and reports edits through
 * _value_changed, and the two overrides read and write those boxes by zero-based pin index.
 */
#include "tabs/PwmGroup.h"

#include <QSpinBox>

namespace velt {

OutputGroupTexts PwmGroup::pwm_texts() {
    OutputGroupTexts t;
    t.title = QStringLiteral("PWM");
    t.state_key = "pwm";
    t.ports = {QStringLiteral("B"), QStringLiteral("C")};
    // Matches the spin box range and the limit named in out_of_range; change all three together.
    t.max_value = 100;
    t.hint = QStringLiteral(
        "PWM is available on ports B and C. The frequency is selected by the port mode. "
        "Apply sends the values of all four pins.");
    t.editor_box_title = QStringLiteral("Duty cycle");
    t.invalid_state = QStringLiteral("The module returned an invalid PWM state.");
    t.out_of_range = QStringLiteral("The module returned a PWM value outside 0-100 percent.");
    t.not_applied = QStringLiteral("PWM values have not been applied.");
    // The braced names stay literal here; they are not Qt's %1 markers, so arg() would not fill
    // them.
    t.loaded = QStringLiteral("Current PWM state for port {port} loaded from the module.");
    t.confirmed = QStringLiteral("PWM state for port {port} applied and confirmed.");
    t.different = QStringLiteral("Module returned a different PWM state for port {port}.");
    t.waiting_apply = QStringLiteral("Waiting for module {address} to confirm PWM port {port}...");
    t.waiting_read = QStringLiteral("Waiting for the current PWM state of port {port}...");
    t.not_loaded = QStringLiteral("PWM state for port {port} is not loaded. Click Read before relying on these values.");
    return t;
}

// pwm_texts is static, so it can be called before the base is constructed.
PwmGroup::PwmGroup(TabHost& host, QWidget* parent) : OutputGroup(host, pwm_texts(), parent) {
    for (int pin = 0; pin < OUTPUT_PIN_COUNT; ++pin) {
        auto* spin = new QSpinBox(this);
        spin->setRange(0, 100);
        spin->setSuffix(QStringLiteral(" %"));
        pwm_spinboxes[static_cast<size_t>(pin)] = spin;
        _add_pin_editor(pin, spin);
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { _value_changed(); });
    }
}

int PwmGroup::_editor_value(int pin) const { return pwm_spinboxes[static_cast<size_t>(pin)]->value(); }

// QSpinBox clamps to its range, so 120 becomes 100, and a changed value also triggers
// _value_changed unless signals are blocked.
void PwmGroup::_set_editor_value(int pin, int value) { pwm_spinboxes[static_cast<size_t>(pin)]->setValue(value); }

}  // namespace velt
