#pragma once
// The one error kind of the firmware subsystem; its text is shown to the operator unchanged.

#include <QString>

#include <stdexcept>
#include <string>

namespace velt {

class FirmwareError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit FirmwareError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace velt
