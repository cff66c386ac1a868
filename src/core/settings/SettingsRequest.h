#pragma once
// The rule of a settings read: the snapshot check applied to every answer.

#include "connection/RequestChannel.h"

#include <QString>

namespace velt {

// Keeps only a plausible snapshot `name` of `address`; a rejected one counts as
// no answer, so the channel sends the request again.
RequestChannel::Acceptor snapshot_acceptor(const QString& name, const QString& address);

}  // namespace velt
