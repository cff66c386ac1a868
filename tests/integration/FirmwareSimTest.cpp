// Firmware operations against the simulator on both roads: the program's own
// transports, uploader and jobs on one side, velt-sim's modules on the other.
#include "connection/DirectClient.h"
#include "firmware/Archive.h"
#include "firmware/FirmwareClient.h"
#include "firmware/FirmwareJob.h"
#include "firmware/FirmwareUploader.h"
#include "json/Json.h"
#include "util/OperationError.h"

#include "support/EventLoop.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"
#include "support/SimProcess.h"
#include "support/SimRoad.h"
#include "support/VlpBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <mutex>
#include <vector>

namespace velt {
namespace {

using test::SimProcess;
using test::VlpBuilder;

using test::Road;

// Both addresses must be those of the two modules that velt-sim creates from the arguments in
// SetUp.
const QString FIRMWARE_MODULE = QStringLiteral("1a2b3c01");
const QString REJECTING_MODULE = QStringLiteral("1a2b3c02");
// Handed to the simulator as the length of its outage. The interrupted upload has to give up
// within this time, and the resumed one has to last beyond it.
constexpr int OUTAGE_SECONDS = 3;

// Forwards to a real transport and remembers every request it carried.
class RecordingTransport final : public FirmwareTransport {
public:
    explicit RecordingTransport(FirmwareTransportPtr inner) : _inner(std::move(inner)) {}
    void start(double timeout) override { _inner->start(timeout); }
    // The lock is released while the inner request runs, so a slow answer does not block a reader
    // of the lists. A request is noted before it is sent and its answer after it arrives; when the
    // inner call throws, the request stays in the list without an answer.
    Json request(const Json& request) override {
        {
            const std::lock_guard lock(_lock);
            _requests.push_back(request);
        }
        Json answer = _inner->request(request);
        const std::lock_guard lock(_lock);
        _answers.push_back(answer);
        return answer;
    }
    void send_device_payload(const Json& payload) override { _inner->send_device_payload(payload); }
    void cancel() override { _inner->cancel(); }
    void stop() override { _inner->stop(); }

    // Returns a copy made under the lock, so the caller can walk through it while requests go on.
    std::vector<Json> requests() const {
        const std::lock_guard lock(_lock);
        return _requests;
    }
    std::vector<Json> answers() const {
        const std::lock_guard lock(_lock);
        return _answers;
    }

private:
    FirmwareTransportPtr _inner;
    mutable std::mutex _lock;
    std::vector<Json> _requests;
    std::vector<Json> _answers;
};

// Runs the simulator on the road given by the test parameter. On the direct road client holds the
// line and hears the modules; on the MQTT road watcher listens at the broker instead, and the
// other pointer stays null. Both feed identify_seen, so the tests can ask module_reported without
// knowing the road.
class FirmwareSimTest : public ::testing::TestWithParam<Road> {
protected:
    QTemporaryDir dir;
    // Members are destroyed in reverse order, so watcher and client are released before the
    // simulator, and the simulator before the broker it may be connected to.
    std::unique_ptr<test::MosquittoBroker> broker;
    std::unique_ptr<SimProcess> sim;
    std::shared_ptr<DirectClient> client;
    std::unique_ptr<test::MqttTestClient> watcher;
    AppConfig config;
    QStringList identify_seen;  // "{address} {sw}" for every firmware version a module reported

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // No pause between packets, which keeps the uploads short.
        config.firmware_packet_delay = 0.0;
        // The modules restart in half a second, and the second one is told to reject firmware
        // requests. The restart test waits for both, the rejection tests depend on the fault.
        QStringList args = {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--seed"),
                            QStringLiteral("11"), QStringLiteral("--state-interval"), QStringLiteral("DISABLED"),
                            QStringLiteral("--restart-time"), QStringLiteral("0.5"), QStringLiteral("--outage"),
                            QString::number(OUTAGE_SECONDS), QStringLiteral("--fault"),
                            REJECTING_MODULE + QStringLiteral(":fw-reject")};
        QString road_error;
        ASSERT_TRUE(test::start_sim_on_road(GetParam(), dir.path(), config, args, broker, sim, &road_error))
            << road_error.toStdString();
        if (GetParam() == Road::Mqtt) {
            watcher = std::make_unique<test::MqttTestClient>(broker->port());
            ASSERT_TRUE(watcher->connect());
            // The + stands for one topic level, the module address, so a version report from
            // either module arrives here.
            ASSERT_TRUE(watcher->subscribe("veltd/+/read/sw", 1));
        } else {
            client = std::make_shared<DirectClient>();
            // Connected before start, so that no early message is missed. A topic such as
            // veltd/1a2b3c01/read/sw splits into four parts, with the address in parts[1] and the
            // leaf in parts[3].
            QObject::connect(client.get(), &DirectClient::message_received, client.get(),
                             [this](const ModuleMessagePtr& message) {
                                 const QStringList parts = message->topic().split(QLatin1Char('/'));
                                 if (parts.size() == 4 && parts[3] == QLatin1String("sw"))
                                     identify_seen << parts[1] + QLatin1Char(' ') + message->payload();
                             });
            client->start(config);
        }
    }

    void TearDown() override {
        // Stops the client while the simulator is still running; the simulator's log is printed
        // only when the test has failed.
        if (client) client->stop();
        if (HasFailure() && sim) std::cerr << "--- velt-sim log ---\n" << sim->log() << std::endl;
    }

    // On the direct road the transports share the fixture's client, since that one holds the line.
    // On the MQTT road they get none and have to find the broker through config.
    FirmwareTransportPtr transport(const QString& address, double response_timeout = 5.0, int attempts = 3) {
        return std::make_shared<FirmwareClient>(GetParam() == Road::Direct ? client : nullptr, config, address,
                                                response_timeout, attempts);
    }

    FirmwareTransportFactory factory() {
        return [this](const QString& address) { return transport(address); };
    }

    // Did the module identify itself with this firmware version?
    bool module_reported(const QString& address, const QString& sw) {
        // Meant to be polled: each call moves newly arrived reports into identify_seen and then
        // searches the whole list, so a report drained by an earlier call still counts. On the
        // direct road the handler from SetUp fills the list while events are pumped. An entry
        // reads like "1a2b3c01 2.0.0" and must match exactly.
        if (watcher) {
            for (const test::MqttMessage& m : watcher->drain(20)) {
                const QStringList parts = QString::fromStdString(m.topic).split(QLatin1Char('/'));
                if (parts.size() != 4) continue;
                // The gateway publishes leaves as JSON; the direct road as display text.
                identify_seen << parts[1] + QLatin1Char(' ') + display_qtext(decode_mqtt_value(m.payload));
            }
        }
        return identify_seen.contains(address + QLatin1Char(' ') + sw);
    }

    // The version is part of the file name, so archives of different versions can lie side by side
    // in the directory.
    QString archive(const std::string& version, size_t size) {
        return VlpBuilder::write(dir, QStringLiteral("fw-%1.vlp").arg(QString::fromStdString(version)),
                                 VlpBuilder::simple(version, size).build());
    }
};

// Runs a job to its end; returns (succeeded, result or message).
struct JobOutcome {
    // Starts as false, so a job that ends without either signal counts as not succeeded, with an
    // empty message.
    bool succeeded = false;
    Json result;
    QString message;
    std::vector<std::pair<int, int>> progress;
};

// The handlers write to locals of this function, which is why it must not return before the job
// has finished. The job object is their context, so they run in the thread it was created in, the
// one that pumps events here.
JobOutcome run_job(FirmwareJob* job) {
    JobOutcome outcome;
    QObject::connect(job, &FirmwareJob::progress_changed, job,
                     [&](int offset, int size) { outcome.progress.emplace_back(offset, size); });
    QObject::connect(job, &FirmwareJob::succeeded, job, [&](JobOperation, const Json& result) {
        outcome.succeeded = true;
        outcome.result = result;
    });
    QObject::connect(job, &FirmwareJob::failed, job, [&](const QString& message) { outcome.message = message; });
    // Queued like the signals above, so it arrives after them.
    bool finished = false;
    QObject::connect(job, &QThread::finished, job, [&] { finished = true; });
    job->start();
    EXPECT_TRUE(test::wait_until([&] { return finished; }, 120000));
    return outcome;
}

TEST_P(FirmwareSimTest, UploadInstallAndRestartRunTheNewFirmware) {
    // JobOperation and Json travel as signal arguments from the job's thread to this one, and
    // queued signals need types known to Qt.
    register_firmware_metatypes();
    const QString path = archive("2.0.0", 6000);
    const ArchiveInfo info = validate_archive(path);

    FirmwareJob upload(JobOperation::Upload, config, FIRMWARE_MODULE, path, factory());
    const JobOutcome uploaded = run_job(&upload);
    ASSERT_TRUE(uploaded.succeeded) << uploaded.message.toStdString();
    EXPECT_EQ(uploaded.result["state"], "ready");
    EXPECT_EQ(uploaded.result["id"], info.transfer_id());
    EXPECT_EQ(uploaded.result["version"], "2.0.0");
    ASSERT_FALSE(uploaded.progress.empty());
    // The last report must be the full size out of the full size, so progress ends at 100 percent.
    EXPECT_EQ(uploaded.progress.back(), std::make_pair(static_cast<int>(info.size), static_cast<int>(info.size)));

    // Install is given no archive: it works on what the module already holds. The id checked below
    // ties the installed firmware to the upload before it.
    FirmwareJob install(JobOperation::Install, config, FIRMWARE_MODULE, std::nullopt, factory());
    const JobOutcome installed = run_job(&install);
    ASSERT_TRUE(installed.succeeded) << installed.message.toStdString();
    EXPECT_EQ(installed.result["state"], "installed");
    EXPECT_EQ(installed.result["version"], "2.0.0");
    EXPECT_EQ(installed.result["id"], info.transfer_id());

    // The restart command as the batch sends it; the module comes back running 2.0.0.
    FirmwareTransportPtr link = transport(FIRMWARE_MODULE);
    link->start(10.0);
    link->send_device_payload(Json::parse(R"({"device":"restart"})"));
    link->stop();
    // Sending the restart brings no answer of its own, so success is read from the version the
    // module reports once it is back.
    EXPECT_TRUE(test::wait_until([&] { return module_reported(FIRMWARE_MODULE, QStringLiteral("2.0.0")); }, 30000));
}

// velt-sim drops its link on SIGUSR1, a signal Windows does not have.
#ifndef _WIN32
std::vector<long long> chunk_offsets(const std::vector<Json>& requests) {
    // Picks the chunk requests only, in the order they were sent; a request without a command
    // falls back to "" and is skipped.
    std::vector<long long> offsets;
    for (const Json& request : requests) {
        if (request.value("command", "") == "chunk") offsets.push_back(request.at("offset").get<long long>());
    }
    return offsets;
}

TEST_P(FirmwareSimTest, InterruptedUploadResumesAtTheModulesOffset) {
    const QString path = archive("3.0.0", 12000);
    const ArchiveInfo info = validate_archive(path);

    // First attempt: the link drops half way; short waits make the upload give up
    // while the link is still down.
    bool dropped = false;
    // Two attempts with a timeout of 0.5 s come to about 1 s, well inside the 3 s outage.
    FirmwareTransportPtr first = transport(FIRMWARE_MODULE, 0.5, 2);
    first->start(10.0);
    FirmwareUploader interrupted([&](const Json& request) { return first->request(request); },
                                 [&](long long offset, long long size) {
                                     // The flag keeps the signal to a single one, although later
                                     // reports may also lie beyond the half.
                                     if (!dropped && offset >= size / 2) {
                                         dropped = true;
                                         sim->signal(SIGUSR1);
                                     }
                                 });
    EXPECT_THROW(interrupted.upload(path), OperationError);
    first->stop();
    // Confirms that the upload got as far as the drop; an earlier error would have satisfied the
    // expected throw as well.
    ASSERT_TRUE(dropped);

    // Second attempt once the link is back: it starts where the module stopped.
    auto recorder = std::make_shared<RecordingTransport>(transport(FIRMWARE_MODULE, 5.0, 5));
    recorder->start(20.0);
    std::vector<std::pair<long long, long long>> progress;
    // A new uploader with no memory of the first one: the offset it resumes at can only come from
    // the module's answer to begin.
    FirmwareUploader resumed([&](const Json& request) { return recorder->request(request); },
                             [&](long long offset, long long size) { progress.emplace_back(offset, size); });
    resumed.upload(path);
    recorder->stop();
    EXPECT_EQ(resumed.last_state(), std::optional<std::string>("ready"));

    const std::vector<Json> requests = recorder->requests();
    const std::vector<Json> answers = recorder->answers();
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(requests.front()["command"], "begin");
    EXPECT_EQ(answers.front()["state"], "receiving");
    const long long resume_at = answers.front()["offset"].get<long long>();
    // The link was dropped after a report of at least half the size, so the module must hold that
    // much; less than the full size shows there was still something to send.
    EXPECT_GE(resume_at, info.size / 2);
    EXPECT_LT(resume_at, info.size);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, resume_at);
    // Chunks start at the module's offset and never go back to bytes it held.
    const std::vector<long long> offsets = chunk_offsets(requests);
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets.front(), resume_at);
    // The recorder sits above the FirmwareClient, so packets repeated inside that client do not
    // show here and the offsets must grow by exactly one chunk.
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], offsets[i - 1] + CHUNK_SIZE);
    // Rounds up, so that a shorter last chunk is counted: 1000 bytes left in chunks of 300 would
    // give (1000 + 299) / 300 = 4.
    EXPECT_EQ(static_cast<long long>(offsets.size()), (info.size - resume_at + CHUNK_SIZE - 1) / CHUNK_SIZE);
    EXPECT_EQ(requests.back()["command"], "finish");
}
#endif

TEST_P(FirmwareSimTest, StatusAbortAndAModuleThatRejectsRequests) {
    const QString path = archive("4.0.0", 4000);
    FirmwareTransportPtr link = transport(FIRMWARE_MODULE);
    link->start(10.0);
    FirmwareUploader uploader([&](const Json& request) { return link->request(request); });
    EXPECT_EQ(uploader.status()["state"], "idle");

    // Stop after the first chunk: the module holds an unfinished transfer.
    int reports = 0;
    // Cancelling from inside the second progress report leaves the module with one chunk, as the
    // status further down confirms with its offset of CHUNK_SIZE.
    FirmwareUploader partial([&](const Json& request) { return link->request(request); },
                             [&](long long, long long) {
                                 if (++reports == 2) link->cancel();
                             });
    // A try block instead of EXPECT_THROW, because the message matters too: a timeout would also
    // be an OperationError.
    try {
        partial.upload(path);
        ADD_FAILURE() << "the cancelled upload succeeded";
    } catch (const OperationError& error) {
        EXPECT_STREQ(error.what(), "firmware operation cancelled");
    }
    link->stop();

    // A fresh transport and uploader, as the first transport was cancelled. What status returns is
    // therefore the module's own record of the transfer, and the id shows that it belongs to the
    // same archive.
    FirmwareTransportPtr second = transport(FIRMWARE_MODULE);
    second->start(10.0);
    FirmwareUploader again([&](const Json& request) { return second->request(request); });
    const Json status = again.status();
    EXPECT_EQ(status["state"], "receiving");
    EXPECT_EQ(status["offset"], CHUNK_SIZE);
    EXPECT_EQ(status["id"], validate_archive(path).transfer_id());
    // After the abort a second status request checks that the module really dropped the transfer
    // and did not merely answer so.
    EXPECT_EQ(again.abort()["state"], "idle");
    EXPECT_EQ(again.status()["state"], "idle");
    second->stop();

    FirmwareTransportPtr rejecting = transport(REJECTING_MODULE);
    rejecting->start(10.0);
    FirmwareUploader rejected([&](const Json& request) { return rejecting->request(request); });
    // The text after the colon is the module's own reason, which has to reach the caller
    // unchanged.
    try {
        rejected.status();
        ADD_FAILURE() << "the rejected status succeeded";
    } catch (const OperationError& error) {
        EXPECT_STREQ(error.what(), "device rejected firmware request: firmware store unavailable (simulated fault)");
    }
    rejecting->stop();
}

// What a batch job reported, in order: "started {address}", "ok {address} {result}",
// "failed {address} {message}".
QStringList run_batch(BatchFirmwareJob* job) {
    // The handlers run in this thread as events are pumped, so the list keeps the order in which
    // the job sent its signals and needs no lock.
    QStringList events;
    QObject::connect(job, &BatchFirmwareJob::target_started, job,
                     [&](const QString& address, int, int) { events << QStringLiteral("started ") + address; });
    QObject::connect(job, &BatchFirmwareJob::target_succeeded, job, [&](const QString& address, const Json& result) {
        events << QStringLiteral("ok %1 %2").arg(address, QString::fromStdString(to_compact_json(result)));
    });
    QObject::connect(job, &BatchFirmwareJob::target_failed, job, [&](const QString& address, const QString& message) {
        events << QStringLiteral("failed %1 %2").arg(address, message);
    });
    bool finished = false;
    QObject::connect(job, &QThread::finished, job, [&] { finished = true; });
    job->start();
    EXPECT_TRUE(test::wait_until([&] { return finished; }, 120000));
    return events;
}

TEST_P(FirmwareSimTest, BatchStatusRefreshGoesOnPastARejectingModuleAndBatchRestartRestartsBoth) {
    register_firmware_metatypes();
    // The rejecting module comes first on purpose: only then does a result for the second one show
    // that the batch went on after a failure.
    BatchFirmwareJob status(config, {REJECTING_MODULE, FIRMWARE_MODULE}, JobOperation::Status, std::nullopt, factory());
    const QStringList refreshed = run_batch(&status);
    // Two events per module, a start and an outcome. The size is asserted first because
    // refreshed[3] is read below.
    ASSERT_EQ(refreshed.size(), 4) << refreshed.join('\n').toStdString();
    EXPECT_EQ(refreshed.mid(0, 3),
              (QStringList{
                  QStringLiteral("started ") + REJECTING_MODULE,
                  QStringLiteral("failed %1 device rejected firmware request: firmware store unavailable "
                                 "(simulated fault)")
                      .arg(REJECTING_MODULE),
                  QStringLiteral("started ") + FIRMWARE_MODULE,
              }))
        << refreshed.join('\n').toStdString();
    // The result may carry further fields, so only the address and the state are looked for in it.
    EXPECT_TRUE(refreshed[3].startsWith(QStringLiteral("ok ") + FIRMWARE_MODULE)) << refreshed[3].toStdString();
    EXPECT_TRUE(refreshed[3].contains(QStringLiteral("\"state\":\"idle\""))) << refreshed[3].toStdString();

    // The module that rejects firmware requests is expected to accept a restart, as that is a
    // plain device command and not a firmware request.
    BatchFirmwareJob restart(config, {FIRMWARE_MODULE, REJECTING_MODULE}, JobOperation::Restart, std::nullopt, factory());
    const QStringList events = run_batch(&restart);
    EXPECT_EQ(events.filter(QStringLiteral("ok ")).size(), 2) << events.join('\n').toStdString();
    for (const QString& address : {FIRMWARE_MODULE, REJECTING_MODULE}) {
        EXPECT_TRUE(events.contains(QStringLiteral("ok %1 {\"state\":\"restart_sent\"}").arg(address)))
            << events.join('\n').toStdString();
        // The state restart_sent only says that the command went out; the simulator's log shows
        // that the module acted on it.
        EXPECT_TRUE(test::wait_until(
            [&] { return sim->log().find("module " + address.toStdString() + " restarting") != std::string::npos; },
            10000))
            << address.toStdString();
    }
}

// Runs each test above once per road and ends its name in Direct or Mqtt, so a failure tells which
// road it happened on.
INSTANTIATE_TEST_SUITE_P(BothRoads, FirmwareSimTest, test::sim_roads(),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return info.param == Road::Direct ? std::string("Direct") : std::string("Mqtt");
                         });

}  // namespace
}  // namespace velt
