#pragma once
// What a background job does to its modules, and the one table of the words that
// name each operation (command lines, log lines, job records, error texts).

#include <QString>

#include <array>
#include <optional>

namespace velt {

enum class JobOperation {
    Upload,   // send an archive, resuming where the module left off
    Status,   // read the firmware state
    Install,  // install the ready archive
    Abort,    // remove a pending archive
    Restart,  // send a restart (batches only)
    Backup,   // read the settings into a backup (batches only)
    Rollout,  // upload, install, restart and verify (batches only)
    Drift,    // read modules to compare them with a backup
    Restore,  // write settings from a backup back to a module
};

namespace detail {

struct JobOperationName {
    JobOperation operation;
    const char* key;
};

inline constexpr std::array<JobOperationName, 9> JOB_OPERATION_NAMES{{
    {JobOperation::Upload, "upload"},
    {JobOperation::Status, "status"},
    {JobOperation::Install, "install"},
    {JobOperation::Abort, "abort"},
    {JobOperation::Restart, "restart"},
    {JobOperation::Backup, "backup"},
    {JobOperation::Rollout, "rollout"},
    {JobOperation::Drift, "drift"},
    {JobOperation::Restore, "restore"},
}};

}  // namespace detail

// "upload", "status", "install", "abort", "restart", "backup", "rollout", "drift", "restore".
inline QString job_operation_key(JobOperation operation) {
    for (const auto& name : detail::JOB_OPERATION_NAMES) {
        if (name.operation == operation) return QString::fromLatin1(name.key);
    }
    return QString();
}

// The key with a capital first letter: "Upload", "Status", ...
inline QString job_operation_title(JobOperation operation) {
    QString word = job_operation_key(operation);
    if (!word.isEmpty()) word[0] = word[0].toUpper();
    return word;
}

// The operation a key names, exactly as job_operation_key writes it; nullopt otherwise.
inline std::optional<JobOperation> job_operation_from_key(const QString& key) {
    for (const auto& name : detail::JOB_OPERATION_NAMES) {
        if (key == QLatin1String(name.key)) return name.operation;
    }
    return std::nullopt;
}

// The four operations a single module's firmware job runs through the uploader.
inline bool is_uploader_operation(JobOperation operation) {
    return operation == JobOperation::Upload || operation == JobOperation::Status ||
           operation == JobOperation::Install || operation == JobOperation::Abort;
}

}  // namespace velt
