/*
 * Pins down how bus messages become a bounded set of modules, each with a tree of JSON values.
 * Text goes in through process_topic, route or announce_many; the tests then read back the
 * module's tree, its signs of life, its message rate and the lines the registry reports when a
 * limit is hit. A fake clock replaces waiting, so time limits are tested to the exact second.
 * Further tests take single pieces alone: the value tree of a DeviceState, cut_members, the
 * parsing of topics from bytes and from texts, and the display of local time.
 */
#include "support/FakeClock.h"
#include "model/DeviceRegistry.h"
#include "model/WallClock.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velt {
namespace {

using test::FakeClock;

class RegistryTest : public ::testing::Test {
protected:
    // Declared before the registry, which is given its address and reads the time from it.
    FakeClock clock{5000.0};
    DeviceRegistry registry{&clock};
};

TEST_F(RegistryTest, EnsureLowerCasesAndRefusesInvalidAddresses) {
    DeviceState& a = registry.ensure(QStringLiteral("0000000A"));
    EXPECT_EQ(a.address, QStringLiteral("0000000a"));
    // Compares addresses, not contents: both spellings must lead to the same object, and the
    // earlier reference must still be good.
    EXPECT_EQ(&registry.ensure(QStringLiteral("0000000a")), &a);
    EXPECT_EQ(registry.find(QStringLiteral("0000000A")), &a);
    // Spaces are refused, not trimmed. The last entry has the right length, but its full-width
    // letters are no ASCII hex digits.
    for (const char* bad : {"", "0000000", "000000000", "0000000g", " 0000000a", "0000000a ", "ｆｆｆｆｆｆｆｆ"}) {
        try {
            registry.ensure(QString::fromUtf8(bad));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "invalid VELT address");
        }
    }
    // Seven refused addresses later the registry still holds just the first module, so a refusal
    // leaves nothing behind.
    EXPECT_EQ(registry.size(), 1u);
}

TEST_F(RegistryTest, AnnounceKeepsTextOrderSkipsNonAddressesAndIsNoLiveSign) {
    // Space, tab and newline all separate. "zz" and the nine digits are passed over, and the
    // repeated address appears again in the result: three entries for two modules.
    const auto states = registry.announce_many(QStringLiteral("0000000A zz\t0000000b\n0000000a  123456789"));
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0]->address, QStringLiteral("0000000a"));
    EXPECT_EQ(states[1]->address, QStringLiteral("0000000b"));
    EXPECT_EQ(states[2], states[0]);
    EXPECT_EQ(registry.size(), 2u);
    for (const auto* state : states) {
        EXPECT_FALSE(state->seen_live);
        EXPECT_FALSE(state->online());
    }
    EXPECT_TRUE(registry.announce_many(QString()).empty());
}

TEST_F(RegistryTest, DevicesKeepInsertionOrderAndRemoveIsLenient) {
    registry.ensure(QStringLiteral("000000ff"));
    registry.ensure(QStringLiteral("00000001"));
    registry.ensure(QStringLiteral("0000000a"));
    // Takes one from the middle, so the checks below show that the others keep their order; sorted
    // by address, 0000000a would come before 000000ff.
    registry.remove(QStringLiteral("00000001"));
    registry.remove(QStringLiteral("12345678"));  // unknown: no error
    registry.remove(QStringLiteral("nonsense"));
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry.devices()[0]->address, QStringLiteral("000000ff"));
    EXPECT_EQ(registry.devices()[1]->address, QStringLiteral("0000000a"));
    EXPECT_EQ(registry.find(QStringLiteral("00000001")), nullptr);
    // Removal accepts capitals too, as ensure and find do.
    registry.remove(QStringLiteral("000000FF"));
    EXPECT_EQ(registry.find(QStringLiteral("000000ff")), nullptr);
}

TEST_F(RegistryTest, ProcessTopicStoresDecodedValuesAndReplacesSubtrees) {
    DeviceState* device = registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0000000B/read/sensor/t"),
                                                 QStringLiteral("21.5"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->address, QStringLiteral("0000000b"));
    ASSERT_NE(device->value({"sensor", "t"}), nullptr);
    EXPECT_EQ(*device->value({"sensor", "t"}), Json(21.5));
    EXPECT_TRUE(device->seen_live);
    EXPECT_TRUE(device->online());

    // A value stored at sensor replaces the whole sub-tree below it. The old t is gone, and a walk
    // that meets a text on its way finds nothing.
    registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0000000b/read/sensor"), QStringLiteral("x"));
    EXPECT_EQ(*device->value({"sensor"}), Json("x"));
    EXPECT_EQ(device->value({"sensor", "t"}), nullptr);

    // A later deeper value turns the text back into an object.
    registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0000000b/read/sensor/h"), QStringLiteral("40"));
    // Only h is there: the earlier t does not come back with the new object.
    EXPECT_EQ(*device->value({"sensor"}), Json::parse(R"({"h":40})"));
}

// A refused topic must not create a module either, which the size check at the end covers.
// Announcements on veltd/modules are no values, so process_topic refuses them too; route is what
// takes them.
TEST_F(RegistryTest, ProcessTopicIgnoresEverythingButModuleReads) {
    const struct {
        const char* topic;
    } cases[] = {
        {"veltd/status/anything"},
        {"other/0000000b/read/x"},
        {"veltd/0000000b/read"},
        {"veltd/0000000b/write/x"},
        {"veltd/0000000z/read/x"},
        {"veltd/0000000bb/read/x"},
        {"veltd"},
        {""},
        {"/0000000b/read/x"},
        {"veltd/modules"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry.process_topic(QStringLiteral("veltd"), QString::fromUtf8(c.topic), QStringLiteral("1")),
                  nullptr)
            << c.topic;
    }
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(RegistryTest, RouteSortsEveryBusMessageAndReportsWhatItChanged) {
    using Kind = RoutedMessage::Kind;
    const struct {
        const char* topic;
        const char* payload;
        Kind kind;
        // Expected in the order of the text, repeats included: "0000000A junk 0000000b 0000000a"
        // gives a, b, a.
        std::vector<const char*> addresses;
        const char* value;  // the stored value as JSON, for values only
    } cases[] = {
        {"veltd/modules", "0000000A junk 0000000b 0000000a", Kind::Announced,
         {"0000000a", "0000000b", "0000000a"}, nullptr},
        {"veltd/modules", "", Kind::Announced, {}, nullptr},
        {"veltd/connect", " 0000000C\n", Kind::Connected, {"0000000c"}, nullptr},
        {"veltd/connect", "not-an-address", Kind::Ignored, {}, nullptr},
        {"veltd/0000000D/read/sensor/t", "21.5", Kind::Value, {"0000000d"}, "21.5"},
        {"veltd/0000000d/read/alias", "Hall", Kind::Value, {"0000000d"}, R"("Hall")"},
        {"veltd/0000000d/write/x", "1", Kind::Ignored, {}, nullptr},
        {"veltd/status/bus", "up", Kind::Ignored, {}, nullptr},
        {"other/modules", "0000000e", Kind::Ignored, {}, nullptr},
        {"xveltd/modules", "0000000e", Kind::Ignored, {}, nullptr},
        {"veltd/connect/0000000e", "0000000e", Kind::Ignored, {}, nullptr},
        {"veltd/0000000e/modules", "0000000e", Kind::Ignored, {}, nullptr},
    };
    // All cases run against one registry, and the checks after the loop look at what they left
    // behind together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        const RoutedMessage routed =
            registry.route(QStringLiteral("veltd"), QString::fromUtf8(c.topic), QString::fromUtf8(c.payload));
        EXPECT_EQ(routed.kind, c.kind);
        QStringList addresses;
        for (const DeviceState* device : routed.devices) addresses << device->address;
        QStringList expected;
        for (const char* address : c.addresses) expected << QString::fromUtf8(address);
        EXPECT_EQ(addresses, expected);
        // Only value cases carry an expected JSON text; for the others c.value is null and must
        // not be parsed.
        if (c.kind == Kind::Value) {
            ASSERT_NE(routed.value, nullptr);
            EXPECT_EQ(*routed.value, Json::parse(c.value));
            // The value the module's state holds, not a copy of it.
            EXPECT_EQ(routed.device()->value_at(routed.path()), routed.value);
        } else {
            EXPECT_EQ(routed.value, nullptr);
        }
    }
    // Announcements are no live sign; a connect notice and a value are.
    EXPECT_FALSE(registry.find(QStringLiteral("0000000a"))->seen_live);
    EXPECT_TRUE(registry.find(QStringLiteral("0000000c"))->seen_live);
    EXPECT_TRUE(registry.find(QStringLiteral("0000000d"))->seen_live);
    // This address occurs only in messages that are ignored, so finding it would mean that one of
    // them had created a module.
    EXPECT_EQ(registry.find(QStringLiteral("0000000e")), nullptr);
}

TEST_F(RegistryTest, HostileTopicsDoNotBuildDeepTrees) {
    QString deep = QStringLiteral("veltd/0000000b/read");
    // One segment more than allowed must be refused; the second half of the test shows that
    // exactly the limit is still accepted.
    for (size_t i = 0; i < MAX_VALUE_PATH_SEGMENTS + 1; ++i) deep += QStringLiteral("/a");
    EXPECT_EQ(registry.process_topic(QStringLiteral("veltd"), deep, QStringLiteral("1")), nullptr);
    // A million slashes give an empty list, which callers can treat like a topic that does not
    // split.
    EXPECT_TRUE(split_topic(QStringLiteral("veltd/0000000b/read") + QString(1000000, QLatin1Char('/'))).isEmpty());

    QString deepest_allowed = QStringLiteral("veltd/0000000b/read");
    for (size_t i = 0; i < MAX_VALUE_PATH_SEGMENTS; ++i) deepest_allowed += QStringLiteral("/a");
    EXPECT_NE(registry.process_topic(QStringLiteral("veltd"), deepest_allowed, QStringLiteral("1")), nullptr);
}

// A retained announcement of MAX_DEVICES invented addresses once hid every real
// module: the registry was full and refused them. Announcements now never take a
// place from a heard module, and a heard module always finds one.
TEST_F(RegistryTest, AnnouncementsNeverHideAModuleThatAnswers) {
    QStringList notices;
    registry.set_notice([&notices](const QString& line) { notices << line; });
    // Turns a counter into eight hex digits, one higher than the index: 0 gives 00000001 and 4095
    // gives 00001000. None of them meets the aa and bb addresses used below.
    const auto address = [](size_t i) { return QStringLiteral("%1").arg(i + 1, 8, 16, QLatin1Char('0')); };
    const QString veltd = QStringLiteral("veltd");
    // A module heard before the flood, and one only known from the cache.
    ASSERT_NE(registry.process_topic(veltd, QStringLiteral("veltd/aa000001/read/hw"), QStringLiteral("H")), nullptr);
    // Not heard, but known from stored data. That must be enough to keep it from being treated as
    // announced only.
    registry.ensure(QStringLiteral("aa000002")).load_cached_identify(Json::parse(R"({"hw":"C"})"), 5.0);
    QStringList invented;
    for (size_t i = 0; i < MAX_DEVICES; ++i) invented << address(i);
    registry.route(veltd, QStringLiteral("veltd/modules"), invented.join(QLatin1Char(' ')));
    EXPECT_EQ(registry.size(), MAX_DEVICES);
    // Two of the 4096 places were taken, so 4094 invented addresses fit and the last two are
    // dropped. They share a single notice.
    EXPECT_EQ(registry.dropped_announcements(), 2u);
    EXPECT_EQ(notices, QStringList{QStringLiteral("Module registry full (4096 modules): new announced addresses are ignored")});
    EXPECT_NE(registry.find(QStringLiteral("aa000001")), nullptr);
    EXPECT_NE(registry.find(QStringLiteral("aa000002")), nullptr);
    // A known address still counts when announced again.
    EXPECT_EQ(registry.announce_many(QStringLiteral("aa000001 ")).size(), 1u);

    const struct {
        const char* topic;
        const char* payload;
        RoutedMessage::Kind kind;
    } heard[] = {
        {"veltd/bb000001/read/hw", "VELT-IO3", RoutedMessage::Kind::Value},
        {"veltd/connect", "bb000002", RoutedMessage::Kind::Connected},
    };
    // Adds up over both messages: the first frees a whole batch of 256, and the second finds room
    // and frees none.
    size_t evicted = 0;
    for (const auto& h : heard) {
        SCOPED_TRACE(h.topic);
        const RoutedMessage routed = registry.route(veltd, QString::fromLatin1(h.topic), QString::fromLatin1(h.payload));
        EXPECT_EQ(routed.kind, h.kind);
        ASSERT_NE(routed.device(), nullptr);
        EXPECT_TRUE(routed.device()->seen_live);
        // Names the modules this message pushed out, so whoever keeps data by address can let go
        // of it too. By the time route returns they are gone from the registry.
        for (const QString& gone : routed.evicted) {
            EXPECT_EQ(registry.find(gone), nullptr);
            // Only announced-only modules made room: the flood's oldest first.
            EXPECT_TRUE(invented.contains(gone)) << gone.toStdString();
        }
        evicted += static_cast<size_t>(routed.evicted.size());
    }
    EXPECT_EQ(evicted, DEVICE_EVICTION_BATCH) << "one batch frees room for many newcomers";
    EXPECT_EQ(registry.find(address(0)), nullptr);
    // Index 4093 is the last invented address that found a place, so the newest of the flood
    // survives while the oldest is gone.
    EXPECT_NE(registry.find(address(MAX_DEVICES - 3)), nullptr);
    EXPECT_LE(registry.size(), MAX_DEVICES);
    EXPECT_NE(registry.find(QStringLiteral("aa000001")), nullptr);
    EXPECT_NE(registry.find(QStringLiteral("aa000002")), nullptr);
    EXPECT_TRUE(notices.last().startsWith(QStringLiteral("Module registry full (4096 modules): forgot 256 "
                                                          "announced-only and 0 least recently heard")));
}

TEST_F(RegistryTest, AFloodOfHeardModulesForgetsTheLeastRecentlyHeard) {
    const QString veltd = QStringLiteral("veltd");
    const auto hear = [&](const QString& address) {
        return registry.route(veltd, QStringLiteral("veltd/%1/read/x").arg(address), QStringLiteral("1"));
    };
    const auto address = [](size_t i) { return QStringLiteral("%1").arg(i + 1, 8, 16, QLatin1Char('0')); };
    // Fills the registry exactly, and every module in it has been heard. There is no
    // announced-only module left to push out first.
    for (size_t i = 0; i < MAX_DEVICES; ++i) hear(address(i));
    // The first module is heard again, so it is no longer among the oldest.
    hear(address(0));
    // The fake clock was not advanced, so the choice below rests on the order in which modules
    // were heard, not on differing times.
    const RoutedMessage routed = hear(QStringLiteral("ffff0000"));
    ASSERT_NE(routed.device(), nullptr);
    EXPECT_EQ(static_cast<size_t>(routed.evicted.size()), DEVICE_EVICTION_BATCH);
    EXPECT_NE(registry.find(address(0)), nullptr);
    EXPECT_FALSE(routed.evicted.contains(address(0)));
    // With index 0 heard again, index 1 is now the one heard longest ago and goes with the first
    // batch.
    EXPECT_EQ(registry.find(address(1)), nullptr);
    // One batch out, one newcomer in: 4096 - 256 + 1 = 3841.
    EXPECT_EQ(registry.size(), MAX_DEVICES - DEVICE_EVICTION_BATCH + 1);
}

TEST_F(RegistryTest, BoundsOnObjectsAndOnAModulesValuesDropWithALine) {
    QStringList lines;
    registry.set_notice([&lines](const QString& line) { lines << line; });
    const QString prefix = QStringLiteral("veltd");

    // One object of more members than any module reports: the first ones are kept.
    QString big = QStringLiteral("{");
    // Builds "m0":0,"m1":1 and so on up to m1523. Each member leaves a comma behind, and the last
    // one is then overwritten with the closing brace.
    for (size_t i = 0; i < MAX_OBJECT_MEMBERS + 500; ++i) big += QStringLiteral("\"m%1\":%1,").arg(i);
    big.back() = QLatin1Char('}');
    DeviceState* device = registry.process_topic(prefix, QStringLiteral("veltd/0000000b/read/big"), big);
    ASSERT_NE(device, nullptr);
    const Json* stored = device->value({"big"});
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size(), MAX_OBJECT_MEMBERS);
    EXPECT_EQ(stored->begin().key(), "m0");
    // m1023 is the last of the 1024 members kept and m1024 the first one dropped.
    EXPECT_EQ(*device->value({"big", "m1023"}), 1023);
    EXPECT_EQ(device->value({"big", "m1024"}), nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("Module 0000000b: value big cut, 500 members dropped (at most 1024 per object)"));

    // Distinct paths until the module's tree is full: the next new one is refused.
    int refused_at = -1;
    // The big object already counts 1025 values, itself and its 1024 members, so p0 to p8974 fill
    // the 10000 places and p8975 is refused. The ten extra rounds let the loop run past the limit
    // if nothing is refused, which leaves refused_at at -1.
    for (int i = 0; i < static_cast<int>(MAX_MODULE_VALUES) + 10; ++i) {
        if (!registry.process_topic(prefix, QStringLiteral("veltd/0000000b/read/p%1").arg(i), QStringLiteral("1"))) {
            refused_at = i;
            break;
        }
    }
    ASSERT_GE(refused_at, 0);
    EXPECT_EQ(device->value_count(), MAX_MODULE_VALUES);
    // The running count must equal a fresh count of the whole tree; a drift between them would
    // move the limit.
    EXPECT_EQ(device->value_count(), count_members(device->values));
    // Within the minute after the first line, drops are only counted.
    EXPECT_EQ(lines.size(), 1);
    // After this interval the next drop is written out again. Its line also mentions the one drop
    // that passed without a line, which is the value refused in the loop.
    clock.advance(DeviceRegistry::DROP_LOG_INTERVAL);
    EXPECT_EQ(registry.process_topic(prefix, QStringLiteral("veltd/0000000b/read/late"), QStringLiteral("1")), nullptr);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("Module 0000000b: value late dropped, the module already holds 10000 values "
                                       "(the most kept); 1 more values cut or dropped since the last such line"));

    // Known values still change, a replaced sub-tree frees its room, other modules are untouched.
    EXPECT_NE(registry.process_topic(prefix, QStringLiteral("veltd/0000000b/read/p0"), QStringLiteral("2")), nullptr);
    EXPECT_EQ(*device->value({"p0"}), 2);
    EXPECT_NE(registry.process_topic(prefix, QStringLiteral("veltd/0000000b/read/big"), QStringLiteral("0")), nullptr);
    // big stays as one value while its 1024 members go, which leaves 8976 and room for the late
    // value refused before.
    EXPECT_EQ(device->value_count(), MAX_MODULE_VALUES - MAX_OBJECT_MEMBERS);
    EXPECT_NE(registry.process_topic(prefix, QStringLiteral("veltd/0000000b/read/late"), QStringLiteral("1")), nullptr);
    EXPECT_NE(registry.process_topic(prefix, QStringLiteral("veltd/0000000c/read/p0"), QStringLiteral("1")), nullptr);
    EXPECT_EQ(device->value_count(), count_members(device->values));
}

TEST(DeviceState, ValueCountFollowsStoresReplacementsAndRemovals) {
    DeviceState device(QStringLiteral("00000001"));
    // Compares the count the device keeps with a full recount, so a change that forgets to adjust
    // it is caught at that step.
    const auto check = [&device](size_t expected) {
        EXPECT_EQ(device.value_count(), expected);
        EXPECT_EQ(device.value_count(), count_members(device.values));
    };
    // Each key on the way counts, not just the leaf: a, b and c make 3.
    device.set_path({"a", "b", "c"}, Json(1));
    check(3);
    // The new object takes the place of c: a, b, x, y and z make 5.
    device.set_path({"a", "b"}, Json::parse(R"({"x":{"y":1,"z":2}})"));
    check(5);
    // The number at y gives way to an object holding deeper. y was already counted, so only one
    // value is added.
    device.set_path({"a", "b", "x", "y", "deeper"}, Json(1));  // a number in the way
    check(6);
    // port and its two members add three, and removing port takes all three away again.
    device.put_value("port", Json::parse(R"({"0":"in","1":"out"})"));
    check(9);
    device.remove_value("port");
    check(6);
    device.remove_value("absent");
    // alias and hw are new here, so the count rises from 6 to 8. Loading from the cache has to
    // keep the count right as well.
    device.load_cached_identify(Json::parse(R"({"alias":"k","hw":"h"})"), 1.0);
    check(8);
}

TEST(CutMembers, KeepsTheFirstMembersPerObjectAndInAll) {
    Json value = Json::parse(R"({"a":{"1":1,"2":2,"3":3},"b":{"1":1},"c":1,"d":2})");
    // At most 2 members in one object and 100 overall; the return value is the number of members
    // removed.
    EXPECT_EQ(cut_members(value, 2, 100), 3u);  // c, d and a's third member
    EXPECT_EQ(to_compact_json(value), R"({"a":{"1":1,"2":2},"b":{"1":1}})");
    Json total = Json::parse(R"({"a":{"1":1,"2":2},"b":{"1":1}})");
    // Here the overall limit of 3 decides. a and b take two places before anything nested is
    // counted, and the first member of a takes the third, so b stays as an empty object.
    EXPECT_EQ(cut_members(total, 10, 3), 2u);
    EXPECT_EQ(to_compact_json(total), R"({"a":{"1":1},"b":{}})");
    // A plain number has no members, so nothing is cut even with the tightest limits.
    Json plain(5);
    EXPECT_EQ(cut_members(plain, 1, 1), 0u);
}

TEST(DeviceState, SetPathWalksCreatesAndReplacesBlockingValues) {
    FakeClock clock;
    DeviceState device(QStringLiteral("00000001"), &clock);
    // An empty path stores nothing and does not count as a live sign either.
    device.set_path({}, Json(1));
    EXPECT_EQ(device.values, Json::object());
    EXPECT_FALSE(device.seen_live);

    device.values["a"] = 5;  // a non-object in the way
    device.set_path({"a", "b", "c"}, Json("v"));
    EXPECT_EQ(device.values, Json::parse(R"({"a":{"b":{"c":"v"}}})"));
    // Storing a value by path marks the module as heard, unlike loading it from the cache.
    EXPECT_TRUE(device.seen_live);
}

TEST(DeviceState, ValueDistinguishesStoredNullFromAbsent) {
    DeviceState device(QStringLiteral("00000001"));
    device.values = Json::parse(R"({"n":null,"m":{"k":[1,2]},"s":"text"})");
    // value returns a pointer: null means the path does not exist, while a stored JSON null gives
    // a valid pointer to a null value.
    ASSERT_NE(device.value({"n"}), nullptr);
    EXPECT_TRUE(device.value({"n"})->is_null());
    EXPECT_EQ(device.value({"missing"}), nullptr);
    EXPECT_EQ(device.value({"s", "deeper"}), nullptr);        // through a non-object
    EXPECT_EQ(device.value({"m", "k", "0"}), nullptr);        // lists are not walked
    EXPECT_EQ(*device.value({"m"}), Json::parse(R"({"k":[1,2]})"));
    EXPECT_EQ(device.value_or({"missing"}, Json(7)), Json(7));
    // The fallback stands in for a missing path only. A stored null is returned as it is, not
    // replaced by 7.
    EXPECT_TRUE(device.value_or({"n"}, Json(7)).is_null());
    EXPECT_TRUE(device.value_or({"missing"}).is_null());
    // The empty path leads to the root, the whole tree.
    EXPECT_EQ(*device.value({}), device.values);
}

TEST(DeviceState, OnlineFor120SecondsAfterTheLastLiveSign) {
    FakeClock clock(100.0);
    DeviceState device(QStringLiteral("00000001"), &clock);
    EXPECT_FALSE(device.online());
    // The wall time comes from the real system clock, not from the fake one, so it is compared
    // with a tolerance of five seconds.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    device.touch();
    EXPECT_EQ(device.last_seen, 100.0);
    ASSERT_TRUE(device.last_seen_wall.has_value());
    EXPECT_NEAR(*device.last_seen_wall, before / 1000.0, 5.0);
    // Exactly 120 seconds after the last sign the module is still online; one millisecond more and
    // it is not.
    clock.advance(120.0);
    EXPECT_TRUE(device.online());
    clock.advance(0.001);
    EXPECT_FALSE(device.online());
    // A given moment is used in place of the clock: 200 is 100 seconds after the last sign, so the
    // answer is true again.
    EXPECT_TRUE(device.online(200.0));
}

TEST(RegistryTraffic, RateOverTheLastFiveWholeSecondsAndAgeOfTheLastMessage) {
    std::vector<double> every_second;
    for (int i = 0; i < 20; ++i) every_second.push_back(i + 0.5);
    // Message times (seconds after the clock's start, 1000), the moment of the question, and the answers.
    const struct {
        const char* what;
        std::vector<double> messages;
        double asked;
        double rate;
        std::optional<double> age;
    } cases[] = {
        {"no message", {}, 3.0, 0.0, std::nullopt},
        {"ten in the first second", {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, 1.5, 2.0, 0.6},
        {"the current second is not yet counted", {0.0, 0.1, 0.2, 1.1}, 1.5, 0.6, 0.4},
        {"one a second for twenty seconds", every_second, 20.0, 1.0, 0.5},
        {"a burst still inside the window", std::vector<double>(50, 3.2), 8.0, 10.0, 4.8},
        {"a burst that left the window", std::vector<double>(50, 3.2), 9.0, 0.0, 5.8},
        {"a burst long gone, then one", {0.5, 0.5, 0.5, 30.5}, 31.0, 0.2, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A clock and a registry of its own for each case, so no message of one case counts in the
        // next.
        FakeClock clock(1000.0);
        DeviceRegistry registry(&clock);
        for (double t : c.messages) {
            clock.advance_to(1000.0 + t);
            registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0a1b2c3d/read/u"),
                                   QStringLiteral("1"));
        }
        clock.advance_to(1000.0 + c.asked);
        // Fetching the module creates it in the case without messages. That must not count as a
        // message, so the rate stays 0 and there is no age.
        const DeviceState& device = registry.ensure(QStringLiteral("0a1b2c3d"));
        EXPECT_DOUBLE_EQ(device.traffic.per_second(clock.now()), c.rate);
        const std::optional<double> age = device.traffic.age(clock.now());
        // Must hold before the next lines, because they read both ages once one of them is there.
        ASSERT_EQ(age.has_value(), c.age.has_value());
        if (age) {
            EXPECT_NEAR(*age, *c.age, 1e-9);
        }
    }
}

TEST(RegistryTraffic, OnlyModuleMessagesCountAndResetForgetsTheRate) {
    FakeClock clock(1000.0);
    DeviceRegistry registry(&clock);
    DeviceState& device = registry.ensure(QStringLiteral("0a1b2c3d"));
    for (int i = 0; i < 5; ++i) {
        registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/0a1b2c3d/read/u"),
                               QStringLiteral("1"));
    }
    device.set_path({"port"}, Json::object());  // an edit of the operator, no message
    registry.process_topic(QStringLiteral("veltd"), QStringLiteral("veltd/status/x"), QStringLiteral("1"));
    clock.advance(1.5);
    // Five messages over five seconds give 1.0. Had the edit or the status topic been counted as
    // well, the rate would be higher.
    EXPECT_DOUBLE_EQ(device.traffic.per_second(clock.now()), 1.0);
    device.traffic.reset();
    EXPECT_DOUBLE_EQ(device.traffic.per_second(clock.now()), 0.0);
    // The reset clears the rate but keeps the time of the last message.
    EXPECT_NEAR(*device.traffic.age(clock.now()), 1.5, 1e-9);
}

TEST(DeviceState, CachedIdentifyIsNoLiveSign) {
    FakeClock clock;
    DeviceState device(QStringLiteral("00000001"), &clock);
    device.values["alias"] = "old";
    device.values["u"] = 5;
    device.load_cached_identify(Json::parse(R"({"alias":"kitchen","hw":"h1"})"), 1726912345.5);
    // The cached members are merged in: alias is overwritten, hw is added, and u, which the cache
    // does not mention, stays.
    EXPECT_EQ(device.values, Json::parse(R"({"alias":"kitchen","u":5,"hw":"h1"})"));
    EXPECT_EQ(device.last_identify_at, 1726912345.5);
    // The cached time becomes the last seen wall time for display, yet the module counts as
    // neither live nor online.
    EXPECT_EQ(device.last_seen_wall, 1726912345.5);
    EXPECT_TRUE(device.loaded_from_cache);
    EXPECT_FALSE(device.seen_live);
    EXPECT_TRUE(device.cached_only());
    EXPECT_FALSE(device.online());
    // One real sign of life is enough to end the cached-only state.
    device.touch();
    EXPECT_FALSE(device.cached_only());
}

TEST(DecodeTopicPayload, ValuesAsTheRegistryStoresThem) {
    FakeClock clock;
    DeviceRegistry registry(&clock);
    // A payload that is valid JSON is stored as its value, and anything else as text. 00000001
    // stays text, because JSON allows no leading zeros in a number. The cases share one path, so
    // each value replaces the one before.
    const struct {
        const char* payload;
        Json expected;
    } cases[] = {
        {"42", Json(42)},
        {" true ", Json(true)},
        {"{\"a\":1}", Json::parse(R"({"a":1})")},
        {"00000001", Json("00000001")},
        {"abc", Json("abc")},
        {"", Json("")},
    };
    for (const auto& c : cases) {
        DeviceState* device = registry.process_topic(QStringLiteral("p"), QStringLiteral("p/00000001/read/v"),
                                                     QString::fromUtf8(c.payload));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(*device->value({"v"}), c.expected) << c.payload;
    }
}

// The broker's bytes are cut without texts where they are plain ASCII; whatever
// they hold, the message is the one the texts give.
TEST(DecodeTopicPayload, FromTheBrokersBytesAsFromItsTexts) {
    // A topic with exactly as many path segments as are kept. The last two cases use it as it is
    // and with one segment more, to meet the limit from both sides.
    const std::string deep = [] {
        std::string topic = "veltd/0a1b2c3d/read";
        for (size_t i = 0; i < MAX_VALUE_PATH_SEGMENTS; ++i) topic += "/s";
        return topic;
    }();
    // In one topic the literal is split after the accented letter: a hex escape takes every hex
    // digit that follows, so it would swallow the "ad" of the next letters.
    const struct {
        const char* prefix;
        std::string topic;
        std::string payload;
    } cases[] = {
        {"veltd", "veltd/0a1b2c3d/read/sht3x/0/tmp", "21.5"},
        {"veltd", "veltd/0a1b2c3d/read/a", " {\"x\": [1, true]} "},
        {"veltd", "veltd/0a1b2c3d/read/a", "not json"},
        {"veltd", "veltd/0a1b2c3d/read/a", "caf\xc3\xa9"},           // UTF-8 text
        {"veltd", "veltd/0a1b2c3d/read/a", "\"bad \xff\xfe\""},      // invalid UTF-8, replaced
        {"veltd", "veltd/0a1b2c3d/read/a", ""},
        {"veltd", "veltd/0a1b2c3d/read/", "1"},                      // one empty path segment
        {"veltd", "veltd/0a1b2c3d/read//x/", "1"},
        {"veltd", "veltd//read/x", "1"},                             // empty address
        {"veltd", "veltd/0a1b2c3d/read", "1"},                       // no path: not a value
        {"veltd", "veltd/0a1b2c3d/reads/x", "1"},
        {"veltd", "veltd/0a1b2c3d/r\xc3\xa9" "ad/x", "1"},           // non-ASCII topic
        {"veltd", "veltd/0a1b2c3d/read/t\xc3\xa9mp", "1"},
        {"veltd", "velt/0a1b2c3d/read/x", "1"},                      // other prefix
        {"veltd", "veltdx/0a1b2c3d/read/x", "1"},
        {"veltd", "veltd", "1"},
        {"veltd", "veltd/", "1"},
        {"veltd", "veltd/modules", "0a1b2c3d 0a1b2c3e"},
        {"veltd", "veltd/connect", " 0a1b2c3d "},
        {"veltd", "veltd/status/x", "up"},
        {"site/veltd", "site/veltd/0a1b2c3d/read/x", "1"},           // a prefix with a slash
        {"", "/0a1b2c3d/read/x", "1"},
        {"veltd", deep, "1"},                                        // as deep as is kept
        {"veltd", deep + "/s", "1"},                                 // one deeper
    };
    for (const auto& c : cases) {
        const QString prefix = QString::fromUtf8(c.prefix);
        // The overload for texts gives the expected result, and the overload for bytes has to
        // match it in every part, whichever way it takes inside.
        const ModuleMessage texts =
            ModuleMessage::from_topic(prefix, QString::fromUtf8(c.topic), QString::fromUtf8(c.payload));
        const ModuleMessage bytes =
            ModuleMessage::from_topic(prefix, std::string_view(c.topic), std::string_view(c.payload));
        SCOPED_TRACE(c.topic + " " + c.payload);
        EXPECT_EQ(bytes.kind(), texts.kind());
        EXPECT_EQ(bytes.address(), texts.address());
        EXPECT_EQ(bytes.path(), texts.path());
        EXPECT_EQ(bytes.value(), texts.value());
        EXPECT_EQ(bytes.announced(), texts.announced());
        EXPECT_EQ(bytes.topic(), texts.topic());
        EXPECT_EQ(bytes.payload(), texts.payload());
    }
    // The cases above reach the ASCII cut and its refusals, not only the texts' way.
    EXPECT_EQ(ModuleMessage::from_topic(QStringLiteral("veltd"), std::string_view("veltd/0a1b2c3d/read/sht3x/0/tmp"),
                                        std::string_view("21.5"))
                  .path(),
              (std::vector<std::string>{"sht3x", "0", "tmp"}));
}

TEST(WallClock, LocalTimeWithZoneAndInvalidMoments) {
    const double t = 1726912345.9;
    // The seconds are cut off, not rounded: 1726912345.9 is shown as second 1726912345. Qt builds
    // the expected text in the machine's own time zone, so the test holds in any zone.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(1726912345);
    EXPECT_EQ(format_local_time(t), local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + local.timeZoneAbbreviation());
    // Checks the form apart from the value: date, time, and at least one character for the zone.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+"))
                    .match(format_local_time(t))
                    .hasMatch());
    // Values that are no number, infinite, or far beyond what a date can hold give a fixed text,
    // so a damaged time can still be displayed.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        EXPECT_EQ(format_local_time(bad), QStringLiteral("invalid time")) << bad;
    }
    EXPECT_NEAR(wall_now(), QDateTime::currentMSecsSinceEpoch() / 1000.0, 5.0);
}

}  // namespace
}  // namespace velt
