/*
 * Brings up velt-sim for a test on one of two roads and connects the program's own clients to it.
 * start_sim_on_road() fills the config with the address it also gives the simulator, so both ends
 * agree, and start_sim() adds the modules file and, on the direct road, a started client.
 * settings_transport() then builds on that client and config, so it is called after start_sim().
 */
#include "support/SimRoad.h"

#include "connection/DirectClient.h"
#include "settings/SettingsClient.h"

#include <QDir>
#include <QFile>

#include <iostream>

namespace velt::test {

// broker and sim are handed over as soon as they exist, also when a later step fails, so the
// caller can still read the simulator's log. args is a copy to which the road's options are added.
bool start_sim_on_road(Road road, const QString& folder, AppConfig& config, QStringList args,
                       std::unique_ptr<MosquittoBroker>& broker, std::unique_ptr<SimProcess>& sim, QString* error) {
    const QDir dir(folder);
    if (road == Road::Mqtt) {
        broker = std::make_unique<MosquittoBroker>();
        if (!broker->start()) {
            if (error) *error = broker->error();
            return false;
        }
        config.connection_mode = ConnectionMode::Mqtt;
        config.hostname = QStringLiteral("127.0.0.1");
        config.port = broker->port();
        args << QStringLiteral("--mqtt") << QStringLiteral("127.0.0.1:%1").arg(broker->port());
    } else {
        const QString link = dir.filePath(QStringLiteral("bus"));
        config.connection_mode = ConnectionMode::Direct;
        config.serial_device = link;
        config.serial_baudrate = 115200;
        args << QStringLiteral("--serial") << QStringLiteral("--link") << link << QStringLiteral("--baud")
             << QStringLiteral("115200");
    }
    sim = std::make_unique<SimProcess>(args, dir.filePath(QStringLiteral("sim.log")));
    // line() gives an empty string on a timeout or an early end, so a first line with text is the
    // sign of life.
    if (!sim->started() || sim->line().empty()) {
        if (error) *error = QStringLiteral("velt-sim did not start:\n") + QString::fromStdString(sim->log());
        return false;
    }
    // The gateway drops commands to a module that is still starting; tests begin once all have.
    if (road == Road::Mqtt && !sim->wait_for_log(" modules started")) {
        if (error) *error = QStringLiteral("velt-sim's modules did not start:\n") + QString::fromStdString(sim->log());
        return false;
    }
    return true;
}

void SimRoadTest::start_sim(const QByteArray& modules) {
    ASSERT_TRUE(dir.isValid());
    config.firmware_packet_delay = 0.0;
    const QString path = dir.filePath(QStringLiteral("modules.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(modules);
    // Closing writes out what QFile still buffers; the simulator reads the file next.
    file.close();
    QStringList args = {QStringLiteral("--config"), path, QStringLiteral("--seed"), QStringLiteral("5"),
                        QStringLiteral("--state-interval"), QStringLiteral("DISABLED")};
    QString road_error;
    ASSERT_TRUE(start_sim_on_road(GetParam(), dir.path(), config, args, broker, sim, &road_error))
        << road_error.toStdString();
    if (GetParam() == Road::Direct) {
        client = std::make_shared<DirectClient>();
        client->start(config);
    }
}

void SimRoadTest::TearDown() {
    // The client stops while the simulator still runs. Afterwards the members go in reverse order:
    // simulator, broker, then the folder.
    if (client) client->stop();
    if (HasFailure() && sim) std::cerr << "--- velt-sim log ---\n" << sim->log() << std::endl;
}

SettingsTransportPtr SimRoadTest::settings_transport(const QString& address, double wait, int attempts) const {
    return road_settings_transport(GetParam(), client, config, address, wait, attempts);
}

SettingsTransportPtr road_settings_transport(Road road, std::shared_ptr<DirectClient> client, const AppConfig& config,
                                             const QString& address, double wait, int attempts) {
    // Drops this function's copy of the pointer only; the caller's client lives on.
    if (road != Road::Direct) client.reset();
    return std::make_shared<SettingsClient>(client, config, address, wait, attempts);
}

void change_module(SettingsTransport& transport, const std::vector<Json>& commands) {
    transport.start();
    transport.request(QStringLiteral("identify"), Json::parse(R"({"device":"identify"})"));
    for (const Json& command : commands) transport.send(command);
    transport.request(QStringLiteral("compensation"), Json::parse(R"({"compensation":"get"})"));
    transport.stop();
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
std::string road_name(const ::testing::TestParamInfo<Road>& info) {
    return info.param == Road::Direct ? "Direct" : "Mqtt";
}

}  // namespace velt::test
