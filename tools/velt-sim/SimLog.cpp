/*
 * Writes time-stamped diagnostic lines to standard error, filtered by one process-wide level that
 * errors bypass.
 */
#include "SimLog.h"

#include <QTime>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace velt::sim {

namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::Normal)};
std::mutex g_mutex;

void write_line(std::string_view tag, std::string_view text) {
    const std::string stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
    std::string line;
    // The additions take at most 30 characters: stamp 12, name with spaces 10, tag 7, newline 1.
    line.reserve(text.size() + 32);
    line.append(stamp).append(" velt-sim ").append(tag).append(text).push_back('\n');
    // The line is complete before locking, so threads hold the mutex only while writing and their
    // lines never mix.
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
