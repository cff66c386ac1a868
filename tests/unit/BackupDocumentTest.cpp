// The backup document: its exact text and how it reaches the disk.
#include "settings/BackupDocument.h"

#include "support/Wine.h"
#include "util/OperationError.h"
#include "util/Platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velt {
namespace {

// A file that cannot be opened reads as "<missing>", so a comparison against it fails with a
// readable text instead of passing for an empty file.
std::string read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll().toStdString();
}

// QDir leaves hidden entries out unless asked, so without QDir::Hidden a leftover whose name
// starts with a dot would go unseen on Unix. Subfolders are not searched.
QStringList temporary_files(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

// Turns the outcome of a save into text: "saved", or the message of the OperationError. An
// exception of another type passes through and fails the test.
std::string save_error(const QString& path, const Json& document) {
    try {
        save_backup_document(path, document);
    } catch (const OperationError& error) {
        return error.what();
    }
    return "saved";
}

TEST(BackupDocument, NewDocumentHasEveryModulePendingAndTimesInUtc) {
    // 14:34:56 in a zone two hours east of UTC, with a fraction that is cut off.
    const QDateTime created(QDate(2024, 5, 1), QTime(14, 34, 56, 789), QTimeZone(7200));
    EXPECT_EQ(backup_time_text(created), QStringLiteral("2024-05-01T12:34:56+00:00"));
    // The first address goes in with capitals and must come out as 0a1b2c3d. The expected key
    // order is not alphabetical, so the document has to keep its keys in the order they were
    // inserted.
    const Json document = new_backup_document({QStringLiteral("0A1B2C3D"), QStringLiteral("00ff00ff")}, created);
    EXPECT_EQ(document.dump(),
              R"({"format":"orvane-velt-settings-backup","format_version":1,"created_at":"2024-05-01T12:34:56+00:00",)"
              R"("completed_at":null,"cancelled":false,"modules":[{"address":"0a1b2c3d","status":"pending"},)"
              R"({"address":"00ff00ff","status":"pending"}]})");
}

TEST(BackupDocument, TextIsIndentedUtf8WithExactNumbersAndAFinalNewline) {
    Json document = new_backup_document({QStringLiteral("0a1b2c3d")}, QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    // A reference into the document, so the fields set below land in its only module record.
    Json& record = document["modules"][0];
    record["status"] = "ok";
    // Quotes and the backslash must come out escaped, while the umlauts and the Chinese character
    // stay as plain UTF-8.
    record["identify"] = Json{{"hw", "VELT-8IO"}, {"sw", "1.2.0"}, {"alias", "Kühlhaus \"Süd\" \\ 北"}};
    record["device_settings"] = Json{{"alias", "tab\there\nnew\x01"}, {"velt_baudrate", 115200}, {"offset", -3},
                                     {"gain", 100.0}, {"temp", 21.5}, {"tiny", 1e-05}, {"list", Json::array()}};
    record["port"] = Json::object();
    record["compensation"] = Json{{"0", {{"t", 0.1}}}};
    document["completed_at"] = "1970-01-01T00:00:10+00:00";

    // The raw string ends with a line break after the last brace, which is the final newline the
    // text must have.
    const std::string expected = R"({
  "format": "orvane-velt-settings-backup",
  "format_version": 1,
  "created_at": "1970-01-01T00:00:00+00:00",
  "completed_at": "1970-01-01T00:00:10+00:00",
  "cancelled": false,
  "modules": [
    {
      "address": "0a1b2c3d",
      "status": "ok",
      "identify": {
        "hw": "VELT-8IO",
        "sw": "1.2.0",
        "alias": "Kühlhaus \"Süd\" \\ 北"
      },
      "device_settings": {
        "alias": "tab\there\nnew\u0001",
        "velt_baudrate": 115200,
        "offset": -3,
        "gain": 100.0,
        "temp": 21.5,
        "tiny": 1e-05,
        "list": []
      },
      "port": {},
      "compensation": {
        "0": {
          "t": 0.1
        }
      }
    }
  ]
}
)";
    EXPECT_EQ(backup_document_text(document), expected);
    // What it says reads back as the same document.
    EXPECT_EQ(Json::parse(backup_document_text(document)), document);
}

// The JSON library's own dump() writes null for such numbers, which would lose the value silently,
// so the refusal has to be explicit.
TEST(BackupDocument, NonFiniteNumbersAreRefused) {
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        Json document = new_backup_document({}, QDateTime::currentDateTimeUtc());
        // The number sits inside a table of a module record, so a check of the top-level fields
        // alone would miss it.
        document["modules"].push_back(Json{{"port", {{"1", bad}}}});
        EXPECT_THROW(backup_document_text(document), OperationError);
    }
}

// GoogleTest builds a new fixture for each test, so every test has its own folder, deleted with
// it. The tests copy the first document and change the copy to get a version whose text differs.
class SaveBackupDocument : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Json first = new_backup_document({QStringLiteral("0a1b2c3d")}, QDateTime::currentDateTimeUtc());
};

TEST_F(SaveBackupDocument, CreatesTheFoldersAndAnOwnerOnlyFile) {
    // Neither a nor a/b exists yet, and the file name contains a space.
    const QString path = dir.filePath(QStringLiteral("a/b/site backup.json"));
    const mode_t umask_before = ::umask(0);  // even a permissive umask gives nobody else access
    // The result is kept until the umask is restored, because a failing ASSERT returns at once and
    // would leave the whole process with umask 0.
    const std::string saved = save_error(path, first);
    ::umask(umask_before);
    ASSERT_EQ(saved, "saved");
    EXPECT_EQ(read_all(path), backup_document_text(first));
    // Wine reports an access list made from the Unix mode, not the one set.
    EXPECT_TRUE(platform::is_owner_only(path) || test::under_wine());
    EXPECT_TRUE(temporary_files(dir.filePath(QStringLiteral("a/b"))).isEmpty());

    // A second save replaces the file and keeps its mode.
    Json second = first;
    // The changed flag makes the two texts differ, so the comparison below proves that the second
    // version is on disk.
    second["cancelled"] = true;
    ASSERT_EQ(save_error(path, second), "saved");
    EXPECT_EQ(read_all(path), backup_document_text(second));
    // Wine reports an access list made from the Unix mode, not the one set.
    EXPECT_TRUE(platform::is_owner_only(path) || test::under_wine());
}

TEST_F(SaveBackupDocument, AFailedSaveKeepsThePreviousVersionAndLeavesNoTemporaryFile) {
    const QString path = dir.filePath(QStringLiteral("site.json"));
    ASSERT_EQ(save_error(path, first), "saved");
    const std::string previous = read_all(path);

    // A number JSON cannot hold: refused before anything is written.
    Json broken = first;
    broken["modules"][0]["port"] = Json{{"1", std::nan("")}};
    EXPECT_EQ(save_error(path, broken),
              "cannot save settings backup: Out of range float values are not JSON compliant: nan");
    EXPECT_EQ(read_all(path), previous);
    EXPECT_TRUE(temporary_files(dir.path()).isEmpty());

#ifndef _WIN32
    // A write that fails half way (the file size limit cuts it off, also for root).
    Json large = first;
    // 4096 letters push the text well past the 1024 bytes allowed below.
    large["modules"][0]["identify"] = Json{{"alias", std::string(4096, 'x')}};
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG instead,
    // which the save can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    // Only the soft limit is lowered. With the hard limit untouched, an unprivileged process may
    // raise it again afterwards.
    limited.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit holds for the whole process, so it is lifted before any check can write output.
    // The signal handler comes back after the limit, so the default action cannot strike while the
    // limit is still low.
    const std::string cut = save_error(path, large);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
    // the message varies with the path.
    EXPECT_EQ(cut.rfind("cannot save settings backup: Cannot write ", 0), 0u) << cut;
    EXPECT_NE(cut.find("File too large"), std::string::npos) << cut;
    EXPECT_EQ(read_all(path), previous);
    EXPECT_TRUE(temporary_files(dir.path()).isEmpty()) << temporary_files(dir.path()).join(' ').toStdString();
#endif

    // A folder that cannot be made, and a folder in the file's place.
    QFile blocker(dir.filePath(QStringLiteral("plain")));
    // Opening for writing creates an empty regular file, so "plain" cannot also become the folder
    // that the path below needs.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(save_error(dir.filePath(QStringLiteral("plain/site.json")), first),
              "cannot save settings backup: Cannot create directory " + dir.filePath(QStringLiteral("plain")).toStdString());
    // The target name is taken by a folder that is not empty, which a file cannot replace. The
    // error expected next therefore comes from the replacing step.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("folder.json/x")));
    EXPECT_EQ(save_error(dir.filePath(QStringLiteral("folder.json")), first).rfind("cannot save settings backup: Cannot replace ", 0),
              0u);
    EXPECT_TRUE(temporary_files(dir.path()).isEmpty());
}

TEST_F(SaveBackupDocument, AnUnwritableFolderKeepsThePreviousVersion) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows ignores the read-only attribute of folders";
#else
    // The permission bits do not bind root, so the save would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
#endif
    const QString path = dir.filePath(QStringLiteral("site.json"));
    ASSERT_EQ(save_error(path, first), "saved");
    const std::string previous = read_all(path);
    // Without write permission no new entry can be created in the folder, while the file already
    // there can still be read and listed.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    Json second = first;
    second["cancelled"] = true;
    const std::string error = save_error(path, second);
    // Write permission returns before the checks; without it QTemporaryDir could not delete the
    // folder's contents at the end.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(error.rfind("cannot save settings backup: Cannot create ", 0), 0u) << error;
    EXPECT_EQ(read_all(path), previous);
    EXPECT_TRUE(temporary_files(dir.path()).isEmpty());
}

}  // namespace
}  // namespace velt
