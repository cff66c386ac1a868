#pragma once
// Port modes a module accepts, per port.

#include <algorithm>
#include <array>
#include <string_view>

namespace velt::sim {

inline constexpr std::array<std::string_view, 11> BASE_PORT_MODES = {
    "sensor-autodetect", "button_simple", "button_double", "input", "input_safe", "impulse_counter",
    "impulse_counter_safe", "output", "output_safe", "encoder", "encoder_reverse"};
inline constexpr std::array<std::string_view, 3> PWM_PORT_MODES = {"pwm_50hz", "pwm_1khz", "pwm_25khz"};
inline constexpr std::array<std::string_view, 4> ADC_PORT_MODES = {"adc_raw_passive", "adc_raw_active",
                                                                   "adc_pullup_passive", "adc_pullup_active"};
inline constexpr std::array<std::string_view, 3> PORT_NAMES = {"A", "B", "C"};

template <size_t N>
bool mode_in(const std::array<std::string_view, N>& list, std::string_view mode) {
    return std::find(list.begin(), list.end(), mode) != list.end();
}

inline bool is_port_name(std::string_view port) { return mode_in(PORT_NAMES, port); }

// Port A has the ADC, ports B and C the PWM timers.
inline bool port_accepts(std::string_view port, std::string_view mode) {
    if (!is_port_name(port)) return false;
    if (mode_in(BASE_PORT_MODES, mode)) return true;
    if (port == "A") return mode_in(ADC_PORT_MODES, mode);
    return mode_in(PWM_PORT_MODES, mode);
}

inline bool is_pwm_mode(std::string_view mode) { return mode_in(PWM_PORT_MODES, mode); }
inline bool is_adc_mode(std::string_view mode) { return mode_in(ADC_PORT_MODES, mode); }
inline bool is_output_mode(std::string_view mode) { return mode == "output" || mode == "output_safe"; }
inline bool is_counter_mode(std::string_view mode) {
    return mode == "impulse_counter" || mode == "impulse_counter_safe";
}
inline bool is_input_mode(std::string_view mode) {
    return mode == "input" || mode == "input_safe" || mode == "button_simple" || mode == "button_double" ||
           mode == "encoder" || mode == "encoder_reverse";
}

}  // namespace velt::sim
