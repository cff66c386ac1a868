#include "jobs/JobController.h"

#include "support/EventLoop.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

namespace velt {
namespace {

using test::wait_until;

// Runs until asked to stop.
class StoppableThread : public QThread {
public:
    std::atomic<bool> stop{false};
    void run() override {
        while (!stop) msleep(2);
    }
};

TEST(JobControllerTest, OneJobAtATimeWithItsBusyStateAndAddresses) {
    JobController jobs;
    QSignalSpy busy(&jobs, &JobController::busy_changed);
    QSignalSpy ended(&jobs, &JobController::job_ended);
    EXPECT_FALSE(jobs.running());
    EXPECT_EQ(jobs.kind(), JobController::Kind::None);

    auto* batch = new StoppableThread;
    QPointer<QThread> watched(batch);
    ASSERT_TRUE(jobs.start(batch, JobController::Kind::Batch, QString(), QStringLiteral("backup"),
                           [batch] { batch->stop = true; }));
    EXPECT_TRUE(jobs.running());
    ASSERT_EQ(busy.size(), 1);
    EXPECT_TRUE(busy[0][0].toBool());
    EXPECT_EQ(jobs.batch_operation(), QStringLiteral("backup"));
    EXPECT_TRUE(jobs.active_address().isEmpty());  // before the batch's first module
    jobs.set_batch_current_address(QStringLiteral("0000000a"));
    EXPECT_EQ(jobs.batch_current_address(), QStringLiteral("0000000a"));
    EXPECT_EQ(jobs.active_address(), QStringLiteral("0000000a"));
    EXPECT_TRUE(jobs.single_address().isEmpty());

    StoppableThread other;
    EXPECT_FALSE(jobs.start(&other, JobController::Kind::Firmware, QStringLiteral("0000000b"),
                            QStringLiteral("status"), {}));
    EXPECT_FALSE(other.isRunning());

    jobs.cancel();
    ASSERT_TRUE(wait_until([&] { return !jobs.running(); }));
    ASSERT_EQ(busy.size(), 2);
    EXPECT_FALSE(busy[1][0].toBool());
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][1].toString(), QStringLiteral("0000000a"));
    EXPECT_TRUE(jobs.active_address().isEmpty());
    EXPECT_TRUE(jobs.batch_operation().isEmpty());
    ASSERT_TRUE(wait_until([&] { return watched.isNull(); }));

    // A single job names its module at once; the batch setter leaves it alone.
    auto* single = new StoppableThread;
    ASSERT_TRUE(jobs.start(single, JobController::Kind::Firmware, QStringLiteral("0000000b"),
                           QStringLiteral("upload"), [single] { single->stop = true; }));
    jobs.set_batch_current_address(QStringLiteral("0000000c"));
    EXPECT_EQ(jobs.single_address(), QStringLiteral("0000000b"));
    EXPECT_EQ(jobs.active_address(), QStringLiteral("0000000b"));
    EXPECT_TRUE(jobs.batch_operation().isEmpty());
    jobs.shutdown();
    EXPECT_FALSE(jobs.running());
    EXPECT_TRUE(single->stop);
}

TEST(JobControllerTest, ShutdownWithoutAJobDoesNothing) {
    JobController jobs;
    QSignalSpy busy(&jobs, &JobController::busy_changed);
    jobs.cancel();
    jobs.shutdown();
    EXPECT_EQ(busy.size(), 0);
    EXPECT_FALSE(jobs.start(nullptr, JobController::Kind::Firmware, QString(), QString(), {}));
}

}  // namespace
}  // namespace velt
