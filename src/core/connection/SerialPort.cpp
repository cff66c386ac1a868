/*
 * Turns an exception into one line of kind and message for the log, with a readable class name
 * where the C++ ABI can demangle it.
 */
#include "connection/SerialPort.h"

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
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    // __cxa_demangle allocates with malloc, so the text is copied and then freed; on failure the
    // raw name is used.
    if (status == 0 && demangled) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return raw;
}

}  // namespace

std::string describe_error(const std::exception& error) {
    if (const auto* serial = dynamic_cast<const SerialPortError*>(&error)) {
        return serial->kind() + ": " + serial->what();
    }
    std::string kind = type_name(error);
    // Our own classes read better without their namespace.
    if (kind.rfind("velt::", 0) == 0) kind.erase(0, 6);
    return kind + ": " + error.what();
}

}  // namespace velt
