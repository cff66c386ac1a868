/*
 * Passes questions about ports and their allowed modes on to port_vocabulary, and sorts mode names
 * into groups, two of them from vocabulary lists and the rest from names written out here.
 */
#pragma once
// Port modes a module accepts, per port, and how the simulator groups them.

#include "model/PortModes.h"

#include <string_view>

namespace velt::sim {

inline constexpr const auto& PORT_NAMES = port_vocabulary::PORTS;

inline bool is_port_name(std::string_view port) { return port_vocabulary::is_port(port); }
inline bool port_accepts(std::string_view port, std::string_view mode) { return port_vocabulary::accepts(port, mode); }

inline bool is_pwm_mode(std::string_view mode) { return port_vocabulary::listed(port_vocabulary::PWM, mode); }
inline bool is_adc_mode(std::string_view mode) { return port_vocabulary::listed(port_vocabulary::ADC, mode); }
inline bool is_output_mode(std::string_view mode) { return mode == "output" || mode == "output_safe"; }
inline bool is_counter_mode(std::string_view mode) {
    return mode == "impulse_counter" || mode == "impulse_counter_safe";
}
// Buttons and encoders count as inputs, but impulse counters don't; is_counter_mode covers those.
// A mode missing from these comparisons belongs to no group.
inline bool is_input_mode(std::string_view mode) {
    return mode == "input" || mode == "input_safe" || mode == "button_simple" || mode == "button_double" ||
           mode == "encoder" || mode == "encoder_reverse";
}

}  // namespace velt::sim
