/*
 * Exercises the settings record from end to end: reading INI text, the validation rules, the
 * written form, the default path and the clean-up of serial device labels. Most tests take one
 * known-good file text, change a single detail, write the result into a temporary directory and
 * compare the loaded record with an expected one. The sample text and the record builders describe
 * the same settings, so they have to change together. Loading answers any fault with the complete
 * default record, while saving throws and leaves the existing file alone. The tests of the default
 * path change process-wide environment variables and put them back afterwards.
 */
#include "config/Config.h"
#include "config/IniFile.h"
#include "util/AtomicFile.h"
#include "util/Platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <optional>

namespace velt {
namespace {

// A file that sets every field away from its default, so a test can tell "the
// whole default record" from "some fields kept".
const char* const FULL_FILE =
    "[connection]\n"
    "mode = direct\n"
    "\n"
    "[mqtt]\n"
    "hostname = broker.lan\n"
    "port = 8883\n"
    "username = alice\n"
    "password = s3cret\n"
    "prefix = plant\n"
    "\n"
    "[firmware]\n"
    "packet_delay = 0.25\n"
    "identify_wait = 45.5\n"
    "\n"
    "[serial]\n"
    "device = /dev/ttyACM1\n"
    "baudrate = 115200\n";

// The record that FULL_FILE must load to, value for value; a change to one needs the same change
// in the other. The TLS fields and plot_history_points are not in that text, so they keep their
// defaults here.
AppConfig full_record() {
    AppConfig c;
    c.connection_mode = ConnectionMode::Direct;
    c.hostname = QStringLiteral("broker.lan");
    c.port = 8883;
    c.username = QStringLiteral("alice");
    c.password = QStringLiteral("s3cret");
    c.prefix = QStringLiteral("plant");
    c.firmware_packet_delay = 0.25;
    c.firmware_identify_wait = 45.5;
    c.serial_device = QStringLiteral("/dev/ttyACM1");
    c.serial_baudrate = 115200;
    return c;
}

// The TLS keys as a file with TLS in use carries them, and the record they give.
const char* const TLS_LINES =
    "prefix = plant\n"
    "tls = true\n"
    "tls_ca_file = /etc/velt/ca.pem\n"
    "tls_cert_file = /etc/velt/client.pem\n"
    "tls_key_file = /etc/velt/client.key\n"
    "tls_verify = false\n";

// Extends full_record() because TLS_LINES is put into FULL_FILE in place of its prefix line, which
// is why those lines begin with the same prefix entry. Verification is set to false since that
// differs from the default, so a key that was not read would show.
AppConfig tls_record() {
    AppConfig c = full_record();
    c.mqtt_tls = true;
    c.mqtt_tls_ca_file = QStringLiteral("/etc/velt/ca.pem");
    c.mqtt_tls_cert_file = QStringLiteral("/etc/velt/client.pem");
    c.mqtt_tls_key_file = QStringLiteral("/etc/velt/client.key");
    c.mqtt_tls_verify = false;
    return c;
}

// Changes every occurrence of the search text, and returns the text unchanged when there is none.
// A case whose search text no longer occurs in FULL_FILE would therefore test the plain file
// without any notice. Nested calls run from the inside out, so the outer search must match what
// the inner one produced.
QString replaced(const QString& text, const QString& from, const QString& to) {
    QString copy = text;
    copy.replace(from, to);
    return copy;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty
// temporary directory and sees no file left by another.
class ConfigFile : public ::testing::Test {
protected:
    // The parent directory velt-ui is not made here. write() creates it when needed, and the test
    // of a missing file depends on it being absent until then.
    QString path() const { return dir.filePath(QStringLiteral("velt-ui/config.ini")); }

    // Takes bytes rather than a QString so that tests can also store text that is not valid UTF-8.
    // It returns void because ASSERT_TRUE needs that; a failed assertion leaves this function but
    // not the test that called it. The file is closed when the function ends, so the bytes are on
    // disk before a caller loads them.
    void write(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    AppConfig load(const QString& text) const {
        write(text.toUtf8());
        return load_config(path());
    }
    // Gives the raw bytes, so comparisons also catch changes in blanks, line ends and encoding. A
    // file that cannot be opened reads as empty, which fails a comparison with FULL_FILE.
    QByteArray read() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Removes the directory and its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(ConfigFile, FullFileIsReadFieldByField) {
    // Guards the tests below: if the sample record equalled the defaults, a load that fell back to
    // the defaults would pass for a successful one.
    ASSERT_FALSE(full_record() == AppConfig{});
    EXPECT_EQ(load(QString::fromLatin1(FULL_FILE)), full_record());
}

// Loading must have no side effect on disk. Looking for the parent directory rather than the file
// also catches a load that only prepares the folder.
TEST_F(ConfigFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_config(path()), AppConfig{});
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path()).absolutePath()));
}

TEST_F(ConfigFile, UnreadableFileGivesDefaults) {
    QDir().mkpath(path());  // a directory where the file should be
    EXPECT_EQ(load_config(path()), AppConfig{});
}

// Each case is a valid variation of the sample file. The expect function edits a copy of
// full_record() into the result, so an empty function means that the other spelling must give the
// very same record. For example, "+08883" still reads as 8883, and "2.5E-1" and ".25" both read as
// 0.25.
TEST_F(ConfigFile, ValueTreatmentAndDialect) {
    const QString full = QString::fromLatin1(FULL_FILE);
    const QString with_tls = replaced(full, "prefix = plant\n", QString::fromLatin1(TLS_LINES));
    const struct {
        const char* name;
        QString text;
        std::function<void(AppConfig&)> expect;
    } cases[] = {
        {"mode lower-cased", replaced(full, "mode = direct", "mode =  Direct "),
         [](AppConfig&) {}},
        {"mode MQTT", replaced(full, "mode = direct", "mode = MQTT"),
         [](AppConfig& c) { c.connection_mode = ConnectionMode::Mqtt; }},
        {"prefix slashes stripped", replaced(full, "prefix = plant", "prefix = /veltd/"),
         [](AppConfig& c) { c.prefix = "veltd"; }},
        {"prefix many slashes", replaced(full, "prefix = plant", "prefix = ///veltd//"),
         [](AppConfig& c) { c.prefix = "veltd"; }},
        {"device label normalised", replaced(full, "device = /dev/ttyACM1", "device = com4 - USB Serial Device"),
         [](AppConfig& c) { c.serial_device = "COM4"; }},
        {"key in another case", replaced(full, "hostname = broker.lan", "HostName = broker.lan"),
         [](AppConfig&) {}},
        {"colon separator, no blanks", replaced(full, "username = alice", "username:alice"),
         [](AppConfig&) {}},
        {"value keeps later separators", replaced(full, "password = s3cret", "password = a=b:c"),
         [](AppConfig& c) { c.password = "a=b:c"; }},
        {"hash, semicolon and percent inside a value",
         replaced(full, "password = s3cret", "password = p#w;x%(y)s%"),
         [](AppConfig& c) { c.password = "p#w;x%(y)s%"; }},
        {"blanks around key and value", replaced(full, "hostname = broker.lan", "\t hostname\t=\t broker.lan \t"),
         [](AppConfig&) {}},
        {"empty value", replaced(full, "username = alice", "username ="),
         [](AppConfig& c) { c.username = ""; }},
        {"comment lines, also indented",
         "# top comment\n; another\n" + replaced(full, "[mqtt]\n", "[mqtt]\n   # indented\n  ;x = y\n"),
         [](AppConfig&) {}},
        {"CRLF and lone CR line ends", replaced(replaced(full, "\n", "\r\n"), "[serial]\r\n", "[serial]\r"),
         [](AppConfig&) {}},
        {"unknown sections and keys ignored", full + "\n[extra]\nfoo = bar\n", [](AppConfig&) {}},
        {"unknown key in known section", replaced(full, "[mqtt]\n", "[mqtt]\nkeepalive = 30\n"),
         [](AppConfig&) {}},
        {"section names are case-sensitive", replaced(full, "[mqtt]", "[MQTT]"),
         [](AppConfig& c) {
             // The whole section is now unknown; the direct mode needs no host name.
             const AppConfig d;
             // Copies the defaults of the five keys that FULL_FILE holds under [mqtt]. The other
             // sections must still be read, so this is a partial fallback and not the whole
             // default record.
             c.hostname = d.hostname;
             c.port = d.port;
             c.username = d.username;
             c.password = d.password;
             c.prefix = d.prefix;
         }},
        {"missing section gives its defaults",
         replaced(full, "[firmware]\npacket_delay = 0.25\nidentify_wait = 45.5\n", ""),
         [](AppConfig& c) {
             // These defaults are written out as numbers rather than taken from AppConfig, so
             // changing a default means changing them here, in the next case and in the test of
             // the default written form.
             c.firmware_packet_delay = 0.5;
             c.firmware_identify_wait = 120.0;
         }},
        {"a file from before the identify wait", replaced(full, "identify_wait = 45.5\n", ""),
         [](AppConfig& c) { c.firmware_identify_wait = 120.0; }},
        {"whole-number identify wait", replaced(full, "identify_wait = 45.5", "identify_wait = 300"),
         [](AppConfig& c) { c.firmware_identify_wait = 300.0; }},
        {"byte order mark", QChar(0xFEFF) + full, [](AppConfig&) {}},
        {"signed and zero-padded integers", replaced(full, "port = 8883", "port = +08883"),
         [](AppConfig&) {}},
        {"exponent delay", replaced(full, "packet_delay = 0.25", "packet_delay = 2.5E-1"),
         [](AppConfig&) {}},
        {"delay without leading digit", replaced(full, "packet_delay = 0.25", "packet_delay = .25"),
         [](AppConfig&) {}},
        {"mqtt mode ignores serial settings",
         replaced(replaced(replaced(full, "mode = direct", "mode = mqtt"), "baudrate = 115200", "baudrate = 12345"),
                  "device = /dev/ttyACM1", "device ="),
         [](AppConfig& c) {
             // The rate 12345 and the empty device would be refused in direct mode. In MQTT mode
             // they are accepted and also kept as read, not replaced by defaults.
             c.connection_mode = ConnectionMode::Mqtt;
             c.serial_baudrate = 12345;
             c.serial_device = "";
         }},
        {"direct mode allows an empty host name", replaced(full, "hostname = broker.lan", "hostname ="),
         [](AppConfig& c) { c.hostname = ""; }},
        {"tiny delay underflows to zero", replaced(full, "packet_delay = 0.25", "packet_delay = 1e-999"),
         [](AppConfig& c) { c.firmware_packet_delay = 0.0; }},
        {"tls keys", with_tls, [](AppConfig& c) { c = tls_record(); }},
        {"only tls on", replaced(full, "prefix = plant\n", "prefix = plant\ntls = yes\n"),
         [](AppConfig& c) { c.mqtt_tls = true; }},
        {"tls flags in other words and cases",
         replaced(replaced(with_tls, "tls = true", "TLS = On"), "tls_verify = false", "tls_verify = NO"),
         [](AppConfig& c) { c = tls_record(); }},
        {"tls flags as digits",
         replaced(replaced(with_tls, "tls = true", "tls = 1"), "tls_verify = false", "tls_verify = 0"),
         [](AppConfig& c) { c = tls_record(); }},
        {"tls verify on", replaced(with_tls, "tls_verify = false", "tls_verify = true"),
         [](AppConfig& c) {
             // The assignment replaces the whole record, so any further change has to come after
             // it. The same holds for the cases below that start from tls_record().
             c = tls_record();
             c.mqtt_tls_verify = true;
         }},
        {"tls paths trimmed, empty CA is the system store",
         replaced(replaced(with_tls, "tls_ca_file = /etc/velt/ca.pem", "tls_ca_file =   "),
                  "tls_key_file = /etc/velt/client.key", "tls_key_file =  /etc/velt/client.key  "),
         [](AppConfig& c) {
             // The value consists of blanks and is trimmed to an empty path, which is valid. The
             // key file path also loses its outer blanks and so equals the one in tls_record().
             c = tls_record();
             c.mqtt_tls_ca_file.clear();
         }},
        {"a lone certificate is kept while tls is off",
         replaced(replaced(with_tls, "tls = true", "tls = false"), "tls_key_file = /etc/velt/client.key", ""),
         [](AppConfig& c) {
             // With TLS on, a certificate without its key is refused. With TLS off the pair is not
             // checked, and the certificate path stays in the record.
             c = tls_record();
             c.mqtt_tls = false;
             c.mqtt_tls_key_file.clear();
         }},
        {"plot history points", full + "\n[plots]\nhistory_points = 500\n",
         [](AppConfig& c) { c.plot_history_points = 500; }},
        {"plot history of one point", full + "\n[plots]\nhistory_points = 1\n",
         [](AppConfig& c) { c.plot_history_points = 1; }},
        {"plot history at its most", full + "\n[plots]\nhistory_points = 10000000\n",
         [](AppConfig& c) { c.plot_history_points = 10000000; }},
        {"plots section without the key", full + "\n[plots]\nother = 3\n", [](AppConfig&) {}},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so an edit made by one expect function cannot reach the next
        // case.
        AppConfig expected = full_record();
        c.expect(expected);
        EXPECT_EQ(load(c.text), expected) << c.name;
    }
}

// One bad value must discard everything read, not just its own field. FULL_FILE differs from the
// defaults in many places, so a record that kept some good values would not equal AppConfig{}.
// Blanks around a prefix are trimmed before its slashes are stripped, and not again afterwards: "/
// plant" becomes " plant" and is refused for its leading blank. Repeating a key is a fault even
// when both values are equal, and a second [mqtt] is one even when it holds just an unknown key.
TEST_F(ConfigFile, AnyProblemGivesTheWholeDefaultRecord) {
    const QString full = QString::fromLatin1(FULL_FILE);
    const QString with_tls = replaced(full, "prefix = plant\n", QString::fromLatin1(TLS_LINES));
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"prefix with a slash", replaced(full, "prefix = plant", "prefix = a/b")},
        {"prefix with a wildcard", replaced(full, "prefix = plant", "prefix = a+b")},
        {"prefix only slashes", replaced(full, "prefix = plant", "prefix = //")},
        {"prefix blank between slashes", replaced(full, "prefix = plant", "prefix = / /")},
        {"prefix blank after a slash", replaced(full, "prefix = plant", "prefix = / plant")},
        {"port 0", replaced(full, "port = 8883", "port = 0")},
        {"port 70000", replaced(full, "port = 8883", "port = 70000")},
        {"port not a number", replaced(full, "port = 8883", "port = abc")},
        {"port with a fraction", replaced(full, "port = 8883", "port = 1.5")},
        {"port beyond int", replaced(full, "port = 8883", "port = 99999999999999999999")},
        {"port with a blank after the sign", replaced(full, "port = 8883", "port = - 5")},
        {"delay -1", replaced(full, "packet_delay = 0.25", "packet_delay = -1")},
        {"delay nan", replaced(full, "packet_delay = 0.25", "packet_delay = nan")},
        {"delay inf", replaced(full, "packet_delay = 0.25", "packet_delay = inf")},
        {"delay overflows", replaced(full, "packet_delay = 0.25", "packet_delay = 1e999")},
        {"delay hex", replaced(full, "packet_delay = 0.25", "packet_delay = 0x1p-2")},
        {"delay text", replaced(full, "packet_delay = 0.25", "packet_delay = fast")},
        {"identify wait 0", replaced(full, "identify_wait = 45.5", "identify_wait = 0")},
        {"identify wait negative", replaced(full, "identify_wait = 45.5", "identify_wait = -5")},
        {"identify wait inf", replaced(full, "identify_wait = 45.5", "identify_wait = inf")},
        {"identify wait text", replaced(full, "identify_wait = 45.5", "identify_wait = long")},
        {"direct with an unsupported baud rate", replaced(full, "baudrate = 115200", "baudrate = 12345")},
        {"direct without a device", replaced(full, "device = /dev/ttyACM1", "device =")},
        {"mqtt with an empty host name",
         replaced(replaced(full, "mode = direct", "mode = mqtt"), "hostname = broker.lan", "hostname =")},
        {"unknown mode", replaced(full, "mode = direct", "mode = serial")},
        {"duplicate key", replaced(full, "port = 8883", "port = 8883\nport = 8883")},
        {"duplicate key in another case", replaced(full, "port = 8883", "port = 8883\nPORT = 8883")},
        {"duplicate section", full + "\n[mqtt]\nkeepalive = 30\n"},
        {"entry before the first section", "hostname = other\n" + full},
        {"line that is no entry", replaced(full, "[serial]\n", "[serial]\njust words\n")},
        {"entry without key", replaced(full, "[serial]\n", "[serial]\n= value\n")},
        {"empty section name", replaced(full, "[serial]\n", "[]\n")},
        {"tls not a flag", replaced(with_tls, "tls = true", "tls = maybe")},
        {"tls verify empty", replaced(with_tls, "tls_verify = false", "tls_verify =")},
        {"tls certificate without key", replaced(with_tls, "tls_key_file = /etc/velt/client.key", "")},
        {"tls key without certificate", replaced(with_tls, "tls_cert_file = /etc/velt/client.pem", "")},
        {"tls key twice", replaced(with_tls, "tls = true", "tls = true\nTls = true")},
        {"plot history of no points", full + "\n[plots]\nhistory_points = 0\n"},
        {"plot history negative", full + "\n[plots]\nhistory_points = -5\n"},
        {"plot history above its most", full + "\n[plots]\nhistory_points = 10000001\n"},
        {"plot history with a fraction", full + "\n[plots]\nhistory_points = 1.5\n"},
        {"plot history text", full + "\n[plots]\nhistory_points = many\n"},
    };
    for (const auto& c : cases) {
        write(c.text.toUtf8());
        EXPECT_EQ(load_config(path()), AppConfig{}) << c.name;
    }
    // Works on the bytes, since text that passes through toUtf8() comes out as valid UTF-8. The
    // bytes 0xFF and 0xFE cannot occur in UTF-8 at all. The second escape ends at the letter i
    // because that is no hexadecimal digit.
    write(QByteArray(FULL_FILE).replace("alice", "al\xff\xfeice"));
    EXPECT_EQ(load_config(path()), AppConfig{}) << "invalid UTF-8";
}

// The whole default record still, but now with the line and the reason, for the one
// log line of the window and the refusal of velt-cli --config.
TEST_F(ConfigFile, AProblemNamesItsLineAndReason) {
    const QString full = QString::fromLatin1(FULL_FILE);
    const struct {
        QString text;
        int line;
        const char* reason;
    } cases[] = {
        {replaced(full, "packet_delay = 0.25", "packet_delay = 0,5"), 12, "packet_delay is not a number: \"0,5\""},
        {replaced(full, "port = 8883", "port = 8883\nPORT = 1"), 7, "Duplicate key port"},
        {replaced(full, "port = 8883", "port = abc"), 6, "port is not a whole number: \"abc\""},
        {replaced(full, "port = 8883", "port = 70000"), 6, "MQTT port must be between 1 and 65535"},
        {replaced(full, "[serial]\n", "[serial]\njust words\n"), 16, "Unreadable line"},
        {"hostname = other\n" + full, 1, "Entry before the first section"},
        {full + "[mqtt]\n", 18, "Duplicate section [mqtt]"},
        {replaced(full, "baudrate = 115200", "baudrate = 12345"), 17, "Unsupported serial baud rate"},
        {replaced(full, "mode = direct", "mode = serial"), 2, "Connection mode must be MQTT or direct RS-485"},
        // The mode is the first rule, before the other values' rules.
        {replaced(replaced(full, "mode = direct", "mode = serial"), "port = 8883", "port = 0"), 2,
         "Connection mode must be MQTT or direct RS-485"},
        {replaced(full, "mode = direct", "mode ="), 2, "Connection mode must be MQTT or direct RS-485"},
        {replaced(full, "identify_wait = 45.5", "identify_wait = 0"), 13, "Firmware identify wait must be positive"},
        {full + "[plots]\nhistory_points = 0\n", 19, "Plot history must be between 1 and 10000000 points"},
        // Out of range numbers are refused, not turned into something else.
        {replaced(full, "packet_delay = 0.25", "packet_delay = 1e10"), 12,
         "Firmware packet delay must be at most 10 seconds"},
        {replaced(full, "identify_wait = 45.5", "identify_wait = 1e10"), 13,
         "Firmware identify wait must be at most 3600 seconds"},
        {replaced(full, "packet_delay = 0.25", "packet_delay = -1"), 12, "Firmware packet delay cannot be negative"},
        // A rule about a key the file does not hold has no line.
        {"[connection]\nmode = direct\n[serial]\nbaudrate = 1\n", 4, "Unsupported serial baud rate"},
        {"[mqtt]\ntls = true\ntls_key_file = /k.pem\n", 3, "TLS client certificate and key must be given together"},
        {"[connection]\nmode = direct\n[serial]\ndevice =\n", 4, "Serial device is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        write(c.text.toUtf8());
        const ConfigRead read = read_config(path());
        EXPECT_EQ(read.config, AppConfig{});
        // Has to be fatal, because the next line dereferences the optional. A failure here ends
        // the whole test, including the cases that follow.
        ASSERT_TRUE(read.problem.has_value());
        EXPECT_EQ(read.problem->text(), QStringLiteral("%1, line %2: %3").arg(path()).arg(c.line).arg(c.reason));
    }

    // Faults of the whole file have no line.
    write(QByteArray(FULL_FILE).replace("alice", "al\xff\xfeice"));
    ASSERT_TRUE(read_config(path()).problem.has_value());
    EXPECT_EQ(read_config(path()).problem->text(), path() + QStringLiteral(": not UTF-8 text"));
    // The filler alone is as long as the limit, so with the sample text in front of it the file is
    // over. It sits in a comment line after a valid file, which leaves the size as the one thing
    // to object to.
    write(QByteArray(FULL_FILE) + "# " + QByteArray(MAX_CONFIG_FILE_SIZE, 'x') + "\n");
    ASSERT_TRUE(read_config(path()).problem.has_value());
    EXPECT_EQ(read_config(path()).problem->text(), path() + QStringLiteral(": larger than 1048576 bytes"));

    // A good file, and no file at all, are no problem.
    write(FULL_FILE);
    // The same path held a faulty file a moment ago, so this also shows that no problem is carried
    // over from an earlier read.
    EXPECT_EQ(read_config(path()).config, full_record());
    EXPECT_FALSE(read_config(path()).problem.has_value());
    QFile::remove(path());
    EXPECT_FALSE(read_config(path()).problem.has_value());
}

// Both parsers trim outer blanks and give nullopt for text that is not entirely a number, so a
// value is never taken from just its leading part, as in "1.5" for an integer or "1,5" for a
// decimal. 2147483648 is one more than a 32-bit int can hold and gives nullopt instead of wrapping
// to a negative number.
TEST(ConfigNumbers, IntegerAndDecimalForms) {
    const struct {
        const char* text;
        std::optional<int> value;
    } integers[] = {
        {"1883", 1883}, {" 42 ", 42}, {"+7", 7}, {"-3", -3}, {"007", 7}, {"", std::nullopt},
        {"1.5", std::nullopt}, {"abc", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt},
        {"1 2", std::nullopt}, {"+", std::nullopt}, {"2147483648", std::nullopt},
    };
    for (const auto& c : integers) EXPECT_EQ(parse_config_integer(QString::fromLatin1(c.text)), c.value) << c.text;

    const struct {
        const char* text;
        std::optional<double> value;
    } numbers[] = {
        {"0.5", 0.5}, {"1", 1.0}, {"5.", 5.0}, {".5", 0.5}, {"-2.5e-3", -0.0025}, {"1E2", 100.0},
        {" 0.05 ", 0.05}, {"", std::nullopt}, {".", std::nullopt}, {"e3", std::nullopt}, {"1e", std::nullopt},
        {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"1.2.3", std::nullopt}, {"nanx", std::nullopt},
    };
    for (const auto& c : numbers) EXPECT_EQ(parse_config_number(QString::fromLatin1(c.text)), c.value) << c.text;

    // Kept out of the table because NaN does not compare equal to itself, so EXPECT_EQ could not
    // check it. The parser accepts these words as numbers; refusing them as settings is left to
    // validate_config().
    for (const char* text : {"nan", "NaN", "-nan"}) {
        const auto v = parse_config_number(QString::fromLatin1(text));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(std::isnan(*v)) << text;
    }
    // A number too large for a double, such as 1e400, comes back as infinity and not as nullopt.
    // The rules for the delay and the identify wait then have to turn infinity down.
    for (const char* text : {"inf", "+Infinity", "1e400"}) {
        const auto v = parse_config_number(QString::fromLatin1(text));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(std::isinf(*v) && *v > 0) << text;
    }
    // HUGE_VAL is positive infinity for a double, so its negation is the expected value.
    EXPECT_EQ(parse_config_number(QStringLiteral("-inf")), -HUGE_VAL);
}

// Section names are compared with their case, so [A] and [a] are two sections, while keys are
// found in any case. A hash sign inside a value stays part of it. A missing section and a missing
// key both give nullopt.
TEST(IniDialect, SectionsKeysAndValues) {
    const IniFile ini = IniFile::parse(QStringLiteral("[A]\nKey = 1\n[a]\nkey : 2 # not a comment\n"));
    EXPECT_EQ(ini.section_names(), (QStringList{"A", "a"}));
    EXPECT_EQ(ini.value("A", "key"), QStringLiteral("1"));
    EXPECT_EQ(ini.value("A", "KEY"), QStringLiteral("1"));
    EXPECT_EQ(ini.value("a", "key"), QStringLiteral("2 # not a comment"));
    EXPECT_EQ(ini.value("b", "key"), std::nullopt);
    EXPECT_EQ(ini.value("A", "other"), std::nullopt);
    EXPECT_THROW(IniFile::parse(QStringLiteral("[A]\n[A]\n")), IniError);
    // k and K are the same key, so this is a duplicate. The next line shows that duplicates are
    // counted per section: k may occur once in [A] and once in [B].
    EXPECT_THROW(IniFile::parse(QStringLiteral("[A]\nk=1\nK=2\n")), IniError);
    EXPECT_NO_THROW(IniFile::parse(QStringLiteral("[A]\nk=1\n[B]\nk=2\n")));
}

// Rules run in a fixed order and the first broken one supplies the message, so cases with two
// faults pin that order: host before port, prefix before the TLS pair, device before baud rate,
// baud rate before delay. Moving a rule changes what the user is told. NaN and infinity share the
// message for a negative delay, so infinity does not reach the one about 10 seconds.
TEST(ConfigValidation, FirstFailingRuleGivesItsMessage) {
    const struct {
        const char* name;
        // Applied to a default record, which is valid and in MQTT mode. A case about the serial
        // fields therefore has to switch to direct mode first, or the rule would not apply.
        std::function<void(AppConfig&)> change;
        const char* message;  // nullptr: valid
    } cases[] = {
        {"defaults", [](AppConfig&) {}, nullptr},
        {"mqtt without host", [](AppConfig& c) { c.hostname = ""; }, "MQTT hostname is required"},
        {"host checked before port", [](AppConfig& c) { c.hostname = ""; c.port = 0; }, "MQTT hostname is required"},
        {"direct without host", [](AppConfig& c) { c.connection_mode = ConnectionMode::Direct; c.hostname = ""; }, nullptr},
        {"port 0", [](AppConfig& c) { c.port = 0; }, "MQTT port must be between 1 and 65535"},
        {"port 65536", [](AppConfig& c) { c.port = 65536; }, "MQTT port must be between 1 and 65535"},
        {"port 65535", [](AppConfig& c) { c.port = 65535; }, nullptr},
        {"port checked in direct mode", [](AppConfig& c) { c.connection_mode = ConnectionMode::Direct; c.port = -1; },
         "MQTT port must be between 1 and 65535"},
        {"empty prefix", [](AppConfig& c) { c.prefix = ""; }, "MQTT prefix must be one valid topic segment"},
        {"prefix with slash", [](AppConfig& c) { c.prefix = "a/b"; }, "MQTT prefix must be one valid topic segment"},
        {"prefix with plus", [](AppConfig& c) { c.prefix = "a+"; }, "MQTT prefix must be one valid topic segment"},
        {"prefix with hash", [](AppConfig& c) { c.prefix = "#"; }, "MQTT prefix must be one valid topic segment"},
        {"prefix with NUL", [](AppConfig& c) { c.prefix = QString(QChar(0)) + "x"; },
         "MQTT prefix must be one valid topic segment"},
        // Blanks around it would not survive the file.
        {"prefix only a blank", [](AppConfig& c) { c.prefix = " "; }, "MQTT prefix must be one valid topic segment"},
        {"prefix with a leading blank", [](AppConfig& c) { c.prefix = " plant"; },
         "MQTT prefix must be one valid topic segment"},
        {"prefix with a trailing tab", [](AppConfig& c) { c.prefix = "plant\t"; },
         "MQTT prefix must be one valid topic segment"},
        {"prefix checked in direct mode", [](AppConfig& c) { c.connection_mode = ConnectionMode::Direct; c.prefix = "a/b"; },
         "MQTT prefix must be one valid topic segment"},
        {"direct without device", [](AppConfig& c) { c.connection_mode = ConnectionMode::Direct; c.serial_device = ""; },
         "Serial device is required"},
        {"direct with odd baud rate", [](AppConfig& c) { c.connection_mode = ConnectionMode::Direct; c.serial_baudrate = 12345; },
         "Unsupported serial baud rate"},
        {"device checked before baud rate",
         [](AppConfig& c) { c.connection_mode = ConnectionMode::Direct; c.serial_device = ""; c.serial_baudrate = 1; },
         "Serial device is required"},
        {"mqtt ignores serial fields", [](AppConfig& c) { c.serial_device = ""; c.serial_baudrate = 12345; },
         nullptr},
        {"negative delay", [](AppConfig& c) { c.firmware_packet_delay = -0.001; },
         "Firmware packet delay cannot be negative"},
        {"nan delay", [](AppConfig& c) { c.firmware_packet_delay = std::nan(""); },
         "Firmware packet delay cannot be negative"},
        {"infinite delay", [](AppConfig& c) { c.firmware_packet_delay = HUGE_VAL; },
         "Firmware packet delay cannot be negative"},
        {"zero delay", [](AppConfig& c) { c.firmware_packet_delay = 0.0; }, nullptr},
        {"zero identify wait", [](AppConfig& c) { c.firmware_identify_wait = 0.0; },
         "Firmware identify wait must be positive"},
        {"nan identify wait", [](AppConfig& c) { c.firmware_identify_wait = std::nan(""); },
         "Firmware identify wait must be positive"},
        {"short identify wait", [](AppConfig& c) { c.firmware_identify_wait = 0.5; }, nullptr},
        {"longest delay", [](AppConfig& c) { c.firmware_packet_delay = 10.0; }, nullptr},
        {"delay above its most", [](AppConfig& c) { c.firmware_packet_delay = 10.001; },
         "Firmware packet delay must be at most 10 seconds"},
        {"huge delay", [](AppConfig& c) { c.firmware_packet_delay = 1e10; },
         "Firmware packet delay must be at most 10 seconds"},
        {"longest identify wait", [](AppConfig& c) { c.firmware_identify_wait = 3600.0; }, nullptr},
        {"identify wait above its most", [](AppConfig& c) { c.firmware_identify_wait = 1e10; },
         "Firmware identify wait must be at most 3600 seconds"},
        {"tls certificate without key",
         [](AppConfig& c) { c.mqtt_tls = true; c.mqtt_tls_cert_file = "/c.pem"; },
         "TLS client certificate and key must be given together"},
        {"tls key without certificate",
         [](AppConfig& c) { c.mqtt_tls = true; c.mqtt_tls_key_file = "/k.pem"; },
         "TLS client certificate and key must be given together"},
        {"tls with certificate and key",
         [](AppConfig& c) { c.mqtt_tls = true; c.mqtt_tls_cert_file = "/c.pem"; c.mqtt_tls_key_file = "/k.pem"; },
         nullptr},
        {"tls off keeps a lone certificate",
         [](AppConfig& c) { c.mqtt_tls_cert_file = "/c.pem"; }, nullptr},
        {"prefix checked before the tls pair",
         [](AppConfig& c) { c.prefix = ""; c.mqtt_tls = true; c.mqtt_tls_key_file = "/k.pem"; },
         "MQTT prefix must be one valid topic segment"},
        {"plot history of no points", [](AppConfig& c) { c.plot_history_points = 0; },
         "Plot history must be between 1 and 10000000 points"},
        {"plot history above its most", [](AppConfig& c) { c.plot_history_points = 10000001; },
         "Plot history must be between 1 and 10000000 points"},
        {"plot history of one point", [](AppConfig& c) { c.plot_history_points = 1; }, nullptr},
        {"baud rate checked before delay",
         [](AppConfig& c) { c.connection_mode = ConnectionMode::Direct; c.serial_baudrate = 1; c.firmware_packet_delay = -1; },
         "Unsupported serial baud rate"},
    };
    for (const auto& c : cases) {
        AppConfig config;
        c.change(config);
        // The path for valid records. It leaves the loop body early, so the code below can take
        // for granted that there is a message to compare.
        if (!c.message) {
            EXPECT_NO_THROW(validate_config(config)) << c.name;
            continue;
        }
        try {
            validate_config(config);
            // Reached when validate_config() did not throw. ADD_FAILURE records the failure
            // without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ConfigError& e) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    // The default device is not empty and satisfies the device rule, so the rate alone decides.
    // Direct mode is needed because MQTT mode accepts any rate.
    for (int rate : SERIAL_BAUD_RATES) {
        AppConfig config;
        config.connection_mode = ConnectionMode::Direct;
        config.serial_baudrate = rate;
        EXPECT_NO_THROW(validate_config(config)) << rate;
    }
}

// Fixes the layout to the character: the order of sections and keys, the blank after the equals
// sign even when the value is empty, and a blank line after each section. The TLS keys and the
// [plots] section are absent because their values are the defaults.
TEST_F(ConfigFile, DefaultWrittenFormLineByLine) {
    EXPECT_EQ(save_config(AppConfig{}, path()), path());
    // Splitting at line feeds gives one more entry than there are line feeds. The end "baudrate =
    // 19200", line feed, line feed thus yields two empty entries: the blank line after the section
    // and the nothing after the last line feed.
    const QStringList lines = QString::fromUtf8(read()).split('\n');
    const QStringList expected = {
        "[connection]", "mode = mqtt", "",
        "[mqtt]", "hostname = 127.0.0.1", "port = 1883", "username = ", "password = ", "prefix = veltd", "",
        "[firmware]", "packet_delay = 0.5", "identify_wait = 120.0", "",
        "[serial]", "device = /dev/ttyUSB0", "baudrate = 19200", "",
        "",  // after the final line feed
    };
    EXPECT_EQ(lines, expected);
}

// The text must be as short as possible and still read back to the identical double. That is why
// 0.1 + 0.2 needs all its 17 digits while 0.05 stays short. Whole numbers keep a ".0", so 1.0 is
// not written as 1.
TEST_F(ConfigFile, DelayIsWrittenAsShortestRoundTripText) {
    const struct {
        double delay;
        const char* line;
    } cases[] = {{1.0, "packet_delay = 1.0\n"}, {0.05, "packet_delay = 0.05\n"}, {0.0, "packet_delay = 0.0\n"},
                 {0.1 + 0.2, "packet_delay = 0.30000000000000004\n"}, {1e-05, "packet_delay = 1e-05\n"}};
    for (const auto& c : cases) {
        AppConfig config;
        config.firmware_packet_delay = c.delay;
        save_config(config, path());
        // The line feed in the expected text matters: without it "packet_delay = 0.05" would also
        // match a longer number that starts the same way.
        EXPECT_TRUE(read().contains(c.line)) << c.line;
        // An exact comparison of doubles is intended here, since a round trip may not lose even
        // the last bit.
        EXPECT_EQ(load_config(path()).firmware_packet_delay, c.delay) << c.line;
    }
}

// The records are saved over one another at the same path. The defaults come last, so the 250
// history points of the odd record must not survive in the file that replaces it.
TEST_F(ConfigFile, SaveThenLoadGivesTheSameRecord) {
    AppConfig odd = full_record();
    // Holds the characters that carry meaning in INI files: separators, comment signs and percent
    // signs, which must stay doubled. The blank stands before the last letter, so it is inside the
    // value and is not trimmed.
    odd.password = QStringLiteral("p = #;%%:x ") + QChar(0x00e9);  // kept as written, UTF-8
    odd.username = QStringLiteral("b\u00f6b");
    // A value whose text form has an exponent, so the parser has to accept what the writer
    // produces.
    odd.firmware_packet_delay = 1e-05;
    odd.serial_device = QStringLiteral("COM12");
    odd.plot_history_points = 250;
    for (const AppConfig& config : {full_record(), odd, AppConfig{}}) {
        save_config(config, path());
        AppConfig expected = config;
        expected.password = expected.password.trimmed();  // the dialect trims values
        EXPECT_EQ(load_config(path()), expected);
    }
}

// The record holds the label as a port list shows it, with outer blanks and in lower case; the
// file gets the bare port name. See the table in the last test for which labels are shortened.
TEST_F(ConfigFile, SaveWritesTheDeviceNormalised) {
    AppConfig config;
    config.serial_device = QStringLiteral("  com7 - USB-SERIAL CH340 ");
    save_config(config, path());
    EXPECT_TRUE(read().contains("device = COM7\n"));
}

TEST_F(ConfigFile, SaveCreatesOwnerOnlyFileAndNoTemporaryFile) {
    // None of the directories below the temporary one exist yet, so saving has to create the whole
    // chain.
    const QString nested = dir.filePath(QStringLiteral("a/b/velt-ui/config.ini"));
    EXPECT_EQ(save_config(full_record(), nested), nested);
    EXPECT_EQ(load_config(nested), full_record());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a/b/velt-ui/config.tmp"))));
    EXPECT_EQ(QDir(dir.filePath("a/b/velt-ui")).entryList(QDir::Files), QStringList{"config.ini"});
#ifndef _WIN32
    // The file may hold the broker password, so group and others must have no access to it.
    EXPECT_EQ(platform::file_mode(nested), 0600);
    // An existing, more open file is replaced by an owner-only one.
    QFile::setPermissions(nested, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Makes sure that the looser permissions really took effect; otherwise the check after the
    // second save would prove nothing.
    ASSERT_NE(platform::file_mode(nested), 0600);
    save_config(AppConfig{}, nested);
    EXPECT_EQ(platform::file_mode(nested), 0600);
#endif
}

// The record is checked before the file is touched, so a refused save costs the user nothing. It
// breaks two rules, and the message must be that of the first, the host name.
TEST_F(ConfigFile, InvalidRecordIsRefusedAndTheFileStaysAsItWas) {
    write(FULL_FILE);
    AppConfig bad;
    bad.hostname = "";
    bad.port = 0;
    try {
        save_config(bad, path());
        // Leaves the test at once if the save went through, as the checks below would then have no
        // meaning.
        FAIL() << "saved an invalid record";
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "MQTT hostname is required");
    }
    EXPECT_EQ(read(), QByteArray(FULL_FILE));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("velt-ui/config.tmp"))));
}

// Values are written as plain text, so a line break would start a new line in the file. The second
// password would add another port entry, and the third another [mqtt] header; both make the file
// unreadable on the next load. A lone carriage return counts too, since the parser takes it as a
// line end.
TEST_F(ConfigFile, LineBreakInAValueIsRefusedRatherThanCorruptingTheFile) {
    write(FULL_FILE);
    for (const char* password : {"secret\n", "a\r\nport = 1", "x\r[mqtt]"}) {
        AppConfig config = full_record();
        config.password = QString::fromLatin1(password);
        EXPECT_THROW(save_config(config, path()), ConfigError) << password;
    }
    // Goes through the path fields by pointer to member, so the same check runs on each. Written
    // as it stands, the value would add a second tls key to the section.
    for (auto field : {&AppConfig::mqtt_tls_ca_file, &AppConfig::mqtt_tls_cert_file, &AppConfig::mqtt_tls_key_file}) {
        AppConfig config = tls_record();
        config.*field = QStringLiteral("/etc/a.pem\ntls = false");
        EXPECT_THROW(save_config(config, path()), ConfigError);
    }
    // Compared once after all the refused saves, so a change made by any of them would show here.
    EXPECT_EQ(read(), QByteArray(FULL_FILE));
}

TEST_F(ConfigFile, TlsKeysAreWrittenOnlyWhenTlsIsInUse) {
    // Without TLS settings the file is exactly what it was before TLS existed.
    save_config(full_record(), path());
    // The writer ends each section with a blank line and FULL_FILE has none after its last, hence
    // the extra line feed. This comparison needs FULL_FILE to keep the order and spacing that the
    // writer uses.
    EXPECT_EQ(read(), QByteArray(FULL_FILE) + "\n");

    // Any one TLS setting away from its default is enough for the keys to be written. Here TLS
    // itself is off and just the verification differs; if the keys were left out, that choice
    // would be lost on the next load.
    AppConfig verify_off_only = full_record();
    verify_off_only.mqtt_tls_verify = false;
    AppConfig system_store = full_record();
    system_store.mqtt_tls = true;
    for (const AppConfig& config : {tls_record(), verify_off_only, system_store}) {
        save_config(config, path());
        const QString text = QString::fromUtf8(read());
        // Next to the other MQTT keys, in a fixed order, before the next section.
        const qsizetype at = text.indexOf(QStringLiteral("prefix = plant\ntls = "));
        // indexOf() gives -1 when the text is missing, and -1 would also pass the next comparison,
        // so this check is needed as well.
        EXPECT_GE(at, 0) << text.toStdString();
        EXPECT_LT(at, text.indexOf(QStringLiteral("[firmware]")));
        EXPECT_EQ(load_config(path()), config) << text.toStdString();
    }
    save_config(tls_record(), path());
    // Matches the whole block up to the next header, so an extra key or a changed order between
    // them would fail.
    EXPECT_TRUE(read().contains(QByteArray(TLS_LINES) + "\n[firmware]\n"));
}

// A directory cannot be created below a regular file, so the save fails on the disk and not on the
// record. That gives a FileError, which callers can tell from the ConfigError of a refused record.
TEST_F(ConfigFile, FileErrorIsReported) {
    // A regular file where the directory should be.
    write(FULL_FILE);
    EXPECT_THROW(save_config(AppConfig{}, path() + QStringLiteral("/sub/config.ini")), FileError);
    EXPECT_EQ(read(), QByteArray(FULL_FILE));
}

// Environment variables belong to the whole process, so a value left behind would reach later
// tests in the same run. TearDown() also runs after a fatal assertion in the test body, which
// makes it the place for putting them back.
class ConfigPath : public ::testing::Test {
protected:
    void SetUp() override {
        // Needed beside the saved value because qgetenv() gives an empty array both for an unset
        // variable and for an empty one, and TearDown() has to tell the two apart.
        had_xdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        old_xdg = qgetenv("XDG_CONFIG_HOME");
        old_home = qgetenv("HOME");
    }
    void TearDown() override {
        if (had_xdg) qputenv("XDG_CONFIG_HOME", old_xdg);
        else qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", old_home);
    }
    bool had_xdg = false;
    QByteArray old_xdg;
    QByteArray old_home;
};

TEST_F(ConfigPath, XdgConfigHomeOrHome) {
    QTemporaryDir xdg;
#ifdef _WIN32
    // Qt asks the system for the profile folder there, not the environment: the user's
    // profile, which Windows also names in USERPROFILE.
    EXPECT_EQ(QDir::homePath(), QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE")));
    const QString home_path = QDir(QDir::homePath()).filePath(".config/velt-ui/config.ini");
#else
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString home_path = QDir(home.path()).filePath(".config/velt-ui/config.ini");
#endif

    // encodeName() turns the path into the bytes that the system uses for file names, which is the
    // form an environment variable needs.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.path()));
    EXPECT_EQ(config_path(), QDir(xdg.path()).filePath("velt-ui/config.ini"));
    // An empty variable has to count as not set. Taken literally, it would give a path without a
    // base directory.
    qputenv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(config_path(), home_path);
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config_path(), home_path);
}

// Covers the calls without a path argument, which must agree on one file: what save_config()
// writes there, load_config() has to find.
TEST_F(ConfigPath, DefaultPathIsUsedForLoadAndSave) {
    QTemporaryDir xdg;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.path()));
    EXPECT_EQ(load_config(), AppConfig{});
    // Lists directories as well as files, so a load that creates the velt-ui folder would be
    // noticed.
    EXPECT_TRUE(QDir(xdg.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    const QString written = save_config(full_record());
    EXPECT_EQ(written, QDir(xdg.path()).filePath("velt-ui/config.ini"));
    EXPECT_EQ(load_config(), full_record());
}

// A label is shortened only if it is COM in any case, digits, a hyphen with blanks on both sides,
// and some text: "com4 - USB Serial Device" gives "COM4". Outer blanks go first, so "COM7 - "
// becomes "COM7 -", no longer fits the pattern and stays that way. Without a description nothing
// is upper-cased either, as "com12" shows. Device paths keep whatever follows them.
TEST(SerialDevice, NormalisedFromPortListLabels) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"com7 - USB-SERIAL CH340", "COM7"},
        {"com4 - USB Serial Device", "COM4"},
        {"  COM12\t-\tx  ", "COM12"},
        {"Com3  -  Prolific - x", "COM3"},
        {"COM7 -x", "COM7 -x"},
        {"COM7- x", "COM7- x"},
        {"COM7 - ", "COM7 -"},
        {"COM - x", "COM - x"},
        {"COMx7 - y", "COMx7 - y"},
        {"COM12", "COM12"},
        {"com12", "com12"},
        {" /dev/ttyUSB0 ", "/dev/ttyUSB0"},
        {"/dev/ttyUSB0 - FT232R", "/dev/ttyUSB0 - FT232R"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_serial_device(QString::fromLatin1(c.text)), QString::fromLatin1(c.expected)) << c.text;
    }
}

}  // namespace
}  // namespace velt
