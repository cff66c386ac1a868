#include "firmware/FirmwareJob.h"

#include "support/EventLoop.h"
#include "support/FakeFirmwareTransport.h"
#include "support/SizedArchive.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <thread>
#include <vector>

namespace velt {
namespace {

using test::FakeBehaviour;
using test::FakeTransportHub;
using test::sha256_hex;

const QString A = QStringLiteral("0a000001");
const QString B = QStringLiteral("0a000002");
const QString C = QStringLiteral("0a000003");

QString compact(const Json& value) { return QString::fromStdString(to_compact_json(value)); }

// What the GUI thread receives, in order, through queued connections. At
// "finished" it also notes how many transports were stopped by then.
class JobEvents : public QObject {
public:
    QStringList lines;
    // Written by a slot on the thread that owns this object, the same one that polls it in wait(),
    // so it needs no lock.
    bool finished = false;

    void watch(FirmwareJob& job, const std::shared_ptr<FakeTransportHub>& hub) {
        connect(&job, &FirmwareJob::progress_changed, this,
                [this](int offset, int size) { lines << QStringLiteral("progress %1/%2").arg(offset).arg(size); });
        connect(&job, &FirmwareJob::succeeded, this, [this](JobOperation operation, const Json& result) {
            lines << QStringLiteral("succeeded %1 %2").arg(job_operation_key(operation), compact(result));
        });
        connect(&job, &FirmwareJob::failed, this, [this](const QString& message) { lines << "failed " + message; });
        _watch_finished(job, hub);
    }

    void watch(BatchFirmwareJob& job, const std::shared_ptr<FakeTransportHub>& hub) {
        connect(&job, &BatchFirmwareJob::target_started, this, [this](const QString& address, int index, int total) {
            lines << QStringLiteral("started %1 %2/%3").arg(address).arg(index).arg(total);
        });
        connect(&job, &BatchFirmwareJob::stage_changed, this,
                [this](const QString& address, const QString& stage) { lines << "stage " + address + " " + stage; });
        connect(&job, &BatchFirmwareJob::progress_changed, this, [this](const QString& address, int offset, int size) {
            lines << QStringLiteral("progress %1 %2/%3").arg(address).arg(offset).arg(size);
        });
        connect(&job, &BatchFirmwareJob::target_succeeded, this, [this](const QString& address, const Json& result) {
            lines << "succeeded " + address + " " + compact(result);
        });
        connect(&job, &BatchFirmwareJob::target_failed, this,
                [this](const QString& address, const QString& message) { lines << "failed " + address + " " + message; });
        _watch_finished(job, hub);
    }

    // Runs the event loop for up to 15 seconds. Blocking in QThread::wait() instead would leave
    // the queued signals undelivered and the list of lines empty.
    bool wait() { return test::wait_until([this] { return finished; }, 15000); }

private:
    void _watch_finished(QThread& job, const std::shared_ptr<FakeTransportHub>& hub) {
        // QThread emits finished after run() has returned, so this line is queued behind the job's
        // own signals and comes last. The hub is captured by value to keep it alive until then.
        connect(&job, &QThread::finished, this, [this, hub] {
            lines << QStringLiteral("finished, stopped %1").arg(hub->count(QStringLiteral("stop")));
            finished = true;
        });
    }
};

class FirmwareJobTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<FakeTransportHub> hub = FakeTransportHub::create();
    JobEvents events;
    std::string archive = test::plain_archive_of_size(1200, "5.0.0");
    // Declaration order matters: the file is written into dir from the bytes in archive, and the
    // digest below is taken from the same bytes.
    QString archive_path = test::VlpBuilder::write(dir, QStringLiteral("app.vlp"), archive);
    std::string sha256 = sha256_hex(archive);
    // The misuse count is shared by all hubs, so TearDown compares it with the value from before
    // the test and does not expect zero.
    int misuse_before = FakeTransportHub::misuse_count();

    // Runs the job to its end and returns what it wrote to standard output.
    template <typename Job>
    QString run(Job& job) {
        // Connected before the start, since a signal emitted earlier would be lost.
        events.watch(job, hub);
        testing::internal::CaptureStdout();
        job.start();
        const bool ended = events.wait();
        // The capture is ended before the result is checked, so it does not stay open when the job
        // fails to finish.
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(ended) << "job did not finish";
        // The finished signal can arrive while the thread is still winding down. A QThread must
        // not be destroyed while it runs, so the thread is joined before the caller lets go of the
        // job.
        job.wait();
        return out;
    }

    QString upload_result(const std::string& state, qint64 size, const std::string& digest,
                          const std::optional<std::string>& version) {
        // The id is the first 16 characters of the digest, and a completed upload has an offset
        // equal to its size. The version is left out entirely when there is none, not set to null.
        Json result{{"state", state}, {"id", digest.substr(0, 16)}, {"offset", size}, {"size", size}, {"sha256", digest}};
        if (version) result["version"] = *version;
        return compact(result);
    }

    void TearDown() override {
        EXPECT_EQ(FakeTransportHub::misuse_count(), misuse_before);
        // Applies to every test of this fixture, including failed and cancelled jobs: a transport
        // that was created must have been stopped exactly once and let go. On failure the hub's
        // events are printed.
        EXPECT_TRUE(hub->all_stopped_once_and_released()) << hub->events().join(QLatin1Char('\n')).toStdString();
    }
};

TEST_F(FirmwareJobTest, UploadReportsProgressThenItsResultThenFinishes) {
    FirmwareJob job(JobOperation::Upload, AppConfig{}, A, archive_path, hub->factory());
    const QString out = run(job);
    EXPECT_EQ(events.lines, (QStringList{"progress 0/1200", "progress 512/1200", "progress 1024/1200",
                                         "progress 1200/1200",
                                         "succeeded upload " + upload_result("ready", 1200, sha256, "5.0.0"),
                                         "finished, stopped 1"}));
    EXPECT_EQ(hub->events().mid(0, 7), (QStringList{"create " + A, "start " + A, "request begin " + A,
                                                    "request chunk " + A, "request chunk " + A, "request chunk " + A,
                                                    "request finish " + A}));
    EXPECT_EQ(hub->events().at(7), "stop " + A);
    EXPECT_EQ(hub->module(A)->state(), "ready");
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
}

TEST_F(FirmwareJobTest, UploadResultOfAProtectedArchiveHasNoVersion) {
    const std::string sealed = test::VlpBuilder::protected_archive(1000, test::pattern_bytes(640));
    const QString path = test::VlpBuilder::write(dir, QStringLiteral("sealed.vlp"), sealed);
    const struct {
        const char* held;
        const char* state;
    } cases[] = {{"idle", "ready"}, {"ready", "ready"}, {"installed", "installed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        auto local = FakeTransportHub::create();
        if (std::string(c.held) != "idle") local->module(A)->hold(sealed, c.held, 700);
        JobEvents seen;
        FirmwareJob job(JobOperation::Upload, AppConfig{}, A, path, local->factory());
        seen.watch(job, local);
        job.start();
        ASSERT_TRUE(seen.wait());
        EXPECT_EQ(seen.lines.at(seen.lines.size() - 2),
                  "succeeded upload " + upload_result(c.state, 700, sha256_hex(sealed), std::nullopt));
        job.wait();
        EXPECT_TRUE(local->all_stopped_once_and_released());
    }
}

TEST_F(FirmwareJobTest, OtherOperationsReturnTheAnswerExactlyAsReceived) {
    const auto id = sha256.substr(0, 16);
    const struct {
        const char* operation;
        const char* held;
        Json answer;
    } cases[] = {
        {"status", "receiving", Json{{"state", "receiving"}, {"id", id}, {"size", 1200}, {"offset", 100},
                                     {"request_id", "0badc0de"}}},
        {"abort", "ready", Json{{"state", "idle"}, {"request_id", "0badc0de"}}},
        {"install", "ready", Json{{"state", "installed"}, {"id", id}, {"version", "2.1.0"}, {"request_id", "0badc0de"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto local = FakeTransportHub::create();
        local->module(A)->hold(archive, c.held, 100);
        JobEvents seen;
        FirmwareJob job(*job_operation_from_key(QString::fromLatin1(c.operation)), AppConfig{}, A, std::nullopt, local->factory());
        seen.watch(job, local);
        job.start();
        ASSERT_TRUE(seen.wait());
        EXPECT_EQ(seen.lines, (QStringList{QStringLiteral("succeeded %1 %2").arg(c.operation, compact(c.answer)),
                                           "finished, stopped 1"}));
        job.wait();
        EXPECT_TRUE(local->all_stopped_once_and_released());
    }
}

TEST_F(FirmwareJobTest, FailuresAreReportedOnceAndTheTransportIsStillStopped) {
    const struct {
        const char* what;
        JobOperation operation;
        std::optional<QString> archive;
        FakeBehaviour behaviour;
        QString message;
        QStringList transport;  // what reached the transport
    } cases[] = {
        {"restart is batch only", JobOperation::Restart, std::nullopt, FakeBehaviour::Answer,
         "unknown firmware operation: restart", {"create", "start", "stop", "destroy"}},
        {"no archive", JobOperation::Upload, std::nullopt, FakeBehaviour::Answer, "no firmware archive selected",
         {"create", "start", "stop", "destroy"}},
        {"missing archive", JobOperation::Upload, QStringLiteral("/nonexistent/app.vlp"), FakeBehaviour::Answer,
         "cannot open VLP archive: No such file or directory", {"create", "start", "stop", "destroy"}},
        {"start fails", JobOperation::Status, std::nullopt, FakeBehaviour::StartFails,
         "timed out connecting and subscribing to MQTT", {"create", "start", "stop", "destroy"}},
        {"silent module", JobOperation::Status, std::nullopt, FakeBehaviour::Silent,
         "firmware request timed out after 5 attempts: status", {"create", "start", "request status", "stop", "destroy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto local = FakeTransportHub::create();
        local->set(A, c.behaviour);
        JobEvents seen;
        FirmwareJob job(c.operation, AppConfig{}, A, c.archive, local->factory());
        seen.watch(job, local);
        testing::internal::CaptureStdout();
        job.start();
        ASSERT_TRUE(seen.wait());
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        job.wait();
        EXPECT_EQ(seen.lines, (QStringList{"failed " + c.message, "finished, stopped 1"}));
        EXPECT_EQ(out, "Firmware operation failed: OperationError: " + c.message + "\n");
        QStringList expected;
        for (const QString& event : c.transport) expected << event + " " + A;
        EXPECT_EQ(local->events(), expected);
        EXPECT_TRUE(local->all_stopped_once_and_released());
    }
}

TEST_F(FirmwareJobTest, FactoryFailureIsReportedWithoutATransport) {
    // Without a factory the job builds the MQTT transport, which refuses the address.
    FirmwareJob job(JobOperation::Status, AppConfig{}, QStringLiteral("xyz"));
    const QString out = run(job);
    EXPECT_EQ(events.lines, (QStringList{"failed device address must contain exactly eight hexadecimal characters",
                                         "finished, stopped 0"}));
    EXPECT_EQ(out, "Firmware operation failed: OperationError: device address must contain exactly eight hexadecimal "
                   "characters\n");

    // Anything else thrown is caught as well; nothing escapes the thread.
    JobEvents seen;
    FirmwareJob odd(JobOperation::Status, AppConfig{}, A, std::nullopt,
                    [](const QString&) -> FirmwareTransportPtr { throw 42; });
    seen.watch(odd, hub);
    odd.start();
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(seen.lines.front(), "failed unknown error");
}

TEST_F(FirmwareJobTest, CancelEndsAWaitingRequestAndBeforeStartTheTransportIsCancelledAtOnce) {
    hub->set(A, FakeBehaviour::Hang);
    FirmwareJob job(JobOperation::Status, AppConfig{}, A, std::nullopt, hub->factory());
    events.watch(job, hub);
    job.start();
    ASSERT_TRUE(hub->hanging().wait(5.0));
    job.cancel();
    ASSERT_TRUE(events.wait());
    EXPECT_EQ(events.lines, (QStringList{"failed firmware operation cancelled", "finished, stopped 1"}));
    job.wait();

    // Cancelled before its thread ran: the transport's start fails and nothing is requested.
    auto local = FakeTransportHub::create();
    JobEvents seen;
    FirmwareJob early(JobOperation::Status, AppConfig{}, A, std::nullopt, local->factory());
    seen.watch(early, local);
    early.cancel();
    early.start();
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(seen.lines, (QStringList{"failed firmware operation cancelled", "finished, stopped 1"}));
    EXPECT_EQ(local->events(), (QStringList{"create " + A, "cancel " + A, "start " + A, "stop " + A, "destroy " + A}));
    early.wait();
}

TEST_F(FirmwareJobTest, BatchGoesOnAfterASilentModule) {
    hub->set(B, FakeBehaviour::Silent);
    BatchFirmwareJob job(AppConfig{}, {A, B, C}, JobOperation::Status, std::nullopt, hub->factory());
    const QString out = run(job);
    const QString idle = compact(Json{{"state", "idle"}, {"request_id", "0badc0de"}});
    EXPECT_EQ(events.lines,
              (QStringList{"started " + A + " 0/3", "stage " + A + " Refreshing status\u2026", "succeeded " + A + " " + idle,
                           "started " + B + " 1/3", "stage " + B + " Refreshing status\u2026",
                           "failed " + B + " firmware request timed out after 5 attempts: status",
                           "started " + C + " 2/3", "stage " + C + " Refreshing status\u2026",
                           "succeeded " + C + " " + idle, "finished, stopped 3"}));
    EXPECT_EQ(out, "Batch firmware operation failed on " + B +
                       ": OperationError: firmware request timed out after 5 attempts: status\n");
    // One module at a time: each transport is stopped and gone before the next exists.
    QStringList expected;
    for (const QString& address : {A, B, C}) {
        for (const char* event : {"create", "start", "request status", "stop", "destroy"}) {
            expected << QString::fromLatin1(event) + " " + address;
        }
    }
    EXPECT_EQ(hub->events(), expected);
    EXPECT_FALSE(job.cancelled());
    EXPECT_EQ(job.addresses(), (QStringList{A, B, C}));
}

TEST_F(FirmwareJobTest, BatchUploadReportsEachModuleInTurn) {
    hub->module(B)->hold(archive, "ready", 1200);
    BatchFirmwareJob job(AppConfig{}, {A, B}, JobOperation::Upload, archive_path, hub->factory());
    run(job);
    const QString result = upload_result("ready", 1200, sha256, "5.0.0");
    EXPECT_EQ(events.lines,
              (QStringList{"started " + A + " 0/2", "stage " + A + " Uploading archive\u2026",
                           "progress " + A + " 0/1200", "progress " + A + " 512/1200", "progress " + A + " 1024/1200",
                           "progress " + A + " 1200/1200", "succeeded " + A + " " + result, "started " + B + " 1/2",
                           "stage " + B + " Uploading archive\u2026", "progress " + B + " 1200/1200",
                           "succeeded " + B + " " + result, "finished, stopped 2"}));
    EXPECT_EQ(hub->module(B)->commands(), QStringList{"begin"});
}

TEST_F(FirmwareJobTest, BatchCancelledDuringTheSecondModuleStartsNoOther) {
    hub->set(B, FakeBehaviour::Hang);
    BatchFirmwareJob job(AppConfig{}, {A, B, C}, JobOperation::Status, std::nullopt, hub->factory());
    events.watch(job, hub);
    job.start();
    ASSERT_TRUE(hub->hanging().wait(5.0));
    job.cancel();
    ASSERT_TRUE(events.wait());
    job.wait();
    EXPECT_EQ(events.lines.mid(3), (QStringList{"started " + B + " 1/3", "stage " + B + " Refreshing status\u2026",
                                                "failed " + B + " firmware operation cancelled",
                                                "finished, stopped 2"}));
    EXPECT_TRUE(job.cancelled());
    EXPECT_EQ(hub->count("create"), 2);
    EXPECT_TRUE(hub->module(C)->requests().empty());
}

TEST_F(FirmwareJobTest, BatchWithNothingToDoEmitsOnlyFinished) {
    BatchFirmwareJob cancelled(AppConfig{}, {A, B}, JobOperation::Status, std::nullopt, hub->factory());
    cancelled.cancel();
    EXPECT_TRUE(cancelled.cancelled());
    run(cancelled);
    EXPECT_EQ(events.lines, QStringList{"finished, stopped 0"});

    JobEvents seen;
    BatchFirmwareJob empty(AppConfig{}, {}, JobOperation::Upload, archive_path, hub->factory());
    seen.watch(empty, hub);
    empty.start();
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(seen.lines, QStringList{"finished, stopped 0"});
    EXPECT_TRUE(hub->events().isEmpty());
    empty.wait();
}

TEST_F(FirmwareJobTest, BatchRestartSendsTheDeviceCommand) {
    BatchFirmwareJob job(AppConfig{}, {A}, JobOperation::Restart, std::nullopt, hub->factory());
    run(job);
    EXPECT_EQ(events.lines, (QStringList{"started " + A + " 0/1", "stage " + A + " Sending restart\u2026",
                                         "succeeded " + A + R"( {"state":"restart_sent"})", "finished, stopped 1"}));
    EXPECT_EQ(hub->events(), (QStringList{"create " + A, "start " + A, "device {\"device\":\"restart\"} " + A,
                                          "stop " + A, "destroy " + A}));
}

TEST_F(FirmwareJobTest, BatchStageNamesTheOperation) {
    const struct {
        const char* operation;
        const char* held;
        QString stage;
    } cases[] = {
        {"upload", "idle", "Uploading archive\u2026"},         {"status", "idle", "Refreshing status\u2026"},
        {"install", "ready", "Installing ready archive\u2026"}, {"abort", "ready", "Removing pending archive\u2026"},
        {"restart", "idle", "Sending restart\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto local = FakeTransportHub::create();
        if (std::string(c.held) != "idle") local->module(A)->hold(archive, c.held, 1200);
        JobEvents seen;
        BatchFirmwareJob job(AppConfig{}, {A}, *job_operation_from_key(QString::fromLatin1(c.operation)), archive_path, local->factory());
        seen.watch(job, local);
        job.start();
        ASSERT_TRUE(seen.wait());
        job.wait();
        ASSERT_GE(seen.lines.size(), 3);
        EXPECT_EQ(seen.lines.at(1), "stage " + A + " " + c.stage);
        EXPECT_TRUE(seen.lines.at(seen.lines.size() - 2).startsWith("succeeded " + A)) << seen.lines.join('|').toStdString();
    }
}

TEST_F(FirmwareJobTest, BatchFailuresBeforeTheStageHaveNoStage) {
    const struct {
        JobOperation operation;
        std::optional<QString> archive;
        FakeBehaviour behaviour;
        QString message;
    } cases[] = {
        {JobOperation::Status, std::nullopt, FakeBehaviour::StartFails, "timed out connecting and subscribing to MQTT"},
        {JobOperation::Upload, std::nullopt, FakeBehaviour::Answer, "no firmware archive selected"},
        {JobOperation::Backup, std::nullopt, FakeBehaviour::Answer, "unknown batch firmware operation: backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        auto local = FakeTransportHub::create();
        local->set(A, c.behaviour);
        local->set(B, c.behaviour);
        JobEvents seen;
        BatchFirmwareJob job(AppConfig{}, {A, B}, c.operation, c.archive, local->factory());
        seen.watch(job, local);
        job.start();
        ASSERT_TRUE(seen.wait());
        job.wait();
        EXPECT_EQ(seen.lines, (QStringList{"started " + A + " 0/2", "failed " + A + " " + c.message,
                                           "started " + B + " 1/2", "failed " + B + " " + c.message,
                                           "finished, stopped 2"}));
        EXPECT_TRUE(local->all_stopped_once_and_released());
    }
}

TEST(FirmwareMetatypes, RegistrationIsIdempotentFromAnyThread) {
    std::vector<std::thread> threads;
    // Four threads may be the first to register at the same moment, and the call below then
    // repeats the registration once it exists.
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { register_firmware_metatypes(); });
    for (auto& thread : threads) thread.join();
    register_firmware_metatypes();
    // Looking a type up by name works only if it was registered under exactly this name. The
    // comparison below then shows that the name leads to the same type that fromType gives for
    // Json.
    const QMetaType type = QMetaType::fromName("velt::Json");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<Json>());
}

// The GUI thread cancels at arbitrary moments while the worker creates, uses,
// stops and drops transports. The cancel must never reach a transport that is
// gone, every transport is stopped once, and the job always ends.
TEST_F(FirmwareJobTest, CancelRacingTheWorkerNeverTouchesADiscardedTransport) {
    testing::internal::CaptureStdout();
    for (int round = 0; round < 500; ++round) {
        auto local = FakeTransportHub::create();
        const int delay_us = static_cast<int>(QRandomGenerator::global()->bounded(400));
        std::unique_ptr<QThread> job;
        if (round % 2 == 0) {
            job = std::make_unique<FirmwareJob>(JobOperation::Status, AppConfig{}, A, std::nullopt,
                                                local->factory());
        } else {
            job = std::make_unique<BatchFirmwareJob>(AppConfig{}, QStringList{A, B, C}, JobOperation::Status,
                                                     std::nullopt, local->factory());
        }
        job->start();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        if (auto* single = dynamic_cast<FirmwareJob*>(job.get())) {
            single->cancel();
        } else {
            static_cast<BatchFirmwareJob*>(job.get())->cancel();
        }
        EXPECT_TRUE(job->wait(10000)) << "round " << round;
        job.reset();
        EXPECT_TRUE(local->all_stopped_once_and_released()) << "round " << round;
    }
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    // Whatever was hit, every reported failure is the cancellation.
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.endsWith(QLatin1String(": OperationError: firmware operation cancelled"))) << line.toStdString();
    }
}

}  // namespace
}  // namespace velt
