#pragma once
// The settings backup document: one JSON object with a record per module, written
// so that the file on disk is always complete, in an exact text form.

#include "json/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <string>

namespace velt {

inline constexpr const char* BACKUP_FORMAT = "orvane-velt-settings-backup";
inline constexpr int BACKUP_FORMAT_VERSION = 1;

// ISO 8601 in UTC with whole seconds and the offset "+00:00".
QString backup_time_text(const QDateTime& time);

// A new document: created now (`created_at`), not completed, not cancelled, every
// module (lower-cased) "pending".
Json new_backup_document(const QStringList& addresses, const QDateTime& created_at);

// The exact written form: two-space indentation, UTF-8 characters as themselves,
// shortest round-trip reals with ".0" on whole values, a final newline. Throws
// OperationError for a non-finite number.
std::string backup_document_text(const Json& document);

// Writes the document atomically next to `path` (new owner-only temporary file,
// flushed to disk, renamed over the destination, directory synced). On failure the
// previous file stays and no temporary file is left; throws OperationError
// "cannot save settings backup: {error}".
void save_backup_document(const QString& path, const Json& document);

}  // namespace velt
