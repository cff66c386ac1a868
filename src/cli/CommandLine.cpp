/*
 * Parses the arguments against tables of options and commands, and lays out the help texts from
 * those same tables. parse_command_line walks the arguments once, resolves each option through
 * find_option, has check_option_value judge its value and stores the value as text. The typed
 * getters seconds and count convert that text again with the same helpers the check used, so both
 * agree on what is valid. The first problem found ends parsing with a UsageError.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cmath>

namespace velt::cli {

namespace {

const QString HELP = QStringLiteral("--help");

// The pointer leads into `options` and is valid only while that vector lives unchanged; null means
// the name is unknown.
const OptionInfo* find_option(const std::vector<OptionInfo>& options, const QString& name) {
    const auto it = std::find_if(options.begin(), options.end(), [&](const OptionInfo& o) { return o.name == name; });
    return it == options.end() ? nullptr : &*it;
}

std::optional<double> seconds_value(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

// With MAX_COUNT at 1000, "1" and "1000" pass, while "0", "1001" and "2.5" give nullopt.
std::optional<int> count_value(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > MAX_COUNT) return std::nullopt;
    return value;
}

QString option_label(const OptionInfo& option) {
    return option.value_name.isEmpty() ? option.name : option.name + QLatin1Char(' ') + option.value_name;
}

// Two columns: the labels padded to the widest one.
QString option_lines(const std::vector<OptionInfo>& options) {
    // The width has to be known before the first line is written. With "--baud N" (8 characters)
    // and "--config FILE" (13), the first label gets 5 spaces of padding.
    qsizetype width = 0;
    for (const OptionInfo& option : options) width = std::max(width, option_label(option).size());
    QString text;
    for (const OptionInfo& option : options) {
        text += QStringLiteral("  %1  %2\n").arg(option_label(option).leftJustified(width), option.help);
    }
    return text;
}

QString usage_line(const QString& program, const CommandInfo& command) {
    QString line = QStringLiteral("Usage: %1 %2 [OPTIONS]").arg(program, command.name);
    if (!command.arguments.isEmpty()) line += QLatin1Char(' ') + command.arguments;
    return line;
}

}  // namespace

// The fallback is used when the option was not given, and also if the stored text does not
// convert. The option's own max_seconds is not looked at here; check_option_value did that.
double ParsedCommandLine::seconds(const QString& name, double fallback) const {
    return has(name) ? seconds_value(value(name)).value_or(fallback) : fallback;
}

int ParsedCommandLine::count(const QString& name, int fallback) const {
    return has(name) ? count_value(value(name)).value_or(fallback) : fallback;
}

const CommandInfo* find_command(const std::vector<CommandInfo>& commands, const QString& name) {
    const auto it =
        std::find_if(commands.begin(), commands.end(), [&](const CommandInfo& c) { return c.name == name; });
    return it == commands.end() ? nullptr : &*it;
}

void check_option_value(const OptionInfo& option, const QString& value) {
    switch (option.kind) {
    case ValueKind::None:
        return;
    case ValueKind::Text:
        // Trimming is only for the test: the value is stored with its outer blanks, and whoever
        // reads it trims it if needed.
        if (value.trimmed().isEmpty()) throw UsageError(QStringLiteral("%1 needs a value").arg(option.name));
        return;
    case ValueKind::Seconds:
        if (const std::optional<double> seconds = seconds_value(value); !seconds) {
            throw UsageError(QStringLiteral("%1 needs a positive number of seconds, not \"%2\"").arg(option.name, value));
        } else if (*seconds > option.max_seconds) {
            throw UsageError(QStringLiteral("%1 must be at most %2 seconds, not \"%3\"")
                                 .arg(option.name, QString::number(option.max_seconds), value));
        }
        return;
    case ValueKind::Count:
        // The typed value is filled in last, so a "%1" inside it cannot take the place of another
        // argument.
        if (!count_value(value))
            throw UsageError(QStringLiteral("%1 needs a whole number from 1 to %2, not \"%3\"")
                                 .arg(option.name)
                                 .arg(MAX_COUNT)
                                 .arg(value));
        return;
    case ValueKind::Choice:
        if (!option.choices.contains(value))
            throw UsageError(QStringLiteral("%1 must be one of %2, not \"%3\"")
                                 .arg(option.name, option.choices.join(QStringLiteral(", ")), value));
        return;
    }
}

ParsedCommandLine parse_command_line(const QStringList& args, const std::vector<OptionInfo>& common,
                                     const std::vector<CommandInfo>& commands) {
    ParsedCommandLine parsed;
    const CommandInfo* command = nullptr;
    bool options_ended = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!options_ended && arg == QLatin1String("--")) {
            options_ended = true;
            continue;
        }
        // A lone "-" is an ordinary argument, as is everything after "--". A word such as "-5"
        // counts as an option.
        const bool is_option = !options_ended && arg.startsWith(QLatin1Char('-')) && arg.size() > 1;
        if (!is_option) {
            // The first word that is no option names the command, even after "--"; later ones are
            // its arguments.
            if (command) {
                parsed.arguments << arg;
                continue;
            }
            command = find_command(commands, arg);
            if (!command) throw UsageError(QStringLiteral("unknown command \"%1\"").arg(arg));
            parsed.command = command->name;
            continue;
        }
        QString name = arg == QLatin1String("-h") ? HELP : arg;
        std::optional<QString> inline_value;
        // Splits at the first "=", so "--user=a=b" gives the value "a=b". `eq > 2` demands at
        // least one character of name: "--=x" stays whole and fails as an unknown option.
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); name.startsWith(QLatin1String("--")) && eq > 2) {
            inline_value = name.mid(eq + 1);
            name.truncate(eq);
        }
        // Common options are searched first, so a command cannot redefine one. A command's own
        // options are known only once its name was read: "--wait 3 scan" is refused, "scan --wait
        // 3" is not.
        const OptionInfo* option = find_option(common, name);
        if (!option && command) option = find_option(command->options, name);
        if (!option) {
            if (command) throw UsageError(QStringLiteral("unknown option %1 for %2").arg(name, command->name));
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        }
        QString value;
        if (option->kind == ValueKind::None) {
            // Even "--verbose=" is refused, because an empty inline value is still a value.
            if (inline_value) throw UsageError(QStringLiteral("%1 takes no value").arg(name));
        } else if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // Takes the next word whatever it looks like, even one starting with "-", and steps
            // over it so that it is not read again.
            value = args[++i];
        } else {
            throw UsageError(QStringLiteral("%1 needs a value (%2)").arg(name, option->value_name));
        }
        check_option_value(*option, value);
        // Stored under the long name, so "-h" is found by help(). A flag is stored with an empty
        // text; its presence is what has() tests.
        parsed.options.insert(name, value);
    }
    // Without a command there are no limits to check. The result then has an empty `command`,
    // which the caller has to handle.
    if (parsed.help() || !command) return parsed;
    const auto count = parsed.arguments.size();
    if (count < command->min_arguments) {
        throw UsageError(QStringLiteral("%1 needs %2").arg(command->name, command->arguments));
    }
    // A negative maximum means no limit. The message lists only the surplus: with a maximum of 0,
    // "scan a b" reports "a b".
    if (command->max_arguments >= 0 && count > command->max_arguments) {
        throw UsageError(QStringLiteral("too many arguments for %1: %2")
                             .arg(command->name, parsed.arguments.mid(command->max_arguments).join(QLatin1Char(' '))));
    }
    return parsed;
}

QString program_help(const QString& program, const QString& description, const std::vector<OptionInfo>& common,
                     const std::vector<CommandInfo>& commands, const QString& epilogue) {
    QString text = QStringLiteral("Usage: %1 [OPTIONS] COMMAND [ARGUMENTS]\n\n%2\n\nCommands:\n").arg(program, description);
    qsizetype width = 0;
    for (const CommandInfo& command : commands) width = std::max(width, command.name.size());
    for (const CommandInfo& command : commands) {
        text += QStringLiteral("  %1  %2\n").arg(command.name.leftJustified(width), command.summary);
    }
    text += QStringLiteral("\nOptions of every command:\n") + option_lines(common);
    text += QStringLiteral("\n") + epilogue;
    return text;
}

QString command_help(const QString& program, const CommandInfo& command, const std::vector<OptionInfo>& common) {
    QString text = usage_line(program, command) + QStringLiteral("\n\n") + command.description + QLatin1Char('\n');
    // The heading is left out when the command has no options of its own.
    if (!command.options.empty()) text += QStringLiteral("\nOptions:\n") + option_lines(command.options);
    text += QStringLiteral("\nOptions of every command:\n") + option_lines(common);
    return text;
}

}  // namespace velt::cli
