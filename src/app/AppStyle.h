#pragma once
// The widget style the program draws with, chosen per platform.

#include <QString>

namespace velt {

// The style the program sets on this platform; empty where it keeps the platform's own.
QString platform_style_name();

// Sets that style on the application; works before the application object exists,
// as main needs it. Does nothing where the platform's own style is kept.
void apply_platform_style();

}  // namespace velt
