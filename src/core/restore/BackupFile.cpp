/*
 * Turns the bytes of a settings backup into a LoadedBackup, or throws OperationError at the first
 * thing found wrong, so a caller never gets half a document. load_backup_file reads the file under
 * a size cap and hands the bytes to parse_backup, which checks format and version before it
 * touches the module list. Records and the address index are then filled in step. Addresses are
 * lowered when read and again on lookup, which makes find independent of letter case.
 */
#include "restore/BackupFile.h"

#include "model/DeviceRegistry.h"
#include "settings/BackupDocument.h"
#include "settings/Snapshot.h"
#include "util/OperationError.h"

#include <QFile>

namespace velt {

namespace {

// The pointer leads into `object` and is good only while that lives. A member that holds null
// still gives a pointer, so callers check the type as well.
const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Errors name the record by its place, counted from 1, until its address is known, and by the
// address from then on.
BackupRecord read_record(const Json& value, std::size_t index) {
    const QString position = QString::number(index + 1);
    if (!value.is_object()) throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("module record %1 is not an object").arg(position));
    const Json* address = member(value, "address");
    if (!address || !address->is_string() || !is_velt_address(to_q(address->get<std::string>()))) {
        throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("module record %1 has no valid address").arg(position));
    }
    BackupRecord record;
    record.address = to_q(address->get<std::string>()).toLower();
    const Json* status = member(value, "status");
    if (!status || !status->is_string()) {
        throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("module record %1 has no status").arg(record.address));
    }
    record.status = to_q(status->get<std::string>());
    if (const Json* error = member(value, "error"); error && error->is_string())
        record.error = to_q(error->get<std::string>());
    // A module that was not read completely stays listed with its status, but its tables are
    // neither required nor kept.
    if (!record.comparable()) return record;
    // One missing table refuses the whole document, as the exception passes through parse_backup.
    for (const SnapshotRead& read : SNAPSHOT_READS) {
        const Json* table = member(value, read.name);
        if (!table || !table->is_object()) {
            throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("module record %1 has no %2 table").arg(record.address, read.name));
        }
        record.tables[read.name] = *table;
    }
    return record;
}

}  // namespace

// The result points into `records` and holds until that vector is changed.
const BackupRecord* LoadedBackup::find(const QString& address) const {
    const auto found = index.constFind(address.toLower());
    return found == index.cend() ? nullptr : &records[*found];
}

LoadedBackup parse_backup(std::string_view text) {
    std::string error;
    const std::optional<Json> parsed = parse_json(text, &error);
    if (!parsed) throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup is not JSON: ") + to_q(error));
    if (!parsed->is_object()) throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup is not a JSON object"));
    const Json& document = *parsed;

    const Json* format = member(document, "format");
    if (!format) throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup has no \"format\""));
    // Compared as a JSON value, so a format that is a number or null is refused here too.
    if (*format != Json(BACKUP_FORMAT)) {
        throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("unknown settings backup format: ") + to_q(to_compact_json(*format)));
    }
    const Json* version = member(document, "format_version");
    if (!version) throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup has no \"format_version\""));
    // Exactly the integer: 1.0 or "1" is not a version this program wrote.
    if (!version->is_number_integer() || *version != Json(BACKUP_FORMAT_VERSION)) {
        throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("unsupported settings backup version: ") + to_q(to_compact_json(*version)));
    }
    const Json* modules = member(document, "modules");
    if (!modules || !modules->is_array()) throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup has no module list"));

    LoadedBackup backup;
    // Optional: a missing or non-text time leaves created_at empty instead of refusing the file.
    if (const Json* created = member(document, "created_at"); created && created->is_string()) {
        backup.created_at = to_q(created->get<std::string>());
    }
    backup.records.reserve(modules->size());
    backup.index.reserve(static_cast<qsizetype>(modules->size()));
    for (std::size_t i = 0; i < modules->size(); ++i) {
        BackupRecord record = read_record(modules->at(i), i);
        // The address is already lower case here, so "0000000B" and "0000000b" count as the same
        // module.
        if (backup.index.contains(record.address)) {
            throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup lists module %1 twice").arg(record.address));
        }
        // The size before push_back is the place the record is about to take: 0 for the first. The
        // insert has to come first, since the move below empties record.address.
        backup.index.insert(record.address, backup.records.size());
        backup.records.push_back(std::move(record));
    }
    return backup;
}

LoadedBackup load_backup_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw OperationError(OperationError::Kind::FileError, QStringLiteral("cannot read settings backup: ") + file.errorString());
    }
    if (file.size() > MAX_BACKUP_FILE_SIZE) {
        throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup is larger than %1 bytes").arg(MAX_BACKUP_FILE_SIZE));
    }
    // The file can grow after the size check, so one byte more than the limit is asked for:
    // 67108864 bytes pass, and a 67108865th shows that the file is too large.
    const QByteArray data = file.read(MAX_BACKUP_FILE_SIZE + 1);
    if (data.size() > MAX_BACKUP_FILE_SIZE) {
        throw OperationError(OperationError::Kind::InvalidInput, QStringLiteral("settings backup is larger than %1 bytes").arg(MAX_BACKUP_FILE_SIZE));
    }
    return parse_backup(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

}  // namespace velt
