/*
 * Builds the configuration a command runs with by laying three sources over each other: the
 * configuration file, the road options and the password from the environment. resolve_config picks
 * and reads the file, looks up the password and hands both to command_line_config, which changes a
 * copy of the file's record and has validate_config judge the result. A bad option value and a
 * refused record both leave as UsageError. The option names in road_options have to match the
 * names looked up later, because the parsed options are found by their text.
 */
#include "CliConfig.h"

#include "config/Config.h"

#include <QFileInfo>

#include <algorithm>

namespace velt::cli {

namespace {

const QString MQTT = QStringLiteral("--mqtt");
const QString SERIAL = QStringLiteral("--serial");

// "HOST", "HOST:PORT", "[V6ADDR]" or "[V6ADDR]:PORT".
void apply_mqtt_address(AppConfig& config, const QString& text) {
    QString host = text;
    // Stays null unless a colon introduces a port, so a bare host keeps the port already in
    // `config`. A trailing colon, as in "host:", gives an empty but non-null text, which still
    // goes through the number check.
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) throw UsageError(QStringLiteral("--mqtt: missing ] in \"%1\"").arg(text));
        // For "[::1]:1883" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and the rest is ":1883".
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) throw UsageError(QStringLiteral("--mqtt: bad address \"%1\"").arg(text));
            port = rest.mid(1);
        }
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        // First and last colon differ, so there are at least two: in "fe80::1" the "1" could be a
        // port or the end of the address.
        if (text.indexOf(QLatin1Char(':')) != colon)
            throw UsageError(QStringLiteral("--mqtt: write an IPv6 address as [ADDRESS]:PORT"));
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    // Reached with an empty host by texts such as ":1883" or "[]"; `config` is still unchanged
    // here.
    if (host.isEmpty()) throw UsageError(QStringLiteral("--mqtt needs a host name"));
    config.connection_mode = ConnectionMode::Mqtt;
    config.hostname = host;
    if (!port.isNull()) {
        const std::optional<int> number = parse_config_integer(port);
        if (!number || *number < 1 || *number > 65535)
            throw UsageError(QStringLiteral("--mqtt: port must be from 1 to 65535, not \"%1\"").arg(port));
        config.port = *number;
    }
}

}  // namespace

std::vector<OptionInfo> road_options() {
    return {
        {QStringLiteral("--config"), QStringLiteral("FILE"),
         QStringLiteral("configuration file (default: the program's config.ini)"), ValueKind::Text, {}},
        {MQTT, QStringLiteral("HOST[:PORT]"), QStringLiteral("use the MQTT gateway on this broker (port 1883)"),
         ValueKind::Text, {}},
        {QStringLiteral("--prefix"), QStringLiteral("PREFIX"), QStringLiteral("topic prefix of the gateway"),
         ValueKind::Text, {}},
        {QStringLiteral("--user"), QStringLiteral("NAME"),
         QStringLiteral("MQTT user name; password from the config file or VELT_MQTT_PASSWORD"),
         ValueKind::Text, {}},
        {SERIAL, QStringLiteral("DEVICE"), QStringLiteral("use the RS-485 adapter on this serial port"),
         ValueKind::Text, {}},
        {QStringLiteral("--baud"), QStringLiteral("N"), QStringLiteral("bus speed of the serial port"),
         ValueKind::Text, {}},
    };
}

AppConfig command_line_config(const AppConfig& base, const ParsedCommandLine& parsed,
                              const std::optional<QString>& password) {
    if (parsed.has(MQTT) && parsed.has(SERIAL)) throw UsageError(QStringLiteral("--mqtt and --serial exclude each other"));
    AppConfig config = base;
    if (parsed.has(MQTT)) apply_mqtt_address(config, parsed.value(MQTT).trimmed());
    if (parsed.has(SERIAL)) {
        config.connection_mode = ConnectionMode::Direct;
        config.serial_device = normalize_serial_device(parsed.value(SERIAL));
    }
    if (parsed.has(QStringLiteral("--baud"))) {
        const QString text = parsed.value(QStringLiteral("--baud"));
        const std::optional<int> baud = parse_config_integer(text);
        if (!baud || std::find(SERIAL_BAUD_RATES.begin(), SERIAL_BAUD_RATES.end(), *baud) == SERIAL_BAUD_RATES.end()) {
            QStringList rates;
            for (const int rate : SERIAL_BAUD_RATES) rates << QString::number(rate);
            // The two-argument arg() fills both markers in one pass, so a typed value that
            // contains "%1" is shown as typed.
            throw UsageError(QStringLiteral("--baud must be one of %1, not \"%2\"").arg(rates.join(QStringLiteral(", ")), text));
        }
        config.serial_baudrate = *baud;
    }
    if (parsed.has(QStringLiteral("--prefix"))) config.prefix = parsed.value(QStringLiteral("--prefix")).trimmed();
    if (parsed.has(QStringLiteral("--user"))) config.username = parsed.value(QStringLiteral("--user")).trimmed();
    if (password) config.password = *password;
    try {
        // Runs after all changes, so it judges the combination of file, options and password and
        // not each source alone.
        validate_config(config);
    } catch (const ConfigError& error) {
        throw UsageError(QString::fromStdString(error.what()));
    }
    return config;
}

AppConfig resolve_config(const ParsedCommandLine& parsed, const std::function<void(const QString&)>& warn) {
    const bool named = parsed.has(QStringLiteral("--config"));
    const QString path = named ? parsed.value(QStringLiteral("--config")) : config_path();
    // Only a named file has to exist; a directory of that name is refused too.
    if (named && !QFileInfo(path).isFile()) throw UsageError(QStringLiteral("no configuration file %1").arg(path));
    const ConfigRead read = read_config(path);
    if (read.problem) {
        // A file the user named must be used as written; working on the defaults
        // instead could mean working on another bus.
        if (named) throw UsageError(read.problem->text());
        warn(QStringLiteral("%1; using the defaults").arg(read.problem->text()));
    }
    std::optional<QString> password;
    // A variable that is set but empty still counts and replaces the file's password with an empty
    // one.
    if (qEnvironmentVariableIsSet(PASSWORD_ENV)) password = qEnvironmentVariable(PASSWORD_ENV);
    return command_line_config(read.config, parsed, password);
}

}  // namespace velt::cli
