#pragma once
// The error kind of loading a settings backup for comparison and of planning a
// restore; its text is shown to the operator unchanged.

#include <QString>

#include <stdexcept>

namespace velt {

class RestoreError : public std::runtime_error {
public:
    explicit RestoreError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace velt
