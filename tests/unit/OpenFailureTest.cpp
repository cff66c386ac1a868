// Why a connection could not be made, in the words the user reads: a real serial
// port opener on paths that are missing, forbidden or no port at all, and the
// socket errors of the MQTT road.

#include "connection/DirectClient.h"
#include "connection/MqttLink.h"
#include "connection/SerialPort.h"
#include "support/EventLoop.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#endif
#if defined(Q_OS_UNIX)
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velt {
namespace {

// The cause text of opening `device` with the platform's opener; empty when it opened.
QString open_failure(const QString& device, SerialOpenCause* cause = nullptr) {
    SerialSettings settings;
    settings.device = device;
    try {
        default_serial_factory()(settings);
    } catch (const SerialPortError& error) {
        if (cause) *cause = error.cause();
        return open_failure_text(error);
    }
    return {};
}

// `path` as a device name the opener takes as it is: on Windows a bare name means a COM
// port, a file system path is written with the "\\?\" prefix.
QString device_at(const QString& path) {
#ifdef _WIN32
    return QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(path);
#else
    return path;
#endif
}

TEST(OpenFailureTest, SerialPathsThatAreNoPortSayWhy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("plain.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a port");
    }
    const struct {
        const char* name;
        QString device;
        SerialOpenCause cause;
        const char* text;
    } cases[] = {
        {"missing path", device_at(dir.filePath(QStringLiteral("ttyUSB0"))), SerialOpenCause::NoSuchDevice,
         "no such device"},
        {"missing folder", device_at(dir.filePath(QStringLiteral("gone/ttyUSB0"))), SerialOpenCause::NoSuchDevice,
         "no such device"},
        {"a plain file", device_at(file), SerialOpenCause::NotSerialPort, "not a serial port"},
        {"a folder", device_at(dir.path()), SerialOpenCause::NotSerialPort, "not a serial port"},
#ifdef _WIN32
        {"an absent COM port", QStringLiteral("COM231"), SerialOpenCause::NoSuchDevice, "no such device"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialOpenCause cause = SerialOpenCause::Other;
        EXPECT_EQ(open_failure(c.device, &cause), QString::fromLatin1(c.text));
        EXPECT_EQ(cause, c.cause);
        EXPECT_TRUE(is_lasting(cause));
    }
}

#if defined(Q_OS_UNIX)
// A serial device node this process may not open: as root, one that only root may
// open, seen with the rights of "nobody".
TEST(OpenFailureTest, AForbiddenSerialPortNamesTheDialoutGroup) {
    QString device;
    for (const char* candidate : {"/dev/ttyS0", "/dev/ttyS1", "/dev/tty0", "/dev/tty1"}) {
        struct stat info {};
        if (::stat(candidate, &info) == 0 && S_ISCHR(info.st_mode) && (info.st_mode & (S_IROTH | S_IWOTH)) == 0) {
            device = QString::fromLatin1(candidate);
            break;
        }
    }
    if (device.isEmpty()) GTEST_SKIP() << "no serial device node closed to others";
    const uid_t was = ::geteuid();
    bool switched = false;
    if (was == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "no user nobody";
        ASSERT_EQ(::seteuid(nobody->pw_uid), 0) << std::strerror(errno);
        switched = true;
    } else if (::access(device.toLocal8Bit().constData(), R_OK | W_OK) == 0) {
        GTEST_SKIP() << "this user may open " << device.toStdString();
    }
    SerialOpenCause cause = SerialOpenCause::Other;
    const QString text = open_failure(device, &cause);
    if (switched) {
        ASSERT_EQ(::seteuid(was), 0);
    }
    EXPECT_EQ(cause, SerialOpenCause::PermissionDenied);
    EXPECT_TRUE(text.startsWith(QStringLiteral("permission denied"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("dialout"))) << text.toStdString();
}
#endif

TEST(OpenFailureTest, TheDirectRoadReportsTheCauseAndThatWaitingWillNotHelp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AppConfig config;
    config.connection_mode = ConnectionMode::Direct;
    config.serial_device = device_at(dir.filePath(QStringLiteral("ttyUSB0")));
    DirectClient client;
    QStringList statuses;
    QObject::connect(&client, &Backend::connection_changed, &client,
                     [&](bool, const QString& text) { statuses << text; });
    EXPECT_FALSE(client.open_failed_lastingly());
    client.start(config);
    ASSERT_TRUE(test::wait_until([&] { return statuses.size() >= 2; }, 10000));
    EXPECT_EQ(statuses[0], QStringLiteral("Opening ") + config.serial_device);
    EXPECT_EQ(statuses[1], QStringLiteral("Cannot open %1: no such device").arg(config.serial_device));
    EXPECT_TRUE(client.open_failed_lastingly());
    client.stop();
}

TEST(OpenFailureTest, SocketErrorsAndLookupFailuresInWords) {
    // libmosquitto reports the socket's own error number: errno, or on Windows the
    // Winsock number (numbered apart from errno).
#ifdef _WIN32
    const int REFUSED = WSAECONNREFUSED, TIMED_OUT = WSAETIMEDOUT, HOST_UNREACHABLE = WSAEHOSTUNREACH,
              NET_UNREACHABLE = WSAENETUNREACH;
#else
    const int REFUSED = ECONNREFUSED, TIMED_OUT = ETIMEDOUT, HOST_UNREACHABLE = EHOSTUNREACH,
              NET_UNREACHABLE = ENETUNREACH;
#endif
    const struct {
        int rc;
        int socket_error;
        const char* text;
    } cases[] = {
        {MOSQ_ERR_ERRNO, REFUSED, "connection refused"},
        {MOSQ_ERR_ERRNO, TIMED_OUT, "no answer (timed out)"},
        {MOSQ_ERR_ERRNO, HOST_UNREACHABLE, "host unreachable"},
        {MOSQ_ERR_ERRNO, NET_UNREACHABLE, "network unreachable"},
        {MOSQ_ERR_ERRNO, 0, ""},
        {MOSQ_ERR_EAI, 0, "host name not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MqttLink::connect_failure_text(c.rc, c.socket_error), QString::fromLatin1(c.text)) << c.text;
    }
}

}  // namespace
}  // namespace velt
