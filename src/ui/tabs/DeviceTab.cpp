/*
 * Keeps the host for subclasses; the default display step does nothing.
 */
#include "tabs/DeviceTab.h"

namespace velt {

DeviceTab::DeviceTab(TabHost& host, QWidget* parent) : QWidget(parent), _host(host) {}

void DeviceTab::show_device(DeviceState&, bool, DisplayStep) {}

}  // namespace velt
