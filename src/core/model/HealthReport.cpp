/*
 * Joins two sources of bus figures, the serial engine's counter snapshot and the registry's
 * message rates, into one list of rows. collect_health gathers both into a report, rows_of joins
 * them by address, and health_table and health_json format the same rows. Without a snapshot the
 * engine's columns and JSON keys are left out altogether. Rows point into the report, so the
 * report must outlive them and stay unchanged while they are in use.
 */
#include "model/HealthReport.h"

#include "model/DeviceRegistry.h"

#include <algorithm>
#include <array>
#include <map>

namespace velt {

namespace {

// Sets the order of the fault cells in the table, so it must match the order of the "Bad ..." and
// "Incomplete" headings in health_table.
constexpr std::array<FrameFault, FRAME_FAULT_COUNT> FAULTS = {
    FrameFault::Crc, FrameFault::Header, FrameFault::Length, FrameFault::Json, FrameFault::Incomplete};

// These strings are the keys under "bad_frames" in the JSON output. The return after the switch is
// reached only by a value outside the listed enumerators.
const char* fault_key(FrameFault fault) {
    switch (fault) {
        case FrameFault::Header: return "header";
        case FrameFault::Length: return "length";
        case FrameFault::Crc: return "crc";
        case FrameFault::Json: return "json";
        case FrameFault::Incomplete: return "incomplete";
    }
    return "json";
}

// Owns only its label and traffic figures; the pointers borrow from the report or from the statics
// in rows_of. A null pointer means that the figure does not apply to this row.
struct Row {
    QString label;
    const HealthCounters* counters = nullptr;
    const std::array<std::uint64_t, FRAME_FAULT_COUNT>* bad = nullptr;  // the line only, as is `discarded`
    const std::uint64_t* discarded = nullptr;
    const LatencyStats* latency = nullptr;
    double per_second = 0.0;
    std::optional<double> age;
};

// The line first, then the modules in display order, joining the two sources by address.
std::vector<Row> rows_of(const HealthReport& report) {
    std::vector<Row> rows;
    Row line;
    line.label = LINE_ROW_LABEL;
    std::map<QString, std::size_t> index;
    if (report.bus) {
        line.counters = &report.bus->line;
        line.bad = &report.bus->bad_frames;
        line.discarded = &report.bus->discarded_bytes;
        line.latency = &report.bus->ack_latency;
    }
    // The line stays at index 0, so modules start at 1. This stores a copy: the sums below must go
    // through rows.front(), not `line`.
    rows.push_back(line);
    for (const TrafficFigures& traffic : report.traffic) {
        // Taken before the push, so rows.size() is the position the new row will get. The key is
        // lower case while the label keeps the registry's spelling.
        index[traffic.address.toLower()] = rows.size();
        rows.push_back({traffic.address, nullptr, nullptr, nullptr, nullptr, traffic.per_second, traffic.age});
        // The line's rate is the sum over the modules and its age that of the latest message:
        // rates 1.2 and 0.4 with ages 3.0 and 0.5 give 1.6 and 0.5. Modules without a message
        // leave the age alone.
        rows.front().per_second += traffic.per_second;
        if (traffic.age && (!rows.front().age || *traffic.age < *rows.front().age)) rows.front().age = traffic.age;
    }
    if (!report.bus) return rows;
    // Static because the rows keep pointers to them after this function returns. They stand in for
    // modules the engine has not counted, so with a snapshot every row has counters and latency.
    static const HealthCounters NONE;
    static const LatencyStats NO_SAMPLES;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        rows[i].counters = &NONE;
        rows[i].latency = &NO_SAMPLES;
    }
    for (const ModuleHealth& module : report.bus->modules) {
        const QString address = QString::fromStdString(module.address);
        const auto it = index.find(address);
        // A module only the engine knows gets a row at the end, with rate 0.0 and no age.
        if (it == index.end()) {
            index[address] = rows.size();
            Row row;
            row.label = address;
            rows.push_back(row);
        }
        // Looked up after the push_back above, which may move the rows and would leave an earlier
        // reference dangling.
        Row& row = rows[index[address]];
        row.counters = &module.counters;
        row.latency = &module.ack_latency;
    }
    return rows;
}

QString count_text(std::uint64_t value) { return QString::number(value); }
QString ms_text(double seconds) { return QString::number(seconds * 1000.0, 'f', 1); }
QString rate_text(double per_second) { return QString::number(per_second, 'f', 1); }
// A clock that went back can make the age negative; it is then shown as 0.0 s.
QString age_text(const std::optional<double>& age) {
    return age ? QStringLiteral("%1 s").arg(std::max(0.0, *age), 0, 'f', 1) : QStringLiteral("never");
}

Json latency_json(const LatencyStats& stats) {
    Json out = Json::object();
    out["samples"] = stats.samples;
    for (const auto& [key, value] : {std::pair{"min", stats.min}, std::pair{"median", stats.median},
                                     std::pair{"p95", stats.p95}, std::pair{"max", stats.max}}) {
        // Without samples the figures are null, so that they cannot be read as a latency of zero.
        // Seconds become milliseconds: 0.0125 gives 12.5.
        out[key] = stats.samples ? Json(value * 1000.0) : Json(nullptr);
    }
    return out;
}

// A figure that does not apply has no key at all, whereas a module not heard yet has its age key
// with null.
Json row_json(const Row& row) {
    Json out = Json::object();
    if (row.counters) {
        out["packets_received"] = row.counters->packets_received;
        out["acks_sent"] = row.counters->acks_sent;
        out["acks_dropped"] = row.counters->acks_dropped;
        out["packets_sent"] = row.counters->packets_sent;
        out["retransmissions"] = row.counters->retransmissions;
        out["given_up"] = row.counters->given_up;
    }
    if (row.bad) {
        Json bad = Json::object();
        // The enum value picks the counter; FAULTS only sets the order of the visit.
        for (FrameFault fault : FAULTS) bad[fault_key(fault)] = (*row.bad)[static_cast<std::size_t>(fault)];
        out["bad_frames"] = bad;
    }
    if (row.discarded) out["discarded_bytes"] = *row.discarded;
    if (row.latency) out["ack_latency_ms"] = latency_json(*row.latency);
    out["messages_per_second"] = row.per_second;
    out["last_message_age_s"] = row.age ? Json(*row.age) : Json(nullptr);
    return out;
}

}  // namespace

// `now` must come from the monotonic clock that timed the messages, or rates and ages make no
// sense.
HealthReport collect_health(const DeviceRegistry& registry, std::optional<BusHealthSnapshot> bus, double now) {
    HealthReport report;
    report.bus = std::move(bus);
    report.traffic.reserve(registry.size());
    for (const auto& device : registry.devices()) {
        report.traffic.push_back({device->address, device->traffic.per_second(now), device->traffic.age(now)});
    }
    return report;
}

void reset_traffic(DeviceRegistry& registry) {
    for (const auto& device : registry.devices()) device->traffic.reset();
}

HealthTable health_table(const HealthReport& report) {
    HealthTable table;
    table.columns << QStringLiteral("Module");
    // These headings and the cells appended below depend on the same condition and must stay in
    // the same order and number.
    if (report.bus) {
        table.columns << QStringLiteral("Received") << QStringLiteral("ACKs sent") << QStringLiteral("ACKs dropped")
                      << QStringLiteral("Sent") << QStringLiteral("Retransmitted") << QStringLiteral("Given up")
                      << QStringLiteral("Bad CRC") << QStringLiteral("Bad header") << QStringLiteral("Bad length")
                      << QStringLiteral("Bad JSON") << QStringLiteral("Incomplete") << QStringLiteral("Discarded bytes")
                      << QStringLiteral("ACK min (ms)") << QStringLiteral("ACK median (ms)")
                      << QStringLiteral("ACK p95 (ms)") << QStringLiteral("ACK max (ms)");
    }
    table.columns << QStringLiteral("Messages/s") << QStringLiteral("Last message");
    for (const Row& row : rows_of(report)) {
        QStringList cells{row.label};
        if (report.bus) {
            // Not null here: with a snapshot, rows_of gives every row counters and latency.
            const HealthCounters& c = *row.counters;
            cells << count_text(c.packets_received) << count_text(c.acks_sent) << count_text(c.acks_dropped)
                  << count_text(c.packets_sent) << count_text(c.retransmissions) << count_text(c.given_up);
            for (FrameFault fault : FAULTS) {
                // Module rows have no fault counts; the empty cells keep the later columns in
                // place.
                cells << (row.bad ? count_text((*row.bad)[static_cast<std::size_t>(fault)]) : QString());
            }
            cells << (row.discarded ? count_text(*row.discarded) : QString());
            const LatencyStats& l = *row.latency;
            for (double value : {l.min, l.median, l.p95, l.max}) cells << (l.samples ? ms_text(value) : QString());
        }
        cells << rate_text(row.per_second) << age_text(row.age);
        table.rows.push_back(cells);
    }
    return table;
}

Json health_json(const HealthReport& report) {
    Json out = Json::object();
    out["road"] = report.bus ? "direct" : "mqtt";
    const std::vector<Row> rows = rows_of(report);
    // rows_of puts the line first even when no module is known, so front() exists.
    out["line"] = row_json(rows.front());
    Json modules = Json::array();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        Json module = Json::object();
        module["address"] = rows[i].label.toStdString();
        module.update(row_json(rows[i]));
        modules.push_back(std::move(module));
    }
    out["modules"] = std::move(modules);
    return out;
}

}  // namespace velt
