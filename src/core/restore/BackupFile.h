#pragma once
// A settings backup document read back for comparison: every module record it
// lists, with the tables of those that were read completely.

#include "json/Json.h"

#include <QHash>
#include <QString>

#include <string_view>
#include <vector>

namespace velt {

// Larger files are refused before parsing; a backup of a full bus is far smaller.
inline constexpr qint64 MAX_BACKUP_FILE_SIZE = 64 * 1024 * 1024;

struct BackupRecord {
    QString address;               // lower case
    QString status;                // "ok", "error", "pending", "not_started", or whatever the file says
    QString error;                 // the recorded failure of an "error" record
    Json tables = Json::object();  // "identify", "device_settings", "port", "compensation" of an "ok" record

    // Only a completely read module has settings to compare.
    bool comparable() const { return status == QLatin1String("ok"); }
};

struct LoadedBackup {
    QString created_at;
    std::vector<BackupRecord> records;
    // Lower-case address -> its place in records.
    QHash<QString, std::size_t> index;

    // Nullptr for an address the document does not list (any letter case).
    const BackupRecord* find(const QString& address) const;
};

// Reads a document of the known format and version. Throws OperationError naming
// what is wrong: an unreadable or oversized file, text that is not JSON, an
// unknown "format", an unsupported "format_version", a broken module list, or an
// "ok" record without one of its tables.
LoadedBackup parse_backup(std::string_view text);
LoadedBackup load_backup_file(const QString& path);

}  // namespace velt
