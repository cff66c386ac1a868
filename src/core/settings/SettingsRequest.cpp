#include "settings/SettingsRequest.h"

#include "settings/Snapshot.h"

namespace velt {

// Name and address are captured by value, since the acceptor is called after this function has
// returned.
RequestChannel::Acceptor snapshot_acceptor(const QString& name, const QString& address) {
    // The reason is dropped: an implausible snapshot only costs an attempt.
    return [name, address](const Json& answer) { return normalize_snapshot(name, answer, address); };
}

}  // namespace velt
