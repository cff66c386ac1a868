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

// Who may read the file written.
enum class FileAccess {
    OwnerOnly,  // read and write for the owner, nothing for anyone else
    Default,    // what the umask gives a new file (an export the user may share)
};

// Creates the directory chain, writes `data` to a new file next to the target
// (".{name}.{random}.tmp", created exclusively, so no existing file or link is ever
// opened; owner-only from its creation unless FileAccess::Default), forces it to
// disk, renames it over the target and then syncs the directory so that the rename
// survives a power loss. On failure the temporary file is removed and an earlier
// target stays as it was. Throws FileError.
void write_file_replacing(const QString& target, const QByteArray& data,
                          FileAccess access = FileAccess::OwnerOnly);

}  // namespace velt
