/*
 * Holds the fixed choices for the module settings and turns reported JSON values into text. The
 * option lists serve both directions: a combo box is filled from them, and option_index finds a
 * reported value in them again. The text functions build on that lookup, so a value outside the
 * lists reads as "-". The Modbus address has a range instead of a list and is checked on its own.
 */
#include "tabs/OverviewSettings.h"

#include <QCoreApplication>

namespace velt {

namespace {

const QString NOT_SHOWN = QStringLiteral("-");

bool same_value(const Json& option, const Json& reported) {
    if (option.is_string()) return reported.is_string() && reported == option;
    // An integer option matches integers only: a reported 9600.0 or true is not a setting we know.
    return reported.is_number_integer() && reported == option;
}

QString option_label(const std::vector<SettingOption>& options, const Json* value) {
    const auto index = option_index(options, value);
    return index ? options[*index].label : NOT_SHOWN;
}

}  // namespace

const std::vector<SettingOption>& baud_rate_options() {
    // Built on the first call and kept until the program ends, so references and pointers to the
    // entries stay valid. The entries follow the order of BAUD_RATES, which baud_rate_text relies
    // on.
    static const std::vector<SettingOption> options = [] {
        std::vector<SettingOption> list;
        for (int rate : BAUD_RATES) list.push_back({QString::number(rate), Json(rate)});
        return list;
    }();
    return options;
}

const std::vector<SettingOption>& identify_interval_options() {
    // The labels are translated once, on the first call; a translator installed later does not
    // change them.
    static const std::vector<SettingOption> options = {
        {QCoreApplication::translate("OverviewSettings", "1 minute"), Json(1)},
        {QCoreApplication::translate("OverviewSettings", "5 minutes"), Json(5)},
        {QCoreApplication::translate("OverviewSettings", "10 minutes"), Json(10)},
        {QCoreApplication::translate("OverviewSettings", "30 minutes"), Json(30)},
        {QCoreApplication::translate("OverviewSettings", "60 minutes"), Json(60)},
        {QCoreApplication::translate("OverviewSettings", "Disabled"), Json("DISABLED")},
    };
    return options;
}

const std::vector<SettingOption>& state_interval_options() {
    static const std::vector<SettingOption> options = {
        {QCoreApplication::translate("OverviewSettings", "5 seconds"), Json(5)},
        {QCoreApplication::translate("OverviewSettings", "30 seconds"), Json(30)},
        {QCoreApplication::translate("OverviewSettings", "60 seconds"), Json(60)},
        {QCoreApplication::translate("OverviewSettings", "300 seconds"), Json(300)},
        {QCoreApplication::translate("OverviewSettings", "Disabled"), Json("DISABLED")},
    };
    return options;
}

const std::vector<SettingOption>& bus_mode_options() {
    static const std::vector<SettingOption> options = {
        {QCoreApplication::translate("OverviewSettings", "VELT"), Json("velt")},
        {QCoreApplication::translate("OverviewSettings", "Modbus RTU"), Json("modbus")},
    };
    return options;
}

std::optional<std::size_t> option_index(const std::vector<SettingOption>& options, const Json* value) {
    // A null pointer stands for a setting that was not reported and matches no option.
    if (!value) return std::nullopt;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (same_value(options[i].value, *value)) return i;
    }
    return std::nullopt;
}

QString baud_rate_text(const Json* value) {
    const auto index = option_index(baud_rate_options(), value);
    // The option index is used directly in BAUD_RATES: a reported 9600 is found at index 3 and
    // gives "9600 baud".
    return index ? QCoreApplication::translate("OverviewSettings", "%1 baud").arg(BAUD_RATES[*index]) : NOT_SHOWN;
}

// The option labels are exactly the texts shown for reported values ("1 minute",
// "30 seconds", "Disabled", "Modbus RTU").
QString identify_interval_text(const Json* value) { return option_label(identify_interval_options(), value); }
QString state_interval_text(const Json* value) { return option_label(state_interval_options(), value); }
QString bus_mode_text(const Json* value) { return option_label(bus_mode_options(), value); }

std::optional<int> modbus_address_of(const Json* value) {
    // is_number_integer holds for signed and unsigned values alike, so both branches below are
    // needed; reals, booleans and strings end here.
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Compare through the matching integer kind: a huge unsigned value must not wrap into range.
    if (value->is_number_unsigned()) {
        // The range check runs on the full 64 bits: 4294967301 is rejected here, while a cast to a
        // 32-bit int first would turn it into 5.
        const auto n = value->get<std::uint64_t>();
        if (n < MODBUS_ADDRESS_MIN || n > MODBUS_ADDRESS_MAX) return std::nullopt;
        return static_cast<int>(n);
    }
    const auto n = value->get<std::int64_t>();
    if (n < MODBUS_ADDRESS_MIN || n > MODBUS_ADDRESS_MAX) return std::nullopt;
    return static_cast<int>(n);
}

QString modbus_address_text(const Json* value) {
    const auto address = modbus_address_of(value);
    return address ? QString::number(*address) : NOT_SHOWN;
}

}  // namespace velt
