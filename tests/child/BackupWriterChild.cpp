// Saves settings backup documents the way the backup job does, module after
// module, round after round, until it is killed. The kill test's subject: whatever
// moment the kill hits, the file must be a complete document.
//
// Usage: velt_backup_writer_child PATH MODULES
// Writes "ready" to standard output just before its first save.
#include "settings/BackupDocument.h"
#include "util/Platform.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

velt::Json port_table(int size) {
    velt::Json table = velt::Json::object();
    for (int port = 1; port <= size; ++port) table[std::to_string(port)] = port % 3 == 0 ? "pwm" : "input";
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    velt::platform::prepare_runtime();
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH MODULES\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    QStringList addresses;
    for (int i = 0; i < count; ++i) addresses << QStringLiteral("0b%1").arg(i, 6, 16, QLatin1Char('0'));
    // Start-up is over: the killer's clock starts here.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    try {
        for (int round = 0;; ++round) {
            velt::Json document = velt::new_backup_document(addresses, QDateTime::currentDateTimeUtc());
            velt::save_backup_document(path, document);
            for (int i = 0; i < count; ++i) {
                velt::Json& record = document["modules"][static_cast<size_t>(i)];
                // Later modules carry more, so the document grows through the round.
                const std::string alias = "Halle \xc3\x9c" + std::string(static_cast<size_t>(64 * (i + 1)), 'a' + i % 26);
                record["identify"] = velt::Json{{"hw", "VELT-8IO"}, {"sw", "1.2." + std::to_string(round)}, {"alias", alias}};
                if (i % 5 == 3) {
                    record["status"] = "error";
                    record["error"] = "settings request timed out after 5 attempts: device_settings";
                } else {
                    record["device_settings"] = velt::Json{{"alias", alias},
                                                           {"address", addresses[i].toStdString()},
                                                           {"velt_baudrate", 115200},
                                                           {"identify_interval", 60}};
                    record["port"] = i % 4 == 0 ? velt::Json::object() : port_table(8 + i);
                    record["compensation"] = velt::Json{{"0", {{"temperature", 21.5 + i}, {"humidity", -0.25}}}};
                    record["status"] = "ok";
                }
                velt::save_backup_document(path, document);
            }
            document["completed_at"] = velt::backup_time_text(QDateTime::currentDateTimeUtc()).toStdString();
            velt::save_backup_document(path, document);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
