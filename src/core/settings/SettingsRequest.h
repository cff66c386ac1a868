#pragma once
// The request rules both settings transports share: the address check, the
// snapshot check applied to every answer, and how a channel failure reads.

#include "connection/RequestChannel.h"

#include <QString>

namespace velt {

// The address in lower case; throws SettingsBackupError unless it is 8 hex digits.
QString checked_settings_address(const QString& address);

// Keeps only a plausible snapshot `name` of `address`; a rejected one counts as
// no answer, so the channel sends the request again.
RequestChannel::Acceptor snapshot_acceptor(const QString& name, const QString& address);

// The SettingsBackupError for a failed channel operation on behalf of snapshot `name`.
[[noreturn]] void throw_settings_error(const ChannelError& error, const QString& name, int attempts);

}  // namespace velt
