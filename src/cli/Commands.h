#pragma once
// The subcommands of velt-cli. A new command is one entry of commands(): its
// option table, its checks of the command line and its run function.

#include "CommandLine.h"

#include <vector>

namespace velt::cli {

class Session;

struct Command {
    CommandInfo info;
    // Throws UsageError for arguments the parser cannot judge (addresses, say).
    void (*check)(const ParsedCommandLine& parsed) = nullptr;
    // Returns the exit status.
    int (*run)(Session& session) = nullptr;
};

const std::vector<Command>& commands();
std::vector<CommandInfo> command_specs();
const Command* find_cli_command(const QString& name);

// Options of every command (the road, the output format, the help).
const std::vector<OptionInfo>& common_options();

// The text of "velt-cli --help".
QString cli_help();

}  // namespace velt::cli
