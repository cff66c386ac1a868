/*
 * Wraps settings values into the nested JSON objects sent to a module. Each builder ends in
 * single_member, so device, port and compensation commands differ just in their outer key, and a
 * device setting is wrapped twice. Nothing is sent or validated here; the caller gets finished
 * payloads.
 */
#include "model/ModuleCommands.h"

namespace velt {

namespace {

Json single_member(const char* name, Json value) {
    Json payload = Json::object();
    payload[name] = std::move(value);
    return payload;
}

}  // namespace

Json device_command(Json value) { return single_member("device", std::move(value)); }

Json device_setting(const char* name, Json value) { return device_command(single_member(name, std::move(value))); }

Json bus_mode_command(Json mode, Json modbus_address) {
    Json command = Json::object();
    command["mode"] = std::move(mode);
    command["modbus_address"] = std::move(modbus_address);
    return device_setting("set_bus_mode", std::move(command));
}

Json port_command(Json value) { return single_member("port", std::move(value)); }

std::vector<Json> port_apply_commands(const PortMapping& mapping) {
    std::vector<Json> commands{port_command("reset")};
    Json object = Json::object();
    for (const QString& port : PORT_NAMES) {
        const auto it = mapping.find(port);
        // With A at sensor-autodetect and B at pwm_1khz the result is the reset, then {"port":
        // {"B": "pwm_1khz"}}. Names outside PORT_NAMES are not looked up.
        if (it == mapping.end() || it->second == SENSOR_AUTODETECT) continue;
        object[to_std(port)] = to_std(it->second);
    }
    if (!object.empty()) commands.push_back(port_command(std::move(object)));
    return commands;
}

Json compensation_command(Json table) { return single_member("compensation", std::move(table)); }

}  // namespace velt
