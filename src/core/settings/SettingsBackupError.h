#pragma once
// The one error kind of the settings backup; its text is shown to the operator unchanged.

#include <QString>

#include <stdexcept>
#include <string>

namespace velt {

class SettingsBackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit SettingsBackupError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace velt
