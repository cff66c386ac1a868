#include "connection/QtSerialPort.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cmath>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace velt {

namespace {

// Rounds to whole milliseconds, but at least 1: 0.25 s gives 250 and 0.0004 s gives 1. The floor
// also keeps out negative values, which poll takes as "wait for ever".
int to_ms(double seconds) { return std::max(1, static_cast<int>(std::lround(seconds * 1000.0))); }

std::string error_kind(QSerialPort::SerialPortError error) {
    const char* key = QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
    // valueToKey returns null for a value the enum does not name.
    return key ? key : "SerialPortError";
}

// A time-out is an ordinary outcome of the waitFor* calls and must not end in an exception.
bool is_real_error(QSerialPort::SerialPortError error) {
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

// Turns ttyUSB0 into /dev/ttyUSB0 and follows symlinks to the device node itself, so
// _device_vanished watches the node and not a link. canonicalFilePath is empty for a missing file;
// the plain path then stands in.
QString resolve_device_path([[maybe_unused]] const QString& device) {
#if defined(Q_OS_UNIX)
    const QString path = device.startsWith(QLatin1Char('/')) ? device : QStringLiteral("/dev/") + device;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
#else
    return {};
#endif
}

}  // namespace

QtSerialPort::QtSerialPort(const SerialSettings& settings)
    : _port(std::make_unique<QSerialPort>()), _write_timeout_ms(to_ms(settings.write_timeout)) {
    _port->setPortName(settings.device);
    _port->setBaudRate(settings.baudrate);
    _port->setDataBits(static_cast<QSerialPort::DataBits>(settings.bytesize));
    _port->setStopBits(settings.stopbits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    _port->setParity(QSerialPort::NoParity);
    _port->setFlowControl(QSerialPort::NoFlowControl);
    if (!_port->open(QIODevice::ReadWrite)) _raise_open_error(settings.device);
    _device_path = resolve_device_path(settings.device);
#if defined(Q_OS_UNIX)
    // Without the pipe a cancel still ends the next read; only the wait itself runs out.
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
        _wake_read = wake[0];
        _wake_write = wake[1];
    }
#endif
}

QtSerialPort::~QtSerialPort() {
#if defined(Q_OS_UNIX)
    if (_wake_read >= 0) ::close(_wake_read);
    if (_wake_write >= 0) ::close(_wake_write);
#endif
}

std::unique_ptr<SerialPort> QtSerialPort::open(const SerialSettings& settings) {
    return std::make_unique<QtSerialPort>(settings);
}

namespace {

// Qt folds several causes into one error code (a lock file held by another program
// and a device node we may not open are both a PermissionError); the file system
// tells them apart without opening the device a second time.
SerialOpenCause open_cause(QSerialPort::SerialPortError error, [[maybe_unused]] const QString& device) {
#if defined(Q_OS_UNIX)
    const QByteArray path = QFile::encodeName(resolve_device_path(device));
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return SerialOpenCause::NoSuchDevice;
        if (errno == EACCES) return SerialOpenCause::PermissionDenied;
        return SerialOpenCause::Other;
    }
    if (!S_ISCHR(info.st_mode)) return SerialOpenCause::NotSerialPort;
    // The effective user is the one that opens.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0) return SerialOpenCause::PermissionDenied;
    if (error == QSerialPort::PermissionError) return SerialOpenCause::Busy;
    if (error == QSerialPort::DeviceNotFoundError) return SerialOpenCause::NoSuchDevice;
    return SerialOpenCause::Other;
#else
    // Windows answers "access denied" for a port another program has open.
    if (error == QSerialPort::DeviceNotFoundError) return SerialOpenCause::NoSuchDevice;
    if (error == QSerialPort::PermissionError) return SerialOpenCause::PermissionDenied;
    return SerialOpenCause::Other;
#endif
}

}  // namespace

void QtSerialPort::_raise_open_error(const QString& device) {
    const auto error = _port->error();
    const std::string message = _port->errorString().toStdString();
    _port->clearError();
    throw SerialPortError(message, error_kind(error), open_cause(error, device));
}

void QtSerialPort::_raise_port_error() {
    // Kind and message are taken before clearError resets them.
    const auto error = _port->error();
    const std::string message = _port->errorString().toStdString();
    _port->clearError();
    throw SerialPortError(message, error_kind(error));
}

bool QtSerialPort::_device_vanished() const { return !_device_path.isEmpty() && !QFileInfo::exists(_device_path); }

std::size_t QtSerialPort::bytes_waiting() {
    if (!_port->isOpen()) throw SerialPortError("port is not open", "NotOpenError");
    std::size_t waiting = static_cast<std::size_t>(std::max<qint64>(0, _port->bytesAvailable()));
#if defined(Q_OS_UNIX)
    // Bytes still in the driver have not reached QSerialPort's buffer yet.
    int pending = 0;
    if (::ioctl(static_cast<int>(_port->handle()), FIONREAD, &pending) < 0) {
        throw SerialPortError(std::strerror(errno), "ResourceError");
    }
    // The two queues are separate: 3 bytes buffered and 5 in the driver give 8.
    waiting += static_cast<std::size_t>(std::max(0, pending));
#endif
    return waiting;
}

// Returns buffered bytes at once and waits only when there are none. An empty result means a
// time-out, a cancel or a max_bytes of 0; failures throw.
std::string QtSerialPort::read(std::size_t max_bytes, double timeout) {
    if (max_bytes == 0) return {};
    if (_port->bytesAvailable() == 0) {
        // Catches a cancel made before this read began.
        if (_take_cancel()) return {};
        const int timeout_ms = to_ms(timeout);
        QElapsedTimer elapsed;
        elapsed.start();
        const bool ready = _wait_for_bytes(timeout_ms);
        if (is_real_error(_port->error())) _raise_port_error();
        // Drops the TimeoutError that a fruitless wait leaves behind.
        _port->clearError();
        if (!ready || _port->bytesAvailable() == 0) {
            // Uses up the cancel that ended the wait, so it does not end the next read too, and
            // skips the pause below.
            if (_take_cancel()) return {};
            // Some drivers let a pulled USB adapter look like a line that answers
            // every wait at once with nothing. Tell that apart from a quiet line and
            // never let it turn the worker into a busy loop.
            const qint64 waited_ms = elapsed.elapsed();
            // Less than half the time-out counts as suspiciously early. With 100 ms, a return
            // after 3 ms leads to the device check and a 97 ms pause, while one after 60 ms passes
            // as a quiet line.
            if (waited_ms * 2 < timeout_ms) {
                if (_device_vanished()) {
                    throw SerialPortError("serial device " + _device_path.toStdString() + " has disappeared",
                                          "DeviceNotFoundError");
                }
                _sleep_unless_cancelled(static_cast<int>(timeout_ms - waited_ms));
            }
            return {};
        }
    }
    const QByteArray data = _port->read(static_cast<qint64>(max_bytes));
    if (is_real_error(_port->error())) _raise_port_error();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

bool QtSerialPort::_wait_for_bytes(int timeout_ms) {
#if defined(Q_OS_UNIX)
    if (_wake_read >= 0) {
        pollfd fds[2] = {{static_cast<int>(_port->handle()), POLLIN, 0}, {_wake_read, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno != EINTR) throw SerialPortError(std::strerror(errno), "ResourceError");
        if (fds[1].revents != 0) _drain_wake();
        // A wake-up wins over bytes that arrive with it; those stay in the driver for the next
        // read. A poll interrupted by a signal also counts as nothing received.
        if (ready <= 0 || fds[1].revents != 0) return false;
        // Readable, hung up or failed: QSerialPort reads the bytes, or finds the error, now.
        return _port->waitForReadyRead(0);
    }
#endif
    return _port->waitForReadyRead(timeout_ms);
}

void QtSerialPort::_sleep_unless_cancelled(int timeout_ms) {
#if defined(Q_OS_UNIX)
    if (_wake_read >= 0) {
        // Here poll serves as a sleep that a wake-up byte can cut short. Without the pipe, the
        // flag is looked at just once, before sleeping.
        pollfd wake{_wake_read, POLLIN, 0};
        if (::poll(&wake, 1, timeout_ms) > 0) _drain_wake();
        return;
    }
#endif
    if (!_read_cancelled.load()) QThread::msleep(static_cast<unsigned long>(timeout_ms));
}

bool QtSerialPort::_take_cancel() {
    // exchange tests and clears in one step, so a cancel arriving between the two cannot be wiped
    // out unseen.
    if (!_read_cancelled.exchange(false)) return false;
    _drain_wake();
    return true;
}

void QtSerialPort::_drain_wake() {
#if defined(Q_OS_UNIX)
    // A byte from a cancel that raced the last one only ends one wait early.
    if (_wake_read < 0) return;
    char sink[64];
    // Several cancels may have left several bytes; reading goes on until the empty pipe returns an
    // error.
    while (::read(_wake_read, sink, sizeof sink) > 0) {
    }
#endif
}

// QSerialPort only buffers in write, so the loop pushes the bytes out to the driver and returns
// once the buffer is empty.
std::size_t QtSerialPort::write(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const qint64 accepted = _port->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (accepted < 0) _raise_port_error();
    QDeadlineTimer deadline(_write_timeout_ms);
    while (_port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        // The remaining time can reach 0 after the loop's test, hence the minimum of 1 ms.
        if (!_port->waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            if (is_real_error(_port->error())) _raise_port_error();
            _port->clearError();
            QThread::msleep(1);  // a wait that gives up at once must not become a busy loop
        }
    }
    if (is_real_error(_port->error())) _raise_port_error();
    // What is left in the buffer decides about a time-out, not the result of the last wait.
    const qint64 unwritten = _port->bytesToWrite();
    if (unwritten > 0) throw SerialWriteTimeout("Write timeout");
    return static_cast<std::size_t>(accepted);
}

void QtSerialPort::cancel_read() {
    // The flag comes before the byte, so a reader woken by the byte finds it set. Only the flag
    // and the pipe are touched here, never _port, which belongs to the reading thread.
    _read_cancelled.store(true);
#if defined(Q_OS_UNIX)
    if (_wake_write >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(_wake_write, &byte, 1);
    }
#endif
}

bool QtSerialPort::read_is_interruptible() const { return _wake_read >= 0; }

// The pipe stays open until destruction, so a cancel after close still has a valid descriptor.
void QtSerialPort::close() {
    if (_port->isOpen()) _port->close();
}

SerialFactory default_serial_factory() {
    return [](const SerialSettings& settings) { return QtSerialPort::open(settings); };
}

}  // namespace velt
