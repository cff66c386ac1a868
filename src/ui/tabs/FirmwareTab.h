#pragma once
// Firmware archive upload and installation on the selected module.

#include "tabs/DeviceTab.h"

namespace velt {

class FirmwareTab : public DeviceTab {
    Q_OBJECT
public:
    explicit FirmwareTab(TabHost& host, QWidget* parent = nullptr);
};

}  // namespace velt
