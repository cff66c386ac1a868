#pragma once
// What the worker-thread jobs share: the Json type for queued signal arguments and
// how a caught failure reads.

#include "json/Json.h"
#include "util/JobOperation.h"

#include <QMetaType>
#include <QString>

#include <exception>
#include <utility>

Q_DECLARE_METATYPE(velt::Json)
Q_DECLARE_METATYPE(velt::JobOperation)

namespace velt {

// Registers Json for queued signal arguments. Idempotent and thread-safe; every job
// constructor calls it.
void register_job_metatypes();

// The error's text for a failure signal, and "{kind}: {text}" for a log line.
std::pair<QString, QString> describe_failure(std::exception_ptr failure);

}  // namespace velt
