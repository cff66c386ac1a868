#pragma once
// Which road a simulator test takes to velt-sim: a private broker with the
// simulator as gateway, or a pseudo-terminal line with the simulator's modules on it.

#include "config/AppConfig.h"
#include "support/MosquittoBroker.h"
#include "support/SimProcess.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace velt::test {

enum class Road { Direct, Mqtt };

// Points `config` at the road and starts the simulator on it with `args` into
// `sim`, its log in `folder`, and waits for its first line. On the MQTT road a
// broker is started into `broker` first; the direct road's line is the link "bus"
// in `folder` at 115200 baud. False, with what went wrong, when anything did not
// come up.
bool start_sim_on_road(Road road, const QString& folder, AppConfig& config, QStringList args,
                       std::unique_ptr<MosquittoBroker>& broker, std::unique_ptr<SimProcess>& sim, QString* error);

}  // namespace velt::test
