#pragma once
// Whole-file writes that a reader never sees half done.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace velt {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The target's path with its extension replaced by ".tmp" (config.ini -> config.tmp).
QString temporary_path_for(const QString& target);

// Creates the directory chain, writes `data` to the ".tmp" sibling (owner-only
// from the moment it exists when `owner_only`), flushes it to disk and renames it
// over the target. The temporary file is removed on failure. Throws FileError.
void write_file_atomically(const QString& target, const QByteArray& data, bool owner_only);

// Creates the directory chain, writes `data` to a new owner-only file next to the
// target (".{name}.{random}.tmp", created exclusively, so no existing file or link
// is ever opened), forces it to disk, renames it over the target and then syncs the
// directory so that the rename survives a power loss. The target ends up owner-only.
// On failure the temporary file is removed and an earlier target stays as it was.
// Throws FileError.
void write_file_replacing(const QString& target, const QByteArray& data);

}  // namespace velt
