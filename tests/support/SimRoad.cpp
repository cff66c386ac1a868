#include "support/SimRoad.h"

#include <QDir>

namespace velt::test {

bool start_sim_on_road(Road road, const QString& folder, AppConfig& config, QStringList args,
                       std::unique_ptr<MosquittoBroker>& broker, std::unique_ptr<SimProcess>& sim, QString* error) {
    const QDir dir(folder);
    if (road == Road::Mqtt) {
        broker = std::make_unique<MosquittoBroker>();
        if (!broker->start()) {
            if (error) *error = broker->error();
            return false;
        }
        config.connection_mode = QStringLiteral("mqtt");
        config.hostname = QStringLiteral("127.0.0.1");
        config.port = broker->port();
        args << QStringLiteral("--mqtt") << QStringLiteral("127.0.0.1:%1").arg(broker->port());
    } else {
        const QString link = dir.filePath(QStringLiteral("bus"));
        config.connection_mode = QStringLiteral("direct");
        config.serial_device = link;
        config.serial_baudrate = 115200;
        args << QStringLiteral("--serial") << QStringLiteral("--link") << link << QStringLiteral("--baud")
             << QStringLiteral("115200");
    }
    sim = std::make_unique<SimProcess>(args, dir.filePath(QStringLiteral("sim.log")));
    if (!sim->started() || sim->line().empty()) {
        if (error) *error = QStringLiteral("velt-sim did not start:\n") + QString::fromStdString(sim->log());
        return false;
    }
    return true;
}

}  // namespace velt::test
