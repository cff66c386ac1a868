#pragma once
// A topic message as the gateway publishes it, decoded as the MQTT backend does.

#include "connection/ModuleMessage.h"

#include <memory>

namespace velt::test {

inline ModuleMessagePtr topic_message(const QString& topic, const QString& payload,
                                      const QString& prefix = QStringLiteral("veltd")) {
    return std::make_shared<const ModuleMessage>(ModuleMessage::from_topic(prefix, topic, payload));
}

}  // namespace velt::test
