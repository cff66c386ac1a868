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

// Whatever goes wrong while reading, the caller falls back to the defaults as a whole.
struct BadConfig {};

QString decode_text(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw BadConfig{};
    // Editors on Windows like to start UTF-8 files with a byte order mark.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

template <typename T>
T value_or_throw(const std::optional<T>& value) {
    if (!value) throw BadConfig{};
    return *value;
}

AppConfig parse_config(const IniFile& ini) {
    AppConfig config;
    const auto get = [&ini](const char* section, const char* key) {
        return ini.value(QString::fromLatin1(section), QString::fromLatin1(key));
    };
    if (const auto v = get("connection", "mode")) config.connection_mode = v->trimmed().toLower();
    if (const auto v = get("mqtt", "hostname")) config.hostname = v->trimmed();
    if (const auto v = get("mqtt", "port")) config.port = value_or_throw(parse_config_integer(*v));
    if (const auto v = get("mqtt", "username")) config.username = v->trimmed();
    if (const auto v = get("mqtt", "password")) config.password = *v;
    if (const auto v = get("mqtt", "prefix")) {
        QString prefix = v->trimmed();
        qsizetype start = 0;
        qsizetype end = prefix.size();
        while (start < end && prefix[start] == QLatin1Char('/')) ++start;
        while (end > start && prefix[end - 1] == QLatin1Char('/')) --end;
        config.prefix = prefix.mid(start, end - start);
    }
    if (const auto v = get("mqtt", "tls")) config.mqtt_tls = value_or_throw(parse_config_bool(*v));
    if (const auto v = get("mqtt", "tls_ca_file")) config.mqtt_tls_ca_file = v->trimmed();
    if (const auto v = get("mqtt", "tls_cert_file")) config.mqtt_tls_cert_file = v->trimmed();
    if (const auto v = get("mqtt", "tls_key_file")) config.mqtt_tls_key_file = v->trimmed();
    if (const auto v = get("mqtt", "tls_verify")) config.mqtt_tls_verify = value_or_throw(parse_config_bool(*v));
    if (const auto v = get("firmware", "packet_delay")) {
        config.firmware_packet_delay = value_or_throw(parse_config_number(*v));
    }
    if (const auto v = get("firmware", "identify_wait")) {
        config.firmware_identify_wait = value_or_throw(parse_config_number(*v));
    }
    if (const auto v = get("serial", "device")) config.serial_device = normalize_serial_device(*v);
    if (const auto v = get("serial", "baudrate")) config.serial_baudrate = value_or_throw(parse_config_integer(*v));
    if (const auto v = get("plots", "history_points")) {
        config.plot_history_points = value_or_throw(parse_config_integer(*v));
    }
    if (const auto v = get("plots", "history_mib")) config.history_mib = value_or_throw(parse_config_integer(*v));
    return config;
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

AppConfig load_config(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return AppConfig{};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return AppConfig{};
    return config_from_bytes(bytes);
}

AppConfig config_from_bytes(QByteArrayView bytes) {
    try {
        const AppConfig config = parse_config(IniFile::parse(decode_text(bytes)));
        validate_config(config);
        return config;
    } catch (const BadConfig&) {
    } catch (const IniError&) {
    } catch (const ConfigError&) {
    }
    return AppConfig{};
}

void validate_config(const AppConfig& config) {
    const bool direct = config.connection_mode == QLatin1String("direct");
    if (!CONNECTION_MODES.contains(config.connection_mode)) {
        throw ConfigError("Connection mode must be MQTT or direct RS-485");
    }
    if (!direct && config.hostname.isEmpty()) throw ConfigError("MQTT hostname is required");
    if (config.port < 1 || config.port > 65535) throw ConfigError("MQTT port must be between 1 and 65535");
    // The direct backend forms topics with the prefix too, so it is checked in both modes.
    // The file keeps no blanks around a value: a prefix such as " " ("/ /" with its
    // slashes removed) would be saved and then read back empty, losing the whole record.
    if (config.prefix.isEmpty() || config.prefix.contains(QLatin1Char('/')) || config.prefix.contains(QLatin1Char('+')) ||
        config.prefix.contains(QLatin1Char('#')) || config.prefix.contains(QChar(0)) ||
        config.prefix != config.prefix.trimmed()) {
        throw ConfigError("MQTT prefix must be one valid topic segment");
    }
    if (config.mqtt_tls && config.mqtt_tls_cert_file.isEmpty() != config.mqtt_tls_key_file.isEmpty()) {
        throw ConfigError("TLS client certificate and key must be given together");
    }
    if (direct && config.serial_device.isEmpty()) throw ConfigError("Serial device is required");
    if (direct && std::find(SERIAL_BAUD_RATES.begin(), SERIAL_BAUD_RATES.end(), config.serial_baudrate) ==
                      SERIAL_BAUD_RATES.end()) {
        throw ConfigError("Unsupported serial baud rate");
    }
    if (!std::isfinite(config.firmware_packet_delay) || config.firmware_packet_delay < 0) {
        throw ConfigError("Firmware packet delay cannot be negative");
    }
    if (!std::isfinite(config.firmware_identify_wait) || config.firmware_identify_wait <= 0) {
        throw ConfigError("Firmware identify wait must be positive");
    }
    if (config.plot_history_points < 1 || config.plot_history_points > MAX_PLOT_HISTORY_POINTS) {
        throw ConfigError("Plot history must be between 1 and 10000000 points");
    }
    if (config.history_mib < 1 || config.history_mib > MAX_HISTORY_MIB) {
        throw ConfigError("History memory must be between 1 and 65536 MiB");
    }
}

QString config_file_text(const AppConfig& config) {
    const auto line = [](const char* key, const QString& value) {
        return QString::fromLatin1(key) + QStringLiteral(" = ") + value + QLatin1Char('\n');
    };
    QString text;
    text += QStringLiteral("[connection]\n");
    text += line("mode", config.connection_mode);
    text += QStringLiteral("\n[mqtt]\n");
    text += line("hostname", config.hostname);
    text += line("port", QString::number(config.port));
    text += line("username", config.username);
    text += line("password", config.password);
    text += line("prefix", config.prefix);
    // Only a record that uses TLS carries its keys, so other files stay as they were.
    if (config.has_tls_settings()) {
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
        if (config.plot_history_points != DEFAULT_PLOT_HISTORY_POINTS)
            text += line("history_points", QString::number(config.plot_history_points));
        if (config.history_mib != DEFAULT_HISTORY_MIB) text += line("history_mib", QString::number(config.history_mib));
    }
    text += QLatin1Char('\n');
    return text;
}

QString save_config(const AppConfig& config, const QString& path) {
    validate_config(config);
    // A line break would end the entry early: the rest would turn into stray lines and
    // the next start would fall back to the defaults (or read back a different value).
    for (const QString* value : {&config.connection_mode, &config.hostname, &config.username, &config.password,
                                 &config.prefix, &config.serial_device, &config.mqtt_tls_ca_file,
                                 &config.mqtt_tls_cert_file, &config.mqtt_tls_key_file}) {
        if (has_line_break(*value)) throw ConfigError("Settings cannot contain line breaks");
    }
    write_file_atomically(path, config_file_text(config).toUtf8(), true);
    return path;
}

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
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    static const QRegularExpression non_finite(QStringLiteral("^[+-]?(?:nan|inf|infinity)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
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
    return trimmed.startsWith(QLatin1Char('-')) ? -0.0 : 0.0;
}

}  // namespace velt
