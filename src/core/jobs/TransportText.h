#pragma once
// What the firmware and settings transports tell the operator alike: the address
// rule, and how a failed channel operation reads. Each transport supplies its own
// words for being cancelled, not started and out of attempts.

#include "connection/RequestChannel.h"
#include "model/DeviceRegistry.h"

#include <QString>

namespace velt {

inline constexpr const char* MODULE_ADDRESS_RULE = "device address must contain exactly eight hexadecimal characters";

// The address in lower case; throws Error(MODULE_ADDRESS_RULE) unless it is 8 hex digits.
template <class Error>
QString checked_module_address(const QString& address) {
    if (!is_velt_address(address)) throw Error(MODULE_ADDRESS_RULE);
    return address.toLower();
}

struct ChannelFailureTexts {
    QString cancelled;
    QString not_started;
    QString timed_out;
};

// Runs `step` (a channel's construction, say) and turns its ChannelError into
// Error with the channel's text, which is meant for the operator as it stands.
template <class Error, class Step>
auto with_channel_text(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const ChannelError& error) {
        throw Error(error.text());
    }
}

// The text for the operator: the transport's own for Cancelled, NotStarted and
// TimedOut, the channel's (already meant for the operator) for anything else.
QString channel_failure_text(const ChannelError& error, const ChannelFailureTexts& texts);

}  // namespace velt
