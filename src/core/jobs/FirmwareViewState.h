#pragma once
// What the firmware tab shows for one module: a status text and a progress bar.
// Kept per module so that progress and results survive switching modules, and
// written alike by single jobs and batches.

#include "json/Json.h"
#include "util/JobOperation.h"

#include <QHash>
#include <QString>

namespace velt {

struct FirmwareViewState {
    QString status = QStringLiteral("Status has not been requested");
    int progress_minimum = 0;
    int progress_maximum = 1000;  // 0 with minimum 0: the busy indicator
    int progress_value = 0;       // thousandths
    QString progress_format = QStringLiteral("%p%");

    bool operator==(const FirmwareViewState&) const = default;
};

// "Upload in progress…" for Upload, and so on.
QString firmware_in_progress_text(JobOperation operation);

// A job for `operation` begins: its running text, a bar for uploads, the busy
// indicator for everything else.
void firmware_view_started(FirmwareViewState& state, JobOperation operation);
// An upload progress report; ignored for sizes of 0 or less.
void firmware_view_progress(FirmwareViewState& state, long long offset, long long size);
// A successful operation's result. Returns the status text.
QString firmware_view_succeeded(FirmwareViewState& state, JobOperation operation, const Json& result);
// The bar after a successful result: the result's offset/size when it has both
// (whole numbers, size above 0), full for an upload without them, else empty.
void firmware_view_result_progress(FirmwareViewState& state, JobOperation operation, const Json& result);
// A failure: "Error: {message}", progress value and format kept.
void firmware_view_failed(FirmwareViewState& state, const QString& message);

// The members "state", "version", "id", "offset", "size", "reason" that a result
// has, in that order, as name=value joined by `separator`.
QString firmware_result_text(const Json& result, const QString& separator = QStringLiteral(" "));

// offset/size in whole thousandths within 0..1000; 0 for a size of 0 or less.
int progress_thousandths(long long offset, long long size);
// "%p% · {offset}/{size} bytes"
QString bytes_progress_format(long long offset, long long size);

// The operation label under the transfer group: hidden (empty text) when no job
// runs or no module is active yet; amber on the busy module, red elsewhere.
struct OperationLabel {
    QString text;
    QString style;
    bool visible() const { return !text.isEmpty(); }
};
OperationLabel firmware_operation_label(const QString& shown_address, const QString& active_address,
                                        bool settings_backup);

// The per-module view states of the window's lifetime.
class FirmwareViewStates {
public:
    // The module's state, created with the defaults on first use.
    FirmwareViewState& state(const QString& address) { return _states[address]; }
    bool contains(const QString& address) const { return _states.contains(address); }

private:
    QHash<QString, FirmwareViewState> _states;
};

}  // namespace velt
