#pragma once
// Where the installed files (icon, licence texts) lie.

#include <QString>

namespace velt {

// The application root of a program whose executable lies in `executable_dir`:
// `installed_root` (relative to that directory, e.g. "../share/velt-ui") when it holds
// assets/velt-ui.png; otherwise `source_root` when the build has one (a development
// build run from its build folder); otherwise the installed location all the same, so
// that a damaged installation shows no icon instead of reading files from elsewhere.
// Empty when neither an executable directory nor a source root is known.
QString resolve_application_root(const QString& executable_dir, const QString& installed_root,
                                 const QString& source_root);

// The same for the running program and this build's layout; needs the application object.
QString application_root();

// assets/velt-ui.png under the application root; empty when the root is unknown.
QString application_icon_path();

// The licenses folder under the application root; empty when the root is unknown.
QString application_licenses_path();

}  // namespace velt
