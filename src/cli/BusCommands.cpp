// scan and monitor: what the bus connection itself shows.
#include "CommandRuns.h"
#include "Session.h"

#include "model/DeviceRegistry.h"

namespace velt::cli {

QString checked_address(const QString& text) {
    if (!is_velt_address(text))
        throw UsageError(QStringLiteral("bad module address \"%1\": eight hexadecimal digits expected").arg(text));
    return text.toLower();
}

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
        if (!device) continue;
        Json record = Json::object();
        record["address"] = address.toStdString();
        QString text = address;
        for (const std::string_view field : IDENTIFY_FIELDS) {
            const Json* value = device->value({field});
            if (!value) continue;
            record[std::string(field)] = *value;
            text += QStringLiteral("  %1=%2").arg(QString::fromUtf8(field.data(), field.size()), display_qtext(*value));
        }
        session.output().record(record, text);
    }
    session.output().progress(QStringLiteral("%1 module(s) answered.").arg(found.size()));
    return session.stop_status(EXIT_OK);
}

int run_monitor(Session& session) {
    if (!session.connect_bus()) return session.stop_status(EXIT_FAILED);
    Output& output = session.output();
    QObject::connect(&session, &Session::value_received, &session,
                     [&output](const QString& address, const QStringList& path, const Json& value) {
                         const QString joined = path.join(QLatin1Char('/'));
                         Json record = Json::object();
                         record["address"] = address.toStdString();
                         record["path"] = joined.toStdString();
                         record["value"] = value;
                         output.record(record, QStringLiteral("%1 %2 %3").arg(address, joined, display_qtext(value)));
                     });
    const double duration = session.parsed().seconds(QStringLiteral("--duration"), -1.0);
    session.wait([] { return false; }, duration);
    return session.stop_status(EXIT_OK);
}

}  // namespace velt::cli
