// scan and monitor: what the bus connection itself shows.
#include "CommandRuns.h"
#include "Session.h"

#include "connection/DirectClient.h"

#include "model/DeviceRegistry.h"
#include "model/HealthReport.h"

#include <algorithm>

namespace velt::cli {

// The check comes before the lower-casing, so a bad argument is quoted in the error as it was
// typed. Callers get one spelling per address and can compare results as plain strings.
QString checked_address(const QString& text) {
    if (!is_velt_address(text))
        throw UsageError(QStringLiteral("bad module address \"%1\": eight hexadecimal digits expected").arg(text));
    return text.toLower();
}

// Keeps the order of first mention. Duplicates are compared after checked_address has lower-cased
// them, so two spellings that differ only in case count once. The first bad argument throws, and
// no partial list is returned.
QStringList unique_addresses(const QStringList& arguments) {
    QStringList addresses;
    for (const QString& argument : arguments) {
        const QString address = checked_address(argument);
        if (!addresses.contains(address)) addresses << address;
    }
    return addresses;
}

int run_scan(Session& session) {
    if (!session.connect_bus()) return session.stop_status(EXIT_FAILED);
    const double wait = session.parsed().seconds(QStringLiteral("--wait"), DEFAULT_SCAN_WAIT);
    session.output().progress(QStringLiteral("Scanning for %1 s…").arg(wait));
    const QStringList found = session.scan(wait);
    for (const QString& address : found) {
        const DeviceState* device = session.registry().find(address);
        // An address without a registry entry gets no record, though the closing count, taken from
        // the scan's list, still includes it.
        if (!device) continue;
        Json record = Json::object();
        record["address"] = address.toStdString();
        QString text = address;
        for (const std::string_view field : IDENTIFY_FIELDS) {
            const Json* value = device->value({field});
            // A field the module has not reported is left out of both the record and the text, so
            // readers must not expect every identify field.
            if (!value) continue;
            record[std::string(field)] = *value;
            text += QStringLiteral("  %1=%2").arg(QString::fromUtf8(field.data(), field.size()), display_qtext(*value));
        }
        session.output().record(record, text);
    }
    session.output().progress(QStringLiteral("%1 module(s) answered.").arg(found.size()));
    // An empty scan is an answer, unless the bus announced more modules than can be
    // kept: then modules may be missing, and the script must not take it for an empty bus.
    if (found.isEmpty() && session.registry().dropped_announcements() > 0) {
        session.output().error(QStringLiteral("no module answered the scan, and %1 announced addresses were ignored "
                                              "beyond the %2 modules kept (a flood of announcements on the bus?)")
                                   .arg(session.registry().dropped_announcements())
                                   .arg(MAX_DEVICES));
        return session.stop_status(EXIT_FAILED);
    }
    // Dropped announcements alone do not fail the scan: with at least one module found, the result
    // is still success.
    return session.stop_status(EXIT_OK);
}

int run_monitor(Session& session) {
    if (!session.connect_bus()) return session.stop_status(EXIT_FAILED);
    Output& output = session.output();
    // The handler is attached after the bus is connected and runs while the wait below is in
    // progress. The session is also the context object, so the connection ends with it.
    QObject::connect(&session, &Session::value_received, &session,
                     [&output](const QString& address, const std::vector<std::string>& path, const Json& value) {
                         // The path parts are joined with slashes: {"a", "b"} becomes "a/b", and
                         // an empty path gives an empty string.
                         std::string joined;
                         for (std::size_t i = 0; i < path.size(); ++i) {
                             if (i > 0) joined += '/';
                             joined += path[i];
                         }
                         // One line per message: only the form that is printed is made.
                         if (output.format() == Format::Text) {
                             // The three texts go into one arg call, which fills all places in a
                             // single pass; chained calls would also replace a "%1" that occurs
                             // inside a received value.
                             output.record({}, QStringLiteral("%1 %2 %3").arg(address, QString::fromStdString(joined),
                                                                             display_qtext(value)));
                             return;
                         }
                         // The record takes a view into these bytes, so they need a name that
                         // outlives the call.
                         const QByteArray address_text = address.toUtf8();
                         output.record({{"address", std::string_view(address_text.constData(),
                                                                     static_cast<size_t>(address_text.size()))},
                                        {"path", joined}},
                                       "value", value);
                     });
    const double duration = session.parsed().seconds(QStringLiteral("--duration"), -1.0);
    // The condition never holds, so it cannot end the wait early.
    session.wait([] { return false; }, duration);
    return session.stop_status(EXIT_OK);
}

namespace {

// "label  Column=cell ...", figures that do not apply left out.
QString row_text(const HealthTable& table, std::size_t row) {
    const QStringList& cells = table.rows.at(row);
    QString text = cells.value(0);
    // Cell 0 is the row's label, so named cells start at 1. With the cells "x", "5" and an empty
    // one, and "A" as the heading of column 1, the text is "x  A=5".
    for (qsizetype i = 1; i < cells.size(); ++i) {
        if (!cells[i].isEmpty()) text += QStringLiteral("  %1=%2").arg(table.columns.value(i), cells[i]);
    }
    return text;
}

}  // namespace

int run_health(Session& session) {
    if (!session.connect_bus()) return session.stop_status(EXIT_FAILED);
    const ParsedCommandLine& parsed = session.parsed();
    Output& output = session.output();
    const double duration = parsed.seconds(QStringLiteral("--duration"), DEFAULT_HEALTH_DURATION);
    if (parsed.has(QStringLiteral("--scan"))) {
        // A broadcast is never acknowledged; asking each module by address gives ACK latencies too.
        Json identify = Json::object();
        identify["identify"] = true;
        // The scan lasts at most the requested duration and comes on top of it, since the full
        // watch still follows.
        for (const QString& address : session.scan(std::min(duration, DEFAULT_SCAN_WAIT))) {
            session.connection().send_payload(address, identify);
        }
        // An interrupted run ends here or after the watch without printing a report.
        if (session.interrupted()) return EXIT_INTERRUPTED;
    }
    output.progress(QStringLiteral("Watching the bus for %1 s…").arg(duration));
    session.wait([] { return false; }, duration);
    if (session.interrupted()) return EXIT_INTERRUPTED;
    std::optional<BusHealthSnapshot> bus;
    // Without a direct client the snapshot stays empty, and the report is collected without it.
    if (const DirectClient* direct = session.connection().direct_client()) bus = direct->health();
    const HealthReport report = collect_health(session.registry(), std::move(bus), session.registry().clock()->now());
    // The records are the parts of the report's one JSON form; the text is its table.
    const Json json = health_json(report);
    const HealthTable table = health_table(report);
    Json line = Json::object();
    line["road"] = json["road"];
    line["line"] = json["line"];
    output.record(line, row_text(table, 0));
    // Table row 0 was the bus itself, so module 0 pairs with row 1. This relies on both forms
    // listing the modules of the report in the same order.
    for (std::size_t i = 0; i < json["modules"].size(); ++i) output.record(json["modules"][i], row_text(table, i + 1));
    return EXIT_OK;
}

}  // namespace velt::cli
