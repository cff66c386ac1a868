#include "model/WallClock.h"

#include <QDateTime>

#include <cmath>

namespace velt {

namespace {
// Year 9999 and the epoch's negative mirror: far inside QDateTime's range and
// wide enough for any time a module cache can sensibly hold.
constexpr double MAX_SHOWN_SECONDS = 253402300799.0;
}  // namespace

double wall_now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

QString format_local_time(double epoch_seconds) {
    if (!std::isfinite(epoch_seconds) || std::fabs(epoch_seconds) > MAX_SHOWN_SECONDS) {
        return QStringLiteral("invalid time");
    }
    const auto msecs = static_cast<qint64>(std::floor(epoch_seconds * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    if (!local.isValid()) return QStringLiteral("invalid time");
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + local.timeZoneAbbreviation();
}

}  // namespace velt
