// backup and firmware: the settings backup job and the firmware job of the window, run headless.
#include "CommandRuns.h"
#include "Session.h"

#include "firmware/Archive.h"
#include "firmware/FirmwareJob.h"
#include "jobs/FirmwareViewState.h"
#include "settings/BatchSettingsBackupJob.h"
#include "util/OperationError.h"

#include <QFileInfo>

namespace velt::cli {

namespace {

const QString OUT = QStringLiteral("--out");
// The firmware action a command line names: one of the uploader's operations.
std::optional<JobOperation> firmware_action(const QString& action) {
    const std::optional<JobOperation> operation = job_operation_from_key(action);
    if (!operation || !is_uploader_operation(*operation)) return std::nullopt;
    return operation;
}

// Every job prints the same record per module.
Json module_record(const QString& address, const QString& operation, const std::optional<QString>& error,
                   const Json& result = nullptr) {
    Json record = Json::object();
    record["address"] = address.toStdString();
    record["operation"] = operation.toStdString();
    record["ok"] = !error.has_value();
    if (error) record["error"] = error->toStdString();
    // The default nullptr becomes a JSON null, which leaves the member out instead of printing an
    // empty result.
    if (!result.is_null()) record["result"] = result;
    return record;
}

void print_failure(Output& output, const QString& address, const QString& operation, const QString& message) {
    output.record(module_record(address, operation, message),
                  QStringLiteral("%1 %2 failed: %3").arg(address, operation, message));
}

// One failed module is enough for EXIT_FAILED; the others may have succeeded.
int job_status(const Session& session, int failures) { return session.stop_status(failures > 0 ? EXIT_FAILED : EXIT_OK); }

}  // namespace

void check_backup(const ParsedCommandLine& parsed) {
    // The option table has no way to mark an option as required, so that is checked here.
    if (!parsed.has(OUT)) throw UsageError(QStringLiteral("backup needs --out FILE"));
    // The list is dropped; the call is made for its UsageError on a malformed address.
    unique_addresses(parsed.arguments);
}

int run_backup(Session& session) {
    QStringList addresses = unique_addresses(session.parsed().arguments);
    Output& output = session.output();
    // The direct transports ride on the bus connection; a scan needs it on either road.
    if ((session.direct_road() || addresses.isEmpty()) && !session.connect_bus()) return session.stop_status(EXIT_FAILED);
    if (addresses.isEmpty()) {
        addresses = session.scan(session.parsed().seconds(QStringLiteral("--wait"), DEFAULT_SCAN_WAIT));
        if (session.interrupted()) return EXIT_INTERRUPTED;
        if (addresses.isEmpty()) {
            output.error(QStringLiteral("no module answered the scan; nothing to back up"));
            return EXIT_FAILED;
        }
    }
    const QString backup = job_operation_key(JobOperation::Backup);
    // The document's folder is created when missing; that is said, not done silently.
    const QString folder = QFileInfo(session.parsed().value(OUT)).absolutePath();
    const bool folder_existed = QFileInfo(folder).isDir();
    BatchSettingsBackupJob job(session.config(), addresses, session.parsed().value(OUT), session.settings_factory());
    int failures = 0;
    QObject::connect(&job, &BatchSettingsBackupJob::target_started, &session,
                     [&output](const QString& address, int index, int total) {
                         output.progress(QStringLiteral("Module %1/%2: %3").arg(index + 1).arg(total).arg(address));
                     });
    QObject::connect(&job, &BatchSettingsBackupJob::stage_changed, &session,
                     [&output](const QString& address, const QString& stage) {
                         output.progress(QStringLiteral("%1 %2").arg(address, stage));
                     });
    QObject::connect(&job, &BatchSettingsBackupJob::target_succeeded, &session,
                     [&output, &backup](const QString& address, const Json&) {
                         output.record(module_record(address, backup, std::nullopt),
                                       QStringLiteral("%1 backup ok").arg(address));
                     });
    QObject::connect(&job, &BatchSettingsBackupJob::target_failed, &session,
                     [&output, &backup, &failures](const QString& address, const QString& message) {
                         ++failures;
                         print_failure(output, address, backup, message);
                     });
    session.run_job(job, [&job] { job.cancel(); });
    if (!folder_existed && QFileInfo(folder).isDir()) {
        output.error(QStringLiteral("created the folder %1 for --out").arg(folder));
    }
    if (const std::optional<QString> error = job.output_error()) {
        output.error(QStringLiteral("Settings backup file failed: ") + *error);
        return session.stop_status(EXIT_FAILED);
    }
    output.progress(QStringLiteral("Settings backup written to %1").arg(job.output_path()));
    return job_status(session, failures);
}

void check_firmware(const ParsedCommandLine& parsed) {
    const QString& action = parsed.arguments.at(0);
    const std::optional<JobOperation> operation = firmware_action(action);
    if (!operation) {
        throw UsageError(QStringLiteral("unknown firmware action \"%1\" (status, upload, install or abort)").arg(action));
    }
    checked_address(parsed.arguments.at(1));
    const bool has_archive = parsed.arguments.size() > 2;
    const bool upload = *operation == JobOperation::Upload;
    if (upload && !has_archive) throw UsageError(QStringLiteral("firmware upload needs ADDRESS ARCHIVE"));
    if (!upload && has_archive) throw UsageError(QStringLiteral("firmware %1 takes no archive").arg(action));
}

int run_firmware(Session& session) {
    const QString action = session.parsed().arguments.at(0);
    // check_firmware accepted the action.
    const JobOperation operation = firmware_action(action).value_or(JobOperation::Status);
    const QString address = checked_address(session.parsed().arguments.at(1));
    Output& output = session.output();
    std::optional<QString> archive;
    if (operation == JobOperation::Upload) {
        archive = session.parsed().arguments.at(2);
        // A broken archive is refused before any module is contacted.
        try {
            output.progress(archive_summary(validate_archive(*archive)));
        } catch (const OperationError& error) {
            print_failure(output, address, action, QString::fromStdString(error.what()));
            return EXIT_FAILED;
        }
    }
    if (session.direct_road() && !session.connect_bus()) return session.stop_status(EXIT_FAILED);
    FirmwareJob job(operation, session.config(), address, archive, session.firmware_factory());
    int failures = 0;
    int shown_percent = -1;
    QObject::connect(&job, &FirmwareJob::progress_changed, &session, [&output, &shown_percent](int offset, int size) {
        const int percent = size > 0 ? static_cast<int>(100LL * offset / size) : 0;
        if (percent / 10 == shown_percent / 10) return;
        shown_percent = percent;
        output.progress(QStringLiteral("Uploading %1/%2 bytes (%3%)").arg(offset).arg(size).arg(percent));
    });
    QObject::connect(&job, &FirmwareJob::succeeded, &session,
                     [&output, &address](JobOperation done, const Json& result) {
                         const QString key = job_operation_key(done);
                         output.record(module_record(address, key, std::nullopt, result),
                                       QStringLiteral("%1 %2 ok: %3")
                                           .arg(address, key, firmware_result_text(result, QStringLiteral(" · "))));
                     });
    QObject::connect(&job, &FirmwareJob::failed, &session,
                     [&output, &address, &action, &failures](const QString& message) {
                         ++failures;
                         print_failure(output, address, action, message);
                     });
    session.run_job(job, [&job] { job.cancel(); });
    return job_status(session, failures);
}

}  // namespace velt::cli
