#pragma once
// Wall-clock times: stored as seconds since the Unix epoch, shown in local time.

#include <QString>

namespace velt {

// Seconds since the Unix epoch, with fraction.
double wall_now();

// "YYYY-MM-DD HH:MM:SS ZONE" in local time. A stored time that is not a valid
// calendar moment (not finite, or beyond what a date can hold) gives "invalid time".
QString format_local_time(double epoch_seconds);

}  // namespace velt
