/*
 * Drives a controller that runs one worker thread at a time, and checks its state and signals from
 * start to end. Threads that wait for a stop flag stand in for real jobs, so each test decides
 * when a job ends: by a cancel, by a shutdown, or by setting the flag before the start. Signal
 * spies and a shared list of words record what was announced and in which order. Accepted jobs are
 * created with new and never deleted here, since the controller's side disposes of them.
 */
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
    // Written by the test's thread and read by run(), so it must be atomic; the loop sees a change
    // after about 2 ms.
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

    // The QPointer turns null when the thread object is destroyed, which lets the test see the
    // clean-up at the end.
    auto* batch = new StoppableThread;
    QPointer<QThread> watched(batch);
    ASSERT_TRUE(jobs.start(batch, JobController::Kind::Batch, QString(), JobOperation::Backup,
                           [batch] { batch->stop = true; }));
    EXPECT_TRUE(jobs.running());
    ASSERT_EQ(busy.size(), 1);
    EXPECT_TRUE(busy[0][0].toBool());
    EXPECT_EQ(jobs.batch_operation(), JobOperation::Backup);
    EXPECT_TRUE(jobs.active_address().isEmpty());  // before the batch's first module
    jobs.set_batch_current_address(QStringLiteral("0000000a"));
    EXPECT_EQ(jobs.batch_current_address(), QStringLiteral("0000000a"));
    EXPECT_EQ(jobs.active_address(), QStringLiteral("0000000a"));
    EXPECT_TRUE(jobs.single_address().isEmpty());

    // This one lives on the stack: a refused start must neither run it nor take it over for
    // deletion.
    StoppableThread other;
    EXPECT_FALSE(jobs.start(&other, JobController::Kind::Firmware, QStringLiteral("0000000b"),
                            JobOperation::Status, {}));
    EXPECT_FALSE(other.isRunning());

    // Cancelling calls the function given to start(), which sets the flag; the job then leaves
    // run() by itself.
    jobs.cancel();
    ASSERT_TRUE(wait_until([&] { return !jobs.running(); }));
    ASSERT_EQ(busy.size(), 2);
    EXPECT_FALSE(busy[1][0].toBool());
    ASSERT_EQ(ended.size(), 1);
    // The signal still carries the batch's last address, although the controller has forgotten it
    // by the next line.
    EXPECT_EQ(ended[0][1].toString(), QStringLiteral("0000000a"));
    EXPECT_TRUE(jobs.active_address().isEmpty());
    EXPECT_EQ(jobs.batch_operation(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return watched.isNull(); }));

    // A single job names its module at once; the batch setter leaves it alone.
    auto* single = new StoppableThread;
    ASSERT_TRUE(jobs.start(single, JobController::Kind::Firmware, QStringLiteral("0000000b"),
                           JobOperation::Upload, [single] { single->stop = true; }));
    jobs.set_batch_current_address(QStringLiteral("0000000c"));
    EXPECT_EQ(jobs.single_address(), QStringLiteral("0000000b"));
    EXPECT_EQ(jobs.active_address(), QStringLiteral("0000000b"));
    EXPECT_EQ(jobs.batch_operation(), std::nullopt);
    jobs.shutdown();
    EXPECT_FALSE(jobs.running());
    // Read with no wait after shutdown(), so the job object must outlive that call.
    EXPECT_TRUE(single->stop);
}

TEST(JobControllerTest, ShutdownWithoutAJobDoesNothing) {
    JobController jobs;
    QSignalSpy busy(&jobs, &JobController::busy_changed);
    jobs.cancel();
    jobs.shutdown();
    EXPECT_EQ(busy.size(), 0);
    // A null thread is refused, not started.
    EXPECT_FALSE(jobs.start(nullptr, JobController::Kind::Firmware, QString(), JobOperation::Status, {}));
}

}  // namespace
}  // namespace velt

namespace velt {
namespace {

// The caller's end handler reads the job's results: it must run with the job still
// alive, after the busy state went off and before anyone hears the job ended.
TEST(JobControllerTest, TheEndHandlerSeesTheJobAliveAndTheControllerIdle) {
    JobController jobs;
    QStringList order;
    QObject::connect(&jobs, &JobController::busy_changed, [&](bool busy) { order << (busy ? "busy" : "idle"); });
    QObject::connect(&jobs, &JobController::job_ended, [&] { order << "ended"; });
    auto* job = new StoppableThread;
    // Set before the start, so run() returns at its first check and no cancel function is needed.
    job->stop = true;
    QPointer<QThread> watched(job);
    // Both flags begin at the opposite of what is expected, so a handler that never ran fails the
    // test.
    bool alive_at_end = false;
    bool running_at_end = true;
    ASSERT_TRUE(jobs.start(job, JobController::Kind::Batch, QString(), JobOperation::Status, {}, [&] {
        order << "handler";
        alive_at_end = !watched.isNull() && watched->isFinished();
        running_at_end = jobs.running();
    }));
    ASSERT_TRUE(wait_until([&] { return order.contains(QStringLiteral("ended")); }));
    EXPECT_EQ(order, (QStringList{"busy", "idle", "handler", "ended"}));
    EXPECT_TRUE(alive_at_end);
    EXPECT_FALSE(running_at_end);
    ASSERT_TRUE(wait_until([&] { return watched.isNull(); }));
}

}  // namespace
}  // namespace velt
