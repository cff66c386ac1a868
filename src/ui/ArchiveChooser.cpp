/*
 * Turns a path, picked in a dialog or given by the caller, into a validated archive description.
 * Choosing ends in the same check as revalidating, so both report a bad file alike.
 */
#include "ArchiveChooser.h"

#include "Prompts.h"
#include "util/OperationError.h"

#include <QCoreApplication>

namespace velt {

std::optional<ArchiveInfo> choose_firmware_archive(Prompts& prompts, QWidget* parent, const QString& caption) {
    const QString filter =
        QCoreApplication::translate("ArchiveChooser", "ORVANE firmware archive (*.vlp);;All files (*)");
    const QString path = prompts.open_file_name(parent, caption, QString(), filter);
    if (path.isEmpty()) return std::nullopt;
    return revalidate_firmware_archive(prompts, parent, path);
}

std::optional<ArchiveInfo> revalidate_firmware_archive(Prompts& prompts, QWidget* parent, const QString& path) {
    try {
        return validate_archive(path);
    } catch (const OperationError& error) {
        // Only an OperationError becomes a warning; other exceptions pass through to the caller.
        prompts.warning(parent, QCoreApplication::translate("ArchiveChooser", "Invalid firmware archive"),
                        error.message());
        return std::nullopt;
    }
}

}  // namespace velt
