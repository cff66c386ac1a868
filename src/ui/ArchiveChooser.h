#pragma once
// The file dialog for a firmware archive and the check of the chosen file, shared
// by the firmware tab and the batch dialog.

#include "firmware/Archive.h"

#include <QString>

#include <optional>

class QWidget;

namespace velt {

class Prompts;

// Nothing when the operator chose nothing or the archive is invalid (then after the
// "Invalid firmware archive" warning with the reason).
std::optional<ArchiveInfo> choose_firmware_archive(Prompts& prompts, QWidget* parent, const QString& caption);

// Checks the archive at `path` again; the warning and nothing when it is invalid.
std::optional<ArchiveInfo> revalidate_firmware_archive(Prompts& prompts, QWidget* parent, const QString& path);

}  // namespace velt
