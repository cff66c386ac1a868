#include "tabs/FirmwareTab.h"

namespace velt {

FirmwareTab::FirmwareTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent) {}

}  // namespace velt
