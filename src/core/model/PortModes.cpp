/*
 * Decides which modes a port takes and turns what a module reports about its ports into something
 * comparable. The Qt lists are built from the constexpr arrays, so both forms hold the same texts
 * in the same order. port_mapping_response separates an empty port table from an unusable answer,
 * while port_key reduces a mapping to text that does not depend on member order.
 */
#include "model/PortModes.h"

namespace velt {

namespace port_vocabulary {

bool is_port(std::string_view port) { return listed(PORTS, port); }

bool accepts(std::string_view port, std::string_view mode) {
    // An unknown port is refused before the mode is looked at, so "D" does not even take "input".
    // "pwm_1khz" passes for B and fails for A.
    if (!is_port(port)) return false;
    if (listed(BASE, mode)) return true;
    return port == "A" ? listed(ADC, mode) : listed(PWM, mode);
}

}  // namespace port_vocabulary

namespace {

template <std::size_t N>
QStringList texts(const std::array<std::string_view, N>& list) {
    QStringList out;
    for (std::string_view text : list) out << QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return out;
}

}  // namespace

const QStringList BASE_PORT_MODES = texts(port_vocabulary::BASE);
const QStringList PWM_PORT_MODES = texts(port_vocabulary::PWM);
const QStringList ADC_PORT_MODES = texts(port_vocabulary::ADC);
// Has to stay below the three lists it joins: globals of one source file are initialised in order
// of definition.
const QStringList PORT_MODES = BASE_PORT_MODES + PWM_PORT_MODES + ADC_PORT_MODES;
const QStringList PORT_NAMES = texts(port_vocabulary::PORTS);

QStringList port_choices(const QString& port) {
    return BASE_PORT_MODES + (port == QLatin1String("A") ? ADC_PORT_MODES : PWM_PORT_MODES);
}

bool is_port_table_marker(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text == "PORT TABLE EMPTY" || text == "PORT TABLE TRUNCATED";
}

std::string port_key(const Json& value) {
    // A marker text thereby gets the same key as an empty mapping.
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
