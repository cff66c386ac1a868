/*
 * Turns a list of arguments, and the JSON file that --config may name, into one checked SimOptions
 * whose module list is ready to simulate. SimOptions::parse first reads the options in any order
 * into locals and fields, then checks how they combine, then builds the modules, and applies the
 * --fault texts last because they need the finished list. Modules come either from the
 * configuration file or from the comma-separated lists, and both ways start from default_setup, so
 * whatever is left out falls back to a profile chosen by position. Input that breaks a rule is
 * reported by throwing SimOptionsError with a text naming the option or module concerned.
 */
#include "SimOptions.h"

#include "SimPortModes.h"
#include "protocol/Packet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace velt::sim {

namespace {

// The rates check_baud accepts, for --baud and for velt_baudrate alike. Its error text spells the
// same list out by hand, so a rate added here has to be added there too.
constexpr std::array<int, 10> BAUD_RATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};

// One profile per position, so a default bus has a mix of boards.
struct Profile {
    const char* hw;
    const char* ports;  // JSON
    int ds, sht3x, scd4x;
};
// Picked by module index modulo the table size, so the order decides which board each position
// gets. default_setup parses the port tables without running check_ports on them, so each must be
// valid JSON with modes that port_accepts takes.
constexpr std::array<Profile, 3> PROFILES = {{
    {"VELT-IO3", R"({"A":"output","B":"pwm_1khz","C":"input"})", 2, 1, 0},
    {"VELT-ENV1", R"({"A":"impulse_counter","C":"output"})", 0, 1, 1},
    {"VELT-IO3", R"({"A":"adc_raw_passive","B":"output","C":"pwm_25khz"})", 1, 0, 0},
}};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes from 0x80 up would be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Keeps empty items, since an item's position says which module it belongs to: ",x" gives "" and
// "x". An empty text gives an empty list, not one empty item.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    // getline does not report an empty item after a final separator, so it is added here. "a,b,"
    // thus gives three parts, and a trailing comma in --addresses ends in an address error instead
    // of being ignored.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Strips spaces and tabs at both ends but no other white space. A text of nothing else becomes
// empty, which callers use to recognise a blank list item.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Accepts a decimal number within min and max, both included. The callers narrow the result to int
// or long afterwards, so the bounds they pass must fit the narrower type.
long long parse_integer(const std::string& text, const std::string& what, long long min, long long max) {
    // strtoll reports overflow through errno and does not reset it on success, so a stale value
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // An end pointer short of the terminator means trailing text, as in "12x". The empty text
    // needs its own test because there the end pointer already stands on the terminator and the
    // value is 0, which --seed would accept.
    if (text.empty() || errno != 0 || *end != '\0' || value < min || value > max) {
        throw SimOptionsError(what + " must be an integer from " + std::to_string(min) + " to " +
                              std::to_string(max) + ": '" + text + "'");
    }
    return value;
}

double parse_real(const std::string& text, const std::string& what, double min, double max) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf". NaN compares false with both bounds, so without isfinite
    // it would pass the range test and end up as a probability or a delay.
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value < min || value > max) {
        std::ostringstream message;
        message << what << " must be a number from " << min << " to " << max << ": '" << text << "'";
        throw SimOptionsError(message.str());
    }
    return value;
}

// Returns the address in the one form used for comparison, trimmed and lower-case, so " 1A2B3C01"
// becomes "1a2b3c01". The duplicate check and the --fault lookup in parse compare plain strings
// and depend on this.
std::string checked_address(const std::string& text) {
    const std::string address = lower(trim(text));
    if (!is_address(address)) throw SimOptionsError("module address must be eight hexadecimal digits: '" + text + "'");
    if (address == "00000000" || address == "ffffffff") {
        throw SimOptionsError("module address " + address + " is reserved for the host and broadcasts");
    }
    return address;
}

// Identify interval in minutes or state interval in seconds, as the device settings hold them.
Json parse_interval(const std::string& text, const std::string& what, long long max) {
    // Any spelling of the word is stored as the upper-case string, so readers of the setting have
    // one text to compare with. Otherwise the result is a JSON integer of at least 1; zero is
    // refused and does not mean disabled.
    if (trim(text) == "DISABLED" || lower(trim(text)) == "disabled") return "DISABLED";
    return parse_integer(trim(text), what, 1, max);
}

// The configuration file's counterpart of parse_interval. A string goes through the same parser,
// so "15" and "disabled" work there as on the command line, while 5.0 is refused because JSON
// holds it as a real number.
Json checked_interval(const Json& value, const std::string& what, long long max) {
    if (value.is_string()) return parse_interval(value.get<std::string>(), what, max);
    if (value.is_number_integer() && value.get<long long>() >= 1 && value.get<long long>() <= max) return value;
    throw SimOptionsError(what + " must be an integer from 1 to " + std::to_string(max) + " or \"DISABLED\"");
}

// Checks a whole port table before it is stored. An empty object passes and leaves the module with
// no configured ports.
void check_ports(const Json& ports, const std::string& where) {
    if (!ports.is_object()) throw SimOptionsError(where + ": ports must be an object");
    for (const auto& [port, mode] : ports.items()) {
        if (!mode.is_string() || !port_accepts(port, mode.get<std::string>())) {
            throw SimOptionsError(where + ": port " + port + " cannot use mode " + mode.dump());
        }
    }
}

// Takes long long so that a number from JSON is compared at full width before the caller narrows
// it to int; a huge value cannot wrap round to a listed rate.
void check_baud(long long baud, const std::string& what) {
    if (std::find(BAUD_RATES.begin(), BAUD_RATES.end(), baud) == BAUD_RATES.end()) {
        throw SimOptionsError(what + " must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
                              "230400, 460800");
    }
}

// A kind that is not named counts as 0, not as the profile's number. For the first module, {"ds":
// 1} therefore gives one ds sensor and no sht3x, although its profile has one.
int sensor_count(const Json& sensors, const char* name, const std::string& where) {
    if (!sensors.contains(name)) return 0;
    const Json& value = sensors.at(name);
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 8) {
        throw SimOptionsError(where + ": sensors." + name + " must be an integer from 0 to 8");
    }
    return value.get<int>();
}

// An absent member yields the fallback, but a present one must be a string: null or a number is an
// error and does not select the fallback. An empty string is accepted and replaces the default.
std::string text_member(const Json& object, const char* name, const std::string& where, const std::string& fallback) {
    if (!object.contains(name)) return fallback;
    if (!object.at(name).is_string()) throw SimOptionsError(where + ": " + name + " must be a text");
    return object.at(name).get<std::string>();
}

void check_alias(const std::string& alias, const std::string& where) {
    // The limit counts bytes, not characters, so an alias with multi-byte UTF-8 letters reaches it
    // sooner.
    if (alias.size() > 64) throw SimOptionsError(where + ": alias is longer than 64 bytes");
    // Reading the bytes as unsigned matters: with a signed char, every byte of a non-ASCII UTF-8
    // letter would be negative, hence below 0x20, and be refused as a control character.
    for (unsigned char c : alias) {
        if (c < 0x20 || c == 0x7f) throw SimOptionsError(where + ": alias contains a control character");
    }
}

// Builds the setup for the position `index`, counted from 0, which callers then override field by
// field. Fields not set here, such as sw and bus_mode, keep the defaults of SimModuleSetup.
SimModuleSetup default_setup(size_t index, int baud, const Json& identify_interval, const Json& state_interval) {
    const Profile& profile = PROFILES[index % PROFILES.size()];
    SimModuleSetup setup;
    std::ostringstream address;
    address << std::hex;
    address.width(8);
    address.fill('0');
    // Addresses count up from the base in lower-case hex, the same form checked_address produces.
    // Index 3 gives 1a2b3c04 and takes profile 3 % 3 = 0 again; the highest index allowed, 4095,
    // gives 1a2b4c00, still eight digits.
    address << (0x1a2b3c01u + index);
    setup.address = address.str();
    setup.hw = profile.hw;
    setup.ports = Json::parse(profile.ports);
    setup.ds = profile.ds;
    setup.sht3x = profile.sht3x;
    setup.scd4x = profile.scd4x;
    setup.velt_baudrate = baud;
    setup.identify_interval = identify_interval;
    setup.state_interval = state_interval;
    return setup;
}

// Reads the modules from the file in their listed order. The baud rate and both intervals come
// from the command line and serve as defaults that an entry may override. Addresses used twice and
// the lower limit for a serial line are left to SimOptions::parse, which checks them for both
// sources of modules.
std::vector<SimModuleSetup> modules_from_config(const std::string& path, int baud, const Json& identify_interval,
                                               const Json& state_interval) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SimOptionsError("cannot read configuration file " + path);
    std::ostringstream content;
    content << file.rdbuf();
    std::string error;
    const auto document = parse_json(content.str(), &error);
    if (!document) throw SimOptionsError(path + ": invalid JSON: " + error);
    if (!document->is_object() || !document->contains("modules") || !document->at("modules").is_array()) {
        throw SimOptionsError(path + ": expected an object with the array \"modules\"");
    }
    for (const auto& [key, value] : document->items()) {
        (void)value;
        // Unknown members are errors here, in each module and under sensors, so a misspelt name
        // stops the start instead of quietly leaving a default in place.
        if (key != "modules") throw SimOptionsError(path + ": unknown member \"" + key + "\"");
    }
    // A new module member must be listed here as well as read below, or files that use it are
    // refused.
    static const std::set<std::string> KNOWN = {
        "address", "hw", "sw", "sw_source", "alias", "ports", "sensors", "identify_interval", "state_interval",
        "velt_baudrate", "bus_mode", "modbus_address", "faults"};
    std::vector<SimModuleSetup> modules;
    size_t index = 0;
    for (const Json& entry : document->at("modules")) {
        // Messages count modules from 1, while `index` counts from 0 for default_setup.
        const std::string where = path + ": module " + std::to_string(index + 1);
        if (!entry.is_object()) throw SimOptionsError(where + " must be an object");
        for (const auto& [key, value] : entry.items()) {
            (void)value;
            if (!KNOWN.count(key)) throw SimOptionsError(where + ": unknown member \"" + key + "\"");
        }
        if (!entry.contains("address") || !entry.at("address").is_string()) {
            throw SimOptionsError(where + ": \"address\" is required");
        }
        // Starting from the profile for this position means an entry with nothing but an address
        // still gets ports and sensors. Moving an entry within the file can therefore change what
        // its omitted members stand for.
        SimModuleSetup setup = default_setup(index, baud, identify_interval, state_interval);
        setup.address = checked_address(entry.at("address").get<std::string>());
        setup.hw = text_member(entry, "hw", where, setup.hw);
        setup.sw = text_member(entry, "sw", where, setup.sw);
        setup.sw_source = text_member(entry, "sw_source", where, setup.sw_source);
        setup.alias = text_member(entry, "alias", where, setup.alias);
        check_alias(setup.alias, where);
        if (entry.contains("ports")) {
            check_ports(entry.at("ports"), where);
            // The given table replaces the profile's as a whole; the two are not merged. With
            // {"A": "input"} the profile's settings for B and C are gone.
            setup.ports = entry.at("ports");
        }
        if (entry.contains("sensors")) {
            const Json& sensors = entry.at("sensors");
            if (!sensors.is_object()) throw SimOptionsError(where + ": sensors must be an object");
            for (const auto& [key, value] : sensors.items()) {
                (void)value;
                if (key != "ds" && key != "sht3x" && key != "scd4x") {
                    throw SimOptionsError(where + ": unknown sensor kind \"" + key + "\"");
                }
            }
            // Once a sensors object is present, all three counts are taken from it, and the
            // profile's counts no longer matter.
            setup.ds = sensor_count(sensors, "ds", where);
            setup.sht3x = sensor_count(sensors, "sht3x", where);
            setup.scd4x = sensor_count(sensors, "scd4x", where);
        }
        if (entry.contains("identify_interval")) {
            setup.identify_interval = checked_interval(entry.at("identify_interval"), where + ": identify_interval", 1440);
        }
        if (entry.contains("state_interval")) {
            setup.state_interval = checked_interval(entry.at("state_interval"), where + ": state_interval", 86400);
        }
        if (entry.contains("velt_baudrate")) {
            const Json& value = entry.at("velt_baudrate");
            if (!value.is_number_integer()) throw SimOptionsError(where + ": velt_baudrate must be an integer");
            // The range is checked on the wide value before the conversion to int below. The rate
            // may differ from --baud, which is the speed of the line and not of the module.
            check_baud(value.get<long long>(), where + ": velt_baudrate");
            setup.velt_baudrate = value.get<int>();
        }
        if (entry.contains("bus_mode")) {
            setup.bus_mode = text_member(entry, "bus_mode", where, "velt");
            if (setup.bus_mode != "velt" && setup.bus_mode != "modbus") {
                throw SimOptionsError(where + ": bus_mode must be \"velt\" or \"modbus\"");
            }
        }
        if (entry.contains("modbus_address")) {
            const Json& value = entry.at("modbus_address");
            // The range is that of individual Modbus devices; 0 is the broadcast address there and
            // cannot name a single module.
            if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > 247) {
                throw SimOptionsError(where + ": modbus_address must be an integer from 1 to 247");
            }
            setup.modbus_address = value.get<int>();
        }
        if (entry.contains("faults")) {
            // Faults from the file are stored first. A later --fault for the same module is parsed
            // into the same record, so it adds to these and overrides the values it names.
            SimOptions::parse_faults(text_member(entry, "faults", where, ""), setup.faults);
        }
        modules.push_back(std::move(setup));
        ++index;
    }
    if (modules.empty()) throw SimOptionsError(path + ": \"modules\" is empty");
    // This is the larger limit, that of the gateway, because the road is not known here. parse
    // applies the limit for a serial line afterwards.
    if (modules.size() > static_cast<size_t>(MAX_GATEWAY_MODULES)) {
        throw SimOptionsError(path + ": at most " + std::to_string(MAX_GATEWAY_MODULES) + " modules");
    }
    return modules;
}

}  // namespace

// Changes the fields that are named and leaves the rest, so several calls on one record add up and
// the last value given wins. A numeric fault can be turned off again with 0, as in "drop-ack=0",
// except disconnect-after, which starts at 1; a flag such as silent can be set but not cleared. If
// an item is wrong, the ones before it have already been stored.
void SimOptions::parse_faults(const std::string& text, SimFaults& faults) {
    for (const std::string& raw : split(text, ',')) {
        const std::string item = trim(raw);
        // Blank items are skipped, so "silent,,rollback," is valid and an empty text changes
        // nothing.
        if (item.empty()) continue;
        const auto equals = item.find('=');
        // Without an equals sign, `equals` is npos and substr returns the whole item as the name.
        const std::string name = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        // Kept apart from `value` because "silent" and "silent=" both have an empty value, yet the
        // second is refused. "late=" passes need_value and then fails in parse_real, which rejects
        // empty text.
        const bool has_value = equals != std::string::npos;
        auto need_value = [&]() {
            if (!has_value) throw SimOptionsError("fault " + name + " needs a value (" + name + "=...)");
        };
        auto no_value = [&]() {
            if (has_value) throw SimOptionsError("fault " + name + " takes no value");
        };
        if (name == "drop-ack") {
            need_value();
            faults.drop_ack = parse_real(value, "drop-ack", 0.0, 1.0);
        } else if (name == "drop-answer") {
            need_value();
            faults.drop_answer = parse_real(value, "drop-answer", 0.0, 1.0);
        } else if (name == "corrupt") {
            need_value();
            faults.corrupt = parse_real(value, "corrupt", 0.0, 1.0);
        } else if (name == "bad-crc") {
            need_value();
            faults.bad_crc = parse_real(value, "bad-crc", 0.0, 1.0);
        } else if (name == "late") {
            need_value();
            faults.late = parse_real(value, "late", 0.0, 600.0);
        } else if (name == "silent") {
            no_value();
            faults.silent = true;
        } else if (name == "disconnect-after") {
            need_value();
            // The lower bound is 1 because 0 in the field means the link is never dropped. The
            // upper bound fits a 32-bit long, so the cast loses nothing on any platform.
            faults.disconnect_after = static_cast<long>(parse_integer(value, "disconnect-after", 1, 1000000000));
        } else if (name == "rollback") {
            no_value();
            faults.rollback = true;
        } else if (name == "fw-reject") {
            no_value();
            faults.fw_reject = true;
        } else {
            throw SimOptionsError("unknown fault '" + name +
                                  "' (drop-ack, drop-answer, corrupt, bad-crc, late, silent, disconnect-after, rollback, "
                                  "fw-reject)");
        }
    }
}

// Options may come in any order, so the loop checks each value by itself, and rules that involve
// several options mostly wait until it has ended. When a single-valued option is repeated, the
// last one counts; --fault collects its values.
SimOptions SimOptions::parse(const std::vector<std::string>& args, const char* environment_password) {
    SimOptions options;
    std::optional<long long> count;
    std::vector<std::string> addresses, hws, sws, aliases, faults;
    std::string config_path;
    bool seed_given = false, road_given = false, password_given = false;
    Json identify_interval = 5;
    Json state_interval = 30;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string inline_value;
        bool has_inline = false;
        if (arg.rfind("--", 0) == 0) {
            // Cutting at the first equals sign leaves later ones in the value:
            // "--fault=1a2b3c01:drop-ack=0.3" gives the option "--fault" and the value
            // "1a2b3c01:drop-ack=0.3".
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                inline_value = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
                has_inline = true;
            }
        }
        // Without an inline value this consumes the next argument by advancing the loop's own
        // index, so a branch must call it exactly once. The next argument is taken as it is, even
        // if it begins with dashes.
        auto value = [&]() -> std::string {
            if (has_inline) return inline_value;
            if (i + 1 >= args.size()) throw SimOptionsError("option " + arg + " needs a value");
            return args[++i];
        };
        auto flag = [&]() {
            if (has_inline) throw SimOptionsError("option " + arg + " takes no value");
        };

        if (arg == "-h" || arg == "--help") {
            flag();
            options.help = true;
        } else if (arg == "--serial") {
            flag();
            if (road_given && options.road != SimRoad::Serial) throw SimOptionsError("--serial and --mqtt exclude each other");
            options.road = SimRoad::Serial;
            road_given = true;
        } else if (arg == "--mqtt") {
            if (road_given && options.road != SimRoad::Mqtt) throw SimOptionsError("--serial and --mqtt exclude each other");
            const std::string target = value();
            // Searching from the right finds the port separator even when the host is an IPv6
            // address full of colons. "[::1]:1883" splits into "[::1]" and 1883, and the brackets
            // are then removed to leave "::1".
            const auto colon = target.rfind(':');
            if (colon == std::string::npos || colon == 0) throw SimOptionsError("--mqtt expects HOST:PORT");
            options.mqtt_host = target.substr(0, colon);
            if (options.mqtt_host.size() > 2 && options.mqtt_host.front() == '[' && options.mqtt_host.back() == ']') {
                options.mqtt_host = options.mqtt_host.substr(1, options.mqtt_host.size() - 2);
            }
            options.mqtt_port = static_cast<int>(parse_integer(target.substr(colon + 1), "MQTT port", 1, 65535));
            options.road = SimRoad::Mqtt;
            road_given = true;
        } else if (arg == "--prefix") {
            options.prefix = value();
        } else if (arg == "--username") {
            options.username = value();
        } else if (arg == "--password") {
            options.password = value();
            password_given = true;
        } else if (arg == "--link") {
            options.link = value();
            if (options.link.empty()) throw SimOptionsError("--link needs a path");
        } else if (arg == "--baud") {
            const long long baud = parse_integer(value(), "--baud", 1, 460800);
            check_baud(baud, "--baud");
            options.baud = static_cast<int>(baud);
        } else if (arg == "--count") {
            // Bounded by the gateway limit, since --mqtt may still follow; the tighter limit for a
            // serial line is applied once the road is settled.
            count = parse_integer(value(), "--count", 1, MAX_GATEWAY_MODULES);
        } else if (arg == "--addresses") {
            addresses = split(value(), ',');
        } else if (arg == "--hw") {
            hws = split(value(), ',');
        } else if (arg == "--sw") {
            sws = split(value(), ',');
        } else if (arg == "--alias") {
            aliases = split(value(), ',');
        } else if (arg == "--identify-interval") {
            identify_interval = parse_interval(value(), "--identify-interval", 1440);
        } else if (arg == "--state-interval") {
            state_interval = parse_interval(value(), "--state-interval", 86400);
        } else if (arg == "--config") {
            config_path = value();
        } else if (arg == "--restart-time") {
            options.restart_time = parse_real(value(), "--restart-time", 0.0, 600.0);
        } else if (arg == "--boot-delay") {
            options.boot_delay = parse_real(value(), "--boot-delay", 0.0, 3600.0);
        } else if (arg == "--power-on-open") {
            flag();
            options.power_on_open = true;
        } else if (arg == "--seed") {
            // The upper bound is the largest signed 64-bit number, because parse_integer works in
            // long long; half of the unsigned range is thus out of reach.
            options.seed = static_cast<std::uint64_t>(parse_integer(value(), "--seed", 0, 0x7fffffffffffffffLL));
            seed_given = true;
        } else if (arg == "--fault") {
            // Only collected for now: the modules it addresses do not exist until the whole
            // command line has been read.
            faults.push_back(value());
        } else if (arg == "--outage") {
            options.outage = parse_real(value(), "--outage", 0.0, 3600.0);
        } else if (arg == "--quiet") {
            flag();
            options.log_level = LogLevel::Quiet;
        } else if (arg == "--verbose") {
            flag();
            options.log_level = LogLevel::Verbose;
        } else {
            throw SimOptionsError("unknown option '" + arg + "' (see --help)");
        }
    }
    // Help skips the combination checks and the building of modules, so the caller must look at
    // `help` before using the rest; `modules` is empty then. An error met while reading the
    // arguments is still thrown, even with --help present.
    if (options.help) return options;

    // The slash separates MQTT topic levels, and plus and hash are wildcards that may not appear
    // in a published topic. The explicit length 4 puts the NUL character into the set as well;
    // without it the literal would end before the NUL.
    if (options.prefix.empty() || options.prefix.find_first_of(std::string("/+#\0", 4)) != std::string::npos) {
        throw SimOptionsError("--prefix must be one topic segment without '/', '+' or '#'");
    }
    // The flag, not an empty password, decides: an explicit empty --password keeps the environment
    // value from being used.
    if (!password_given && environment_password) options.password = environment_password;
    if (options.road == SimRoad::Mqtt && !options.link.empty()) throw SimOptionsError("--link applies to --serial only");
    if (options.road == SimRoad::Mqtt && options.power_on_open) {
        throw SimOptionsError("--power-on-open applies to --serial only");
    }

    if (!config_path.empty()) {
        // These options describe modules by position and would compete with the file. --baud and
        // the two intervals are allowed beside --config because they act as defaults for its
        // entries.
        if (count || !addresses.empty() || !hws.empty() || !sws.empty() || !aliases.empty()) {
            throw SimOptionsError("--config replaces --count, --addresses, --hw, --sw and --alias");
        }
        options.modules = modules_from_config(config_path, options.baud, identify_interval, state_interval);
    } else {
        size_t total = count ? static_cast<size_t>(*count) : 4;
        if (!addresses.empty()) {
            if (count && static_cast<size_t>(*count) != addresses.size()) {
                throw SimOptionsError("--count differs from the number of --addresses");
            }
            total = addresses.size();
            if (total > static_cast<size_t>(MAX_GATEWAY_MODULES)) {
                throw SimOptionsError("at most " + std::to_string(MAX_GATEWAY_MODULES) + " modules");
            }
        }
        // A list may be shorter than the number of modules, and the remaining ones keep their
        // defaults. A longer one is refused, since its extra items would belong to no module.
        for (const auto* list : {&hws, &sws, &aliases}) {
            if (list->size() > total) throw SimOptionsError("more --hw, --sw or --alias items than modules");
        }
        for (size_t i = 0; i < total; ++i) {
            SimModuleSetup setup = default_setup(i, options.baud, identify_interval, state_interval);
            if (!addresses.empty()) setup.address = checked_address(addresses[i]);
            // A blank item keeps the profile's name, so "--hw ,VELT-ENV1" changes the second
            // module only. Just the name changes: ports and sensors still follow the position's
            // profile.
            if (i < hws.size() && !trim(hws[i]).empty()) setup.hw = trim(hws[i]);
            if (i < sws.size() && !trim(sws[i]).empty()) setup.sw = trim(sws[i]);
            if (i < aliases.size()) setup.alias = trim(aliases[i]);
            check_alias(setup.alias, "--alias");
            options.modules.push_back(std::move(setup));
        }
    }

    // One serial line holds what one RS-485 bus can; a gateway many lines.
    if (options.road != SimRoad::Mqtt && options.modules.size() > static_cast<size_t>(MAX_MODULES)) {
        throw SimOptionsError("at most " + std::to_string(MAX_MODULES) + " modules on a serial line");
    }
    // Runs after both ways of building the list, on addresses already in lower case, so "1A2B3C01"
    // and "1a2b3c01" count as the same one. The --fault lookup below relies on an address naming a
    // single module.
    std::set<std::string> seen;
    for (const auto& module : options.modules) {
        if (!seen.insert(module.address).second) throw SimOptionsError("module address " + module.address + " is used twice");
    }

    for (const std::string& fault : faults) {
        const auto colon = fault.find(':');
        if (colon == std::string::npos) throw SimOptionsError("--fault expects ADDRESS:FAULT, e.g. 1a2b3c01:drop-ack=0.3");
        // The target is not checked as an address; it is merely compared, so a malformed one ends
        // in the "names no simulated module" error. "all" cannot clash with an address, which has
        // eight digits.
        const std::string target = lower(trim(fault.substr(0, colon)));
        const std::string setup = fault.substr(colon + 1);
        bool matched = false;
        for (auto& module : options.modules) {
            if (target == "all" || target == module.address) {
                // The texts are applied in command-line order, so "all:late=1" followed by
                // "1a2b3c01:late=3" leaves that module at 3 and the others at 1. In the opposite
                // order every module would end at 1.
                parse_faults(setup, module.faults);
                matched = true;
            }
        }
        if (!matched) throw SimOptionsError("--fault names no simulated module: '" + target + "'");
    }

    // A separate flag is needed because 0 is a valid seed. The drawn value is stored in the
    // options, where the caller can read it.
    if (!seed_given) options.seed = std::random_device{}();
    return options;
}

// The defaults and limits in this text are typed in by hand. Changing a default in SimOptions, a
// module limit, the profiles, the fault names or the accepted members of the configuration file
// means changing the wording here too.
std::string SimOptions::help_text() {
    // The text starts right after the opening parenthesis so that no blank line is printed first.
    // Inside the raw string a closing parenthesis directly followed by a double quote would end it
    // early.
    return R"(Usage: velt-sim [options]

Simulates VELT bus modules for the configurator: either on a serial line (a
pseudo-terminal that the configurator opens in direct mode) or behind a
simulated MQTT gateway on a broker. The modules behave alike on both roads.

Road:
  --serial               Modules on a pseudo-terminal (the default). The first
                         line on standard output is the terminal's path; with
                         --link, the second line is the link's path. A line
                         that is reopened prints its new path as a further line.
  --mqtt HOST:PORT       Act as the gateway: publish module values on the broker
                         at HOST:PORT (MQTT v5) and take commands from it. One
                         line "mqtt HOST:PORT PREFIX" is printed on standard
                         output once connected and subscribed.
  --prefix TEXT          Topic prefix of the gateway (default veltd).
  --username TEXT        MQTT user name (default: none).
  --password TEXT        MQTT password. When absent, the environment variable
                         VELT_SIM_MQTT_PASSWORD is read instead, so the password
                         need not appear on the command line.
  --link PATH            Serial: keep the symbolic link PATH pointing at the
                         current pseudo-terminal; it is replaced when the line is
                         reopened and removed on exit. An existing file at PATH
                         that is not a symbolic link is refused.
  --baud N               Line speed in baud, for wire timing (default 19200).
                         A module whose configured baud rate differs from it
                         after a restart no longer hears the line; neither does
                         one switched to Modbus RTU. Only a new start of
                         velt-sim brings such a module back.

Modules:
  --count N              Number of modules (default 4, at most 64 on a serial
                         line, 4096 behind the MQTT gateway).
  --addresses LIST       Comma-separated module addresses (eight hexadecimal
                         digits each); sets the count. Default: 1a2b3c01,
                         1a2b3c02, ... Boards alternate between three profiles
                         (ports, DS18B20, SHT3x and SCD4x sensors).
  --hw LIST              Comma-separated hardware names, one per module in order.
  --sw LIST              Comma-separated firmware versions, one per module.
  --alias LIST           Comma-separated aliases, one per module.
  --identify-interval M  Identify after M minutes without host traffic, or
                         DISABLED (default 5).
  --state-interval S     Send the state every S seconds, or DISABLED (default 30).
  --config FILE          JSON file describing the modules (format below); it
                         replaces --count, --addresses, --hw, --sw and --alias.
  --restart-time S       Seconds a module stays silent when restarting (default 2).
  --boot-delay S         Modules power up S seconds after start (default 0).
  --power-on-open        Serial: the modules power up when a host first opens
                         the line, so their start-up identify reaches it.
  --seed N               Seed for readings and faults (default: random).

Faults:
  --fault ADDRESS:FAULT[,FAULT...]
                         Misbehaviour of the module ADDRESS, or of every module
                         with ADDRESS "all". Repeatable. Each FAULT is one of:
      drop-ack=P           do not acknowledge a share P (0 to 1) of the host's
                           reliable packets (the packet itself is still handled)
      drop-answer=P        lose a share P of the answers to commands
      corrupt=P            damage one byte in a share P of the module's frames
                           (MQTT: the frame is lost on the bus and repeated)
      bad-crc=P            send a share P of the module's packets with one
                           wrong checksum digit, so the host refuses them as
                           CRC errors (MQTT: as corrupt)
      late=S               answer every command S seconds late
      silent               hear nothing and send nothing
      disconnect-after=N   once the module has sent N frames, drop the link:
                           serial: close the pseudo-terminal and open a new one
                           behind --link; MQTT: disconnect from the broker and
                           reconnect
      rollback             an installed firmware fails to start at the next
                           restart and is rolled back
      fw-reject            answer every firmware request with state "error"
                           (the firmware store is left untouched)
  --outage S             Seconds a dropped link stays down (default 2).
  Signal SIGUSR1         Drops the link at once, as disconnect-after does.

Logging (standard error):
  --quiet                Errors only.
  --verbose              Every frame on the line and every published topic.
  -h, --help             Show this text.

Configuration file (every member but "address" is optional):
  {"modules": [
    {"address": "1a2b3c01", "hw": "VELT-IO3", "sw": "1.4.2",
     "sw_source": "factory", "alias": "Hall",
     "ports": {"A": "output", "B": "pwm_1khz", "C": "input"},
     "sensors": {"ds": 2, "sht3x": 1, "scd4x": 1},
     "identify_interval": 5, "state_interval": 30,
     "velt_baudrate": 19200, "bus_mode": "velt", "modbus_address": 1,
     "faults": "drop-ack=0.1,late=0.5"}]}

SIGINT and SIGTERM stop the simulator cleanly: the link is removed and the
gateway clears the retained topics it published.
)";
}

}  // namespace velt::sim
