#pragma once
// The bus health figures as a table and as JSON, free of widgets: the window's view
// and a command-line program show the same rows.

#include "connection/BusHealth.h"
#include "json/Json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velt {

class DeviceRegistry;

// What the registry saw of one module's topic messages.
struct TrafficFigures {
    QString address;
    double per_second = 0.0;
    std::optional<double> age;  // seconds since the last message; nothing before the first
};

struct HealthReport {
    // The serial engine's counters; only on the direct road while it runs.
    std::optional<BusHealthSnapshot> bus;
    // Every known module, in the registry's order.
    std::vector<TrafficFigures> traffic;
};

HealthReport collect_health(const DeviceRegistry& registry, std::optional<BusHealthSnapshot> bus, double now);
// Forgets the message rates of every module (their last-message times stay).
void reset_traffic(DeviceRegistry& registry);

// The line's totals first, then one row per module: modules of the registry in its
// order, then those only the engine has counted. Cells are display texts; a figure
// that does not apply is empty.
struct HealthTable {
    QStringList columns;
    std::vector<QStringList> rows;
};
inline const QString LINE_ROW_LABEL = QStringLiteral("Line (all modules)");
HealthTable health_table(const HealthReport& report);

// {"road", "line": {...}, "modules": [{"address", ...}]}: counters in numbers,
// latencies in milliseconds, ages in seconds (null before the first message).
Json health_json(const HealthReport& report);

}  // namespace velt
