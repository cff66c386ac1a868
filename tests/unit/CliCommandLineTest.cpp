// The command line of velt-cli: the generic parser on a small table of its own, the
// road options turned into a configuration, and the help made from the real table.
#include "CliConfig.h"
#include "CommandLine.h"
#include "Commands.h"
#include "config/Config.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace velt::cli {
namespace {

// Options accepted with each command of the test table. Each entry gives the name, the placeholder
// for the value, the help text, the kind and, for a choice, the allowed values. Keeping a table
// here lets the parser tests stand apart from velt-cli's real options.
const std::vector<OptionInfo> COMMON = {
    {QStringLiteral("--format"), QStringLiteral("json|text"), QStringLiteral("format"), ValueKind::Choice,
     {QStringLiteral("json"), QStringLiteral("text")}},
    {QStringLiteral("--verbose"), {}, QStringLiteral("talk"), ValueKind::None, {}},
    {QStringLiteral("--help"), {}, QStringLiteral("help"), ValueKind::None, {}},
};

// The two numbers that close an entry are the least and the most arguments: "list" takes none,
// "copy" needs two, and -1 sets no upper limit. The placeholder text of "copy" also appears in the
// message for missing arguments.
const std::vector<CommandInfo> TABLE = {
    {QStringLiteral("list"), {}, QStringLiteral("lists"), {},
     {{QStringLiteral("--wait"), QStringLiteral("SECONDS"), QStringLiteral("wait"), ValueKind::Seconds, {}}}, 0, 0},
    {QStringLiteral("copy"), QStringLiteral("FROM TO [MORE...]"), QStringLiteral("copies"), {},
     {{QStringLiteral("--tries"), QStringLiteral("N"), QStringLiteral("tries"), ValueKind::Count, {}},
      {QStringLiteral("--name"), QStringLiteral("NAME"), QStringLiteral("name"), ValueKind::Text, {}}},
     2, -1},
};

ParsedCommandLine parse(const QStringList& args) { return parse_command_line(args, COMMON, TABLE); }

// Runs the step and compares the whole message, not a part of it. A step that returns normally is
// a failure, and an exception of another type is not caught here, so it fails the test as well.
template <class Step>
void expect_refused(Step&& step, const char* message) {
    try {
        step();
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), message);
    }
}

// Covers the forms a user may type: a value after a space or after "=", options on either side of
// the command and between arguments, and a repeated option, where the last value wins. Just the
// first "=" separates, so --name=x=y gives "x=y". After "--" everything is an argument, and a lone
// "-" is one too.
TEST(CliCommandLineTest, AcceptedCommandLines) {
    const struct {
        QStringList args;
        QString command;
        QHash<QString, QString> options;
        QStringList arguments;
    } cases[] = {
        {{"list"}, "list", {}, {}},
        {{"--verbose", "list", "--wait", "2.5"}, "list", {{"--verbose", ""}, {"--wait", "2.5"}}, {}},
        {{"list", "--wait=1", "--wait", "3"}, "list", {{"--wait", "3"}}, {}},
        {{"copy", "a", "--tries", "3", "b", "c"}, "copy", {{"--tries", "3"}}, {"a", "b", "c"}},
        {{"copy", "--name=x=y", "a", "--", "--b"}, "copy", {{"--name", "x=y"}}, {"a", "--b"}},
        {{"copy", "-", "b", "--format", "text"}, "copy", {{"--format", "text"}}, {"-", "b"}},
        // Help needs neither a command nor its arguments.
        {{"-h"}, "", {{"--help", ""}}, {}},
        {{"copy", "--help"}, "copy", {{"--help", ""}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_EQ(parsed.command, c.command);
        // An option without a value is stored with an empty string, so its presence in the hash is
        // what counts.
        EXPECT_EQ(parsed.options, c.options);
        EXPECT_EQ(parsed.arguments, c.arguments);
    }
    const ParsedCommandLine parsed = parse({"copy", "a", "b", "--tries", "7"});
    EXPECT_EQ(parsed.count("--tries", 1), 7);
    // An option that was not given yields the fallback passed by the caller.
    EXPECT_EQ(parsed.count("--other", 4), 4);
    EXPECT_DOUBLE_EQ(parse({"list", "--wait", "0.25"}).seconds("--wait", 3.0), 0.25);
}

// The messages are part of the behaviour: each names the option or command at fault. --wait before
// "list" is unknown because it belongs to that command, which has not been read yet. The options
// in TABLE set no limit of their own, so 86401 runs into the default of 86400 seconds. A value of
// blanks counts as no value.
TEST(CliCommandLineTest, RefusedCommandLinesSayWhy) {
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"lst"}, "unknown command \"lst\""},
        {{"--wait", "1", "list"}, "unknown option --wait"},
        {{"list", "--tries", "2"}, "unknown option --tries for list"},
        {{"list", "--wait"}, "--wait needs a value (SECONDS)"},
        {{"list", "--wait", "0"}, "--wait needs a positive number of seconds, not \"0\""},
        {{"list", "--wait", "nan"}, "--wait needs a positive number of seconds, not \"nan\""},
        {{"list", "--wait", "inf"}, "--wait needs a positive number of seconds, not \"inf\""},
        {{"list", "--wait", "86401"}, "--wait must be at most 86400 seconds, not \"86401\""},
        {{"list", "--verbose=1"}, "--verbose takes no value"},
        {{"list", "--format", "xml"}, "--format must be one of json, text, not \"xml\""},
        {{"list", "x"}, "too many arguments for list: x"},
        {{"copy", "a"}, "copy needs FROM TO [MORE...]"},
        {{"copy", "a", "b", "--tries", "0"}, "--tries needs a whole number from 1 to 1000, not \"0\""},
        {{"copy", "a", "b", "--tries", "1.5"}, "--tries needs a whole number from 1 to 1000, not \"1.5\""},
        {{"copy", "a", "b", "--name", " "}, "--name needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        expect_refused([&] { parse(c.args); }, c.message);
    }
}

// Every number of velt-cli's own table has a range: values outside it are refused
// with the option's name and the value, the bounds themselves are taken.
TEST(CliCommandLineTest, EveryNumericOptionHasARange) {
    std::vector<std::pair<QString, OptionInfo>> numeric;  // command, option
    // Common options belong to no command; "scan" just fills the label shown when a case fails.
    for (const OptionInfo& option : common_options()) numeric.emplace_back(QStringLiteral("scan"), option);
    for (const CommandInfo& command : command_specs()) {
        for (const OptionInfo& option : command.options) numeric.emplace_back(command.name, option);
    }
    // Keeps the two numeric kinds. Texts, choices and plain switches have no range to check.
    std::erase_if(numeric, [](const auto& entry) {
        return entry.second.kind != ValueKind::Seconds && entry.second.kind != ValueKind::Count;
    });
    // Guards the loop below: with an empty list it would pass without having checked anything.
    ASSERT_GE(numeric.size(), 6u);
    bool identify_wait = false;
    for (const auto& [command, option] : numeric) {
        const bool seconds = option.kind == ValueKind::Seconds;
        const double max = seconds ? option.max_seconds : MAX_COUNT;
        SCOPED_TRACE((command + QLatin1Char(' ') + option.name).toStdString());
        // Converts the limit to milliseconds and keeps it below 2147483647, the largest signed
        // 32-bit number. The default of 86400 seconds becomes 86400000, well inside.
        EXPECT_TRUE(std::isfinite(max) && max > 0 && max * 1000 < 2147483647.0) << "a timer could not time " << max;
        if (option.name == QLatin1String("--identify-wait")) {
            identify_wait = true;
            EXPECT_EQ(max, MAX_FIRMWARE_IDENTIFY_WAIT) << "the configuration's own bound";
        }
        // Seconds have two refusals, one for a value that is not a positive number and one for a
        // value that is too large. Counts use a single wording for both, which is why the cases
        // below choose between them.
        const QString low = seconds ? QStringLiteral("positive number of seconds") : QStringLiteral("whole number");
        // Tries the upper bound itself, a small accepted value, ten times the bound and malformed
        // input. 1e10 is a valid number of seconds that is too large, but not a valid count. 1e400
        // does not fit in a double, so for seconds it is refused as no number instead of as too
        // large.
        const struct {
            QString value;
            QString refusal;  // empty: accepted
        } cases[] = {
            {QString::number(max), {}},
            {seconds ? QStringLiteral("0.001") : QStringLiteral("1"), {}},
            {QString::number(max * 10), seconds ? QStringLiteral("must be at most") : low},
            {QStringLiteral("1e10"), seconds ? QStringLiteral("must be at most") : low},
            {QStringLiteral("0"), low},
            {QStringLiteral("-5"), low},
            {QStringLiteral("nan"), low},
            {QStringLiteral("1e400"), low},
            {QStringLiteral("ten"), low},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value.toStdString());
            try {
                check_option_value(option, c.value);
                // Reached when the value was accepted, which is right just for the cases without a
                // refusal text.
                EXPECT_TRUE(c.refusal.isEmpty()) << "accepted";
            } catch (const UsageError& error) {
                const QString message = QString::fromUtf8(error.what());
                EXPECT_FALSE(c.refusal.isEmpty()) << message.toStdString();
                // Checks the frame of the message, the option's name first and the quoted value
                // last, and looks for the expected wording in between, since the exact limit
                // differs from option to option.
                EXPECT_TRUE(message.startsWith(option.name + QLatin1Char(' ')) && message.contains(c.refusal) &&
                            message.endsWith(QStringLiteral("\"%1\"").arg(c.value)))
                    << message.toStdString();
            }
        }
    }
    // The comparison with the configuration's bound sits inside the loop, so this makes sure that
    // the option was there to be compared.
    EXPECT_TRUE(identify_wait);
}

// Starts from settings as a file would give them and lays the options over them. What the command
// line does not mention must keep the file's value.
TEST(CliCommandLineTest, RoadOptionsChangeTheConfiguration) {
    // One command without options or arguments of its own, so whatever is accepted after it comes
    // from road_options().
    const std::vector<CommandInfo> none = {{QStringLiteral("scan"), {}, {}, {}, {}, 0, 0}};
    // Parses and applies in one step. The password comes in as a separate argument, not among the
    // options, and nullopt leaves the one from the file.
    const auto configured = [&](const QStringList& args, const std::optional<QString>& password = std::nullopt) {
        AppConfig base;
        base.username = QStringLiteral("file-user");
        base.password = QStringLiteral("file-secret");
        return command_line_config(base, parse_command_line(QStringList{"scan"} + args, road_options(), none),
                                   password);
    };
    const AppConfig plain = configured({});
    EXPECT_EQ(plain.connection_mode, ConnectionMode::Mqtt);
    EXPECT_EQ(plain.password, "file-secret");

    // Everything is given at once: the password argument replaces "file-secret" just as --user
    // replaces "file-user".
    const AppConfig mqtt = configured({"--mqtt", "gateway.local:1884", "--prefix", "site7", "--user", "op"},
                                      QStringLiteral("env-secret"));
    EXPECT_EQ(mqtt.connection_mode, ConnectionMode::Mqtt);
    EXPECT_EQ(mqtt.hostname, "gateway.local");
    EXPECT_EQ(mqtt.port, 1884);
    EXPECT_EQ(mqtt.prefix, "site7");
    EXPECT_EQ(mqtt.username, "op");
    EXPECT_EQ(mqtt.password, "env-secret");

    // The brackets keep the colons of the address apart from the one before the port, and they are
    // removed from the host name.
    const AppConfig v6 = configured({"--mqtt", "[::1]:2000"});
    EXPECT_EQ(v6.hostname, "::1");
    EXPECT_EQ(v6.port, 2000);
    // Without a port the usual MQTT port 1883 is used.
    EXPECT_EQ(configured({"--mqtt", "broker"}).port, 1883);

    // Takes a port the way a list shows it, with its description; the device name is the part
    // before " - ". Naming a serial port also switches the connection mode to direct.
    const AppConfig direct = configured({"--serial", "COM7 - USB-SERIAL CH340", "--baud", "115200"});
    EXPECT_EQ(direct.connection_mode, ConnectionMode::Direct);
    EXPECT_EQ(direct.serial_device, "COM7");
    EXPECT_EQ(direct.serial_baudrate, 115200);

    // Some of these fail on a single value, others when the options are combined into a
    // configuration; all must arrive as a UsageError. An IPv6 address without brackets is refused
    // because its last colon could just as well introduce a port.
    const struct {
        QStringList args;
        const char* message;
    } refused[] = {
        {{"--mqtt", "h", "--serial", "/dev/x"}, "--mqtt and --serial exclude each other"},
        {{"--mqtt", "h:0"}, "--mqtt: port must be from 1 to 65535, not \"0\""},
        {{"--mqtt", "h:x"}, "--mqtt: port must be from 1 to 65535, not \"x\""},
        {{"--mqtt", ":1883"}, "--mqtt needs a host name"},
        {{"--mqtt", "fe80::1"}, "--mqtt: write an IPv6 address as [ADDRESS]:PORT"},
        {{"--mqtt", "[::1"}, "--mqtt: missing ] in \"[::1\""},
        {{"--baud", "1234"},
         "--baud must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, not \"1234\""},
        {{"--prefix", "a/b"}, "MQTT prefix must be one valid topic segment"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        expect_refused([&] { configured(c.args); }, c.message);
    }
}

// A file named with --config is used as written or not at all; the program's own
// file falls back to the defaults with one warning.
TEST(CliCommandLineTest, ABrokenConfigurationFileIsNamedWithItsLine) {
    QTemporaryDir dir;
    const QString named = dir.filePath(QStringLiteral("site.ini"));
    QFile file(named);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[mqtt]\nhostname = gateway\n\n[firmware]\npacket_delay = 0,5\n");
    // Closing writes the buffered text to disk before the file is read and copied.
    file.close();
    const std::vector<CommandInfo> none = {{QStringLiteral("scan"), {}, {}, {}, {}, 0, 0}};
    QStringList warnings;
    const auto warn = [&warnings](const QString& line) { warnings << line; };
    const auto resolve = [&](const QStringList& args) {
        return resolve_config(parse_command_line(QStringList{"scan"} + args, road_options(), none), warn);
    };
    // A file the user asked for by name stops the command instead of being replaced by defaults.
    expect_refused([&] { resolve({"--config", named}); },
                   qPrintable(named + QStringLiteral(", line 5: packet_delay is not a number: \"0,5\"")));

    // Builds a private configuration directory with the same broken file under velt-ui/config.ini,
    // so the lookup without --config finds it there and not in the home of whoever runs the test.
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/velt-ui")));
    ASSERT_TRUE(QFile::copy(named, home + QStringLiteral("/velt-ui/config.ini")));
    // Remembered apart from the value, because an unset variable and an empty one both read as an
    // empty array.
    const bool was_set = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.toLocal8Bit());
    const AppConfig fallback = resolve({});
    // Puts the environment back right after the one call that needs it, as later tests in the same
    // process would see the change.
    if (was_set) {
        qputenv("XDG_CONFIG_HOME", saved);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
    // The file is dropped as a whole: its valid host name "gateway" is not used either.
    EXPECT_EQ(fallback.hostname, AppConfig{}.hostname);
    // Comparing the whole list also proves that there was exactly one warning: the refused
    // --config file above added none.
    EXPECT_EQ(warnings, QStringList{home + QStringLiteral("/velt-ui/config.ini, line 5: packet_delay is not a "
                                                          "number: \"0,5\"; using the defaults")});
}

// Walks the real tables, so a command or option added later is checked without touching this test.
TEST(CliCommandLineTest, HelpNamesEveryCommandAndEveryOption) {
    const QString general = cli_help();
    for (const OptionInfo& option : common_options()) EXPECT_TRUE(general.contains(option.name)) << option.name.toStdString();
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.info.name.toStdString());
        // The spaces on both sides match the column layout and keep a name from being found inside
        // a longer word.
        EXPECT_TRUE(general.contains(QStringLiteral("  ") + command.info.name + QStringLiteral("  ")));
        const QString text = command_help(QStringLiteral("velt-cli"), command.info, common_options());
        for (const OptionInfo& option : command.info.options) {
            // The space after the name matters: without it, an option would also be found as the
            // beginning of a longer one.
            EXPECT_TRUE(text.contains(QStringLiteral("  ") + option.name + QLatin1Char(' ')))
                << option.name.toStdString();
        }
        // A command listed in the help must also have a function to run.
        EXPECT_TRUE(command.run != nullptr);
    }
}

}  // namespace
}  // namespace velt::cli
