/*
 * Checks the functions that turn firmware job events into what the view shows: a status line, a
 * progress bar and a label about the running operation. Events change a plain FirmwareViewState,
 * so no widget is needed. A job goes from started through progress to succeeded or failed, and
 * each step builds on the values the previous one left. FirmwareViewStates keeps one such state
 * for each module address.
 */
#include "firmware/Archive.h"
#include "jobs/FirmwareViewState.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

// The result is dereferenced unchecked, so the text must be valid JSON.
Json parse(const char* text) { return *parse_json(text); }

TEST(FirmwareViewStateTest, StartingAJobShowsItsOperationAndTheRightBar) {
    struct Case {
        const char* operation;
        const char* status;
        int maximum;
    };
    // Only an upload has byte counts to measure, so it gets a range of 1000. The others get 0 to
    // 0, which a Qt progress bar draws as a moving busy indicator.
    for (const Case& c : {Case{"upload", "Upload in progress…", 1000}, Case{"status", "Status in progress…", 0},
                          Case{"install", "Install in progress…", 0}, Case{"abort", "Abort in progress…", 0}}) {
        FirmwareViewState state;
        // Leftovers of an earlier job, set so that the checks below prove a start clears them.
        state.progress_value = 700;
        state.progress_format = QStringLiteral("%p% · 7/10 bytes");
        firmware_view_started(state, *job_operation_from_key(QString::fromLatin1(c.operation)));
        EXPECT_EQ(state.status, QString::fromUtf8(c.status));
        EXPECT_EQ(state.progress_minimum, 0);
        EXPECT_EQ(state.progress_maximum, c.maximum) << c.operation;
        EXPECT_EQ(state.progress_value, 0);
        EXPECT_EQ(state.progress_format, QStringLiteral("%p%"));
    }
}

TEST(FirmwareViewStateTest, ProgressIsInWholeThousandthsAndIgnoresEmptySizes) {
    FirmwareViewState state;
    firmware_view_started(state, JobOperation::Upload);
    firmware_view_progress(state, 1536, 4000);
    // 1536 * 1000 / 4000 = 384. Qt replaces %p in the format with the percentage, while the byte
    // counts are written in as fixed text.
    EXPECT_EQ(state.progress_value, 384);
    EXPECT_EQ(state.progress_format, QStringLiteral("%p% · 1536/4000 bytes"));

    // A size of zero or less gives no ratio, so the entire state must come through unchanged, the
    // format included.
    const FirmwareViewState before = state;
    firmware_view_progress(state, 10, 0);
    firmware_view_progress(state, 10, -5);
    EXPECT_EQ(state, before);
}

TEST(FirmwareViewStateTest, ResultsBecomeStatusTextAndBar) {
    struct Case {
        const char* operation;
        const char* result;
        const char* status;
        int value;
        const char* format;
    };
    // Members the view does not show, such as sha256 and request_id, are left out of the text. The
    // bar follows the byte counts when both are whole numbers. Otherwise the operation decides:
    // full for an upload, 0 for a status. With offset 9000 of 4000 the ratio would be 2250, which
    // is held at 1000 while the format still shows the real numbers.
    const Case cases[] = {
        // A finished upload: every member in the fixed order, a full bar with the byte counts.
        {"upload", R"({"state":"ready","id":"0123456789abcdef","offset":4000,"size":4000,"sha256":"ab","version":"1.5.0"})",
         "state=ready version=1.5.0 id=0123456789abcdef offset=4000 size=4000", 1000, "%p% · 4000/4000 bytes"},
        // An idle module: the bar at 0 %.
        {"status", R"({"request_id":"00aa11bb","state":"idle"})", "state=idle", 0, "%p%"},
        // A partial transfer reported by status.
        {"status", R"({"state":"receiving","id":"0123456789abcdef","size":4000,"offset":1536})",
         "state=receiving id=0123456789abcdef offset=1536 size=4000", 384, "%p% · 1536/4000 bytes"},
        // An upload result without byte counts fills the bar.
        {"upload", R"({"state":"ready"})", "state=ready", 1000, "%p%"},
        // Fractions and booleans are no byte counts; the reason is shown.
        {"status", R"({"state":"rolled_back","offset":1.5,"size":true,"reason":"boot failed"})",
         "state=rolled_back offset=1.5 size=True reason=boot failed", 0, "%p%"},
        // An offset beyond the size is held at a full bar.
        {"status", R"({"state":"receiving","offset":9000,"size":4000})", "state=receiving offset=9000 size=4000",
         1000, "%p% · 9000/4000 bytes"},
    };
    for (const Case& c : cases) {
        // The state is new and no start was signalled, so the range of 1000 checked below must be
        // set by the success step itself.
        FirmwareViewState state;
        const QString text = firmware_view_succeeded(state, *job_operation_from_key(QString::fromLatin1(c.operation)), parse(c.result));
        EXPECT_EQ(text, QString::fromUtf8(c.status)) << c.result;
        EXPECT_EQ(state.status, text);
        EXPECT_EQ(state.progress_maximum, 1000);
        EXPECT_EQ(state.progress_value, c.value) << c.result;
        EXPECT_EQ(state.progress_format, QString::fromUtf8(c.format)) << c.result;
    }
}

TEST(FirmwareViewStateTest, AResultThatIsNoObjectIsReportedAsInvalid) {
    FirmwareViewState state;
    firmware_view_started(state, JobOperation::Status);
    firmware_view_succeeded(state, JobOperation::Status, Json::array());
    EXPECT_EQ(state.status, QStringLiteral("Invalid firmware operation result"));
    EXPECT_EQ(state.progress_maximum, 0);  // left as it was
}

TEST(FirmwareViewStateTest, AFailureKeepsTheProgressReached) {
    FirmwareViewState state;
    firmware_view_started(state, JobOperation::Upload);
    firmware_view_progress(state, 2048, 4000);
    firmware_view_failed(state, QStringLiteral("firmware operation cancelled"));
    EXPECT_EQ(state.status, QStringLiteral("Error: firmware operation cancelled"));
    // 2048 * 1000 / 4000 = 512. A failure replaces the status text but leaves value and byte
    // counts, so the user sees how far the upload came.
    EXPECT_EQ(state.progress_value, 512);
    EXPECT_EQ(state.progress_format, QStringLiteral("%p% · 2048/4000 bytes"));

    FirmwareViewState busy;
    firmware_view_started(busy, JobOperation::Install);
    firmware_view_failed(busy, QStringLiteral("x"));
    EXPECT_EQ(busy.progress_maximum, 1000);  // the busy indicator stops
}

TEST(FirmwareViewStateTest, OperationLabelNamesTheBusyModule) {
    const QString a = QStringLiteral("0000000a");
    const QString b = QStringLiteral("0000000b");
    // The second argument is the address of the busy module; when it is empty nothing is running
    // and the label stays hidden.
    EXPECT_FALSE(firmware_operation_label(a, QString(), false).visible());

    // Equal addresses mean that the viewed module is the busy one. The last argument switches the
    // wording from a firmware operation to a settings backup.
    const OperationLabel own = firmware_operation_label(a, a, false);
    EXPECT_EQ(own.text, QStringLiteral("Firmware operation in progress on module 0000000a."));
    EXPECT_EQ(own.style, QStringLiteral("color: #9a6700; font-weight: bold"));
    EXPECT_EQ(firmware_operation_label(a, a, true).text, QStringLiteral("Settings backup in progress on module 0000000a."));

    // With a different module busy, the text explains why operations are disabled here. It names
    // the busy module, not the viewed one, and uses another colour.
    const OperationLabel other = firmware_operation_label(b, a, false);
    EXPECT_EQ(other.text,
              QStringLiteral("Firmware operations are disabled because an operation is running on module 0000000a."));
    EXPECT_EQ(other.style, QStringLiteral("color: #a33; font-weight: bold"));
    EXPECT_EQ(firmware_operation_label(b, a, true).text,
              QStringLiteral("Firmware operations are disabled because a settings backup is running on module "
                             "0000000a."));
}

TEST(FirmwareViewStateTest, ArchiveSummaryForPlainAndProtectedArchives) {
    // The version is what selects the wording: with it the summary shows the number, without it
    // the text for encrypted firmware. Size and digest appear in both.
    ArchiveInfo plain{QStringLiteral("/tmp/a.vlp"), 4000, std::string(64, 'a'), std::string("1.5.0")};
    EXPECT_EQ(archive_summary(plain),
              QStringLiteral("Version 1.5.0 · 4000 bytes · SHA-256 ") + QString(64, QLatin1Char('a')));
    ArchiveInfo sealed{QStringLiteral("/tmp/b.vlp"), 61, std::string(64, 'b'), std::nullopt};
    EXPECT_EQ(archive_summary(sealed),
              QStringLiteral("Encrypted firmware; version and contents will be checked by the device during "
                             "installation · 61 bytes · SHA-256 ") +
                  QString(64, QLatin1Char('b')));
    EXPECT_EQ(plain.transfer_id(), std::string(16, 'a'));
}

TEST(FirmwareViewStatesTest, StatesAreKeptPerModuleWithDefaults) {
    FirmwareViewStates states;
    EXPECT_FALSE(states.contains(QStringLiteral("0000000a")));
    // state() hands out a reference into the collection, so a write through it is seen by the next
    // call for the same address. That is why contains() is asked before the first access.
    states.state(QStringLiteral("0000000a")).status = QStringLiteral("state=idle");
    EXPECT_EQ(states.state(QStringLiteral("0000000a")).status, QStringLiteral("state=idle"));
    // An address not used before yields the defaults, untouched by what was written for the other
    // module.
    EXPECT_EQ(states.state(QStringLiteral("0000000b")), FirmwareViewState());
    EXPECT_EQ(FirmwareViewState().status, QStringLiteral("Status has not been requested"));
}

}  // namespace
}  // namespace velt
