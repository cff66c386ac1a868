#pragma once
// Diagnostic lines of the simulator on standard error; standard output carries
// only the lines that scripts read (the pseudo-terminal path and link).

#include <string_view>

namespace velt::sim {

enum class LogLevel { Quiet = 0, Normal = 1, Verbose = 2 };

class SimLog {
public:
    static void set_level(LogLevel level);
    static LogLevel level();

    // Always written (failures the user must see).
    static void error(std::string_view text);
    // Life-cycle events: line opened, host present, commands handled.
    static void info(std::string_view text);
    // Every frame on the line, every published topic.
    static void trace(std::string_view text);
    static bool tracing() { return level() >= LogLevel::Verbose; }
};

}  // namespace velt::sim
