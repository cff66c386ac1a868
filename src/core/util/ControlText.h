#pragma once
// Text from outside (modules, broker, files) on its way to a terminal or the log:
// every character a terminal would act on is written as a visible escape instead.

#include <QString>

#include <string>
#include <string_view>

namespace velt {

// C0 controls, DEL, the C1 controls U+0080-U+009F (an ESC or CSI of their own on
// many terminals) and the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069), which reorder what follows them on screen.
bool is_terminal_control(char32_t code_point);

// `text` with each such character written as \n, \r, \t, \xNN (other C0 and DEL)
// or \uXXXX (C1 and bidirectional controls); everything else unchanged.
QString escape_controls(const QString& text);
// The same for UTF-8 bytes; invalid sequences pass through as they are (a terminal
// shows them as replacement characters). Returns the input unchanged, without a
// copy of the work, when there is nothing to escape.
std::string escape_controls(std::string_view utf8);

}  // namespace velt
