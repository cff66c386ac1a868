#pragma once
// The program's icon. Reading its picture loads the image plugins, which takes a
// few milliseconds of the start: it is read on a thread of its own while the window
// is built.

#include <QIcon>

namespace velt {

// Starts reading the icon's picture. Main thread; later calls do nothing.
void begin_application_icon();
// The icon; waits for the reading begin_application_icon started, or reads now. Main thread.
QIcon application_icon();

}  // namespace velt
