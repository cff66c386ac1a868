#pragma once
// Port modes, which port offers which, and how a module's reported port mapping is
// read: the one vocabulary of the tabs and the simulator.

#include "json/Json.h"

#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velt {

// The modes and ports as plain texts, in the order of the choice lists.
namespace port_vocabulary {
inline constexpr std::array<std::string_view, 11> BASE = {
    "sensor-autodetect", "button_simple",   "button_double", "input",  "input_safe",     "impulse_counter",
    "impulse_counter_safe", "output", "output_safe", "encoder", "encoder_reverse"};
inline constexpr std::array<std::string_view, 3> PWM = {"pwm_50hz", "pwm_1khz", "pwm_25khz"};
inline constexpr std::array<std::string_view, 4> ADC = {"adc_raw_passive", "adc_raw_active", "adc_pullup_passive",
                                                        "adc_pullup_active"};
inline constexpr std::array<std::string_view, 3> PORTS = {"A", "B", "C"};

template <std::size_t N>
constexpr bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
    for (std::string_view entry : list) {
        if (entry == text) return true;
    }
    return false;
}

bool is_port(std::string_view port);
// Port A has the ADC, ports B and C the PWM timers; every port has the base modes.
bool accepts(std::string_view port, std::string_view mode);
}  // namespace port_vocabulary

// Mode texts in the order of the choice lists.
extern const QStringList BASE_PORT_MODES;
extern const QStringList PWM_PORT_MODES;
extern const QStringList ADC_PORT_MODES;
// All 18, base then PWM then ADC.
extern const QStringList PORT_MODES;
extern const QStringList PORT_NAMES;  // "A", "B", "C"

// The neutral mode: never written into a mapping, shown for ports a mapping leaves out.
inline const QString SENSOR_AUTODETECT = QStringLiteral("sensor-autodetect");
// Texts a module may answer instead of a mapping; both mean "every port in sensor-autodetect".
inline const QString PORT_TABLE_EMPTY = QStringLiteral("PORT TABLE EMPTY");
inline const QString PORT_TABLE_TRUNCATED = QStringLiteral("PORT TABLE TRUNCATED");

// Port name -> mode text.
using PortMapping = std::map<QString, QString>;

// The modes a port offers: base modes then ADC (port A) or PWM (ports B and C).
QStringList port_choices(const QString& port);

bool is_port_table_marker(const Json& value);

// Canonical text of a mapping, for comparing only: members sorted by name, compact.
// Anything but an object counts as the empty object.
std::string port_key(const Json& value);
std::string port_key(const PortMapping& mapping);

// A reported `port` value as a mapping: a marker text gives the empty mapping, an
// object its members with names and values as display texts, anything else (or
// nothing) gives none.
std::optional<PortMapping> port_mapping_response(const Json* value);

}  // namespace velt
