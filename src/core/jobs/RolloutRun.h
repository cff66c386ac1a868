#pragma once
// The bookkeeping of a verified roll-out, without widgets: its button and
// question, each module's outcome (verified, up to date, not verified, error),
// the canary question, the continuation after it and the summary that counts
// verified, up to date, failed and not started modules.

#include "jobs/BatchRun.h"

#include <optional>

namespace velt {

// The roll-out's place among the operations: key, button, display name, result label.
const BatchOperation& rollout_operation();

// The confirmation question: what is rolled out to how many modules, the rules,
// a blank line and the targets. `archive_version`: none for a protected archive.
QString rollout_confirmation_text(const QStringList& targets, const std::optional<QString>& archive_version,
                                  double identify_wait);

struct RolloutQuestion {
    QString title;
    QString text;
};

class RolloutRun : public BatchRun {
public:
    static inline const QString CANARY_NOT_STARTED_TEXT = QStringLiteral("Not started · canary failed");

    RolloutRun(QStringList targets, FirmwareViewStates* views, std::optional<QString> archive_version);

    int verified_count() const { return _verified; }
    int up_to_date_count() const { return _up_to_date; }

    BatchUpdate starting() override;
    // Indices and totals of a continuation count from the start of the whole roll-out.
    BatchUpdate target_started(const QString& address, int index, int total) override;
    // {"state":"verified"|"up_to_date","version":...}
    BatchUpdate target_succeeded(const QString& address, const Json& result) override;
    BatchUpdate target_not_verified(const QString& address, const QString& running);
    BatchUpdate target_failed(const QString& address, const QString& message) override;

    // After a job that ended with its canary failed: the question whether to go on
    // with the modules not started yet; none when nothing is left or it was cancelled.
    std::optional<RolloutQuestion> canary_question(bool canary_failed, bool cancelled) const;
    // The operator chose to go on: the modules a second job takes, in order.
    QStringList remaining() const { return _queued(); }
    BatchUpdate continuing();

    BatchSummary finished(bool cancelled, const std::optional<QString>& output_error) override;

private:
    QString _firmware() const;

    const std::optional<QString> _archive_version;
    QString _canary_address;
    int _offset = 0;  // modules the earlier job of this roll-out took
    int _verified = 0;
    int _up_to_date = 0;
};

}  // namespace velt
