// Rate, time left, attempts and the resume hint of a running firmware job, under a fake clock.
#include "jobs/TransferMeter.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

namespace velt::test {
namespace {

TEST(TransferMeter, RateAndTimeLeftFollowTheRecentReports) {
    FakeClock clock;
    TransferMeter meter(clock);
    meter.begin();
    EXPECT_EQ(meter.rate_text(), QString());
    meter.progress(0, 10240);
    clock.advance(1.0);
    meter.progress(512, 10240);
    // One second of samples is too little to say anything.
    EXPECT_FALSE(meter.rate());
    clock.advance(1.0);
    meter.progress(1024, 10240);
    ASSERT_TRUE(meter.rate());
    EXPECT_DOUBLE_EQ(*meter.rate(), 512.0);
    EXPECT_DOUBLE_EQ(*meter.seconds_left(), 18.0);
    EXPECT_EQ(meter.rate_text(), QStringLiteral("512 B/s · about 18 s left"));

    // The line gets faster; after the window only the new pace counts.
    for (int i = 0; i < 30; ++i) {
        clock.advance(1.0);
        meter.progress(1024 + (i + 1) * 100, 10240);
    }
    EXPECT_NEAR(*meter.rate(), 100.0, 1e-9);
    EXPECT_EQ(meter.rate_text(), QStringLiteral("100 B/s · about 1 min 3 s left"));
}

TEST(TransferMeter, ABatchCountsTheModulesStillToCome) {
    FakeClock clock;
    TransferMeter meter(clock);
    meter.begin(2);
    meter.progress(0, 4096);
    clock.advance(4.0);
    meter.progress(2048, 4096);
    // 2048 bytes here and two whole archives after it, at 512 B/s.
    EXPECT_DOUBLE_EQ(*meter.batch_seconds_left(), 4.0 + 16.0);
    EXPECT_EQ(meter.batch_rate_text(), QStringLiteral("512 B/s · about 4 s left for this module, about 20 s for the batch"));

    // The next module starts with the last one's rate until it has its own.
    meter.begin(1);
    meter.progress(0, 4096);
    EXPECT_DOUBLE_EQ(*meter.rate(), 512.0);
    EXPECT_DOUBLE_EQ(*meter.batch_seconds_left(), 16.0);
    // The last module: its own time is the batch's.
    meter.begin(0);
    meter.progress(1024, 4096);
    EXPECT_EQ(meter.batch_rate_text(), QStringLiteral("512 B/s · about 6 s left"));
}

TEST(TransferMeter, AttemptsShowWhileARequestIsRepeated) {
    FakeClock clock;
    TransferMeter meter(clock);
    meter.begin();
    meter.attempt(1, 5);
    EXPECT_EQ(meter.attempt_text(), QString());
    meter.attempt(2, 5);
    EXPECT_EQ(meter.attempt_text(), QStringLiteral("waiting for the module, attempt 2 of 5"));
    EXPECT_EQ(firmware_activity_text(JobOperation::Install, meter),
              QStringLiteral("Install in progress… · waiting for the module, attempt 2 of 5"));
    // The answer came.
    meter.progress(512, 4096);
    EXPECT_EQ(meter.attempt_text(), QString());
    EXPECT_EQ(firmware_activity_text(JobOperation::Upload, meter), QStringLiteral("Upload in progress…"));
}

TEST(TransferMeter, WhereAnInterruptedUploadResumes) {
    FakeClock clock;
    TransferMeter meter(clock);
    meter.begin();
    const JobOperation upload = JobOperation::Upload;
    EXPECT_EQ(firmware_failure_hint(upload, meter), QString());  // nothing reported yet
    meter.progress(0, 8192);
    EXPECT_EQ(firmware_failure_hint(upload, meter), QString());  // nothing on the module
    EXPECT_EQ(firmware_cancelled_text(upload, meter), QStringLiteral("Upload cancelled"));
    meter.progress(4608, 8192);
    EXPECT_EQ(firmware_failure_hint(upload, meter), QStringLiteral("press Upload archive again to resume at byte 4608"));
    EXPECT_EQ(firmware_cancelled_text(upload, meter),
              QStringLiteral("Upload cancelled at byte 4608 of 8192 · press Upload archive again to resume at byte 4608"));
    EXPECT_EQ(firmware_failure_hint(JobOperation::Status, meter), QString());
    EXPECT_EQ(firmware_cancelled_text(JobOperation::Status, meter), QStringLiteral("Status cancelled"));
    meter.progress(8192, 8192);
    EXPECT_EQ(firmware_failure_hint(upload, meter), QString());  // all of it is there
    // A module that starts over is measured anew.
    clock.advance(3.0);
    meter.progress(512, 8192);
    EXPECT_FALSE(meter.rate());
}

TEST(TransferMeter, Words) {
    struct Row {
        double value;
        const char* rate;
        const char* duration;
    };
    const Row rows[] = {
        {0.2, "0 B/s", "1 s"},
        {59.0, "59 B/s", "59 s"},
        {60.0, "60 B/s", "1 min"},
        {130.4, "130 B/s", "2 min 11 s"},
        {1536.0, "1.5 KiB/s", "25 min 36 s"},
        {3600.0, "3.5 KiB/s", "1 h"},
        {3.0 * 1024 * 1024, "3.0 MiB/s", "873 h 48 min"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rate_words(row.value), QString::fromUtf8(row.rate)) << row.value;
        EXPECT_EQ(duration_words(row.value), QString::fromUtf8(row.duration)) << row.value;
    }
}

}  // namespace
}  // namespace velt::test
