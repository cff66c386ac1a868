// The configuration and the module cache are written through a new, exclusively
// created temporary file: a file or link planted beside the target is never opened.
#include "config/Config.h"
#include "model/ModuleCache.h"
#include "util/AtomicFile.h"
#include "util/Platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velt {
namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ReplacingWrite, PlantedTemporaryNamesAreNeverFollowed) {
    const struct {
        const char* file;
        std::function<void(const QString&)> save;
    } writers[] = {
        {"config.ini", [](const QString& path) { save_config(AppConfig{}, path); }},
        {"modules.json",
         [](const QString& path) {
             ModuleCache(path).save({CachedModule{QStringLiteral("00000001"), Json::parse(R"({"hw":"x"})"), 1.0}});
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.file);
        QTemporaryDir dir;
        const QString target = dir.filePath(QString::fromLatin1(writer.file));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
        file.close();
        // The names a fixed scheme would use: "<name>.tmp" and the target's with ".tmp".
        const QString base = QFileInfo(target).completeBaseName();
        for (const QString& planted : {dir.filePath(base + QStringLiteral(".tmp")), target + QStringLiteral(".tmp")}) {
            ASSERT_TRUE(QFile::link(victim, planted));
        }
        writer.save(target);
        writer.save(target);
        EXPECT_EQ(read_all(victim), QByteArray("precious"));
        EXPECT_TRUE(QFileInfo(dir.filePath(base + QStringLiteral(".tmp"))).isSymLink());
        EXPECT_FALSE(read_all(target).isEmpty());
#ifndef _WIN32
        EXPECT_EQ(platform::file_mode(target) & 0777, 0600);
#endif
        // Nothing of ours is left: only the target, the victim and the two planted links.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 4);
    }
}

#ifndef _WIN32
TEST(ReplacingWrite, AnExportKeepsTheUsualPermissions) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("plot.csv"));
    write_file_replacing(target, "time\n", FileAccess::Default);
    EXPECT_EQ(read_all(target), QByteArray("time\n"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(platform::file_mode(target) & 0777, static_cast<int>(0666 & ~mask));
    write_file_replacing(target, "time\n", FileAccess::OwnerOnly);
    EXPECT_EQ(platform::file_mode(target) & 0777, 0600);
}
#endif

}  // namespace
}  // namespace velt
