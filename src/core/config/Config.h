#pragma once
// Loading, checking and saving the configuration file.

#include "config/AppConfig.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <stdexcept>

namespace velt {

// A record that must not be used; the message is shown to the user as it stands.
// `key` names the file's "section/key" the failing rule is about (empty when none).
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const char* message, const char* key = "") : std::runtime_error(message), key(key) {}
    const char* key;
};

// Largest configuration file read; a real one is a few hundred bytes.
inline constexpr qint64 MAX_CONFIG_FILE_SIZE = 1024 * 1024;
// Longest pause after a firmware or settings response (the settings dialog's most).
inline constexpr double MAX_FIRMWARE_PACKET_DELAY = 10.0;
// Longest wait for a restarted module to identify again.
inline constexpr double MAX_FIRMWARE_IDENTIFY_WAIT = 3600.0;

// Why a configuration file was not used: the file, the line (0 when the fault has
// no line of its own) and the reason, for one line of text.
struct ConfigProblem {
    QString path;
    int line = 0;
    QString reason;

    // "{path}, line {line}: {reason}", or "{path}: {reason}".
    QString text() const;
};

// A file read: the record it gives (the defaults when the file is missing or has
// a problem) and the problem, if any. A missing file is no problem.
struct ConfigRead {
    AppConfig config;
    std::optional<ConfigProblem> problem;
};

// "{XDG_CONFIG_HOME}/velt-ui/config.ini", or "~/.config/velt-ui/config.ini" when
// the variable is unset or empty; the same on every platform.
QString config_path();

// Never fails: a missing, unreadable, oversized, malformed or invalid file gives
// the default record as a whole. Creates nothing on disk.
AppConfig load_config(const QString& path = config_path());
// The same, saying why a file that exists was not used.
ConfigRead read_config(const QString& path = config_path());

// The record the bytes of a configuration file give, by the rules of load_config;
// `problem` (when given) gets the line and reason of a fault, its path left empty.
AppConfig config_from_bytes(QByteArrayView bytes, ConfigProblem* problem = nullptr);

// Throws ConfigError with the message of the first failing rule.
void validate_config(const AppConfig& config);

// Validates, then replaces the file atomically with owner-only permission.
// Returns the path written. Throws ConfigError, or FileError when the file
// operation fails; the old file is then left as it was.
QString save_config(const AppConfig& config, const QString& path = config_path());

// The text save_config writes.
QString config_file_text(const AppConfig& config);
// Validates as save_config does and gives the bytes it writes. Throws ConfigError.
QByteArray checked_config_file(const AppConfig& config);

// Turns a port list label "COM7 - USB-SERIAL CH340" back into "COM7"; any other
// text is only trimmed.
QString normalize_serial_device(const QString& text);

// Number forms accepted in the file: an optionally signed run of decimal digits,
// and a decimal number with optional exponent (or nan/inf). Nothing on anything else.
std::optional<int> parse_config_integer(const QString& text);
std::optional<double> parse_config_number(const QString& text);
// true/false, yes/no, on/off, 1/0 in any case; nothing on anything else.
std::optional<bool> parse_config_bool(const QString& text);

}  // namespace velt
