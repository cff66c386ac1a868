/*
 * Writes time-stamped diagnostic lines to standard error. Errors pass at every level, while the
 * other two kinds are compared with an atomic level that may be changed from another thread. Each
 * line is put together first and then written under a mutex, so lines from several threads do not
 * mix.
 */
#include "SimLog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace velt::sim {

namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::Normal)};
std::mutex g_mutex;

void write_line(std::string_view tag, std::string_view text) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char stamp[32];
    // Nanoseconds are cut, not rounded, to milliseconds: 45678901 ns prints as ".045".
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  ts.tv_nsec / 1000000L);
    std::string line;
    line.reserve(text.size() + 32);
    line.append(stamp).append(" velt-sim ").append(tag).append(text).push_back('\n');
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void SimLog::set_level(LogLevel level) { g_level = static_cast<int>(level); }
LogLevel SimLog::level() { return static_cast<LogLevel>(g_level.load()); }

void SimLog::error(std::string_view text) { write_line("error: ", text); }

void SimLog::info(std::string_view text) {
    if (level() >= LogLevel::Normal) write_line("", text);
}

void SimLog::trace(std::string_view text) {
    if (level() >= LogLevel::Verbose) write_line("", text);
}

}  // namespace velt::sim
