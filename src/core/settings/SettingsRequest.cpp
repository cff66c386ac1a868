/*
 * Binds the general channel helpers to the settings backup's error type, snapshot rule and
 * wording, so both transports behave and report alike.
 */
#include "settings/SettingsRequest.h"

#include "jobs/TransportText.h"
#include "settings/SettingsBackupError.h"
#include "settings/Snapshot.h"

namespace velt {

QString checked_settings_address(const QString& address) {
    return checked_module_address<SettingsBackupError>(address);
}

// Name and address are captured by value, since the acceptor is called after this function has
// returned.
RequestChannel::Acceptor snapshot_acceptor(const QString& name, const QString& address) {
    // The reason is dropped: an implausible snapshot only costs an attempt.
    return [name, address](const Json& answer) { return normalize_snapshot(name, answer, address); };
}

void throw_settings_error(const ChannelError& error, const QString& name, int attempts) {
    // Five attempts at "port" read "settings request timed out after 5 attempts: port".
    throw SettingsBackupError(channel_failure_text(
        error, {QStringLiteral("settings backup cancelled"), QStringLiteral("MQTT settings transport is not started"),
                QStringLiteral("settings request timed out after %1 attempts: %2").arg(attempts).arg(name)}));
}

}  // namespace velt
