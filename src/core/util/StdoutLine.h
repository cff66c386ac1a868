#pragma once

#include <QString>

#include <cstdio>
#include <string_view>

namespace velt {

// Writes one whole, flushed line to standard output, its control characters
// escaped (escape_controls); safe from any thread.
void write_stdout_line(const QString& text);
void write_stdout_line(std::string_view text);

// Sends those lines to `stream` instead (nullptr drops them), for a program whose
// standard output carries data of its own.
void redirect_stdout_lines(std::FILE* stream);

}  // namespace velt
