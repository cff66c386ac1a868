// Keeps the module cache saver busy until it is killed: every turn a few more
// modules have an identify time and the saver is told, with no interval between
// saves. The kill test's subject: whatever moment the kill hits, the cache file
// must be complete.
//
// Usage: velt_cache_saver_child PATH
// Writes "ready" to standard output just before its first save.
#include "model/ModuleCacheSaver.h"
#include "util/Platform.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    velt::platform::prepare_runtime();
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    std::vector<velt::CachedModule> modules;
    int round = 0;
    velt::ModuleCacheSaver saver(
        velt::ModuleCache(QString::fromLocal8Bit(argv[1])), [&] { return modules; }, std::chrono::milliseconds(0));
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        ++round;
        // The file grows to a few thousand modules, then starts over.
        if (modules.size() >= 3000) modules.clear();
        for (int i = 0; i < 50; ++i) {
            const QString address = QStringLiteral("%1").arg(modules.size() + 0x0b000000, 8, 16, QLatin1Char('0'));
            modules.push_back({address,
                               velt::Json{{"alias", "Halle \xc3\x9c " + std::to_string(round)},
                                          {"hw", "VELT-IO8"},
                                          {"sw", "1.2." + std::to_string(i)}},
                               1726912345.5 + round});
        }
        saver.request();
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    turn.start();
    return app.exec();
}
