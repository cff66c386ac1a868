#pragma once
// The MQTT channel under a firmware or settings client that runs the MQTT road,
// for the checks of its client id and topics.

#include "connection/MqttRequestChannel.h"

namespace velt::test {

template <class Client>
const MqttRequestChannel& mqtt_channel_of(const Client& client) {
    return dynamic_cast<const MqttRequestChannel&>(client.channel());
}

}  // namespace velt::test
