#pragma once
// Which road a simulator test takes to velt-sim: a private broker with the
// simulator as gateway, or a pseudo-terminal line with the simulator's modules on it.

#include "config/AppConfig.h"
#include "settings/SettingsTransport.h"
#include "support/MosquittoBroker.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace velt {
class DirectClient;
}

namespace velt::test {

enum class Road { Direct, Mqtt };

// Points `config` at the road and starts the simulator on it with `args` into
// `sim`, its log in `folder`, and waits for its first line. On the MQTT road a
// broker is started into `broker` first; the direct road's line is the link "bus"
// in `folder` at 115200 baud. False, with what went wrong, when anything did not
// come up.
bool start_sim_on_road(Road road, const QString& folder, AppConfig& config, QStringList args,
                       std::unique_ptr<MosquittoBroker>& broker, std::unique_ptr<SimProcess>& sim, QString* error);

// A settings test against velt-sim on the road of its parameter: the simulator with
// the modules of a modules.json text, and on the direct road the program's direct
// client on its line. The simulator's log is printed when the test failed.
class SimRoadTest : public ::testing::TestWithParam<Road> {
protected:
    QTemporaryDir dir;
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<SimProcess> sim;
    std::shared_ptr<DirectClient> client;
    AppConfig config;

    // Starts velt-sim (seed 5, no state broadcasts) with `modules`; check HasFatalFailure after it.
    void start_sim(const QByteArray& modules);
    void TearDown() override;
    // The program's settings transport for the road, with `wait` seconds per attempt.
    SettingsTransportPtr settings_transport(const QString& address, double wait, int attempts) const;
};

// The program's settings transport for `road`; the direct road's rides on `client`.
SettingsTransportPtr road_settings_transport(Road road, std::shared_ptr<DirectClient> client, const AppConfig& config,
                                             const QString& address, double wait, int attempts);

// Starts `transport`, sends settings `commands` once the module answers and waits
// until it has dealt with them (its answer to a later read comes after theirs).
void change_module(SettingsTransport& transport, const std::vector<Json>& commands);

// The roads the simulator tests take here. Windows has the MQTT road only: velt-sim's
// serial mode and its pseudo-terminal line are Linux programs.
inline auto sim_roads() {
#ifdef _WIN32
    return ::testing::Values(Road::Mqtt);
#else
    return ::testing::Values(Road::Direct, Road::Mqtt);
#endif
}

// "Direct" and "Mqtt", for the names of parameterised tests.
std::string road_name(const ::testing::TestParamInfo<Road>& info);

}  // namespace velt::test
