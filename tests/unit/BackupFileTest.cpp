// Reading a backup document back for comparison: what it refuses, with which
// words, and what it keeps of each module record.
#include "restore/BackupFile.h"

#include "settings/BackupDocument.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace velt {
namespace {

// Gives the refusal message, or "loaded" when the text is accepted. The parsed backup is dropped,
// as only the wording matters here.
std::string load_error(std::string_view text) {
    try {
        parse_backup(text);
    } catch (const OperationError& error) {
        return error.what();
    }
    return "loaded";
}

// A valid start of a document that ends in a comma. A case appends its "modules" value and the
// closing brace, so the fault lies in the modules alone.
const std::string HEAD =
    R"({"format":"orvane-velt-settings-backup","format_version":1,"created_at":"2024-05-01T12:34:56+00:00",)";

TEST(BackupFile, RefusesUnknownDocumentsNamingTheFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Some cases are less plain than they look. The 300 nested brackets are well-formed, so their
    // refusal shows a depth limit. Version 1.0 equals 1 in value but is refused because it is not
    // an integer. A record without a valid address is named by its position, counted from 1, and
    // later faults are named by address. The last case shows that 0a000001 and 0A000001 count as
    // the same module.
    const std::vector<Case> cases = {
        {"", "settings backup is not JSON: "},
        {"{\"format\":", "settings backup is not JSON: "},
        {std::string(300, '[') + std::string(300, ']'), "settings backup is not JSON: "},
        {"[]", "settings backup is not a JSON object"},
        {R"({"format_version":1,"modules":[]})", "settings backup has no \"format\""},
        {R"({"format":"velt-backup","format_version":1,"modules":[]})",
         "unknown settings backup format: \"velt-backup\""},
        {R"({"format":7,"format_version":1,"modules":[]})", "unknown settings backup format: 7"},
        {R"({"format":"orvane-velt-settings-backup","modules":[]})", "settings backup has no \"format_version\""},
        {R"({"format":"orvane-velt-settings-backup","format_version":2,"modules":[]})",
         "unsupported settings backup version: 2"},
        {R"({"format":"orvane-velt-settings-backup","format_version":1.0,"modules":[]})",
         "unsupported settings backup version: 1.0"},
        {R"({"format":"orvane-velt-settings-backup","format_version":"1","modules":[]})",
         "unsupported settings backup version: \"1\""},
        {HEAD + R"("modules":{}})", "settings backup has no module list"},
        {HEAD + R"("modules":[7]})", "module record 1 is not an object"},
        {HEAD + R"("modules":[{"address":"0a000001","status":"error"},{"address":"xyz","status":"ok"}]})",
         "module record 2 has no valid address"},
        {HEAD + R"("modules":[{"address":"0a000001"}]})", "module record 0a000001 has no status"},
        {HEAD + R"("modules":[{"address":"0a000001","status":"ok","identify":{},"device_settings":{},"port":{}}]})",
         "module record 0a000001 has no compensation table"},
        {HEAD + R"("modules":[{"address":"0a000001","status":"ok","identify":{},"device_settings":[],"port":{},)"
                R"("compensation":{}}]})",
         "module record 0a000001 has no device_settings table"},
        {HEAD + R"("modules":[{"address":"0a000001","status":"pending"},{"address":"0A000001","status":"pending"}]})",
         "settings backup lists module 0a000001 twice"},
    };
    for (const Case& c : cases) {
        // Cut to 120 characters, since the nested-bracket case alone is 600 long.
        SCOPED_TRACE(c.text.substr(0, 120));
        const std::string error = load_error(c.text);
        // An expected text ending in ": " is only a prefix, followed by the parser's own words.
        // Those may vary, but there must be some. Other texts must match exactly.
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(BackupFile, ListsEveryRecordAndKeepsTheTablesOfReadModules) {
    // What the backup job writes: one module read, one failed after its identify, one never reached.
    Json document = new_backup_document({"0A000001", "0a000002", "0a000003"}, QDateTime::currentDateTimeUtc());
    // A reference into the document: the edits are what gets saved, and ok serves again below as
    // the expected value.
    Json& ok = document["modules"][0];
    ok["status"] = "ok";
    ok["identify"] = Json{{"hw", "VELT-8IO"}, {"sw", "1.2.0"}};
    ok["device_settings"] = Json{{"address", "0a000001"}, {"velt_baudrate", 19200}};
    ok["port"] = Json::object();
    ok["compensation"] = Json{{"ds", {{"0", {{"tmp", 0.5}}}}}};
    Json& failed = document["modules"][1];
    failed["status"] = "error";
    // This table is written to the file, yet the loaded record must show no tables, because its
    // status is not "ok".
    failed["identify"] = Json{{"hw", "VELT-8IO"}, {"sw", "1.2.0"}};
    failed["error"] = "settings request timed out after 5 attempts: device_settings";
    document["modules"][2]["status"] = "not_started";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backup.json"));
    // Going through the real writer checks that what it produces is accepted by the reader.
    save_backup_document(path, document);
    const LoadedBackup backup = load_backup_file(path);

    EXPECT_EQ(backup.created_at, to_q(document["created_at"].get<std::string>()));
    ASSERT_EQ(backup.records.size(), 3u);
    EXPECT_EQ(backup.records[0].address, "0a000001");
    EXPECT_TRUE(backup.records[0].comparable());
    EXPECT_EQ(backup.records[0].tables["compensation"], ok["compensation"]);
    // The baud rate must come back as an integer and not as 19200.0, or the number type would be
    // lost on the way through the file.
    EXPECT_TRUE(backup.records[0].tables["device_settings"]["velt_baudrate"].is_number_integer());
    // An empty table stays an empty object; it is neither dropped nor turned into null.
    EXPECT_EQ(backup.records[0].tables["port"], Json::object());
    EXPECT_FALSE(backup.records[1].comparable());
    EXPECT_EQ(backup.records[1].error, "settings request timed out after 5 attempts: device_settings");
    EXPECT_EQ(backup.records[1].tables, Json::object());  // nothing to compare
    EXPECT_EQ(backup.records[2].status, "not_started");
    // The lookup ignores letter case and returns a pointer to the record inside the backup, so the
    // pointer lives no longer than the backup. An unlisted address gives nullptr.
    EXPECT_EQ(backup.find(QStringLiteral("0A000003")), &backup.records[2]);
    EXPECT_EQ(backup.find(QStringLiteral("0a000004")), nullptr);
}

TEST(BackupFile, UnreadableAndOversizedFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    try {
        load_backup_file(dir.filePath(QStringLiteral("missing.json")));
        // Reached only when the load did not throw. Without it, a missing exception would let the
        // test pass.
        ADD_FAILURE() << "loaded";
    } catch (const OperationError& error) {
        // Only the start is compared, because the reason after it depends on the system.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("cannot read settings backup: "))) << error.what();
    }
    const QString big = dir.filePath(QStringLiteral("big.json"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Extends the file to one byte over the limit without writing any JSON. The message expected
    // below is about the size, so the size must be checked before the text is parsed.
    ASSERT_TRUE(file.resize(MAX_BACKUP_FILE_SIZE + 1));
    file.close();
    try {
        load_backup_file(big);
        ADD_FAILURE() << "loaded";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("settings backup is larger than %1 bytes").arg(MAX_BACKUP_FILE_SIZE));
    }
}

}  // namespace
}  // namespace velt
