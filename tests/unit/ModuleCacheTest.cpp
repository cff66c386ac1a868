#include "model/ModuleCache.h"
#include "util/AtomicFile.h"
#include "support/Wine.h"
#include "util/Platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velt {
namespace {

class ModuleCacheTest : public ::testing::Test {
protected:
    // Declaration order matters: path is computed from dir and cache is built from path, and C++
    // initialises members in the order they are declared.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("nested/velt-ui/modules.json"));
    ModuleCache cache{path};

    // ASSERT_TRUE returns from this helper alone, so after a failed open the calling test is
    // marked failed but goes on running.
    void write(const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray read() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // QDir::Hidden is needed because on Unix a temporary file whose name begins with a dot would
    // otherwise be missing from the listing.
    QStringList leftovers() const {
        return QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    }
    std::string load_error() {
        try {
            cache.load();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST(ModuleCachePath, FollowsXdgCacheHome) {
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/some/where");
    EXPECT_EQ(default_cache_path(), QStringLiteral("/some/where/velt-ui/modules.json"));
#ifdef _WIN32
    // The home folder there is the user's profile (Qt asks the system, which also names it in USERPROFILE).
    EXPECT_EQ(QDir::homePath(), QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE")));
#endif
    qputenv("XDG_CACHE_HOME", "");
    EXPECT_EQ(default_cache_path(), QDir::homePath() + QStringLiteral("/.cache/velt-ui/modules.json"));
    qunsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(default_cache_path(), QDir::homePath() + QStringLiteral("/.cache/velt-ui/modules.json"));
    if (!saved.isNull()) qputenv("XDG_CACHE_HOME", saved);
}

TEST_F(ModuleCacheTest, SavesTheExactSortedFormOwnerOnlyWithoutLeftovers) {
    Json second = Json::object();
    second["sw_source"] = "git";
    second["alias"] = "küche";  // non-ASCII: written as a \u escape
    second["sw"] = "1.2";
    second["hw"] = "h2";
    second["color"] = "red";  // not an identify field: dropped
    cache.save({
        CachedModule{QStringLiteral("0000000b"), second, 1726912345.6789012},
        CachedModule{QStringLiteral("0000000a"), Json::parse(R"({"hw":"h1"})"), 1726912345.0},
        CachedModule{QStringLiteral("0000000c"), Json::parse(R"({"color":"x"})"), 5.0},  // nothing left: omitted
    });
    EXPECT_EQ(read().toStdString(),
              "{\n"
              "  \"format\": 1,\n"
              "  \"modules\": {\n"
              "    \"0000000a\": {\n"
              "      \"identify\": {\n"
              "        \"hw\": \"h1\"\n"
              "      },\n"
              "      \"last_identify_at\": 1726912345.0\n"
              "    },\n"
              "    \"0000000b\": {\n"
              "      \"identify\": {\n"
              "        \"alias\": \"k\\u00fcche\",\n"
              "        \"hw\": \"h2\",\n"
              "        \"sw\": \"1.2\",\n"
              "        \"sw_source\": \"git\"\n"
              "      },\n"
              "      \"last_identify_at\": 1726912345.6789012\n"
              "    }\n"
              "  }\n"
              "}\n");
    // Wine reports an access list made from the Unix mode, not the one set.
    EXPECT_TRUE(platform::is_owner_only(path) || test::under_wine());
    EXPECT_TRUE(leftovers().isEmpty());

    const auto loaded = cache.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].address, QStringLiteral("0000000b"));
    EXPECT_EQ(loaded[1].last_identify_at, 1726912345.6789012);
    EXPECT_EQ(loaded[1].identify["alias"], Json("küche"));
    EXPECT_EQ(loaded[1].identify.size(), 4u);
}

TEST_F(ModuleCacheTest, EmptySaveWritesEmptyModulesObject) {
    cache.save({});
    EXPECT_EQ(read(), QByteArray("{\n  \"format\": 1,\n  \"modules\": {}\n}\n"));
    EXPECT_TRUE(cache.load().empty());
}

TEST_F(ModuleCacheTest, ValuesThatCannotRoundTripAreLeftOutNotFatal) {
    // One empty array plus MAX_JSON_DEPTH - 2 wrappers is MAX_JSON_DEPTH - 1 levels, within the
    // limit alone. In the file it sits inside four more objects (root, modules, address,
    // identify), which makes MAX_JSON_DEPTH + 3.
    Json nested = Json::array();
    for (int i = 0; i < MAX_JSON_DEPTH - 2; ++i) nested = Json::array({nested});
    Json identify = Json::object();
    identify["hw"] = std::numeric_limits<double>::quiet_NaN();
    identify["sw"] = nested;
    identify["alias"] = "ok";
    identify["sw_source"] = std::string(MAX_CACHED_IDENTIFY_SIZE, 'x');  // far too large for an identity
    // The first record loses three of its four fields and stays with alias. The second has a good
    // identify, but infinity has no JSON form, so the record goes as a whole.
    cache.save({
        CachedModule{QStringLiteral("00000001"), identify, 10.5},
        CachedModule{QStringLiteral("00000002"), Json::parse(R"({"hw":"x"})"),
                     std::numeric_limits<double>::infinity()},
    });
    const auto loaded = cache.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].identify, Json::parse(R"({"alias":"ok"})"));

    // Just inside the limits: kept.
    Json shallower = Json::array();
    // This gives MAX_JSON_DEPTH - 5 levels, and MAX_JSON_DEPTH - 1 with the four enclosing
    // objects.
    for (int i = 0; i < MAX_JSON_DEPTH - 6; ++i) shallower = Json::array({shallower});
    Json fitting = Json::object();
    fitting["alias"] = std::string(MAX_CACHED_IDENTIFY_SIZE - 100, 'x');
    fitting["sw"] = shallower;
    cache.save({CachedModule{QStringLiteral("00000001"), fitting, 10.5}});
    ASSERT_EQ(cache.load().size(), 1u);
    EXPECT_EQ(cache.load()[0].identify, fitting);
}

TEST_F(ModuleCacheTest, ReplacesAnExistingFileAndLeavesNoTemporary) {
    write("{\"format\": 2}");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    cache.save({CachedModule{QStringLiteral("00000001"), Json::parse(R"({"hw":"x"})"), 1.0}});
    EXPECT_EQ(cache.load().size(), 1u);
    EXPECT_TRUE(leftovers().isEmpty());
    // Wine reports an access list made from the Unix mode, not the one set.
    EXPECT_TRUE(platform::is_owner_only(path) || test::under_wine());
}

TEST_F(ModuleCacheTest, FailedSaveIsAFileErrorAndLeavesNoTemporary) {
    // A non-empty directory where the file should be: the temporary file is
    // written, the rename over the target fails.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/keep")));
    EXPECT_THROW(cache.save({CachedModule{QStringLiteral("00000001"), Json::parse(R"({"hw":"x"})"), 1.0}}),
                 FileError);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/keep")).isDir());

    // A file where the folder should be: the folder cannot be created.
    const QString blocked = dir.filePath(QStringLiteral("plain-file"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // There are no records to write here, so the failure comes from the path: plain-file is not a
    // directory and nothing can be created below it.
    EXPECT_THROW(ModuleCache(blocked + QStringLiteral("/velt-ui/modules.json")).save({}), FileError);
}

// Invented modules that identified once must not keep a newly installed one out:
// the file keeps the most recently identified, and says how many it left out.
TEST_F(ModuleCacheTest, KeepsTheModulesIdentifiedMostRecently) {
    std::vector<CachedModule> modules;
    const size_t count = MAX_CACHED_MODULES + 10;
    for (size_t i = 0; i < count; ++i) {
        // Times fall with the address for the first half: the oldest are not simply the first.
        const double at = i < count / 2 ? 5000.0 - static_cast<double>(i) : 10000.0 + static_cast<double>(i);
        modules.push_back(CachedModule{QStringLiteral("%1").arg(i + 1, 8, 16, QLatin1Char('0')),
                                       Json::parse(R"({"hw":"x"})"), at});
    }
    EXPECT_EQ(cache.save(modules), 10u);
    const auto loaded = cache.load();
    ASSERT_EQ(loaded.size(), MAX_CACHED_MODULES);
    // Left out: the ten with the earliest times, which are the last ten of the first half.
    for (size_t i = count / 2 - 10; i < count / 2; ++i) {
        const QString gone = modules[i].address;
        EXPECT_TRUE(std::none_of(loaded.begin(), loaded.end(), [&](const CachedModule& m) { return m.address == gone; }))
            << gone.toStdString();
    }
    EXPECT_EQ(cache.save(loaded), 0u);

    // A file written by hand or by an older program with more is read the same way, in file order.
    const std::vector<CachedModule> most_recent = ModuleCache::most_recent(modules);
    ASSERT_EQ(most_recent.size(), MAX_CACHED_MODULES);
    EXPECT_EQ(most_recent.front().address, modules.front().address);
    EXPECT_EQ(most_recent.back().address, modules.back().address);
}

TEST_F(ModuleCacheTest, MissingFileLoadsEmptyAndClearIsLenient) {
    EXPECT_TRUE(cache.load().empty());
    EXPECT_NO_THROW(cache.clear());
    // Nothing has created the two folders above path in this test, so save has to make them
    // itself.
    cache.save({});
    ASSERT_TRUE(QFile::exists(path));
    cache.clear();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ModuleCacheTest, LoadSkipsBadMembersOneByOne) {
    // Four of the fourteen members survive. Format 1.0 counts as 1, the address ending in 0A is
    // lower-cased, and a time may be a number or text holding one, with blanks trimmed. Member
    // 0000000d has no known field left and is dropped; 00000015 loses color but keeps the nested
    // object and the null.
    write(R"({"format": 1.0, "modules": {
        "0000000A": {"identify": {"hw": "upper"}, "last_identify_at": 1},
        "0000000b": {"identify": {"alias": "str"}, "last_identify_at": "1726912345.5"},
        "0000000c": {"identify": {"alias": "bool"}, "last_identify_at": true},
        "0000000d": {"identify": {"color": "red"}, "last_identify_at": 1},
        "0000000e": {"identify": {"hw": "no time"}},
        "0000000f": {"identify": {"hw": "null time"}, "last_identify_at": null},
        "00000010": {"identify": {"hw": "list time"}, "last_identify_at": [1]},
        "00000011": {"identify": {"hw": "word time"}, "last_identify_at": "soon"},
        "00000012": {"identify": {"hw": "nan time"}, "last_identify_at": "nan"},
        "00000013": {"identify": "not an object", "last_identify_at": 1},
        "00000014": "not an object",
        "zz": {"identify": {"hw": "bad address"}, "last_identify_at": 1},
        "00000015": {"identify": {"hw": {"nested": [1]}, "color": 1, "sw": null}, "last_identify_at": -2.5e3},
        "00000016": {"identify": {"hw": "blank time"}, "last_identify_at": " 17.25 "}
    }})");
    const auto loaded = cache.load();
    const struct {
        const char* address;
        const char* identify;
        double time;
    } expected[] = {
        {"0000000a", R"({"hw":"upper"})", 1.0},
        {"0000000b", R"({"alias":"str"})", 1726912345.5},
        {"00000015", R"({"hw":{"nested":[1]},"sw":null})", -2500.0},
        {"00000016", R"({"hw":"blank time"})", 17.25},
    };
    ASSERT_EQ(loaded.size(), std::size(expected));
    for (size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].address, QString::fromUtf8(expected[i].address));
        EXPECT_EQ(loaded[i].identify, Json::parse(expected[i].identify)) << expected[i].address;
        EXPECT_EQ(loaded[i].last_identify_at, expected[i].time) << expected[i].address;
    }
}

TEST_F(ModuleCacheTest, LoadRefusesBrokenDocuments) {
    // A root that is no object gets the format message too. The text "1" and true do not count as
    // the number 1. An empty file is an error, unlike a missing one, which loads as empty.
    const struct {
        const char* text;
        const char* error;  // empty: any parser message
    } cases[] = {
        {R"({"format": 2, "modules": {}})", "unsupported module cache format"},
        {R"({"format": "1", "modules": {}})", "unsupported module cache format"},
        {R"({"format": true, "modules": {}})", "unsupported module cache format"},
        {R"({"modules": {}})", "unsupported module cache format"},
        {R"([1])", "unsupported module cache format"},
        {R"("text")", "unsupported module cache format"},
        {R"({"format": 1})", "invalid module cache"},
        {R"({"format": 1, "modules": []})", "invalid module cache"},
        {R"({"format": 1, "modules": null})", "invalid module cache"},
        {"{\"format\": 1,", ""},
        {"", ""},
        {"{\"format\": 1, \"modules\": {\"\xff\": 1}}", ""},
    };
    for (const auto& c : cases) {
        write(c.text);
        const std::string error = load_error();
        if (*c.error) {
            EXPECT_EQ(error, c.error) << c.text;
        } else {
            EXPECT_NE(error, "no error") << c.text;
            EXPECT_FALSE(error.empty());
        }
    }
    // A document nested a million deep is refused without walking it.
    write(QByteArray(1000000, '['));
    EXPECT_NE(load_error(), "no error");
    // A NUL byte does not end the document: what follows it is not ignored.
    const QByteArray valid(R"({"format": 1, "modules": {}})");
    // The NUL is appended as a one-byte array, because a string literal converted to QByteArray
    // ends at its first NUL. valid has 28 bytes, so the NUL stands at offset 28, counted from
    // zero.
    write(valid + QByteArray(1, '\0') + "junk");
    EXPECT_EQ(load_error(), "NUL byte at offset " + std::to_string(valid.size()));
}

TEST_F(ModuleCacheTest, UnreadableFileIsAFileError) {
    // The path exists, so this is not the missing-file case that loads as empty.
    QDir().mkpath(path);  // a directory where the file should be
    EXPECT_THROW(cache.load(), FileError);
}

}  // namespace
}  // namespace velt
