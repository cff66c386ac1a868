// rollout: the verified roll-out of the batch window, run headless. The canary's
// question becomes an option, so that scripts decide before they start.
#include "CommandRuns.h"
#include "Session.h"

#include "firmware/Archive.h"
#include "firmware/RolloutJob.h"
#include "jobs/FirmwareViewState.h"
#include "jobs/RolloutRun.h"
#include "util/OperationError.h"

namespace velt::cli {

namespace {

const QString CONTINUE = QStringLiteral("--continue-after-canary");
const QString IDENTIFY_WAIT = QStringLiteral("--identify-wait");

void print_result(Output& output, const QString& address, const QString& result, bool ok) {
    Json record = Json::object();
    record["address"] = address.toStdString();
    record["operation"] = job_operation_key(JobOperation::Rollout).toStdString();
    record["ok"] = ok;
    record["result"] = result.toStdString();
    output.record(record, QStringLiteral("%1 %2").arg(address, result));
}

}  // namespace

// Argument 0 is the archive, so addresses start at index 1. The list is dropped here and
// run_rollout builds it again.
void check_rollout(const ParsedCommandLine& parsed) { unique_addresses(parsed.arguments.mid(1)); }

int run_rollout(Session& session) {
    const ParsedCommandLine& parsed = session.parsed();
    Output& output = session.output();
    const QString archive = parsed.arguments.at(0);
    std::optional<QString> version;
    try {
        const ArchiveInfo info = validate_archive(archive);
        if (info.version) version = QString::fromStdString(*info.version);
        output.progress(archive_summary(info));
    } catch (const OperationError& error) {
        output.error(QString::fromStdString(error.what()));
        return EXIT_USAGE;
    }
    QStringList addresses = unique_addresses(parsed.arguments.mid(1));
    if ((session.direct_road() || addresses.isEmpty()) && !session.connect_bus())
        return session.stop_status(EXIT_FAILED);
    if (addresses.isEmpty()) {
        addresses = session.scan(parsed.seconds(QStringLiteral("--wait"), DEFAULT_SCAN_WAIT));
        if (session.interrupted()) return EXIT_INTERRUPTED;
        if (addresses.isEmpty()) {
            output.error(QStringLiteral("no module answered the scan; nothing to roll out"));
            return EXIT_FAILED;
        }
    }
    AppConfig config = session.config();
    config.firmware_identify_wait = parsed.seconds(IDENTIFY_WAIT, config.firmware_identify_wait);
    const FirmwareTransportFactory firmware = session.firmware_factory();
    const SettingsTransportFactory identify = session.identify_factory(RolloutJob::IDENTIFY_RESPONSE_TIMEOUT);
    RolloutRun run(addresses, nullptr, version);
    run.starting();
    output.progress(rollout_confirmation_text(addresses, version, config.firmware_identify_wait));

    // One job behind the canary; with the option a second one takes the rest, as the window does on "Yes".
    const auto launch = [&](const QStringList& targets, bool canary) {
        RolloutJob job(config, targets, archive, canary, firmware, identify);
        QObject::connect(&job, &RolloutJob::target_started, &session,
                         [&run, &output](const QString& address, int index, int total) {
                             const BatchUpdate update = run.target_started(address, index, total);
                             if (update.status_line) output.progress(*update.status_line);
                         });
        QObject::connect(&job, &RolloutJob::stage_changed, &session,
                         [&output](const QString& address, const QString& stage) {
                             output.progress(QStringLiteral("%1 %2").arg(address, stage));
                         });
        QObject::connect(&job, &RolloutJob::target_succeeded, &session,
                         [&run, &output](const QString& address, const Json& result) {
                             run.target_succeeded(address, result);
                             const bool up_to_date = result.is_object() && result.value("state", "") == "up_to_date";
                             print_result(output, address,
                                          up_to_date ? QStringLiteral("up to date") : QStringLiteral("verified"), true);
                         });
        QObject::connect(&job, &RolloutJob::target_not_verified, &session,
                         [&run, &output](const QString& address, const QString& running) {
                             run.target_not_verified(address, running);
                             print_result(output, address, QStringLiteral("not verified: running ") + running, false);
                         });
        QObject::connect(&job, &RolloutJob::target_failed, &session,
                         [&run, &output](const QString& address, const QString& message) {
                             run.target_failed(address, message);
                             print_result(output, address, message, false);
                         });
        session.run_job(job, [&job] { job.cancel(); });
        return job.canary_failed() && !job.cancelled();
    };
    if (launch(addresses, true) && parsed.has(CONTINUE) && !run.remaining().isEmpty()) {
        output.progress(*run.continuing().status_line);
        launch(run.remaining(), false);
    }
    const BatchSummary summary = run.finished(session.interrupted(), std::nullopt);
    Json record = Json::object();
    record["operation"] = job_operation_key(JobOperation::Rollout).toStdString();
    record["verified"] = run.verified_count();
    record["up_to_date"] = run.up_to_date_count();
    record["failed"] = run.failure_count();
    Json not_started = Json::array();
    for (const QString& address : summary.not_started) not_started.push_back(address.toStdString());
    record["not_started"] = summary.not_started.size();
    record["not_started_modules"] = std::move(not_started);
    output.record(record, summary.status_line);
    const bool complete = run.failure_count() == 0 && summary.not_started.isEmpty();
    return session.stop_status(complete ? EXIT_OK : EXIT_FAILED);
}

}  // namespace velt::cli
