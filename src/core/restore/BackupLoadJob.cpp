/*
 * Loads the backup on the worker thread, reshapes its records into rows and a list of comparable
 * addresses, and leaves the outcome, failures included, under _lock for the owner to take.
 */
#include "restore/BackupLoadJob.h"

#include "util/OperationError.h"

namespace velt {

BackupLoadJob::BackupLoadJob(QString path, QObject* parent) : QThread(parent), _path(std::move(path)) {
    setObjectName(QStringLiteral("velt-backup-load"));
}

void BackupLoadJob::run() {
    Result result;
    try {
        LoadedBackup backup = load_backup_file(_path);
        result.created_at = backup.created_at;
        result.modules.reserve(backup.records.size());
        for (BackupRecord& record : backup.records) {
            // Copies the address before the next line moves the record away.
            if (record.comparable()) result.comparable << record.address;
            result.modules.emplace_back(std::move(record));
        }
        result.ok = true;
    } catch (const OperationError& error) {
        result.error = error.message();
    } catch (const std::bad_alloc&) {
        // Nothing may leave a thread's run(); a file within the size limit can still be too much.
        result = Result{};
        result.error = QStringLiteral("not enough memory to read the settings backup");
    }
    // The result is built locally, so the lock is held only for this move.
    const std::lock_guard guard(_lock);
    _result = std::move(result);
}

// A second call finds ok false and no error text.
BackupLoadJob::Result BackupLoadJob::take_result() {
    const std::lock_guard guard(_lock);
    return std::exchange(_result, Result{});
}

}  // namespace velt
