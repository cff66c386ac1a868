#include "Output.h"

#include "util/ControlText.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace velt::cli {

namespace {

void write_line(std::FILE* stream, const char* bytes, size_t size) {
    std::fwrite(bytes, 1, size, stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void write_line(std::FILE* stream, const QByteArray& bytes) {
    write_line(stream, bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool holds_non_finite(const Json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (!value.is_structured()) return false;
    for (const Json& member : value) {
        if (holds_non_finite(member)) return true;
    }
    return false;
}

// JSON has no NaN or infinities; a module may still report them. They go out as
// their display text rather than ending the program.
Json finite_only(const Json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return display_text(value);
    if (!value.is_structured()) return value;
    // Works on a copy, so the caller's record stays untouched. Iterating an object visits its
    // values, so keys are kept at any depth.
    Json copy = value;
    for (auto it = copy.begin(); it != copy.end(); ++it) *it = finite_only(*it);
    return copy;
}

}  // namespace

Output::Output(Format format, bool progress) : _format(format), _progress(progress) {}

void Output::record(const Json& object, const QString& text) {
    if (_format == Format::Json) {
        // Copied only in the rare case that something must be replaced.
        const std::string line = to_compact_json(holds_non_finite(object) ? finite_only(object) : object);
        write_line(stdout, line.data(), line.size());
    } else {
        write_line(stdout, terminal_text(text).toUtf8());
    }
}

void Output::record(std::initializer_list<TextMember> texts, std::string_view key, const Json& value) {
    if (holds_non_finite(value)) {
        Json object = Json::object();
        for (const TextMember& member : texts) object[std::string(member.key)] = std::string(member.text);
        object[std::string(key)] = value;
        record(object, {});
        return;
    }
    std::string line;
    line.reserve(96);
    line += '{';
    for (const TextMember& member : texts) {
        append_json_string(line, member.key);
        line += ':';
        append_json_string(line, member.text);
        line += ',';
    }
    append_json_string(line, key);
    line += ':';
    append_compact_json(line, value);
    line += '}';
    write_line(stdout, line.data(), line.size());
}

void Output::error(const QString& text) { write_line(stderr, (QStringLiteral("velt-cli: ") + terminal_text(text)).toUtf8()); }

void Output::progress(const QString& text) {
    if (_progress) write_line(stderr, terminal_text(text).toUtf8());
}

QString terminal_text(const QString& text) { return escape_controls(text); }

}  // namespace velt::cli
