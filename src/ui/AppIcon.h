#pragma once
// What the window needs from the system before its first frame, read on a thread of
// its own while the window is built: the font database (fontconfig reads its whole
// configuration the first time a text is measured) and the program's icon (reading
// its picture loads the image plugins). Each takes a few milliseconds of the start.

#include <QIcon>

namespace velt {

// Starts filling the font database and reading the icon's picture. Main thread;
// later calls do nothing.
void begin_window_resources();
// The icon; waits for the reading begin_window_resources started, or reads now. Main thread.
QIcon application_icon();

}  // namespace velt
