#pragma once
// The serial line as the bus engine sees it: a small interface so the engine can
// run on a real adapter, a pseudo-terminal or a scripted fake.

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velt {

// Why a port could not be opened, as far as the platform tells.
enum class SerialOpenCause {
    Other,             // the platform's own message says it
    NoSuchDevice,      // nothing at that name (adapter unplugged, typo)
    PermissionDenied,  // the user may not open it
    Busy,              // another program holds it
    NotSerialPort,     // something is there, but no serial port
};

// A failure of the serial platform (open, read, write, port query). The engine
// treats this family as a port failure and reopens; anything else ends its worker.
class SerialPortError : public std::runtime_error {
public:
    explicit SerialPortError(const std::string& message, std::string kind = "SerialPortError",
                             SerialOpenCause cause = SerialOpenCause::Other)
        : std::runtime_error(message), _kind(std::move(kind)), _cause(cause) {}
    // Short name of the failure kind, e.g. "ResourceError".
    const std::string& kind() const { return _kind; }
    SerialOpenCause cause() const { return _cause; }

private:
    std::string _kind;
    SerialOpenCause _cause;
};

// The cause in a user's words, with the usual remedy where there is one: "no such
// device", "permission denied (...)"; for Other the platform's message.
QString open_failure_text(const SerialPortError& error);
// A cause that waiting will not mend (a command-line run gives up at once).
bool is_lasting(SerialOpenCause cause);

// A write that did not complete within the write timeout, or came back short.
class SerialWriteTimeout : public SerialPortError {
public:
    explicit SerialWriteTimeout(const std::string& message) : SerialPortError(message, "SerialWriteTimeout") {}
};

// What a port is opened with.
struct SerialSettings {
    QString device;
    int baudrate = 19200;
    int bytesize = 8;
    int stopbits = 1;
    double write_timeout = 1.0;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Bytes that can be read without waiting; a port that cannot tell says 0.
    virtual std::size_t bytes_waiting() = 0;
    // Up to `max_bytes`; waits at most `timeout` seconds for the first byte and may
    // return nothing.
    virtual std::string read(std::size_t max_bytes, double timeout) = 0;
    // Returns the number of bytes written; may throw SerialWriteTimeout.
    virtual std::size_t write(std::string_view bytes) = 0;
    // Abandons a blocking read, or makes the next one return at once. The only
    // operation that may be called from another thread than the one using the port.
    virtual void cancel_read() = 0;
    // Whether cancel_read also ends a read that is already waiting.
    virtual bool read_is_interruptible() const = 0;
    virtual void close() = 0;
};

// Opens a port; throws SerialPortError when it cannot.
using SerialFactory = std::function<std::unique_ptr<SerialPort>(const SerialSettings&)>;

// "{kind}: {message}" for log lines; the kind is the failure's class.
std::string describe_error(const std::exception& error);

}  // namespace velt
