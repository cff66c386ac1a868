#pragma once
// The one error of the firmware, settings backup and restore work: what went
// wrong, for code that reacts to it, and the text the operator is shown as it stands.

#include <QString>

#include <stdexcept>
#include <string>

namespace velt {

class OperationError : public std::runtime_error {
public:
    enum class Kind {
        Cancelled,      // the operator (or the end of the program) stopped it
        TimedOut,       // the module gave no usable answer in any attempt
        Unavailable,    // no road to the module: not connected, not started, no transport
        Refused,        // the module answered no, or is in a state that forbids the step
        InvalidAnswer,  // the module's answer does not fit the request or the archive
        InvalidInput,   // an archive, backup, address or choice of the operator is unusable
        FileError,      // a file could not be read or written
    };

    OperationError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), _kind(kind) {}
    OperationError(Kind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
    OperationError(Kind kind, const char* message) : std::runtime_error(message), _kind(kind) {}

    Kind kind() const { return _kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind _kind;
};

}  // namespace velt
