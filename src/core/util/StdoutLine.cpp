#include "util/StdoutLine.h"

#include "util/ControlText.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace velt {

namespace {
std::mutex& stdout_mutex() {
    static std::mutex m;
    return m;
}
std::FILE* g_stream = stdout;  // guarded by stdout_mutex
bool g_redirected = false;
}  // namespace

void redirect_stdout_lines(std::FILE* stream) {
    const std::lock_guard lock(stdout_mutex());
    g_stream = stream;
    g_redirected = true;
}

void write_stdout_line(std::string_view text) {
    // Lines carry what modules and brokers sent; none of it may steer the terminal.
    std::string line = escape_controls(text);
    line += '\n';
    const std::lock_guard lock(stdout_mutex());
    std::FILE* stream = g_redirected ? g_stream : stdout;
    if (!stream) return;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void write_stdout_line(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    write_stdout_line(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

}  // namespace velt
