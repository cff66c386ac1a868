/*
 * Turns serial port failures into text, in two forms: a phrase for the user, chosen by the error's
 * cause, and a "kind: message" line for logs that accepts any exception. A separate test tells
 * causes that persist from those that may pass.
 */
#include "connection/SerialPort.h"

#include <QtGlobal>

#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace velt {

namespace {

std::string type_name(const std::exception& error) {
    const char* raw = typeid(error).name();
#if defined(__GNUG__)
    // The demangler allocates its result with malloc, so it is copied into a string and released
    // with free; on failure the raw name is returned.
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return raw;
}

}  // namespace

QString open_failure_text(const SerialPortError& error) {
    switch (error.cause()) {
        case SerialOpenCause::NoSuchDevice: return QStringLiteral("no such device");
        case SerialOpenCause::PermissionDenied:
#if defined(Q_OS_WIN)
            return QStringLiteral("permission denied (is another program using the port?)");
#else
            return QStringLiteral("permission denied (add your user to the dialout group: "
                                  "sudo usermod -aG dialout $USER, then log in again)");
#endif
        case SerialOpenCause::Busy: return QStringLiteral("in use by another program");
        case SerialOpenCause::NotSerialPort: return QStringLiteral("not a serial port");
        case SerialOpenCause::Other: break;
    }
    QString text = QString::fromStdString(error.what());
    // Lowercases an ordinary first word only: "Cannot open COM3" becomes "cannot open COM3", while
    // "COM3: ..." keeps its capitals.
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower()) text[0] = text[0].toLower();
    return text.isEmpty() ? QString::fromStdString(error.kind()) : text;
}

bool is_lasting(SerialOpenCause cause) {
    // Busy and Other count as passing, so a new cause does too unless added here.
    return cause == SerialOpenCause::NoSuchDevice || cause == SerialOpenCause::PermissionDenied ||
           cause == SerialOpenCause::NotSerialPort;
}

std::string describe_error(const std::exception& error) {
    // The stored kind is more specific than the class: a plain SerialPortError may carry
    // "PermissionError".
    if (const auto* serial = dynamic_cast<const SerialPortError*>(&error)) {
        return serial->kind() + ": " + serial->what();
    }
    std::string kind = type_name(error);
    // Our own classes read better without their namespace.
    if (kind.rfind("velt::", 0) == 0) kind.erase(0, 6);
    return kind + ": " + error.what();
}

}  // namespace velt
