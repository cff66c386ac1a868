#pragma once

#include <QString>

#include <string_view>

namespace velt {

// Writes one whole, flushed line to standard output; safe from any thread.
void write_stdout_line(const QString& text);
void write_stdout_line(std::string_view text);

}  // namespace velt
