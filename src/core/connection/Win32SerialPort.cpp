#include "connection/Win32SerialPort.h"

#include <QStringList>

#if defined(_WIN32)
#include <windows.h>
// clang-format off: setupapi needs windows.h first
#include <devguid.h>
#include <initguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <string>
#endif

namespace velt {

QString win32_device_path(const QString& device) {
    const QString name = device.trimmed();
    if (name.startsWith(QLatin1String("\\\\.\\")) || name.startsWith(QLatin1String("\\\\?\\"))) return name;
    return QStringLiteral("\\\\.\\") + name.toUpper();
}

#if defined(_WIN32)

// Driver quirks this class works around, as seen with the usual USB RS-485 adapters:
// - FTDI, CH340 and Prolific drivers answer ClearCommError on a pulled adapter with
//   ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND or ERROR_DEVICE_REMOVED, or keep completing
//   WaitCommEvent at once with an empty mask; both are treated as the device gone, the
//   second only when the wait came back far too early twice in a row with nothing queued.
// - A byte that arrives between the queue check and WaitCommEvent may not set EV_RXCHAR
//   on every driver, so the queue is checked again once the wait is pending.
// - Reads never block in the driver (MAXDWORD interval, no totals): all waiting is done
//   on events here, where a cancel can end it.
// - Writes carry a driver-level total timeout as well, for drivers whose overlapped
//   write never completes once the adapter hangs.

namespace {

int to_ms(double seconds) { return std::max(1, static_cast<int>(std::lround(seconds * 1000.0))); }

// Texts of our own rather than the system's, which depend on the Windows language.
SerialPortError port_error(DWORD code, const std::string& what, SerialOpenCause cause = SerialOpenCause::Other) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_NOT_READY:
        return SerialPortError(what + ": no such device", "DeviceNotFoundError", cause);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SerialPortError(what + ": permission denied or the port is in use by another program",
                               "PermissionError", cause);
    case ERROR_OPERATION_ABORTED:
        return SerialPortError(what + ": the device stopped answering", "ResourceError", cause);
    default:
        return SerialPortError(what + ": system error " + std::to_string(code), "ResourceError", cause);
    }
}

// Why CreateFile failed, as the user can act on it. A folder cannot be opened without
// backup semantics and answers "access denied"; the name is no port either way.
SerialOpenCause open_cause(DWORD code, const std::wstring& path) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_NAME:
        return SerialOpenCause::NoSuchDevice;
    case ERROR_SHARING_VIOLATION:
        return SerialOpenCause::Busy;
    case ERROR_ACCESS_DENIED: {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return SerialOpenCause::NotSerialPort;
        }
        return SerialOpenCause::PermissionDenied;
    }
    default:
        return SerialOpenCause::Other;
    }
}

[[noreturn]] void raise_last(const std::string& what) { throw port_error(GetLastError(), what); }

struct Event {
    HANDLE handle = nullptr;
    explicit Event(bool manual_reset) {
        handle = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
        if (!handle) raise_last("cannot create an event");
    }
    ~Event() {
        if (handle) CloseHandle(handle);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

}  // namespace

struct Win32SerialPort::Handles {
    HANDLE port = INVALID_HANDLE_VALUE;
    Event cancel{false};  // auto-reset: one cancel ends one wait
    Event io{true};       // overlapped reads and writes, one at a time on the bus worker
    Event comm{true};     // WaitCommEvent
    int early_empty_waits = 0;
};

Win32SerialPort::Win32SerialPort(const SerialSettings& settings)
    : _h(std::make_unique<Handles>()), _device(settings.device), _write_timeout_ms(to_ms(settings.write_timeout)) {
    const std::string name = settings.device.toStdString();
    const std::wstring path = win32_device_path(settings.device).toStdWString();
    _h->port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (_h->port == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        throw port_error(code, "Cannot open " + name, open_cause(code, path));
    }
    try {
        SetupComm(_h->port, 4096, 4096);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // Something that opens but keeps no line settings (a plain file, a printer) is no serial port.
        if (!GetCommState(_h->port, &dcb)) {
            throw SerialPortError("Cannot open " + name + ": not a serial port", "ResourceError",
                                  SerialOpenCause::NotSerialPort);
        }
        dcb.BaudRate = static_cast<DWORD>(settings.baudrate);
        dcb.ByteSize = static_cast<BYTE>(settings.bytesize);
        dcb.Parity = NOPARITY;
        dcb.StopBits = settings.stopbits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;  // an error must not stall every later read until cleared
        // Adapters with automatic direction control want DTR/RTS simply on.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(_h->port, &dcb)) raise_last(name + ": cannot set " + std::to_string(settings.baudrate) + " baud");
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(_write_timeout_ms);
        if (!SetCommTimeouts(_h->port, &timeouts)) raise_last(name);
        if (!SetCommMask(_h->port, EV_RXCHAR | EV_ERR)) raise_last(name);
        PurgeComm(_h->port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    } catch (...) {
        CloseHandle(_h->port);
        _h->port = INVALID_HANDLE_VALUE;
        throw;
    }
}

Win32SerialPort::~Win32SerialPort() { close(); }

std::size_t Win32SerialPort::_queued() {
    if (_h->port == INVALID_HANDLE_VALUE) throw SerialPortError("port is not open", "NotOpenError");
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(_h->port, &errors, &status)) raise_last("serial device " + _device.toStdString());
    return status.cbInQue;
}

std::size_t Win32SerialPort::bytes_waiting() { return _queued(); }

std::string Win32SerialPort::_read_queued(std::size_t max_bytes) {
    std::string data(max_bytes, '\0');
    OVERLAPPED ov{};
    ov.hEvent = _h->io.handle;
    ResetEvent(ov.hEvent);
    DWORD got = 0;
    if (!ReadFile(_h->port, data.data(), static_cast<DWORD>(max_bytes), &got, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) raise_last("read from " + _device.toStdString());
        // With these timeouts the driver completes at once with what it holds.
        if (!GetOverlappedResult(_h->port, &ov, &got, TRUE)) raise_last("read from " + _device.toStdString());
    }
    data.resize(got);
    return data;
}

bool Win32SerialPort::_take_cancel() {
    if (!_read_cancelled.exchange(false)) return false;
    ResetEvent(_h->cancel.handle);
    return true;
}

bool Win32SerialPort::_wait_for_bytes(int timeout_ms) {
    OVERLAPPED ov{};
    ov.hEvent = _h->comm.handle;
    ResetEvent(ov.hEvent);
    DWORD mask = 0;
    const ULONGLONG started = GetTickCount64();
    if (WaitCommEvent(_h->port, &mask, &ov)) return mask != 0 || _queued() > 0;
    if (GetLastError() != ERROR_IO_PENDING) raise_last("serial device " + _device.toStdString());

    auto abandon = [&] {
        CancelIoEx(_h->port, &ov);
        DWORD ignored = 0;
        GetOverlappedResult(_h->port, &ov, &ignored, TRUE);
    };
    // A byte that came just before the wait started.
    if (_queued() > 0) {
        abandon();
        return true;
    }
    HANDLE events[2] = {ov.hEvent, _h->cancel.handle};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(timeout_ms));
    if (woke != WAIT_OBJECT_0) {
        abandon();
        if (woke == WAIT_OBJECT_0 + 1) _read_cancelled.store(false);
        return false;
    }
    DWORD ignored = 0;
    if (!GetOverlappedResult(_h->port, &ov, &ignored, FALSE)) raise_last("serial device " + _device.toStdString());
    if (mask == 0 && _queued() == 0) {
        // See the quirks above: a pulled adapter on some drivers.
        const ULONGLONG waited = GetTickCount64() - started;
        if (waited * 2 < static_cast<ULONGLONG>(timeout_ms) && ++_h->early_empty_waits >= 2) {
            throw SerialPortError("serial device " + _device.toStdString() + " has disappeared",
                                  "DeviceNotFoundError");
        }
        return false;
    }
    _h->early_empty_waits = 0;
    return true;
}

std::string Win32SerialPort::read(std::size_t max_bytes, double timeout) {
    if (max_bytes == 0) return {};
    std::size_t queued = _queued();
    if (queued == 0) {
        if (_take_cancel()) return {};
        if (!_wait_for_bytes(to_ms(timeout))) return {};
        queued = _queued();
        if (queued == 0) return {};
    }
    return _read_queued(std::min(max_bytes, queued));
}

std::size_t Win32SerialPort::write(std::string_view bytes) {
    if (bytes.empty()) return 0;
    if (_h->port == INVALID_HANDLE_VALUE) throw SerialPortError("port is not open", "NotOpenError");
    OVERLAPPED ov{};
    ov.hEvent = _h->io.handle;
    ResetEvent(ov.hEvent);
    DWORD written = 0;
    if (!WriteFile(_h->port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) raise_last("write to " + _device.toStdString());
        if (WaitForSingleObject(ov.hEvent, static_cast<DWORD>(_write_timeout_ms)) != WAIT_OBJECT_0) {
            CancelIoEx(_h->port, &ov);
            GetOverlappedResult(_h->port, &ov, &written, TRUE);
            throw SerialWriteTimeout("Write timeout");
        }
        if (!GetOverlappedResult(_h->port, &ov, &written, FALSE)) {
            if (GetLastError() == ERROR_OPERATION_ABORTED || GetLastError() == ERROR_TIMEOUT) {
                throw SerialWriteTimeout("Write timeout");
            }
            raise_last("write to " + _device.toStdString());
        }
    }
    if (written < bytes.size()) throw SerialWriteTimeout("Write timeout");
    return written;
}

void Win32SerialPort::cancel_read() {
    _read_cancelled.store(true);
    SetEvent(_h->cancel.handle);
}

void Win32SerialPort::close() {
    if (_h && _h->port != INVALID_HANDLE_VALUE) {
        CancelIoEx(_h->port, nullptr);
        CloseHandle(_h->port);
        _h->port = INVALID_HANDLE_VALUE;
    }
}

QList<SerialPortInfo> Win32SerialPort::available_ports() {
    QList<SerialPortInfo> ports;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const LONG found = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(key);
        // Printer ports (LPT) live in the same class.
        if (found != ERROR_SUCCESS || type != REG_SZ) continue;
        const QString port = QString::fromWCharArray(name);
        if (!port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) continue;
        wchar_t friendly[256] = {};
        QString description;
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof(wchar_t),
                                              nullptr)) {
            description = QString::fromWCharArray(friendly);
        }
        ports.append({port, description});
    }
    SetupDiDestroyDeviceInfoList(set);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        // COM2 before COM10.
        const int na = a.device.mid(3).toInt(), nb = b.device.mid(3).toInt();
        return na != nb ? na < nb : a.device < b.device;
    });
    return ports;
}

SerialFactory default_serial_factory() {
    return [](const SerialSettings& settings) -> std::unique_ptr<SerialPort> {
        return std::make_unique<Win32SerialPort>(settings);
    };
}

QList<SerialPortInfo> available_serial_ports() { return Win32SerialPort::available_ports(); }

#endif

}  // namespace velt
