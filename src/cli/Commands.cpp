/*
 * Holds the table that defines the program's subcommands, and the options they share. Each entry
 * of commands() joins the data the parser and the help need with the function that checks the
 * arguments and the one that runs the command. command_specs passes the data part to code that
 * knows only CommandInfo, and find_cli_command leads from a parsed name back to the full entry
 * with its functions. Both tables are built on first use and then stay in place, so references and
 * pointers into them remain valid.
 */
#include "Commands.h"

#include "CliConfig.h"
#include "CommandRuns.h"
#include "config/Config.h"

#include <QCoreApplication>

namespace velt::cli {

namespace {

// The empty braces are `choices`, which have to be given to reach `max_seconds` behind them.
// Without a third argument the limit is one day. The monitor command passes MAX_DURATION instead:
// 24 days are 2,073,600,000 ms and fit a 32-bit int, whose largest value is 2,147,483,647, while
// 25 days would be 2,160,000,000 ms.
OptionInfo seconds_option(const QString& name, const QString& help, double max_seconds = MAX_SECONDS) {
    return {name, QStringLiteral("SECONDS"), help, ValueKind::Seconds, {}, max_seconds};
}

// The longest run a QTimer can time (its milliseconds are an int), in whole days.
constexpr double MAX_DURATION = 24 * 86400.0;

// run_diff looks this option up by its text through a constant of its own, so a new name has to be
// changed in both places.
const QString ALL_FIELDS = QStringLiteral("--all");
// Shared by the commands that scan: scan, backup, diff and rollout. The default of 3 is only help
// text; run_diff, for one, takes its real default from DEFAULT_SCAN_WAIT, so the two have to be
// kept in step.
const OptionInfo WAIT = seconds_option(QStringLiteral("--wait"),
                                       QStringLiteral("how long modules may take to answer the scan (default 3)"));
// Shared by the commands that send requests to single modules: backup, diff, firmware and rollout.
// No limit is passed, so up to a day is accepted.
const OptionInfo TIMEOUT = seconds_option(
    QStringLiteral("--timeout"), QStringLiteral("wait for one answer of a module, per attempt (default 10)"));
// As a Count it accepts 1 to MAX_COUNT; zero attempts are refused by the parser.
const OptionInfo ATTEMPTS = {QStringLiteral("--attempts"), QStringLiteral("N"),
                             QStringLiteral("attempts per request before a module counts as failed (default 5)"),
                             ValueKind::Count, {}};

}  // namespace

// The list is made by the first call and shared by later ones. Its order is the order in the help:
// the road options first, then the rest. The parser searches these names before a command's own,
// so a name added here hides an equal one in the command table.
const std::vector<OptionInfo>& common_options() {
    static const std::vector<OptionInfo> options = [] {
        std::vector<OptionInfo> list = road_options();
        list.push_back(seconds_option(QStringLiteral("--connect-timeout"),
                                      QStringLiteral("how long to wait for the connection to the bus (default 10)")));
        // The default is not stored in the table: when the option is absent, has() is false and
        // the reader of the option has to choose JSON. The two choices are matched exactly, so
        // "JSON" is refused.
        list.push_back({QStringLiteral("--format"), QStringLiteral("json|text"),
                        QStringLiteral("records as JSON lines (default) or as text for people"), ValueKind::Choice,
                        {QStringLiteral("json"), QStringLiteral("text")}});
        // The empty value name makes the help show the option alone, and ValueKind::None makes the
        // parser refuse a value for it.
        list.push_back({QStringLiteral("--verbose"), {}, QStringLiteral("connection log lines on standard error"),
                        ValueKind::None, {}});
        // The parser treats "--help" like any other option, so it has to be listed: without this
        // entry both it and "-h" would be refused as unknown.
        list.push_back({QStringLiteral("--help"), {}, QStringLiteral("show the help (of a command) and exit"),
                        ValueKind::None, {}});
        return list;
    }();
    return options;
}

// The parser checks only names, option values and the number of arguments; what depends on the
// meaning of an argument belongs in the entry's check function. That pointer is null for scan,
// monitor and health, so it has to be tested before the call.
const std::vector<Command>& commands() {
    // Each entry is the CommandInfo in inner braces, then check, then run. The two numbers that
    // end the CommandInfo are the least and most arguments: 0, 0 refuses any, 1, -1 in diff
    // demands FILE and allows any number of addresses, and 2, 3 in firmware leaves the archive
    // optional for the parser, which cannot tell the actions apart. WAIT, TIMEOUT and ATTEMPTS are
    // copied in here, so the first call has to come after the constants of this file are
    // initialised, not from a static initialiser elsewhere.
    static const std::vector<Command> table = {
        {{QStringLiteral("scan"), {}, QStringLiteral("list the modules on the bus with their identity"),
          QStringLiteral("Asks every module to identify and prints one record per module that answered:\n"
                         "address, alias, hw, sw and sw_source as far as the module reported them."),
          {WAIT}, 0, 0},
         nullptr, run_scan},
        {{QStringLiteral("monitor"), {}, QStringLiteral("print module values as they arrive"),
          QStringLiteral("Prints one record per value a module reports (address, path, value) until\n"
                         "Ctrl+C or the end of --duration."),
          {seconds_option(QStringLiteral("--duration"), QStringLiteral("stop after this time (default: run until Ctrl+C)"),
                          MAX_DURATION)},
          0, 0},
         nullptr, run_monitor},
        {{QStringLiteral("backup"), QStringLiteral("[ADDRESS...]"),
          QStringLiteral("back up the settings of modules into one JSON document"),
          QStringLiteral("Reads the settings of the given modules, or of all modules a scan finds, one\n"
                         "after the other into the backup document FILE (the same document the window\n"
                         "writes). FILE is replaced atomically after every module, so it is always a\n"
                         "complete document. Prints one record per module."),
          {{QStringLiteral("--out"), QStringLiteral("FILE"), QStringLiteral("the backup document to write (required)"),
            ValueKind::Text, {}},
           WAIT, TIMEOUT, ATTEMPTS},
          0, -1},
         check_backup, run_backup},
        {{QStringLiteral("diff"), QStringLiteral("FILE [ADDRESS...]"),
          QStringLiteral("compare the settings of modules now with a backup document"),
          QStringLiteral("Reads the settings of the modules in the backup document FILE (or only of the\n"
                         "given ones) and compares them field by field with the backup, as the drift\n"
                         "view of the window does. Prints one record per differing field (address, table,\n"
                         "field, kind changed|added|removed, backup and current value; a side the field\n"
                         "is missing from is left out), then one record per module with its number of\n"
                         "differences, or its error: not on the bus, did not answer, or no settings in the\n"
                         "backup. Modules are printed in the document's order. The scan that finds\n"
                         "them on the bus ends as soon as all of them answered, or after --wait.\n\n"
                         "Exit status 0 when every module was compared, differences or not; 1 when a\n"
                         "module could not be compared (or, with --fail-on-drift, any field differs);\n"
                         "2 when FILE is unreadable, not a backup document, or lacks an ADDRESS given."),
          {WAIT,
           {ALL_FIELDS, {}, QStringLiteral("print the equal fields too (kind \"equal\")"), ValueKind::None, {}},
           {QStringLiteral("--fail-on-drift"), {}, QStringLiteral("exit with 1 when any field differs"),
            ValueKind::None, {}},
           TIMEOUT, ATTEMPTS},
          1, -1},
         check_diff, run_diff},
        {{QStringLiteral("firmware"), QStringLiteral("status|upload|install|abort ADDRESS [ARCHIVE]"),
          QStringLiteral("firmware status, upload, install or abort on one module"),
          QStringLiteral("status   shows the module's firmware state\n"
                         "upload   checks ARCHIVE (.vlp) and transfers it to the module\n"
                         "install  installs the archive the module holds ready (it does not restart)\n"
                         "abort    removes an unfinished or ready archive from the module\n"
                         "Prints one record with the module's answer."),
          {TIMEOUT, ATTEMPTS}, 2, 3},
         check_firmware, run_firmware},
        {{QStringLiteral("rollout"), QStringLiteral("ARCHIVE [ADDRESS...]"),
          QStringLiteral("verified firmware roll-out to modules, one after the other"),
          QStringLiteral("Checks ARCHIVE (.vlp), then rolls it out to the given modules, or to all modules\n"
                         "a scan finds, as the batch window does: a module that already runs it is left\n"
                         "alone, every other one gets the archive, installs it, restarts and must\n"
                         "identify with the new firmware within the identify wait. Prints one record per\n"
                         "module with its result (verified, up to date, not verified: running VERSION,\n"
                         "or the error), then a summary with the counts of verified, up to date, failed\n"
                         "and not started modules.\n\n"
                         "The first module that gets the archive is a canary: when it fails, the modules\n"
                         "after it are not started, unless --continue-after-canary is given.\n\n"
                         "Exit status 0 when every module is verified or up to date; 1 otherwise;\n"
                         "2 when ARCHIVE is not a valid archive."),
          {WAIT,
           {QStringLiteral("--continue-after-canary"), {},
            QStringLiteral("go on with the other modules when the canary failed"), ValueKind::None, {}},
           seconds_option(QStringLiteral("--identify-wait"),
                          QStringLiteral("time a restarted module has to run the archive (default: identify_wait)"),
                          MAX_FIRMWARE_IDENTIFY_WAIT),
           TIMEOUT, ATTEMPTS},
          1, -1},
         check_rollout, run_rollout},
        {{QStringLiteral("health"), {}, QStringLiteral("bus health figures of the line and of every module"),
          QStringLiteral("Connects, watches the bus for --duration and prints the health figures the\n"
                         "window's bus health view shows: one record for the line, then one per module\n"
                         "(packets, acknowledgements, repeats, ACK latencies in ms on the direct road;\n"
                         "message rate and age of the last message on both roads)."),
          {seconds_option(QStringLiteral("--duration"), QStringLiteral("how long to watch the bus (default 10)")),
           {QStringLiteral("--scan"), {},
            QStringLiteral("first ask all modules, then each one, to identify (traffic to measure)"), ValueKind::None,
            {}}},
          0, 0},
         nullptr, run_health},
    };
    return table;
}

// The parser and program_help take CommandInfo, without the functions, so the data is copied out
// in table order. The copy belongs to the caller, and a pointer that find_command returns into it
// ends with it; find_cli_command gives one that lasts.
std::vector<CommandInfo> command_specs() {
    std::vector<CommandInfo> infos;
    for (const Command& command : commands()) infos.push_back(command.info);
    return infos;
}

// The name has to match exactly. Null is returned for an unknown name, and also for the empty one
// that a command line without a command leaves in ParsedCommandLine.
const Command* find_cli_command(const QString& name) {
    for (const Command& command : commands()) {
        if (command.info.name == name) return &command;
    }
    return nullptr;
}

QString cli_help() {
    // The command list and the common options come from the tables, so a new entry shows up by
    // itself. The exit statuses in the closing text are written out by hand and have to be kept in
    // step with the EXIT_ constants the run functions return.
    return program_help(
        QStringLiteral("velt-cli"),
        QStringLiteral("Works with ORVANE VELT modules without a window, through the MQTT gateway or an\n"
                       "RS-485 adapter as configured for velt-ui, or as chosen by the options below."),
        common_options(), command_specs(),
        QStringLiteral("Records go to standard output, one JSON object per line unless --format text;\n"
                       "errors, and progress when standard error is a terminal, go to standard error.\n\n"
                       "Exit status: 0 success, 1 a module or the connection failed, 2 wrong usage,\n"
                       "130 interrupted (Ctrl+C or SIGTERM; the running job is cancelled first).\n\n"
                       "Run \"velt-cli COMMAND --help\" for the options of one command.\n"));
}

}  // namespace velt::cli
