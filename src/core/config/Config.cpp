/*
 * Turns the bytes of a configuration file into a checked record, and a record back into bytes for
 * the disk. Reading goes through a size limit, UTF-8 decoding, the split into sections and keys,
 * the conversion of the values and then the rules over the whole record. From the decoding on, a
 * failure is an exception that config_from_bytes turns into the default record plus a line and a
 * reason. Saving runs the same rules first and lets their ConfigError through, so a refused record
 * never reaches the disk. A key added to parse_config needs its line in config_file_text too, or a
 * save drops it.
 */
#include "config/Config.h"

#include "config/IniFile.h"
#include "json/Json.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace velt {

namespace {

// Whatever goes wrong while reading, the caller falls back to the defaults as a
// whole; the line and reason say what went wrong.
struct BadConfig {
    // 0 when the fault belongs to the text as a whole, as with bytes that are not UTF-8;
    // ConfigProblem::text then leaves the line out.
    int line;
    QString reason;
};

const QString UNKNOWN_MODE = QStringLiteral("Connection mode must be MQTT or direct RS-485");

// The decoder converts only when its result becomes a QString, so hasError is asked after that
// assignment. Bad bytes refuse the whole file instead of leaving replacement characters in a host
// name or password.
QString decode_text(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw BadConfig{0, QStringLiteral("not UTF-8 text")};
    // Editors on Windows like to start UTF-8 files with a byte order mark.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

// Starts from the defaults and overwrites only the fields whose keys are in the file, so a short
// file is a complete record. It checks the form of a value, not its range: port = 70000 passes
// here and is refused by validate_config.
AppConfig parse_config(const IniFile& ini) {
    AppConfig config;
    const auto get = [&ini](const char* section, const char* key) {
        return ini.value(QString::fromLatin1(section), QString::fromLatin1(key));
    };
    // A value that is not of its kind is refused with the key, the kind and the text as written.
    const auto refuse = [&ini](const char* section, const char* key, const char* kind, const QString& text) {
        // The three texts go into one arg call, which fills the places in a single pass: a "%1"
        // inside the user's own value stays as written. For port = abc the reason reads: port is
        // not a whole number: "abc".
        return BadConfig{ini.line_of(QString::fromLatin1(section), QString::fromLatin1(key)),
                         QStringLiteral("%1 is not %2: \"%3\"").arg(QLatin1String(key), QLatin1String(kind), text)};
    };
    const auto integer = [&](const char* section, const char* key, int& field) {
        // A missing key leaves the field at its default, while a key with an empty value is
        // present and gets refused, since the empty text is no number.
        if (const auto v = get(section, key)) {
            const auto number = parse_config_integer(*v);
            if (!number) throw refuse(section, key, "a whole number", *v);
            field = *number;
        }
    };
    const auto number = [&](const char* section, const char* key, double& field) {
        if (const auto v = get(section, key)) {
            const auto parsed = parse_config_number(*v);
            if (!parsed) throw refuse(section, key, "a number", *v);
            field = *parsed;
        }
    };
    const auto flag = [&](const char* section, const char* key, bool& field) {
        if (const auto v = get(section, key)) {
            const auto parsed = parse_config_bool(*v);
            if (!parsed) throw refuse(section, key, "true or false", *v);
            field = *parsed;
        }
    };
    // Refused only once every value was read, so that this stays the first rule a
    // readable file breaks.
    bool unknown_mode = false;
    if (const auto v = get("connection", "mode")) {
        // connection_mode_from_key compares exactly, so the word is trimmed and put in lower case
        // first: "Direct" and "MQTT" are accepted.
        const std::optional<ConnectionMode> mode = connection_mode_from_key(v->trimmed().toLower());
        unknown_mode = !mode;
        if (mode) config.connection_mode = *mode;
    }
    if (const auto v = get("mqtt", "hostname")) config.hostname = v->trimmed();
    integer("mqtt", "port", config.port);
    if (const auto v = get("mqtt", "username")) config.username = v->trimmed();
    if (const auto v = get("mqtt", "password")) config.password = *v;
    if (const auto v = get("mqtt", "prefix")) {
        // Slashes are cut at both ends only. "/site/veltd/" has 12 characters, start stops at 1
        // and end at 11, which leaves "site/veltd"; validate_config then refuses the inner slash.
        // From "//" nothing is left, and the empty prefix is refused there as well.
        QString prefix = v->trimmed();
        qsizetype start = 0;
        qsizetype end = prefix.size();
        while (start < end && prefix[start] == QLatin1Char('/')) ++start;
        while (end > start && prefix[end - 1] == QLatin1Char('/')) --end;
        config.prefix = prefix.mid(start, end - start);
    }
    flag("mqtt", "tls", config.mqtt_tls);
    if (const auto v = get("mqtt", "tls_ca_file")) config.mqtt_tls_ca_file = v->trimmed();
    if (const auto v = get("mqtt", "tls_cert_file")) config.mqtt_tls_cert_file = v->trimmed();
    if (const auto v = get("mqtt", "tls_key_file")) config.mqtt_tls_key_file = v->trimmed();
    flag("mqtt", "tls_verify", config.mqtt_tls_verify);
    number("firmware", "packet_delay", config.firmware_packet_delay);
    number("firmware", "identify_wait", config.firmware_identify_wait);
    // A port list label pasted into the file is reduced to the port name here, so the rest of the
    // program sees the same form that config_file_text writes.
    if (const auto v = get("serial", "device")) config.serial_device = normalize_serial_device(*v);
    integer("serial", "baudrate", config.serial_baudrate);
    integer("plots", "history_points", config.plot_history_points);
    integer("plots", "history_mib", config.history_mib);
    if (unknown_mode) throw BadConfig{ini.line_of(QStringLiteral("connection"), QStringLiteral("mode")), UNKNOWN_MODE};
    return config;
}

// The line of a validation failure: its key's, or the first of a pair that is in the file.
int line_of_rule(const IniFile& ini, const char* key) {
    // A rule about two keys names both, separated by "|". With only tls_key_file in the file, the
    // first lookup gives 0 and the second gives the line to show. A rule without a key has no
    // parts to try and ends at 0.
    for (const QString& one : QString::fromLatin1(key).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const qsizetype slash = one.indexOf(QLatin1Char('/'));
        // Lines count from 1, so 0 from line_of can stand for "not in the file" and the search
        // goes on.
        if (const int line = ini.line_of(one.left(slash), one.mid(slash + 1))) return line;
    }
    return 0;
}

bool has_line_break(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

}  // namespace

QString config_path() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = xdg.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral(".config")) : xdg;
    return QDir(QDir(base).filePath(QStringLiteral("velt-ui"))).filePath(QStringLiteral("config.ini"));
}

QString ConfigProblem::text() const {
    return line > 0 ? QStringLiteral("%1, line %2: %3").arg(path).arg(line).arg(reason)
                    : QStringLiteral("%1: %2").arg(path, reason);
}

AppConfig load_config(const QString& path) { return read_config(path).config; }

// Keeps the outcomes apart for the caller: no file gives the defaults without a problem, a file
// that fails gives the defaults with one, and a good file gives its own record.
ConfigRead read_config(const QString& path) {
    QFile file(path);
    if (!file.exists()) return {};
    const auto problem = [&path](int line, const QString& reason) {
        return ConfigRead{AppConfig{}, ConfigProblem{path, line, reason}};
    };
    if (!file.open(QIODevice::ReadOnly)) return problem(0, file.errorString());
    // The limit holds for whatever the name is (a device or a growing file included).
    const QByteArray bytes = file.read(MAX_CONFIG_FILE_SIZE + 1);
    if (file.error() != QFileDevice::NoError) return problem(0, file.errorString());
    // One byte more than the limit was asked for, so a file of exactly 1048576 bytes passes and a
    // longer one shows itself by the extra byte, without being read to its end.
    if (bytes.size() > MAX_CONFIG_FILE_SIZE) {
        return problem(0, QStringLiteral("larger than %1 bytes").arg(MAX_CONFIG_FILE_SIZE));
    }
    ConfigRead read;
    ConfigProblem found;
    read.config = config_from_bytes(bytes, &found);
    // A reason is what marks a failure: config_from_bytes leaves the problem untouched on success.
    // A new failure path must therefore give a text that is not empty. The path is filled in here
    // because the bytes alone do not tell it.
    if (!found.reason.isEmpty()) {
        found.path = path;
        read.problem = found;
    }
    return read;
}

// The problem is written only on failure, so the caller passes in a fresh one. The record returned
// on failure is a new default one, never the half-filled record parsing had reached.
AppConfig config_from_bytes(QByteArrayView bytes, ConfigProblem* problem) {
    const auto fail = [problem](int line, const QString& reason) {
        if (problem) *problem = ConfigProblem{QString(), line, reason};
        return AppConfig{};
    };
    try {
        const IniFile ini = IniFile::parse(decode_text(bytes));
        const AppConfig config = parse_config(ini);
        // The inner try sits where the parsed file is still in scope: a ConfigError names only a
        // key, and line_of_rule needs the file to turn that into a line.
        try {
            validate_config(config);
        } catch (const ConfigError& error) {
            return fail(line_of_rule(ini, error.key), QString::fromUtf8(error.what()));
        }
        return config;
    } catch (const BadConfig& bad) {
        return fail(bad.line, bad.reason);
    } catch (const IniError& error) {
        return fail(error.line(), error.reason());
    }
}

// The first failing rule wins, so the order decides which message the user sees. Host name is
// checked only for the broker, serial device and baud rate only in direct mode; the other rules
// hold in both, apart from the certificate pair, which matters only with TLS on.
void validate_config(const AppConfig& config) {
    const bool direct = config.connection_mode == ConnectionMode::Direct;
    if (!direct && config.hostname.isEmpty()) throw ConfigError("MQTT hostname is required", "mqtt/hostname");
    if (config.port < 1 || config.port > 65535) throw ConfigError("MQTT port must be between 1 and 65535", "mqtt/port");
    // The direct backend forms topics with the prefix too, so it is checked in both modes.
    // The file keeps no blanks around a value: a prefix such as " " ("/ /" with its
    // slashes removed) would be saved and then read back empty, losing the whole record.
    if (config.prefix.isEmpty() || config.prefix.contains(QLatin1Char('/')) || config.prefix.contains(QLatin1Char('+')) ||
        config.prefix.contains(QLatin1Char('#')) || config.prefix.contains(QChar(0)) ||
        config.prefix != config.prefix.trimmed()) {
        throw ConfigError("MQTT prefix must be one valid topic segment", "mqtt/prefix");
    }
    // The two isEmpty results differ exactly when one file is given without the other. Both or
    // neither pass.
    if (config.mqtt_tls && config.mqtt_tls_cert_file.isEmpty() != config.mqtt_tls_key_file.isEmpty()) {
        throw ConfigError("TLS client certificate and key must be given together", "mqtt/tls_cert_file|mqtt/tls_key_file");
    }
    if (direct && config.serial_device.isEmpty()) throw ConfigError("Serial device is required", "serial/device");
    if (direct && std::find(SERIAL_BAUD_RATES.begin(), SERIAL_BAUD_RATES.end(), config.serial_baudrate) ==
                      SERIAL_BAUD_RATES.end()) {
        throw ConfigError("Unsupported serial baud rate", "serial/baudrate");
    }
    // parse_config_number lets nan and inf through, and nan would pass both range checks, as every
    // ordered comparison with it is false. isfinite stops it. A delay of 0 is allowed.
    if (!std::isfinite(config.firmware_packet_delay) || config.firmware_packet_delay < 0) {
        throw ConfigError("Firmware packet delay cannot be negative", "firmware/packet_delay");
    }
    // Beyond this a pause is a mistake, and far beyond it the delay overflows the timers it feeds.
    if (config.firmware_packet_delay > MAX_FIRMWARE_PACKET_DELAY) {
        throw ConfigError("Firmware packet delay must be at most 10 seconds", "firmware/packet_delay");
    }
    // Unlike the packet delay, 0 is refused here: a restarted module would get no time to identify
    // again.
    if (!std::isfinite(config.firmware_identify_wait) || config.firmware_identify_wait <= 0) {
        throw ConfigError("Firmware identify wait must be positive", "firmware/identify_wait");
    }
    if (config.firmware_identify_wait > MAX_FIRMWARE_IDENTIFY_WAIT) {
        throw ConfigError("Firmware identify wait must be at most 3600 seconds", "firmware/identify_wait");
    }
    if (config.plot_history_points < 1 || config.plot_history_points > MAX_PLOT_HISTORY_POINTS) {
        throw ConfigError("Plot history must be between 1 and 10000000 points", "plots/history_points");
    }
    if (config.history_mib < 1 || config.history_mib > MAX_HISTORY_MIB) {
        throw ConfigError("History memory must be between 1 and 65536 MiB");
    }
}

// Writes the record as it is, without checking it; checked_config_file does that first. The
// sections and keys must match the names parse_config asks for, or the value silently returns to
// its default at the next start.
QString config_file_text(const AppConfig& config) {
    const auto line = [](const char* key, const QString& value) {
        return QString::fromLatin1(key) + QStringLiteral(" = ") + value + QLatin1Char('\n');
    };
    QString text;
    text += QStringLiteral("[connection]\n");
    text += line("mode", connection_mode_key(config.connection_mode));
    text += QStringLiteral("\n[mqtt]\n");
    text += line("hostname", config.hostname);
    text += line("port", QString::number(config.port));
    text += line("username", config.username);
    text += line("password", config.password);
    text += line("prefix", config.prefix);
    // Only a record that uses TLS carries its keys, so other files stay as they were.
    if (config.has_tls_settings()) {
        // All five keys are written as soon as one differs: with tls_verify off and the rest at
        // their defaults, the file gets tls = false, three empty file names and tls_verify =
        // false.
        const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
        text += line("tls", flag(config.mqtt_tls));
        text += line("tls_ca_file", config.mqtt_tls_ca_file);
        text += line("tls_cert_file", config.mqtt_tls_cert_file);
        text += line("tls_key_file", config.mqtt_tls_key_file);
        text += line("tls_verify", flag(config.mqtt_tls_verify));
    }
    text += QStringLiteral("\n[firmware]\n");
    text += line("packet_delay", QString::fromStdString(format_double(config.firmware_packet_delay)));
    text += line("identify_wait", QString::fromStdString(format_double(config.firmware_identify_wait)));
    text += QStringLiteral("\n[serial]\n");
    text += line("device", normalize_serial_device(config.serial_device));
    text += line("baudrate", QString::number(config.serial_baudrate));
    // Only when changed: files saved with the default stay as they always were.
    if (config.plot_history_points != DEFAULT_PLOT_HISTORY_POINTS || config.history_mib != DEFAULT_HISTORY_MIB) {
        text += QStringLiteral("\n[plots]\n");
        // Each key is tested again on its own: 5000 points with the default memory writes the
        // section with history_points alone.
        if (config.plot_history_points != DEFAULT_PLOT_HISTORY_POINTS)
            text += line("history_points", QString::number(config.plot_history_points));
        if (config.history_mib != DEFAULT_HISTORY_MIB) text += line("history_mib", QString::number(config.history_mib));
    }
    text += QLatin1Char('\n');
    return text;
}

QString save_config(const AppConfig& config, const QString& path) {
    // The bytes are made before write_file_replacing is entered, so a ConfigError is thrown while
    // the old file is still untouched.
    write_file_replacing(path, checked_config_file(config));
    return path;
}

QByteArray checked_config_file(const AppConfig& config) {
    validate_config(config);
    // A line break would end the entry early: the rest would turn into stray lines and
    // the next start would fall back to the defaults (or read back a different value).
    for (const QString* value : {&config.hostname, &config.username, &config.password,
                                 &config.prefix, &config.serial_device, &config.mqtt_tls_ca_file,
                                 &config.mqtt_tls_cert_file, &config.mqtt_tls_key_file}) {
        if (has_line_break(*value)) throw ConfigError("Settings cannot contain line breaks");
    }
    return config_file_text(config).toUtf8();
}

// "com12 - Adapter" gives "COM12", while "COM12" and "/dev/ttyUSB0" do not match and stay as they
// are. A result is never a label itself, so running this on load and again on save changes nothing
// more.
QString normalize_serial_device(const QString& text) {
    static const QRegularExpression label(QStringLiteral("^COM([0-9]+)\\s+-\\s+.+$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = label.match(trimmed);
    if (!match.hasMatch()) return trimmed;
    return QStringLiteral("COM") + match.captured(1);
}

std::optional<int> parse_config_integer(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    // The pattern decides the form before toInt runs: "+42" and "007" pass, while "1.5", "0x10"
    // and the empty text give nothing.
    if (!form.match(trimmed).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    if (!ok) return std::nullopt;  // beyond the range of int: no port or baud rate anyway
    return value;
}

std::optional<bool> parse_config_bool(const QString& text) {
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("on") ||
        word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off") ||
        word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<double> parse_config_number(const QString& text) {
    // Digits may be missing on one side of the point but not on both: "5.", ".5" and "1e3" pass,
    // "." and "1,5" do not.
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    static const QRegularExpression non_finite(QStringLiteral("^[+-]?(?:nan|inf|infinity)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    // These words count as numbers so that validate_config refuses them with the message of its
    // own rule, not parse_config as unreadable text.
    if (non_finite.match(trimmed).hasMatch()) {
        const bool negative = trimmed.startsWith(QLatin1Char('-'));
        if (trimmed.contains(QLatin1String("nan"), Qt::CaseInsensitive)) return std::nan("");
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (!decimal.match(trimmed).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (ok) return value;
    // Out of range: overflow comes back infinite (validation refuses it), underflow as zero.
    if (std::isinf(value)) return value;
    // "1e-999" becomes 0 and "-1e-999" becomes -0.0. Neither is below zero, so both pass as a
    // packet delay, but the identify wait refuses them because it must be above zero.
    return trimmed.startsWith(QLatin1Char('-')) ? -0.0 : 0.0;
}

}  // namespace velt
