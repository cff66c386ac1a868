#pragma once
// Plain records describing one simulated module as configured at start.

#include "json/Json.h"

#include <string>

namespace velt::sim {

// Misbehaviour switched on per module. Probabilities are 0..1.
struct SimFaults {
    double drop_ack = 0.0;      // share of ACKs the module fails to send (or that get lost)
    double drop_answer = 0.0;   // share of command answers that never leave the module
    double corrupt = 0.0;       // share of the module's frames with one damaged byte
    double bad_crc = 0.0;       // share of the module's packets sent with a wrong checksum
    double late = 0.0;          // extra seconds before every command answer
    bool silent = false;        // hears nothing, says nothing
    long disconnect_after = 0;  // drop the link after this many frames of the module (0: never)
    bool rollback = false;      // an installed firmware fails to start and is rolled back
    bool fw_reject = false;     // every firmware request is answered with an error

    bool any() const {
        return drop_ack > 0 || drop_answer > 0 || corrupt > 0 || bad_crc > 0 || late > 0 || silent ||
               disconnect_after > 0 || rollback || fw_reject;
    }
};

struct SimModuleSetup {
    std::string address;          // factory address, eight lower-case hex digits
    std::string hw = "VELT-IO3";
    std::string sw = "1.4.2";
    std::string sw_source = "factory";
    std::string alias;
    Json ports = Json::object();  // port table: "A"/"B"/"C" -> mode
    int ds = 0;                   // number of DS18B20 temperature sensors
    int sht3x = 0;                // number of SHT3x temperature/humidity sensors
    int scd4x = 0;                // number of SCD4x CO2 sensors
    Json identify_interval = 5;   // minutes, or "DISABLED"
    Json state_interval = 30;     // seconds, or "DISABLED"
    int velt_baudrate = 19200;
    std::string bus_mode = "velt";
    int modbus_address = 1;
    SimFaults faults;
};

}  // namespace velt::sim
