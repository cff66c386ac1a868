#pragma once
// The run and check functions of the command table.

#include "CommandLine.h"

#include <QString>

namespace velt::cli {

class Session;

// The address in lower case; throws UsageError unless it is eight hexadecimal digits.
QString checked_address(const QString& text);

int run_scan(Session& session);
int run_monitor(Session& session);

void check_backup(const ParsedCommandLine& parsed);
int run_backup(Session& session);

void check_diff(const ParsedCommandLine& parsed);
int run_diff(Session& session);

void check_firmware(const ParsedCommandLine& parsed);
int run_firmware(Session& session);

}  // namespace velt::cli
