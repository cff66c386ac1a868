// libFuzzer target for the settings backup document reader (the drift view and
// velt-cli diff).
//
// The input is the file's text. Reading ends in a document or a OperationError,
// nothing else; every record has a valid lower-case address found by its own
// lookup in either case and listed once; a comparable record holds all four
// tables; and the document the writer makes of what was read reads back as the
// same records.

#include "FuzzCheck.h"
#include "model/DeviceRegistry.h"
#include "restore/BackupFile.h"
#include "settings/BackupDocument.h"
#include "settings/Snapshot.h"
#include "util/OperationError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace velt;
using velt::fuzz::check;

void check_records(const LoadedBackup& backup, std::string_view text) {
    check(static_cast<size_t>(backup.index.size()) == backup.records.size(), "one index entry per record", text);
    for (const BackupRecord& record : backup.records) {
        check(is_velt_address(record.address) && record.address == record.address.toLower(),
              "a record has a lower-case address", text);
        check(backup.find(record.address) == &record && backup.find(record.address.toUpper()) == &record,
              "a record is found by its address in either case", text);
        check(record.tables.is_object(), "tables are an object", text);
        if (!record.comparable()) {
            check(record.tables.empty(), "only an ok record carries tables", text);
            continue;
        }
        for (const SnapshotRead& read : SNAPSHOT_READS) {
            const auto table = record.tables.find(read.name);
            check(table != record.tables.end() && table->is_object(), "an ok record holds every table", text);
        }
    }
}

// The document a backup job would have written for these records.
Json rewritten(const LoadedBackup& backup) {
    Json modules = Json::array();
    for (const BackupRecord& record : backup.records) {
        Json member = Json::object();
        member["address"] = record.address.toStdString();
        member["status"] = record.status.toStdString();
        for (auto it = record.tables.begin(); it != record.tables.end(); ++it) member[it.key()] = it.value();
        if (!record.error.isEmpty()) member["error"] = record.error.toStdString();
        modules.push_back(std::move(member));
    }
    Json document = Json::object();
    document["format"] = BACKUP_FORMAT;
    document["format_version"] = BACKUP_FORMAT_VERSION;
    document["created_at"] = backup.created_at.toStdString();
    document["completed_at"] = nullptr;
    document["cancelled"] = false;
    document["modules"] = std::move(modules);
    return document;
}

bool same_records(const LoadedBackup& a, const LoadedBackup& b) {
    if (a.records.size() != b.records.size() || a.created_at != b.created_at) return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const BackupRecord& x = a.records[i];
        const BackupRecord& y = b.records[i];
        if (x.address != y.address || x.status != y.status || x.error != y.error || x.tables != y.tables) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LoadedBackup backup;
    try {
        backup = parse_backup(text);
    } catch (const OperationError&) {
        return 0;
    }
    check_records(backup, text);

    const std::string written = backup_document_text(rewritten(backup));
    LoadedBackup again;
    try {
        again = parse_backup(written);
    } catch (const OperationError& error) {
        velt::fuzz::fail("the written document reads back", error.message().toStdString());
    }
    check(same_records(backup, again), "the written document reads back as the same records", written);
    return 0;
}
