/*
 * Registers the job types with Qt and turns a stored exception into readable texts.
 */
#include "jobs/JobSupport.h"

#include "connection/SerialPort.h"

namespace velt {

void register_job_metatypes() {
    // Thread-safe and once only, whoever calls first.
    static const int json_type = qRegisterMetaType<velt::Json>("velt::Json");
    static const int operation_type = qRegisterMetaType<velt::JobOperation>("velt::JobOperation");
    Q_UNUSED(json_type);
    Q_UNUSED(operation_type);
}

std::pair<QString, QString> describe_failure(std::exception_ptr failure) {
    try {
        // Rethrowing recovers the exception's type, so `failure` must not be null. Anything not
        // derived from std::exception gets the fixed pair below.
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return {QString::fromUtf8(error.what()), QString::fromStdString(describe_error(error))};
    } catch (...) {
    }
    return {QStringLiteral("unknown error"), QStringLiteral("unknown error")};
}

}  // namespace velt
