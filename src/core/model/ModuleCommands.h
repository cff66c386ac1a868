#pragma once
// The settings commands the device tabs send, built in one place so that a restore
// sends exactly what the tabs would.

#include "json/Json.h"
#include "model/PortModes.h"

#include <vector>

namespace velt {

// {"device": value}
Json device_command(Json value);
// {"device": {name: value}}
Json device_setting(const char* name, Json value);
// {"device": {"set_bus_mode": {"mode": mode, "modbus_address": modbus_address}}}; the two always travel together.
Json bus_mode_command(Json mode, Json modbus_address);

// {"port": value}, the one command of the port table.
Json port_command(Json value);
// What Apply on the Ports tab sends for a mapping: the reset, then the mapping in
// port order without sensor-autodetect ports, unless nothing is left.
std::vector<Json> port_apply_commands(const PortMapping& mapping);

// {"compensation": table}; corrections go out as reals, as the Sensors tab writes them.
Json compensation_command(Json table);

}  // namespace velt
