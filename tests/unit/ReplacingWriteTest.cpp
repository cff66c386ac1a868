// The configuration and the module cache are written through a new, exclusively
// created temporary file: a file or link planted beside the target is never opened.
#include "config/Config.h"
#include "model/ModuleCache.h"
#include "restore/BackupFile.h"
#include "settings/BackupDocument.h"
#include "util/AtomicFile.h"
#include "support/Wine.h"
#include "util/Platform.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace velt {
namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Plants a link to `target` at `name`: a symbolic link, on Windows a hard link (a
// symbolic one needs a privilege there; opening either writes into the target).
bool plant_link(const QString& target, const QString& name) {
#ifdef _WIN32
    return CreateHardLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(name).utf16()),
                           reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), nullptr);
#else
    return QFile::link(target, name);
#endif
}

// Whether the link planted at `name` is still there, as it was planted.
bool still_planted(const QString& name) {
#ifdef _WIN32
    const HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(name).utf16()), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool linked = GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1;
    CloseHandle(file);
    return linked;
#else
    return QFileInfo(name).isSymLink();
#endif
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
            ASSERT_TRUE(plant_link(victim, planted));
        }
        writer.save(target);
        writer.save(target);
        EXPECT_EQ(read_all(victim), QByteArray("precious"));
        EXPECT_TRUE(still_planted(dir.filePath(base + QStringLiteral(".tmp"))));
        EXPECT_TRUE(still_planted(target + QStringLiteral(".tmp")));
        EXPECT_FALSE(read_all(target).isEmpty());
        EXPECT_TRUE(platform::is_owner_only(target) || test::under_wine());
        // Nothing of ours is left: only the target, the victim and the two planted links.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 4);
    }
}

// Operators name their folders as they like: spaces, umlauts, other scripts. Each file
// the program writes (configuration, module cache, backup document) goes there and
// reads back whole, through the same replace as anywhere else.
TEST(ReplacingWrite, FoldersWithSpacesAndLettersBeyondAsciiAreWrittenAndReadBack) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Pr\u00fcfstand K\u00fcche/\u03a9 \u6771\u4eac"));

    AppConfig config;
    config.hostname = QStringLiteral("gateway.local");
    config.port = 1884;
    const QString ini = QDir(folder).filePath(QStringLiteral("config.ini"));
    save_config(config, ini);
    save_config(config, ini);
    EXPECT_EQ(load_config(ini), config);

    const QString cache_path = QDir(folder).filePath(QStringLiteral("modules.json"));
    ModuleCache cache(cache_path);
    cache.save({CachedModule{QStringLiteral("00000001"), Json::parse(R"({"alias":"K\u00fcche"})"), 1.0}});
    const std::vector<CachedModule> cached = cache.load();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].identify, Json::parse(R"({"alias":"K\u00fcche"})"));

    const QString backup = QDir(folder).filePath(QStringLiteral("Sicherung \u00e4\u00f6\u00fc.json"));
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    save_backup_document(backup, new_backup_document({QStringLiteral("0a1b2c3d")}, created));
    const LoadedBackup loaded = load_backup_file(backup);
    EXPECT_EQ(loaded.created_at, backup_time_text(created));
    ASSERT_EQ(loaded.records.size(), 1u);
    EXPECT_NE(loaded.find(QStringLiteral("0a1b2c3d")), nullptr);

    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Sicherung \u00e4\u00f6\u00fc.json"), QStringLiteral("config.ini"),
                           QStringLiteral("modules.json")}));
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
