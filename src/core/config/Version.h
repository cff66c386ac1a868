#pragma once
// The version string shown to users.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

namespace velt {

inline constexpr const char* VERSION_BASE = "1";

// Fixed when the program is packaged; empty in a development build.
QString packaged_version();

// How one git run ended: whether it ran to a normal exit, its status and its output.
struct GitOutcome {
    bool ran = false;
    int exit_code = -1;
    QByteArray output;
};
// Runs git with the given arguments (after "-C {root}").
using GitRunner = std::function<GitOutcome(const QStringList& arguments)>;

// The packaged version when there is one, otherwise
// "{VERSION_BASE}-{today}-{revision id}[-dirty]" with "uncommitted" when git fails.
QString application_version(const QString& packaged, const QDate& today, const GitRunner& git);

// The same with the real git in the application root and today's local date.
QString application_version();

// The version formed once per run (APP_VERSION); call it before the window exists.
// Waits for the forming that begin_app_version started, if any.
const QString& app_version();
// Starts forming APP_VERSION on a thread of its own: in a development build git then
// runs while the program builds its window. Main thread; later calls do nothing.
void begin_app_version();

}  // namespace velt
