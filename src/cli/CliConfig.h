#pragma once
// The connection the command line asks for: the configuration file, then the
// road chosen by options, then the password from the environment.

#include "CommandLine.h"
#include "config/AppConfig.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velt::cli {

// Read for the MQTT password; it is never taken on the command line.
inline constexpr const char* PASSWORD_ENV = "VELT_MQTT_PASSWORD";

// The options that choose the road, for the common option table.
std::vector<OptionInfo> road_options();

// `base` changed by the road options of `parsed`; `password` (the environment's)
// replaces the file's when given. Throws UsageError, also for a record that
// validate_config refuses.
AppConfig command_line_config(const AppConfig& base, const ParsedCommandLine& parsed,
                              const std::optional<QString>& password);

// The configuration file and the options together. `--config FILE` must exist and
// be valid (else UsageError with the file, line and reason); a problem with the
// default file gives the defaults and one line to `warn`.
AppConfig resolve_config(const ParsedCommandLine& parsed, const std::function<void(const QString&)>& warn);

}  // namespace velt::cli
