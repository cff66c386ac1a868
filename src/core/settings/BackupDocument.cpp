/*
 * Builds the backup record of a set of modules and puts it on disk. A job gets its skeleton from
 * new_backup_document, fills the records in place, and passes the same object to
 * save_backup_document as often as it likes, each save replacing the whole file.
 */
#include "settings/BackupDocument.h"

#include "util/AtomicFile.h"
#include "util/OperationError.h"

namespace velt {

QString backup_time_text(const QDateTime& time) {
    // The offset is a literal, so the conversion to UTC must come first: 14:30:00 at +02:00
    // becomes 12:30:00+00:00.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QStringLiteral("+00:00");
}

Json new_backup_document(const QStringList& addresses, const QDateTime& created_at) {
    Json modules = Json::array();
    for (const QString& address : addresses) {
        Json record = Json::object();
        record["address"] = address.toLower().toStdString();
        record["status"] = "pending";
        modules.push_back(std::move(record));
    }
    Json document = Json::object();
    document["format"] = BACKUP_FORMAT;
    document["format_version"] = BACKUP_FORMAT_VERSION;
    document["created_at"] = backup_time_text(created_at).toStdString();
    // Null until the job ends, so a file left by an interrupted run shows it.
    document["completed_at"] = nullptr;
    document["cancelled"] = false;
    document["modules"] = std::move(modules);
    return document;
}

std::string backup_document_text(const Json& document) {
    try {
        return to_pretty_json(document, 2) + "\n";
    } catch (const JsonEncodeError& error) {
        throw OperationError(OperationError::Kind::InvalidInput, error.what());
    }
}

void save_backup_document(const QString& path, const Json& document) {
    try {
        // The text is complete before the file is touched, so an encoding failure leaves the
        // earlier backup alone.
        write_file_replacing(path, QByteArray::fromStdString(backup_document_text(document)));
    } catch (const std::exception& error) {
        throw OperationError(OperationError::Kind::FileError, QStringLiteral("cannot save settings backup: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace velt
