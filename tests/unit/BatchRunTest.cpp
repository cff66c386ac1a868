// The bookkeeping of batch runs: texts, counters, overall progress, summaries and
// the firmware view states that firmware runs (and only they) write.
#include "jobs/BatchRun.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

// Addresses shared by the tests. Smaller runs take the front with mid(0, n), so the index passed
// to target_started is also the position in this list.
const QStringList FOUR = {QStringLiteral("0000000a"), QStringLiteral("0000000b"), QStringLiteral("0000000c"),
                          QStringLiteral("0000000d")};

// Joins each operation's fields into one row and compares the whole list, so a changed text, a
// missing entry and a different order all fail. An empty field keeps its separators: the backup
// row has "||" where its display name would be.
TEST(BatchOperations, KeysButtonsAndLabelsInButtonOrder) {
    QStringList rows;
    for (const BatchOperation& operation : batch_operations()) {
        rows << QStringList{job_operation_key(operation.operation), operation.button, operation.display_name, operation.result_label}.join('|');
    }
    EXPECT_EQ(rows, (QStringList{
                        "upload|Upload archive|upload|Upload complete",
                        "status|Refresh status|status refresh|Status refreshed",
                        "install|Install ready archive|installation|Installed",
                        "abort|Remove pending archive|pending archive removal|Pending archive removed",
                        "restart|Restart modules|restart|Restart sent",
                        "backup|Backup settings||Settings backed up",
                    }));
    EXPECT_EQ(find_batch_operation(JobOperation::Install)->button, QStringLiteral("Install ready archive"));
    EXPECT_EQ(find_batch_operation(JobOperation::Rollout), nullptr);  // its own button
}

// A version changes the upload question from "the encrypted firmware archive" to "firmware 2.0.0".
// An expected value of nullopt means there is no question to ask, as for a status refresh, which
// is different from an empty text.
TEST(BatchOperations, ConfirmationTexts) {
    const QStringList two = {QStringLiteral("0000000a"), QStringLiteral("0000000b")};
    struct Case {
        const char* key;
        std::optional<QString> version;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"upload", QStringLiteral("2.0.0"), QStringLiteral("Upload firmware 2.0.0 to 2 module(s)?\n\n0000000a, 0000000b")},
        {"upload", std::nullopt,
         QStringLiteral("Upload the encrypted firmware archive to 2 module(s)?\n\n0000000a, 0000000b")},
        {"install", std::nullopt,
         QStringLiteral("Install the ready firmware archive on 2 module(s)?\n\nThe modules will not be restarted "
                        "automatically.\n\n0000000a, 0000000b")},
        {"abort", std::nullopt,
         QStringLiteral("Remove unfinished or ready firmware archives from 2 module(s)?\n\n0000000a, 0000000b")},
        {"restart", std::nullopt, QStringLiteral("Restart 2 module(s)?\n\n0000000a, 0000000b")},
        {"status", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The key is turned back into an operation and dereferenced at once, so each key in the
        // table must be one that job_operation_from_key knows.
        EXPECT_EQ(batch_confirmation_text(*job_operation_from_key(QString::fromLatin1(c.key)), two, c.version), c.expected) << c.key;
    }
}

TEST(BatchOperations, BackupFileNames) {
    // Month and day are padded to two digits, so 1 May gives 05-01 and the names sort by date.
    EXPECT_EQ(default_backup_file_name(QDate(2024, 5, 1)), QStringLiteral("velt-settings-backup-2024-05-01.json"));
    EXPECT_EQ(with_backup_extension(QStringLiteral("/tmp/site")), QStringLiteral("/tmp/site.json"));
    // The extension is recognised in either case and the user's spelling is kept, not rewritten to
    // lower case.
    EXPECT_EQ(with_backup_extension(QStringLiteral("/tmp/site.JSON")), QStringLiteral("/tmp/site.JSON"));
    // What counts is the end of the name: ".json" in the middle does not stop another one from
    // being added.
    EXPECT_EQ(with_backup_extension(QStringLiteral("/tmp/site.json.bak")), QStringLiteral("/tmp/site.json.bak.json"));
}

// The overall bar runs from 0 to 1000 and is split evenly, so with four modules each one owns 250.
// A module moves the bar inside its own share, while its firmware view shows the same transfer on
// a full 0 to 1000 scale.
TEST(BatchRun, UploadProgressIsTheModulesShareOfTheWholeRun) {
    FirmwareViewStates views;
    // The run gets a pointer to the views, so they are declared first and outlive it. The same
    // order is kept in the other tests that pass views.
    BatchRun run(JobOperation::Upload, FOUR, &views);
    const BatchUpdate start = run.starting();
    EXPECT_EQ(start.status_line, QStringLiteral("Starting batch upload for 4 module(s)…"));
    EXPECT_EQ(start.progress, BatchProgress{});
    // Nothing has been started yet, so even the last module already has a text to show in its
    // cell.
    EXPECT_EQ(run.status_of(FOUR[3]), BatchRun::QUEUED_TEXT);

    run.target_started(FOUR[0], 0, 4);
    // Closes the first module's share: the bar stands at 250 from here on, which the numbers below
    // build on.
    run.target_succeeded(FOUR[0], Json{{"state", "ready"}, {"offset", 2048}, {"size", 2048}});
    const BatchUpdate started = run.target_started(FOUR[1], 1, 4);
    EXPECT_EQ(started.cell, QStringLiteral("Connecting…"));
    EXPECT_EQ(started.status_line, QStringLiteral("Module 2/4: 0000000b · connecting…"));

    // One finished module gives 250, and 1024 of 2048 bytes is half of the second share, 125 more:
    // 375. The addresses and byte counts in the format are filled in here, while %p% is left for
    // the progress bar to replace.
    const auto half = run.progress_changed(FOUR[1], 1024, 2048);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->progress, (BatchProgress{375, QStringLiteral("%p% · 0000000b · 1024/2048 bytes")}));
    EXPECT_EQ(half->cell, QStringLiteral("Uploading · 1024/2048 bytes"));
    EXPECT_TRUE(half->firmware_view_changed);
    const FirmwareViewState& view = views.state(FOUR[1]);
    // The module's own bar ignores the rest of the run: half of its bytes is 500 of 1000.
    EXPECT_EQ(view.progress_value, 500);
    EXPECT_EQ(view.progress_format, QStringLiteral("%p% · 1024/2048 bytes"));
    EXPECT_FALSE(run.progress_changed(FOUR[1], 0, 0)) << "a size of zero says nothing";
    // An offset beyond the size (outside input) stays within the module's share.
    EXPECT_EQ(run.progress_changed(FOUR[1], 9000, 2048)->progress->value, 500);
}

// Follows one success and one failure through a two-module run. Each result must reach four places
// with its own wording: the cell, the overall progress, the log and the module's firmware view.
TEST(BatchRun, ResultsFillTheCellTheViewAndTheLog) {
    FirmwareViewStates views;
    BatchRun run(JobOperation::Status, FOUR.mid(0, 2), &views);
    run.starting();
    run.target_started(FOUR[0], 0, 2);
    // The stage text is passed on as it is; the status line puts the module's position and address
    // before it, and the view puts "Batch: " before it.
    const BatchUpdate stage = run.stage_changed(FOUR[0], QStringLiteral("Refreshing status…"));
    EXPECT_EQ(stage.status_line, QStringLiteral("Module 1/2: 0000000a · Refreshing status…"));
    EXPECT_EQ(views.state(FOUR[0]).status, QStringLiteral("Batch: Refreshing status…"));

    // The "extra" field must not show up in the cell, the log or the view; just state, offset and
    // size are written out.
    const BatchUpdate done =
        run.target_succeeded(FOUR[0], Json{{"state", "receiving"}, {"offset", 512}, {"size", 2048}, {"extra", 1}});
    EXPECT_EQ(done.cell, QStringLiteral("Status refreshed · state=receiving · offset=512 · size=2048"));
    // A status result counts as one whole finished module, 1 of 2 or 500, although the archive it
    // reports is just a quarter received.
    EXPECT_EQ(done.progress, (BatchProgress{500, QStringLiteral("%p% · 1/2 modules")}));
    EXPECT_EQ(done.log, QStringLiteral("Batch firmware status completed on 0000000a: state=receiving · offset=512 · size=2048"));
    EXPECT_TRUE(done.log_to_stdout);
    const FirmwareViewState& view = views.state(FOUR[0]);
    EXPECT_EQ(view.status, QStringLiteral("Batch status: state=receiving · offset=512 · size=2048"));
    // Here the reported bytes do count: 512 of 2048 is 250 of 1000.
    EXPECT_EQ(view.progress_value, 250);

    run.target_started(FOUR[1], 1, 2);
    const BatchUpdate failed = run.target_failed(FOUR[1], QStringLiteral("firmware request timed out after 5 attempts: status"));
    EXPECT_EQ(failed.cell, QStringLiteral("Error: firmware request timed out after 5 attempts: status"));
    EXPECT_EQ(failed.log, QStringLiteral("Batch firmware error on 0000000b: firmware request timed out after 5 attempts: status"));
    // A failed module is finished too, so the bar reaches 1000 even though one of the two did not
    // succeed.
    EXPECT_EQ(failed.progress, (BatchProgress{1000, QStringLiteral("%p% · 2/2 modules")}));
    EXPECT_EQ(views.state(FOUR[1]).status, QStringLiteral("Batch error: firmware request timed out after 5 attempts: status"));

    // The first argument says whether the run was cancelled, the second carries a backup file
    // error. With neither, a single failed module is enough to turn the box into a warning.
    const BatchSummary summary = run.finished(false, std::nullopt);
    EXPECT_EQ(summary.status_line, QStringLiteral("Batch status finished: 1 succeeded, 1 failed. Failed: 0000000b."));
    EXPECT_EQ(summary.box, BatchSummary::Box::Warning);
    EXPECT_EQ(summary.title, QStringLiteral("Batch firmware finished"));
    EXPECT_TRUE(summary.not_started.isEmpty());
}

// With no state, offset or size to print, the operation's result label takes the place of the
// details in both the cell and the view.
TEST(BatchRun, ResultsWithoutDetailsShowTheLabel) {
    FirmwareViewStates views;
    BatchRun run(JobOperation::Upload, FOUR.mid(0, 1), &views);
    run.target_started(FOUR[0], 0, 1);
    // An upload result without offset and size fills the bar.
    const BatchUpdate done = run.target_succeeded(FOUR[0], Json::object());
    EXPECT_EQ(done.cell, QStringLiteral("Upload complete"));
    EXPECT_EQ(views.state(FOUR[0]).status, QStringLiteral("Batch upload: Upload complete"));
    EXPECT_EQ(views.state(FOUR[0]).progress_value, 1000);
    // No failure and no cancellation gives the plain information box.
    EXPECT_EQ(run.finished(false, std::nullopt).box, BatchSummary::Box::Information);
}

// A cancelled run tells apart modules that were started and those still queued. The module
// interrupted by the cancellation was started, so it counts as failed and keeps its error text.
TEST(BatchRun, CancelledRunMarksTheModulesItNeverReached) {
    // Leaves out the views: a run can do its bookkeeping without them.
    BatchRun run(JobOperation::Restart, FOUR);
    run.starting();
    run.target_started(FOUR[0], 0, 4);
    run.target_succeeded(FOUR[0], Json{{"state", "restart_sent"}});
    run.target_started(FOUR[1], 1, 4);
    run.target_failed(FOUR[1], QStringLiteral("firmware operation cancelled"));
    const BatchSummary summary = run.finished(true, std::nullopt);
    // Two of four modules have a result, so indexes 2 and 3 remain. Their cells change from the
    // queued text to the not-started text when finished() is called.
    EXPECT_EQ(summary.not_started, FOUR.mid(2));
    EXPECT_EQ(run.status_of(FOUR[2]), BatchRun::NOT_STARTED_TEXT);
    EXPECT_EQ(run.status_of(FOUR[1]), QStringLiteral("Error: firmware operation cancelled"));
    EXPECT_EQ(summary.status_line, QStringLiteral("Batch restart cancelled after 2/4 module(s): 1 succeeded, 1 failed. Failed: 0000000b."));
    // Cancelling asks for no message box, even with a failed module in the counts.
    EXPECT_EQ(summary.box, BatchSummary::Box::None);
}

// The views are passed in on purpose: the run has them at hand and must still not create an entry
// for a module, whether its backup succeeds or fails.
TEST(BatchRun, BackupsMoveOnlyPerModuleAndLeaveFirmwareViewsAlone) {
    FirmwareViewStates views;
    const QString path = QStringLiteral("/srv/b%1.json");  // a placeholder in the path stays literal
    BatchRun run(JobOperation::Backup, FOUR.mid(0, 3), &views, path);
    // Backup texts end in three plain dots where the firmware texts use the single character "…";
    // the comparison is exact, so the two must not be mixed up.
    EXPECT_EQ(run.starting().status_line, QStringLiteral("Starting settings backup for 3 module(s) to /srv/b%1.json..."));
    run.target_started(FOUR[0], 0, 3);
    const BatchUpdate stage = run.stage_changed(FOUR[0], QStringLiteral("Reading identify..."));
    // No value means that the bar is left alone. Reading one part of the settings has no byte
    // count, so the bar waits for the module's result.
    EXPECT_FALSE(stage.progress);
    EXPECT_FALSE(stage.firmware_view_changed);
    const BatchUpdate done = run.target_succeeded(FOUR[0], Json{{"address", "0000000a"}, {"status", "ok"}});
    EXPECT_EQ(done.cell, QStringLiteral("Settings backed up"));
    // One of three modules is 1000 / 3, kept as the whole number 333.
    EXPECT_EQ(done.progress, (BatchProgress{333, QStringLiteral("%p% · 1/3 modules")}));
    EXPECT_EQ(done.log, QStringLiteral("Settings backup completed on 0000000a"));
    EXPECT_FALSE(done.log_to_stdout);
    run.target_started(FOUR[1], 1, 3);
    EXPECT_EQ(run.target_failed(FOUR[1], QStringLiteral("settings request timed out after 5 attempts: port")).log,
              QStringLiteral("Settings backup error on 0000000b: settings request timed out after 5 attempts: port"));
    EXPECT_FALSE(views.contains(FOUR[0]));
    EXPECT_FALSE(views.contains(FOUR[1]));
    run.target_started(FOUR[2], 2, 3);
    run.target_succeeded(FOUR[2], Json::object());

    const BatchSummary summary = run.finished(false, std::nullopt);
    // The file path is part of the summary, placed between the counts and the failed addresses.
    EXPECT_EQ(summary.status_line, QStringLiteral("Settings backup finished: 2 succeeded, 1 failed. File: /srv/b%1.json Failed: 0000000b."));
    EXPECT_EQ(summary.title, QStringLiteral("Settings backup finished"));
    EXPECT_EQ(summary.box, BatchSummary::Box::Warning);
}

// Passes a cancellation and a file error together: the file error decides the status line, the box
// and the title, and the cancelled wording does not appear.
TEST(BatchRun, AnUnwritableBackupFileOverridesEverythingElse) {
    BatchRun run(JobOperation::Backup, FOUR.mid(0, 2), nullptr, QStringLiteral("/x.json"));
    run.starting();
    const BatchSummary summary = run.finished(true, QStringLiteral("cannot save settings backup: Permission denied"));
    EXPECT_EQ(summary.status_line, QStringLiteral("Settings backup file failed: cannot save settings backup: Permission denied"));
    EXPECT_EQ(summary.box, BatchSummary::Box::Critical);
    EXPECT_EQ(summary.title, QStringLiteral("Settings backup failed"));
    EXPECT_TRUE(summary.not_started.isEmpty()) << "cells that read Queued stay so";
    EXPECT_EQ(run.status_of(FOUR[1]), BatchRun::QUEUED_TEXT);
}

}  // namespace
}  // namespace velt
