#pragma once
// Device settings choices of the Overview tab and how reported settings read as text.
// Reported values come from the module and may be of any JSON kind: every rule here
// accepts only the exact kind it expects (integers are never booleans or reals).

#include "json/Json.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace velt {

// One entry of a settings combo box: the label shown and the value sent.
struct SettingOption {
    QString label;
    Json value;
};

inline constexpr std::array<int, 10> BAUD_RATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};

inline constexpr int MODBUS_ADDRESS_MIN = 1;
inline constexpr int MODBUS_ADDRESS_MAX = 247;

// Bus baud rates, labelled with the number in decimal.
const std::vector<SettingOption>& baud_rate_options();
// Minutes of inactivity before the module identifies itself.
const std::vector<SettingOption>& identify_interval_options();
// Seconds between automatic state broadcasts.
const std::vector<SettingOption>& state_interval_options();
const std::vector<SettingOption>& bus_mode_options();

// Index of the option whose value is `value` (same kind and equal), or nullopt.
std::optional<std::size_t> option_index(const std::vector<SettingOption>& options, const Json* value);

// Label texts of reported settings; "-" for anything absent or unexpected.
QString baud_rate_text(const Json* value);
QString identify_interval_text(const Json* value);
QString state_interval_text(const Json* value);
QString bus_mode_text(const Json* value);
QString modbus_address_text(const Json* value);

// A Modbus RTU address as the module may report it: an integer from 1 to 247.
std::optional<int> modbus_address_of(const Json* value);

}  // namespace velt
