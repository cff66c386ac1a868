#pragma once
// The command line of a program made of subcommands: options with typed values,
// checked before anything is contacted, and the help texts made from the same table.

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace velt::cli {

// A command line the program cannot run with; the message is one line for the user.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

enum class ValueKind {
    None,     // a flag
    Text,     // any non-empty text
    Seconds,  // a positive finite number, at most the option's max_seconds
    Count,    // a whole number from 1 to MAX_COUNT
    Choice,   // one of `choices`
};

inline constexpr int MAX_COUNT = 1000;
// A day: no wait of the program is longer, and timers count their milliseconds in an int.
inline constexpr double MAX_SECONDS = 86400.0;

struct OptionInfo {
    QString name;        // "--wait"
    QString value_name;  // "SECONDS"; empty for a flag
    QString help;
    ValueKind kind = ValueKind::None;
    QStringList choices;
    double max_seconds = MAX_SECONDS;  // ValueKind::Seconds
};

struct CommandInfo {
    QString name;
    QString arguments;  // "ACTION ADDRESS [ARCHIVE]", for the usage line
    QString summary;    // one line for the command list
    QString description;
    std::vector<OptionInfo> options;
    int min_arguments = 0;
    int max_arguments = 0;  // -1: no limit
};

struct ParsedCommandLine {
    QString command;  // empty when no command was named
    QHash<QString, QString> options;
    QStringList arguments;

    bool has(const QString& name) const { return options.contains(name); }
    QString value(const QString& name, const QString& fallback = {}) const { return options.value(name, fallback); }
    // The parser checked these values already.
    double seconds(const QString& name, double fallback) const;
    int count(const QString& name, int fallback) const;
    bool help() const { return has(QStringLiteral("--help")); }
};

// `args` without the program name. `common` options are valid before and after the
// command. "--name VALUE" and "--name=VALUE" are both accepted, the last of a
// repeated option wins, "-h" is "--help" and "--" ends the options. Argument
// counts are not checked when help is asked for. Throws UsageError.
ParsedCommandLine parse_command_line(const QStringList& args, const std::vector<OptionInfo>& common,
                                     const std::vector<CommandInfo>& commands);

const CommandInfo* find_command(const std::vector<CommandInfo>& commands, const QString& name);

// Checks one option value by its kind; the message names the option.
void check_option_value(const OptionInfo& option, const QString& value);

// The texts of "--help" and "COMMAND --help".
QString program_help(const QString& program, const QString& description, const std::vector<OptionInfo>& common,
                     const std::vector<CommandInfo>& commands, const QString& epilogue);
QString command_help(const QString& program, const CommandInfo& command, const std::vector<OptionInfo>& common);

}  // namespace velt::cli
