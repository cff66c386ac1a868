/*
 * Simulates one bus module: its starts and restarts, its settings, its commands and plausible
 * sensor readings. The caller supplies the time: power_on() sets the first start, tick() moves the
 * module on, receive() takes commands, and take_due() hands out what is ready to send. Everything
 * sent goes through _queue() into _outbox with a due time. Port table, bus mode and baud rate
 * exist twice: commands change the stored values, and _boot() copies them to the active ones, so
 * such changes need a restart.
 */
#include "SimModule.h"

#include "SimLog.h"
#include "SimPortModes.h"
#include "protocol/Packet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

namespace velt::sim {

namespace {

constexpr std::array<int, 10> BAUD_RATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
constexpr double PI = 3.14159265358979323846;
constexpr int PIN_COUNT = 4;
constexpr const char* PORT_EMPTY = "PORT TABLE EMPTY";
constexpr const char* COMPENSATION_EMPTY = "COMPENSATION TABLE EMPTY";

Json member(const std::string& key, Json value) {
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

// Gives errors the shape of the answer they replace, for example {"pwm":{"error":"..."}}, so the
// sender can tell which command failed.
Json error_under(const std::string& key, const std::string& message) { return member(key, member("error", message)); }

// Halves round away from zero. With two decimals 21.456 becomes 2145.6, then 2146, then 21.46.
double round_to(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// A whole JSON number (not a boolean, not a fraction) within the bounds.
bool integer_in(const Json& value, long long low, long long high) {
    // The type test must come first, because get() throws for a value that is not a number.
    return value.is_number_integer() && value.get<long long>() >= low && value.get<long long>() <= high;
}

// "0", "1", ..., "31"; no signs, no leading zeros.
std::optional<int> sensor_index(const std::string& key) {
    // Two digits at most keep the value small. Whether such a sensor exists is for the callers to
    // check against their sensor count.
    if (key.empty() || key.size() > 2 || (key.size() == 2 && key[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Builds the value table of one port, for example {"0":0,"1":0,"2":0,"3":0}.
Json pins(int value) {
    Json object = Json::object();
    for (int pin = 0; pin < PIN_COUNT; ++pin) object[std::to_string(pin)] = value;
    return object;
}

// Maps the address and the salt to one of 1000 steps of a full circle; step 250 gives a quarter
// turn, PI / 2. Modules and quantities thus get phases of their own, and the same pair gets the
// same phase again throughout a run.
double phase_of(const std::string& address, int salt) {
    return static_cast<double>((std::hash<std::string>{}(address) + static_cast<size_t>(salt) * 7919u) % 1000) /
           1000.0 * 2.0 * PI;
}

// Returns the accepted value unchanged, either "DISABLED" or a whole number. On failure the result
// is null and `error` is filled; callers test `error`.
Json interval_from(const Json& value, long long max, std::string& error, const char* what) {
    if (value.is_string() && value.get<std::string>() == "DISABLED") return value;
    if (integer_in(value, 1, max)) return value;
    error = std::string(what) + " must be an integer from 1 to " + std::to_string(max) + " or \"DISABLED\"";
    return Json();
}

}  // namespace

// The generator mixes the address into the seed, so modules that share a seed behave differently.
// It reads _setup.address because the argument has already been moved from, which requires _setup
// to be declared before _rng.
SimModule::SimModule(SimModuleSetup setup, int line_baud, double restart_time, std::uint64_t seed)
    : _setup(std::move(setup)),
      _line_baud(line_baud),
      _restart_time(restart_time),
      _rng(seed ^ std::hash<std::string>{}(_setup.address)) {
    // Runs first to give every setting a value; the lines below then replace those that the setup
    // defines.
    _factory_reset();
    // The configured start state, not the factory one.
    _alias = _setup.alias;
    _ports = Json::object();
    for (std::string_view port : PORT_NAMES) {
        const std::string name(port);
        // The default mode is not stored: a port missing from the table counts as
        // "sensor-autodetect", as _active_mode reports it.
        if (_setup.ports.contains(name) && _setup.ports.at(name) != "sensor-autodetect") _ports[name] = _setup.ports.at(name);
    }
    _identify_interval = _setup.identify_interval;
    _state_interval = _setup.state_interval;
    _velt_baudrate = _setup.velt_baudrate;
    _bus_mode = _setup.bus_mode;
    _modbus_address = _setup.modbus_address;
    _active_bus_mode = _bus_mode;
    _active_baudrate = _velt_baudrate;
}

// Restores the stored settings only. The active ones stay until the next _boot(), so _restart()
// calls this before the new start. Address and baud rate return to the values of the setup.
void SimModule::_factory_reset() {
    _address = _setup.address;
    _alias.clear();
    _sw = _setup.sw;
    _sw_source = _setup.sw_source;
    _ports = Json::object();
    _compensation = Json::object();
    _identify_interval = 5;
    _state_interval = 30;
    _velt_baudrate = _setup.velt_baudrate;
    _bus_mode = "velt";
    _modbus_address = 1;
    // One entry for each configured sensor; _scd4x_command and state_payload index this list up to
    // that count.
    _scd4x.assign(static_cast<size_t>(_setup.scd4x), Scd4xSettings{});
    _firmware.erase();
}

// Certain outcomes are decided without drawing a number, so a fault that is switched off does not
// shift the random sequence of the others.
bool SimModule::chance(double probability) {
    if (probability <= 0.0) return false;
    if (probability >= 1.0) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(_rng) < probability;
}

// An empty or reversed range yields its lower bound, since the distribution requires low <= high.
double SimModule::uniform(double low, double high) {
    if (high <= low) return low;
    return std::uniform_real_distribution<double>(low, high)(_rng);
}

// A second call changes nothing. The random part of up to 0.3 s keeps modules powered together
// from starting at the same instant.
void SimModule::power_on(double now) {
    if (_powered) return;
    _powered = true;
    _boot_at = now + BOOT_TIME + uniform(0.0, 0.3);
}

// The active mode and rate count, not the stored ones: after a change of baud rate the module can
// still be reached until it restarts.
bool SimModule::on_line() const {
    return _powered && _booted && !_setup.faults.silent && _active_bus_mode == "velt" &&
           _active_baudrate == _line_baud;
}

// `answer` marks replies, which the drop_answer fault may swallow; messages the module sends of
// its own accord pass false. The running number keeps messages with equal due times in the order
// they were queued.
void SimModule::_queue(Json payload, double due, bool answer) {
    if (answer && chance(_setup.faults.drop_answer)) {
        SimLog::info("module " + _address + ": answer dropped (fault) " + to_compact_json(payload));
        return;
    }
    _outbox.push_back(Outgoing{due, _order++, std::move(payload)});
}

std::vector<Json> SimModule::take_due(double now) {
    std::vector<Json> due;
    // What was waiting while the module is off the line is discarded, not sent later.
    if (!on_line()) {
        _outbox.clear();
        return due;
    }
    std::stable_sort(_outbox.begin(), _outbox.end(), [](const Outgoing& a, const Outgoing& b) {
        return a.due < b.due || (a.due == b.due && a.order < b.order);
    });
    // After sorting, the first item that lies in the future separates what goes out now from what
    // stays.
    auto split = std::find_if(_outbox.begin(), _outbox.end(), [now](const Outgoing& item) { return item.due > now; });
    for (auto it = _outbox.begin(); it != split; ++it) due.push_back(std::move(it->payload));
    _outbox.erase(_outbox.begin(), split);
    return due;
}

// Looks through all items, because the outbox is sorted only inside take_due().
std::optional<double> SimModule::next_due() const {
    std::optional<double> earliest;
    for (const auto& item : _outbox) {
        if (!earliest || item.due < *earliest) earliest = item.due;
    }
    return earliest;
}

// Starts the module: first the firmware result, then the active settings, then fresh pin values
// and timers. The order matters, because the identify payload at the end reports the firmware
// version chosen at the top.
void SimModule::_boot(double now) {
    _booted = true;
    _boot_time = now;
    ++_boot_count;
    if (auto version = _firmware.on_restart(_setup.faults.rollback)) {
        _sw = *version;
        _sw_source = "filesystem";
    } else if (_firmware.state() == "rolled_back") {
        SimLog::info("module " + _address + ": installed firmware failed to start; rolled back to " + _sw);
    }
    // From here on the stored port table, bus mode and baud rate are in force, and on_line() below
    // already judges by them.
    _active_ports = _ports;
    _active_bus_mode = _bus_mode;
    _active_baudrate = _velt_baudrate;
    _pwm = Json::object();
    _output = Json::object();
    _inputs = Json::object();
    _counters = Json::object();
    // Creates the value tables for the modes in use, all at zero, so outputs and counters do not
    // survive a restart. The PWM and output commands rely on a table being there for each port
    // with a matching active mode.
    for (const auto& [port, mode_value] : _active_ports.items()) {
        const std::string mode = mode_value.get<std::string>();
        if (is_pwm_mode(mode)) _pwm[port] = pins(0);
        if (is_output_mode(mode)) _output[port] = pins(0);
        if (is_counter_mode(mode)) _counters[port] = pins(0);
        if (mode == "input" || mode == "input_safe" || mode == "button_simple" || mode == "button_double") {
            _inputs[port] = pins(0);
        }
    }
    _last_host_traffic = now;
    _last_identify = now;
    _last_advance = now;
    if (_state_interval.is_number_integer()) _next_state_at = now + _state_interval.get<double>();
    // A module that started on another bus mode or rate sends nothing. A silent one does not even
    // log it, since silence is its fault setting.
    if (!on_line()) {
        if (!_setup.faults.silent) {
            SimLog::info("module " + _address + " started off the VELT line (bus mode " + _active_bus_mode + ", " +
                         std::to_string(_active_baudrate) + " baud; line " + std::to_string(_line_baud) + " baud)");
        }
        return;
    }
    SimLog::info("module " + _address + " started, firmware " + _sw + " (" + _sw_source + ")");
    // The state follows 0.2 s after the identify payload, so a listener knows the module before
    // its first readings come.
    _queue(identify_payload(), now, false);
    _queue(state_payload(now), now + 0.2, false);
}

// A factory reset is carried out here and not at the command, so the answer to the command still
// leaves under the old settings.
void SimModule::_restart(double now) {
    _restart_at.reset();
    if (_factory_reset_pending) {
        _factory_reset_pending = false;
        _factory_reset();
        SimLog::info("module " + _setup.address + ": factory reset");
    }
    // This takes the module off the line until tick() reaches the new start time; commands
    // arriving in between are ignored by receive().
    _booted = false;
    _boot_at = now + _restart_time;
    _outbox.clear();
    SimLog::info("module " + _address + " restarting");
}

// Makes at most one change of state per call: start, or restart, or normal running. It has to be
// called regularly, because nothing else drives the start or the periodic messages.
void SimModule::tick(double now) {
    if (!_powered) return;
    if (!_booted) {
        if (now >= _boot_at) _boot(now);
        return;
    }
    if (_restart_at && now >= *_restart_at) {
        _restart(now);
        return;
    }
    // Comes before the line test, so counters and inputs move on even while the module cannot be
    // heard.
    _advance(now);
    if (!on_line()) return;
    // The interval is in minutes and runs from the last direct command or the last identify
    // payload, whichever is later. With 5, the module speaks up after 300 s without either.
    if (_identify_interval.is_number_integer() &&
        now - std::max(_last_host_traffic, _last_identify) >= _identify_interval.get<double>() * 60.0) {
        _last_identify = now;
        _queue(identify_payload(), now, false);
    }
    if (_state_interval.is_number_integer() && now >= _next_state_at) {
        // The next time counts from now, not from the missed due time, so a late tick() causes one
        // message and no burst.
        _next_state_at = now + _state_interval.get<double>();
        _queue(state_payload(now), now, false);
    }
}

// Lets the simulated counters and inputs change with time. Steps shorter than 0.5 s return without
// moving _last_advance, so that time adds up and is not lost.
void SimModule::_advance(double now) {
    const double elapsed = now - _last_advance;
    if (elapsed < 0.5) return;
    _last_advance = now;
    static constexpr std::array<double, PIN_COUNT> COUNT_RATE = {0.5, 0.1, 0.02, 0.0};  // impulses per second
    for (auto& [port, counters] : _counters.items()) {
        (void)port;
        for (int pin = 0; pin < PIN_COUNT; ++pin) {
            // At 0.5 impulses per second, 10 s on pin 0 give 5 impulses on average. Pin 3 has rate
            // 0 and is skipped, because a Poisson distribution needs a mean above zero.
            const double expected = COUNT_RATE[static_cast<size_t>(pin)] * elapsed;
            if (expected <= 0.0) continue;
            const long long add = std::poisson_distribution<long long>(expected)(_rng);
            auto& slot = counters[std::to_string(pin)];
            slot = slot.get<long long>() + add;
        }
    }
    for (auto& [port, inputs] : _inputs.items()) {
        (void)port;
        for (int pin = 0; pin < PIN_COUNT; ++pin) {
            // The chance of a change grows with the time passed, about 1 % per second: a step of
            // 0.5 s flips a pin with probability 0.005.
            if (chance(elapsed * 0.01)) {
                auto& slot = inputs[std::to_string(pin)];
                slot = 1 - slot.get<int>();
            }
        }
    }
}

// A missing group, sensor or quantity counts as no correction, so callers can add the result
// without testing.
double SimModule::_correction(const char* root, int index, const char* quantity) const {
    const auto root_it = _compensation.find(root);
    if (root_it == _compensation.end()) return 0.0;
    const auto sensor_it = root_it->find(std::to_string(index));
    if (sensor_it == root_it->end()) return 0.0;
    const auto value_it = sensor_it->find(quantity);
    if (value_it == sensor_it->end() || !value_it->is_number()) return 0.0;
    return value_it->get<double>();
}

Json SimModule::identify_payload() const {
    Json payload = Json::object();
    payload["hw"] = _setup.hw;
    payload["sw"] = _sw;
    payload["sw_source"] = _sw_source;
    payload["alias"] = _alias;
    return payload;
}

// Shows the stored bus mode beside the active one, so the host can see a change that still waits
// for a restart. The port table is not part of it.
Json SimModule::settings_payload() const {
    Json settings = Json::object();
    settings["address"] = _address;
    settings["alias"] = _alias;
    settings["velt_baudrate"] = _velt_baudrate;
    settings["identify_interval"] = _identify_interval;
    settings["state_interval"] = _state_interval;
    settings["bus_mode"] = _bus_mode;
    settings["active_bus_mode"] = _active_bus_mode;
    settings["modbus_address"] = _modbus_address;
    return member("device_settings", std::move(settings));
}

// Builds the readings for the given moment from slow sine waves plus a little noise. It draws
// random numbers, so two calls for the same time differ slightly. The phases use the address of
// the setup, so changing the module's address does not make the curves jump.
Json SimModule::state_payload(double now) {
    Json payload = Json::object();
    payload["u"] = static_cast<long long>(std::max(0.0, now - _boot_time));
    auto wave = [&](int salt, double period) { return std::sin(2.0 * PI * now / period + phase_of(_setup.address, salt)); };
    auto noise = [&](double size) { return uniform(-size, size); };

    if (_setup.ds > 0) {
        Json ds = Json::object();
        for (int i = 0; i < _setup.ds; ++i) {
            // DS18B20 resolution is 1/16 degree.
            const double raw = std::round((20.5 + 0.9 * i + 0.8 * wave(i, 600.0) + noise(0.05)) * 16.0) / 16.0;
            // The correction is added after the rounding to sixteenths, so a corrected value may
            // fall between two steps: 20.5625 + 0.1 gives 20.6625. Four decimals hold a sixteenth,
            // 0.0625, exactly.
            ds[std::to_string(i)] = member("tmp", round_to(raw + _correction("ds", i, "tmp"), 4));
        }
        payload["ds"] = std::move(ds);
    }
    if (_setup.sht3x > 0) {
        Json sht = Json::object();
        for (int i = 0; i < _setup.sht3x; ++i) {
            Json values = Json::object();
            values["tmp"] = round_to(22.3 + 0.4 * i + 0.6 * wave(10 + i, 720.0) + noise(0.03) +
                                         _correction("sht3x", i, "tmp"),
                                     2);
            // The limits apply after the correction, so a large one cannot push the humidity
            // outside 0 to 100.
            values["hum"] = round_to(std::clamp(46.0 - 3.0 * i + 6.0 * wave(20 + i, 1100.0) + noise(0.2) +
                                                    _correction("sht3x", i, "hum"),
                                                0.0, 100.0),
                                     1);
            sht[std::to_string(i)] = std::move(values);
        }
        payload["sht3x"] = std::move(sht);
    }
    if (_setup.scd4x > 0) {
        Json scd = Json::object();
        for (int i = 0; i < _setup.scd4x; ++i) {
            const auto& settings = _scd4x[static_cast<size_t>(i)];
            Json values = Json::object();
            // The wave term runs from 0 to 1, so the value moves between 620 and 800, give or take
            // 6.
            const double co2 = std::round(620.0 + 180.0 * (0.5 + 0.5 * wave(30 + i, 900.0)) + noise(6.0));
            const double co2_correction = _correction("scd4x", i, "co2");
            // Without a correction the value is sent as a whole number, and with one it keeps a
            // decimal. A stored correction of 0 counts as none.
            if (co2_correction == 0.0) {
                values["co2"] = static_cast<long long>(co2);
            } else {
                values["co2"] = round_to(co2 + co2_correction, 1);
            }
            // An offset of 4.0 leaves the curve as it is; setting 6.0 lowers the reading by 2
            // degrees, so the host can see its command take effect.
            values["tmp"] = round_to(23.4 - (settings.temperature_offset - 4.0) + 0.5 * wave(40 + i, 800.0) +
                                         noise(0.05) + _correction("scd4x", i, "tmp"),
                                     1);
            values["hum"] = round_to(std::clamp(42.0 + 5.0 * wave(50 + i, 1000.0) + noise(0.2) +
                                                    _correction("scd4x", i, "hum"),
                                                0.0, 100.0),
                                     1);
            scd[std::to_string(i)] = std::move(values);
        }
        payload["scd4x"] = std::move(scd);
    }
    // Groups without a port are left out instead of being sent empty.
    if (!_inputs.empty()) payload["input"] = _inputs;
    if (!_counters.empty()) payload["impulse_counter"] = _counters;
    if (!_pwm.empty()) payload["pwm"] = _pwm;
    if (!_output.empty()) payload["output"] = _output;
    Json adc = Json::object();
    for (const auto& [port, mode] : _active_ports.items()) {
        if (!is_adc_mode(mode.get<std::string>())) continue;
        Json values = Json::object();
        for (int pin = 0; pin < PIN_COUNT; ++pin) {
            // Computed afresh for every payload, with no stored state. The curve stays between
            // about 540 and 3556. Each pin has its own period, from 300 to 420 s.
            values[std::to_string(pin)] = static_cast<long long>(
                std::clamp(std::round(2048.0 + 1500.0 * wave(60 + pin, 300.0 + 40.0 * pin) + noise(8.0)), 0.0, 4095.0));
        }
        adc[port] = std::move(values);
    }
    if (!adc.empty()) payload["adc"] = std::move(adc);
    return payload;
}

// Handles a request key by key and queues a separate answer for each, so one request may bring
// several payloads, and an unknown key does not stop the others. While the module is off the line
// the request is ignored without an answer.
void SimModule::receive(const Json& payload, bool broadcast, std::optional<long long> window, double now) {
    if (!on_line() || !payload.is_object()) return;
    // Only direct commands count as host traffic, which postpones the periodic identify payload in
    // tick(). A broadcast does not.
    if (!broadcast) _last_host_traffic = now;
    double delay = PROCESSING_TIME + _setup.faults.late;
    // Answers to a broadcast spread over the window, so the modules do not talk at once.
    if (broadcast) delay += uniform(0.05, std::max(0.15, static_cast<double>(window.value_or(1)) * 0.8));

    for (const auto& [key, value] : payload.items()) {
        Json answer;
        double extra = 0.0;
        if (key == "identify") {
            // Any value other than true gets no answer, not even an error.
            if (value != Json(true)) continue;
            _last_identify = now;
            answer = identify_payload();
        } else if (key == "device") {
            answer = _device_command(value, now, delay);
        } else if (key == "port") {
            answer = _port_command(value);
        } else if (key == "pwm") {
            answer = _pwm_command(value);
        } else if (key == "output") {
            answer = _output_command(value);
        } else if (key == "compensation") {
            answer = _compensation_command(value);
        } else if (key == "scd4x") {
            answer = _scd4x_command(value);
        } else if (key == "g") {
            if (value == Json("a")) {
                // The readings are computed for the moment the answer leaves, not for the moment
                // the request came.
                answer = state_payload(now + delay);
            } else {
                answer = member("error", "unknown g request: " + display_text(value));
            }
        } else if (key == "fw") {
            // The simulated refusal comes before the firmware store sees the request, so a
            // transfer in progress is not touched. The request id is copied so the host can match
            // the answer.
            if (value.is_object() && _setup.faults.fw_reject) {
                Json error = Json::object();
                if (value.contains("request_id")) error["request_id"] = value.at("request_id");
                error["state"] = "error";
                error["error"] = "firmware store unavailable (simulated fault)";
                answer = member("fw", std::move(error));
            } else if (value.is_object()) {
                // A slow step reports its extra time here, and only this answer is delayed by it;
                // the other keys of the request keep the usual delay.
                answer = member("fw", _firmware.handle(value, extra));
            } else {
                Json error = Json::object();
                error["state"] = "error";
                error["error"] = "firmware request must be an object";
                answer = member("fw", std::move(error));
            }
        } else {
            answer = member("error", "unknown command: " + key);
        }
        if (!answer.is_null()) _queue(std::move(answer), now + delay + extra, true);
    }
}

// A text is an action and an object is a set of settings. The settings are applied one after
// another as they are checked, so an error ends the command while those before it remain in force.
// Success returns the full settings table.
Json SimModule::_device_command(const Json& value, double now, double delay) {
    if (value.is_string()) {
        const std::string command = value.get<std::string>();
        if (command == "identify") {
            _last_identify = now;
            return identify_payload();
        }
        if (command == "get_settings") return settings_payload();
        if (command == "restart" || command == "factory_reset") {
            // Both commands write the flag, so the last one received before the restart decides
            // whether the settings are erased.
            _factory_reset_pending = command == "factory_reset";
            // Time for the answer to leave before the module goes quiet.
            _restart_at = now + delay + 0.3;
            return member("device", "restarting");
        }
        return error_under("device", "unknown device command: " + command);
    }
    if (!value.is_object() || value.empty()) return error_under("device", "device command must be a text or an object");

    bool alias_changed = false;
    for (const auto& [name, argument] : value.items()) {
        if (name == "set_device_address") {
            // A value that is not a text becomes an empty address, which the check below refuses.
            std::string address = argument.is_string() ? argument.get<std::string>() : "";
            std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::tolower(c); });
            if (!is_address(address)) return error_under("device", "address must be eight hexadecimal digits");
            if (address == "00000000" || address == "ffffffff") {
                return error_under("device", "address " + address + " is reserved");
            }
            if (address != _address) SimLog::info("module " + _address + ": address changed to " + address);
            // The new address applies at once, unlike baud rate and bus mode. The answer to this
            // very command is therefore already sent under it.
            _address = address;
        } else if (name == "set_alias") {
            if (!argument.is_string()) return error_under("device", "alias must be a text");
            const std::string alias = argument.get<std::string>();
            // The limit counts bytes, not characters: a letter that takes two bytes in UTF-8
            // counts twice.
            if (alias.size() > 64) return error_under("device", "alias is longer than 64 bytes");
            // Reading the bytes as unsigned keeps UTF-8 text valid; as negative values, bytes from
            // 0x80 up would fall below 0x20.
            if (std::any_of(alias.begin(), alias.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
                return error_under("device", "alias contains a control character");
            }
            _alias = alias;
            alias_changed = true;
        } else if (name == "set_velt_baudrate") {
            if (!argument.is_number_integer() ||
                std::find(BAUD_RATES.begin(), BAUD_RATES.end(), argument.get<long long>()) == BAUD_RATES.end()) {
                return error_under("device", "unsupported baud rate " + display_text(argument));
            }
            // Only stored: the module keeps talking at the active rate until it restarts. If the
            // line then still runs at another rate, it is no longer heard.
            _velt_baudrate = argument.get<int>();
        } else if (name == "set_identify_interval") {
            std::string error;
            // The unit is minutes, so 1440 is one day. The state interval further down is in
            // seconds, where a day is 86400.
            Json interval = interval_from(argument, 1440, error, "identify interval");
            if (!error.empty()) return error_under("device", error);
            _identify_interval = std::move(interval);
        } else if (name == "set_state_interval") {
            std::string error;
            Json interval = interval_from(argument, 86400, error, "state interval");
            if (!error.empty()) return error_under("device", error);
            _state_interval = std::move(interval);
            // The new interval starts now, so a shorter one does not have to wait for the old due
            // time.
            if (_state_interval.is_number_integer()) _next_state_at = now + _state_interval.get<double>();
        } else if (name == "set_bus_mode") {
            if (!argument.is_object()) return error_under("device", "bus mode must be an object");
            // A missing mode becomes null and fails the comparison below. Mode and Modbus address
            // are both checked before either is stored.
            const Json mode = argument.value("mode", Json());
            if (mode != Json("velt") && mode != Json("modbus")) {
                return error_under("device", "bus mode must be \"velt\" or \"modbus\"");
            }
            if (argument.contains("modbus_address") && !integer_in(argument.at("modbus_address"), 1, 247)) {
                return error_under("device", "Modbus address must be an integer from 1 to 247");
            }
            _bus_mode = mode.get<std::string>();
            if (argument.contains("modbus_address")) _modbus_address = argument.at("modbus_address").get<int>();
        } else {
            return error_under("device", "unknown device setting: " + name);
        }
    }
    // Queued before the settings answer but due 1 ms later, so the answer leaves first and the new
    // alias follows.
    if (alias_changed) _queue(identify_payload(), now + delay + 0.001, true);
    return settings_payload();
}

// An empty table is reported as a text and not as an empty object, which flattening would turn
// into no message at all.
Json SimModule::_port_table_value() const {
    if (_ports.empty()) return PORT_EMPTY;
    return _ports;
}

// Changes the stored port table. All entries are checked before the first is taken over, so a
// wrong one leaves the table as it was. The ports work in their new modes only after a restart.
Json SimModule::_port_command(const Json& value) {
    if (value == Json("get")) return member("port", _port_table_value());
    if (value == Json("reset")) {
        _ports = Json::object();
        return member("port", PORT_EMPTY);
    }
    if (!value.is_object()) return member("port", "PORT ERROR: unknown port command " + display_text(value));
    for (const auto& [port, mode] : value.items()) {
        if (!is_port_name(port)) return member("port", "PORT ERROR: unknown port " + port);
        if (!mode.is_string() || !port_accepts(port, mode.get<std::string>())) {
            return member("port", "PORT ERROR: port " + port + " cannot use mode " + display_text(mode));
        }
    }
    // The table is rebuilt in the order of PORT_NAMES. Ports named in the command get the new
    // mode, the others keep theirs, and "sensor-autodetect" removes an entry because it is the
    // default.
    Json table = Json::object();
    for (std::string_view name : PORT_NAMES) {
        const std::string port(name);
        Json mode = value.contains(port) ? value.at(port) : _ports.value(port, Json());
        if (mode.is_string() && mode != Json("sensor-autodetect")) table[port] = mode;
    }
    _ports = std::move(table);
    return member("port", _port_table_value());
}

std::string SimModule::_active_mode(const std::string& port) const {
    return _active_ports.contains(port) ? _active_ports.at(port).get<std::string>() : "sensor-autodetect";
}

// Checks the whole command first and writes in a second pass, so one wrong pin changes nothing.
// Right after a start, {"B":{"0":50}} is answered with all four pins of B: 50, 0, 0 and 0.
Json SimModule::_pwm_command(const Json& value) {
    if (value == Json("get")) {
        if (_pwm.empty()) return error_under("pwm", "no port is configured for PWM");
        return member("pwm", _pwm);
    }
    if (!value.is_object() || value.empty()) return error_under("pwm", "PWM command must be \"get\" or an object");
    for (const auto& [port, values] : value.items()) {
        if (port != "B" && port != "C") return error_under("pwm", "PWM is not available on port " + port);
        // The mode in force counts: a port just set to PWM in the table is refused until the
        // module has restarted.
        if (!is_pwm_mode(_active_mode(port))) return error_under("pwm", "port " + port + " is not configured for PWM");
        if (!values.is_object()) return error_under("pwm", "PWM values for port " + port + " must be an object");
        for (const auto& [pin, duty] : values.items()) {
            if (pin != "0" && pin != "1" && pin != "2" && pin != "3") {
                return error_under("pwm", "port " + port + " has no pin " + pin);
            }
            if (!integer_in(duty, 0, 100)) {
                return error_under("pwm", "PWM duty for " + port + "/" + pin + " must be an integer from 0 to 100");
            }
        }
    }
    Json answer = Json::object();
    for (const auto& [port, values] : value.items()) {
        // Pins not named keep their duty. The port's table exists, because _boot() made one for
        // every port in a PWM mode and the check above admits only those.
        for (const auto& [pin, duty] : values.items()) _pwm[port][pin] = duty;
        answer[port] = _pwm[port];
    }
    return member("pwm", std::move(answer));
}

// Works in two passes like the PWM command, but for any port whose active mode is an output. The
// values are the numbers 0 and 1; true and false are refused by integer_in.
Json SimModule::_output_command(const Json& value) {
    if (value == Json("get")) {
        if (_output.empty()) return error_under("output", "no port is configured as output");
        return member("output", _output);
    }
    if (!value.is_object() || value.empty()) return error_under("output", "output command must be \"get\" or an object");
    for (const auto& [port, values] : value.items()) {
        if (!is_port_name(port)) return error_under("output", "unknown port " + port);
        if (!is_output_mode(_active_mode(port))) return error_under("output", "port " + port + " is not configured as output");
        if (!values.is_object()) return error_under("output", "output values for port " + port + " must be an object");
        for (const auto& [pin, state] : values.items()) {
            if (pin != "0" && pin != "1" && pin != "2" && pin != "3") {
                return error_under("output", "port " + port + " has no pin " + pin);
            }
            if (!integer_in(state, 0, 1)) return error_under("output", "output " + port + "/" + pin + " must be 0 or 1");
        }
    }
    Json answer = Json::object();
    for (const auto& [port, values] : value.items()) {
        for (const auto& [pin, state] : values.items()) _output[port][pin] = state;
        answer[port] = _output[port];
    }
    return member("output", std::move(answer));
}

Json SimModule::_compensation_value() const {
    if (_compensation.empty()) return COMPENSATION_EMPTY;
    return _compensation;
}

// Takes corrections that state_payload adds to the readings from then on, without a restart. The
// first loop only checks and the second stores, so a command with an error leaves the table
// unchanged.
Json SimModule::_compensation_command(const Json& value) {
    if (value == Json("get")) return member("compensation", _compensation_value());
    if (value == Json("reset")) {
        _compensation = Json::object();
        return member("compensation", COMPENSATION_EMPTY);
    }
    if (!value.is_object()) return error_under("compensation", "unknown compensation command " + display_text(value));
    struct Group {
        const char* root;
        int count;
        std::vector<std::pair<std::string, double>> quantities;  // name, largest correction
    };
    // The counts come from the setup of this module. A group without sensors has count 0, so each
    // index in it is refused.
    const std::array<Group, 3> groups = {{{"ds", _setup.ds, {{"tmp", 20.0}}},
                                          {"sht3x", _setup.sht3x, {{"tmp", 20.0}, {"hum", 50.0}}},
                                          {"scd4x", _setup.scd4x, {{"co2", 2000.0}, {"tmp", 20.0}, {"hum", 50.0}}}}};
    for (const auto& [root, sensors] : value.items()) {
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return root == g.root; });
        if (group == groups.end()) return error_under("compensation", "unknown sensor group " + root);
        if (!sensors.is_object()) return error_under("compensation", "compensation of " + root + " must be an object");
        for (const auto& [key, quantities] : sensors.items()) {
            const auto index = sensor_index(key);
            if (!index || *index >= group->count) return error_under("compensation", "no " + root + " sensor " + key);
            if (!quantities.is_object()) {
                return error_under("compensation", "compensation of " + root + "/" + key + " must be an object");
            }
            for (const auto& [quantity, correction] : quantities.items()) {
                const auto known = std::find_if(group->quantities.begin(), group->quantities.end(),
                                                [&](const auto& q) { return q.first == quantity; });
                if (known == group->quantities.end()) {
                    return error_under("compensation", root + " sensors have no quantity " + quantity);
                }
                const std::string path = root + "/" + key + "/" + quantity;
                if (!correction.is_number()) return error_under("compensation", "compensation of " + path + " must be a number");
                // The limit itself is allowed: for "tmp" everything from -20 to 20 passes.
                if (std::fabs(correction.get<double>()) > known->second) {
                    return error_under("compensation",
                                       "compensation of " + path + " must lie within +-" + format_double(known->second));
                }
            }
        }
    }
    // A group named in the command is replaced as a whole. If "ds" holds corrections for sensors 0
    // and 1 and the command gives only sensor 0, that of sensor 1 is gone. Groups not named stay
    // as they are.
    for (const auto& [root, sensors] : value.items()) {
        Json group = Json::object();
        for (const auto& [key, quantities] : sensors.items()) {
            Json entry = Json::object();
            for (const auto& [quantity, correction] : quantities.items()) entry[quantity] = correction.get<double>();
            if (!entry.empty()) group[key] = std::move(entry);
        }
        // An empty group such as {"ds":{}} deletes its entry, so a table without corrections
        // becomes truly empty and is reported as the text for that.
        if (group.empty()) {
            _compensation.erase(root);
        } else {
            _compensation[root] = std::move(group);
        }
    }
    return member("compensation", _compensation_value());
}

// Handles each sensor on its own: an error is placed under that sensor's key and the rest are
// still carried out.
Json SimModule::_scd4x_command(const Json& value) {
    if (!value.is_object() || value.empty()) return error_under("scd4x", "SCD4x command must be an object");
    Json answer = Json::object();
    for (const auto& [key, request] : value.items()) {
        const auto index = sensor_index(key);
        if (!index || *index >= _setup.scd4x) {
            answer[key] = member("error", "no SCD4x sensor at index " + key);
            continue;
        }
        auto& settings = _scd4x[static_cast<size_t>(*index)];
        // A missing or wrongly typed "cmd" becomes an empty text and ends in the last branch,
        // which asks for one.
        const std::string cmd =
            request.is_object() && request.value("cmd", Json()).is_string() ? request.at("cmd").get<std::string>() : "";
        // A missing value becomes null, which the range checks of the set commands refuse.
        const Json argument = request.is_object() ? request.value("value", Json()) : Json();
        Json result = Json::object();
        if (cmd == "get_serial_number") {
            char serial[24];
            // The number is derived from the setup address and the sensor index, so it stays the
            // same after an address change or a restart. The mask keeps 48 bits, which are the 12
            // hex digits printed below.
            const auto bits = (std::hash<std::string>{}(_setup.address + "/" + key) & 0xffffffffffffULL);
            std::snprintf(serial, sizeof serial, "0x%012llx", static_cast<unsigned long long>(bits));
            result["serial_number"] = serial;
        } else if (cmd == "get_sensor_variant") {
            result["sensor_variant"] = "SCD41";
        } else if (cmd == "get_temperature_offset") {
            result["temperature_offset"] = settings.temperature_offset;
        } else if (cmd == "set_temperature_offset") {
            if (!argument.is_number() || argument.get<double>() < 0.0 || argument.get<double>() > 20.0) {
                result["error"] = "temperature offset must be a number from 0 to 20";
            } else {
                // The next readings use this offset at once; see the temperature in state_payload.
                settings.temperature_offset = argument.get<double>();
                result["temperature_offset"] = settings.temperature_offset;
            }
        } else if (cmd == "get_sensor_altitude") {
            result["sensor_altitude"] = settings.sensor_altitude;
        } else if (cmd == "set_sensor_altitude") {
            if (!integer_in(argument, 0, 3000)) {
                result["error"] = "sensor altitude must be an integer from 0 to 3000";
            } else {
                // Altitude and pressure are only kept to be read back; the simulated readings do
                // not depend on them.
                settings.sensor_altitude = argument.get<long long>();
                result["sensor_altitude"] = settings.sensor_altitude;
            }
        } else if (cmd == "get_ambient_pressure") {
            result["ambient_pressure"] = settings.ambient_pressure;
        } else if (cmd == "set_ambient_pressure") {
            if (!integer_in(argument, 700, 1200)) {
                result["error"] = "ambient pressure must be an integer from 700 to 1200 (hPa)";
            } else {
                settings.ambient_pressure = argument.get<long long>();
                result["ambient_pressure"] = settings.ambient_pressure;
            }
        } else if (cmd == "persist_settings") {
            // Nothing has to be stored here, because the settings survive a restart anyway and
            // only a factory reset replaces them.
            result["persist_settings"] = "ok";
        } else {
            result["error"] = cmd.empty() ? "request needs a \"cmd\"" : "unknown SCD4x command: " + cmd;
        }
        answer[key] = std::move(result);
    }
    return member("scd4x", std::move(answer));
}

}  // namespace velt::sim
