/*
 * Stacks the two output groups in one column and hands each of the two output steps of a display
 * pass to its own group; other steps change nothing here.
 */
#include "tabs/OutputsTab.h"

#include <QVBoxLayout>

namespace velt {

OutputsTab::OutputsTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent) {
    auto* layout = new QVBoxLayout(this);
    _pwm = new PwmGroup(host, this);
    _output = new DigitalOutputGroup(host, this);
    layout->addWidget(_pwm);
    layout->addWidget(_output);
    layout->addStretch(1);
}

void OutputsTab::show_device(DeviceState& device, bool, DisplayStep step) {
    if (step == DisplayStep::PwmOutputs) {
        _pwm->load(device);
    } else if (step == DisplayStep::DigitalOutputs) {
        _output->load(device);
    }
}

}  // namespace velt
