#include "util/StdoutLine.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace velt {

namespace {
std::mutex& stdout_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void write_stdout_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    const std::lock_guard lock(stdout_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void write_stdout_line(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    write_stdout_line(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

}  // namespace velt
