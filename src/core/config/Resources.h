#pragma once
// Where the installed files (icon, licence texts) lie.

#include <QString>

namespace velt {

// The nearest directory, from `start_dir` upwards, that holds assets/velt-ui.png;
// `fallback` when there is none.
QString find_application_root(const QString& start_dir, const QString& fallback);

// The directory the program's files are installed in: found upwards from the
// executable (a build run from its source tree finds the tree's root), else the
// source tree the program was built from.
QString application_root();

// assets/velt-ui.png under the application root.
QString application_icon_path();

// The licenses folder under the application root.
QString application_licenses_path();

}  // namespace velt
