/*
 * Chooses the operator's wording for a failed channel operation: the transport's own text for
 * three kinds, the channel's text for Failed.
 */
#include "jobs/TransportText.h"

namespace velt {

QString channel_failure_text(const ChannelError& error, const ChannelFailureTexts& texts) {
    switch (error.kind()) {
        case ChannelError::Kind::Cancelled: return texts.cancelled;
        case ChannelError::Kind::NotStarted: return texts.not_started;
        case ChannelError::Kind::TimedOut: return texts.timed_out;
        case ChannelError::Kind::Failed: break;
    }
    return error.text();
}

}  // namespace velt
