// The words for the job operations: each key names its operation and nothing else.
#include "util/JobOperation.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

// Checks the table in both directions, operation to key and key back to operation, so a key shared
// by two operations would fail for one of them. A new operation needs its own row here.
TEST(JobOperation, EveryKeyNamesItsOperationAndUnknownWordsNone) {
    const struct {
        JobOperation operation;
        const char* key;
        const char* title;
    } cases[] = {
        {JobOperation::Upload, "upload", "Upload"},   {JobOperation::Status, "status", "Status"},
        {JobOperation::Install, "install", "Install"}, {JobOperation::Abort, "abort", "Abort"},
        {JobOperation::Restart, "restart", "Restart"}, {JobOperation::Backup, "backup", "Backup"},
        {JobOperation::Rollout, "rollout", "Rollout"}, {JobOperation::Drift, "drift", "Drift"},
        {JobOperation::Restore, "restore", "Restore"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as the checks below look alike for each of them.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(job_operation_key(c.operation), QLatin1String(c.key));
        EXPECT_EQ(job_operation_title(c.operation), QLatin1String(c.title));
        EXPECT_EQ(job_operation_from_key(QString::fromLatin1(c.key)), c.operation);
    }
    // Words that name no operation, as a command line or an old caller might pass them.
    for (const char* word : {"reboot", "erase", "Upload", " status", "install ", ""}) {
        // The match is exact: "Upload" is a title and not a key, blanks are not trimmed, and the
        // empty word gives no operation rather than a default.
        EXPECT_EQ(job_operation_from_key(QString::fromLatin1(word)), std::nullopt) << word;
    }
}

// Splits the operations of the table above into four that answer true and five that answer false,
// so a wrong answer on either side shows.
TEST(JobOperation, OnlyTheFourFirmwareStepsRunThroughTheUploader) {
    EXPECT_TRUE(is_uploader_operation(JobOperation::Upload));
    EXPECT_TRUE(is_uploader_operation(JobOperation::Status));
    EXPECT_TRUE(is_uploader_operation(JobOperation::Install));
    EXPECT_TRUE(is_uploader_operation(JobOperation::Abort));
    for (const JobOperation other : {JobOperation::Restart, JobOperation::Backup, JobOperation::Rollout,
                                     JobOperation::Drift, JobOperation::Restore}) {
        EXPECT_FALSE(is_uploader_operation(other)) << job_operation_key(other).toStdString();
    }
}

}  // namespace
}  // namespace velt
