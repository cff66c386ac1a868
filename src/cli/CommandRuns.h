#pragma once
// The run and check functions of the command table.

#include "CommandLine.h"

#include <QString>
#include <QStringList>

namespace velt::cli {

class Session;

// The address in lower case; throws UsageError unless it is eight hexadecimal digits.
QString checked_address(const QString& text);
// The checked addresses, each once, in the order given.
QStringList unique_addresses(const QStringList& arguments);

int run_scan(Session& session);
int run_monitor(Session& session);

void check_backup(const ParsedCommandLine& parsed);
int run_backup(Session& session);

void check_diff(const ParsedCommandLine& parsed);
int run_diff(Session& session);

void check_firmware(const ParsedCommandLine& parsed);
int run_firmware(Session& session);

void check_rollout(const ParsedCommandLine& parsed);
int run_rollout(Session& session);

int run_health(Session& session);

}  // namespace velt::cli
