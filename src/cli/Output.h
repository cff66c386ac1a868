#pragma once
// What velt-cli prints: records on standard output (one compact JSON object per
// line, or a line of text for people), errors and progress on standard error.

#include "json/Json.h"

#include <QString>

#include <initializer_list>
#include <string_view>

namespace velt::cli {

enum class Format { Json, Text };

class Output {
public:
    // `progress`: whether progress lines are wanted (standard error is a terminal).
    Output(Format format, bool progress);

    Format format() const { return _format; }
    // One record: `object` as JSON, or `text` for people. Main thread only.
    void record(const Json& object, const QString& text);
    // A JSON record of text members and then one value, in this order: the line
    // record() writes for the object they make, written without making it (one per
    // message of the bus). Main thread only.
    struct TextMember {
        std::string_view key;
        std::string_view text;
    };
    void record(std::initializer_list<TextMember> texts, std::string_view key, const Json& value);
    // One line on standard error, always.
    void error(const QString& text);
    // One line on standard error when progress is wanted.
    void progress(const QString& text);

private:
    const Format _format;
    const bool _progress;
};

// `text` with control characters escaped, so that a module's text cannot steer the terminal.
QString terminal_text(const QString& text);

}  // namespace velt::cli
