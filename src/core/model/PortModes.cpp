#include "model/PortModes.h"

namespace velt {

const QStringList BASE_PORT_MODES = {
    QStringLiteral("sensor-autodetect"),    QStringLiteral("button_simple"),
    QStringLiteral("button_double"),        QStringLiteral("input"),
    QStringLiteral("input_safe"),           QStringLiteral("impulse_counter"),
    QStringLiteral("impulse_counter_safe"), QStringLiteral("output"),
    QStringLiteral("output_safe"),          QStringLiteral("encoder"),
    QStringLiteral("encoder_reverse"),
};
const QStringList PWM_PORT_MODES = {QStringLiteral("pwm_50hz"), QStringLiteral("pwm_1khz"),
                                    QStringLiteral("pwm_25khz")};
const QStringList ADC_PORT_MODES = {QStringLiteral("adc_raw_passive"), QStringLiteral("adc_raw_active"),
                                    QStringLiteral("adc_pullup_passive"), QStringLiteral("adc_pullup_active")};
const QStringList PORT_MODES = BASE_PORT_MODES + PWM_PORT_MODES + ADC_PORT_MODES;
const QStringList PORT_NAMES = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};

QStringList port_choices(const QString& port) {
    return BASE_PORT_MODES + (port == QLatin1String("A") ? ADC_PORT_MODES : PWM_PORT_MODES);
}

bool is_port_table_marker(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text == "PORT TABLE EMPTY" || text == "PORT TABLE TRUNCATED";
}

std::string port_key(const Json& value) {
    if (!value.is_object()) return "{}";
    // nlohmann's unordered json keeps members sorted by name; replacing invalid UTF-8
    // keeps the dump from throwing on whatever a module sent.
    const nlohmann::json sorted(value);
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string port_key(const PortMapping& mapping) {
    Json object = Json::object();
    for (const auto& [port, mode] : mapping) object[to_std(port)] = to_std(mode);
    return port_key(object);
}

std::optional<PortMapping> port_mapping_response(const Json* value) {
    if (!value) return std::nullopt;
    if (is_port_table_marker(*value)) return PortMapping{};
    if (!value->is_object()) return std::nullopt;
    PortMapping mapping;
    for (auto it = value->begin(); it != value->end(); ++it) {
        mapping[to_q(it.key())] = display_qtext(it.value());
    }
    return mapping;
}

}  // namespace velt
