/*
 * Turns job events into the values that a status text and a progress bar display. A start resets
 * the state, progress reports fill the bar, and a result or a failure settles it. The functions
 * keep nothing themselves: they write to the state passed in, so the caller decides which module
 * is affected. A successful result is read twice, first for the bar and then for the text, while
 * the ratio and byte text come from the same two helpers used for live progress.
 */
#include "jobs/FirmwareViewState.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace velt {

namespace {

// A JSON integer that fits a long long (booleans and fractions are not integers).
std::optional<long long> integer_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    // The library counts unsigned numbers as integers too, so they are left to the next check.
    // There a value above the long long maximum ends as nullopt instead of wrapping to a negative
    // number.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<long long>();
    if (it->is_number_unsigned() && it->get<unsigned long long>() <= std::numeric_limits<long long>::max()) {
        return static_cast<long long>(it->get<unsigned long long>());
    }
    return std::nullopt;
}

}  // namespace

// A module's offset is outside input, so the product must not overflow.
int progress_thousandths(long long offset, long long size) {
    if (size <= 0) return 0;
    if (offset <= 0) return 0;
    // From here on 0 < offset < size. The division rounds down, so 300 of 1200 gives 250 and 1 of
    // 3 gives 333.
    if (offset >= size) return 1000;
    // Above this limit offset * 1000 would overflow, so the size is divided instead. It is larger
    // than the offset, so size / 1000 cannot be zero here.
    if (offset > std::numeric_limits<long long>::max() / 1000) return static_cast<int>(offset / (size / 1000));
    return static_cast<int>(offset * 1000 / size);
}

QString bytes_progress_format(long long offset, long long size) {
    // arg() fills only numbered places, so "%p%" survives for the progress bar to replace: 512 and
    // 2048 give "%p% · 512/2048 bytes".
    return QStringLiteral("%p% · %1/%2 bytes").arg(offset).arg(size);
}

QString firmware_in_progress_text(JobOperation operation) {
    return job_operation_title(operation) + QStringLiteral(" in progress…");
}

// Writes every field, so nothing of the module's previous operation remains visible.
void firmware_view_started(FirmwareViewState& state, JobOperation operation) {
    state.status = firmware_in_progress_text(operation);
    state.progress_minimum = 0;
    state.progress_maximum = operation == JobOperation::Upload ? 1000 : 0;
    state.progress_value = 0;
    state.progress_format = QStringLiteral("%p%");
}

void firmware_view_progress(FirmwareViewState& state, long long offset, long long size) {
    if (size <= 0) return;
    // The range is set again because the state may still hold the busy indicator's maximum of 0.
    state.progress_minimum = 0;
    state.progress_maximum = 1000;
    state.progress_value = progress_thousandths(offset, size);
    state.progress_format = bytes_progress_format(offset, size);
}

QString firmware_result_text(const Json& result, const QString& separator) {
    static constexpr std::array<const char*, 6> MEMBERS = {"state", "version", "id", "offset", "size", "reason"};
    QStringList parts;
    if (!result.is_object()) return {};
    for (const char* name : MEMBERS) {
        const auto it = result.find(name);
        // An absent member leaves no gap: version and offset alone give two parts, version first,
        // whatever their order in the JSON.
        if (it == result.end()) continue;
        parts << QString::fromLatin1(name) + QLatin1Char('=') + display_qtext(*it);
    }
    return parts.join(separator);
}

QString firmware_view_succeeded(FirmwareViewState& state, JobOperation operation, const Json& result) {
    if (!result.is_object()) {
        state.status = QStringLiteral("Invalid firmware operation result");
        return state.status;
    }
    firmware_view_result_progress(state, operation, result);
    state.status = firmware_result_text(result);
    return state.status;
}

void firmware_view_result_progress(FirmwareViewState& state, JobOperation operation, const Json& result) {
    state.progress_minimum = 0;
    state.progress_maximum = 1000;
    const auto offset = integer_member(result, "offset");
    const auto size = integer_member(result, "size");
    // An offset of 512 with a size of 2048 gives a bar at 250. If either is missing or a fraction,
    // or the size is 0, the operation alone decides the bar.
    if (offset && size && *size > 0) {
        state.progress_value = progress_thousandths(*offset, *size);
        state.progress_format = bytes_progress_format(*offset, *size);
    } else {
        state.progress_value = operation == JobOperation::Upload ? 1000 : 0;
        state.progress_format = QStringLiteral("%p%");
    }
}

void firmware_view_failed(FirmwareViewState& state, const QString& message) {
    state.progress_minimum = 0;
    // Ends the busy indicator that a start sets for operations other than Upload; their bar then
    // stands at the value 0 from the start.
    state.progress_maximum = 1000;
    state.status = QStringLiteral("Error: ") + message;
}

// With 0000000b active, a tab showing 0000000b reads that the operation is in progress there,
// while a tab showing 0000000c reads that operations are disabled because of 0000000b.
OperationLabel firmware_operation_label(const QString& shown_address, const QString& active_address,
                                        bool settings_backup) {
    if (active_address.isEmpty()) return {};
    if (active_address == shown_address) {
        return {settings_backup ? QStringLiteral("Settings backup in progress on module %1.").arg(active_address)
                                : QStringLiteral("Firmware operation in progress on module %1.").arg(active_address),
                QStringLiteral("color: #9a6700; font-weight: bold")};
    }
    return {QStringLiteral("Firmware operations are disabled because %1 is running on module %2.")
                .arg(settings_backup ? QStringLiteral("a settings backup") : QStringLiteral("an operation"),
                     active_address),
            QStringLiteral("color: #a33; font-weight: bold")};
}

}  // namespace velt
