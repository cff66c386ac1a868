// diff: the drift view's comparison of a backup document with the modules now, headless.
#include "CommandRuns.h"
#include "Session.h"

#include "restore/BackupFile.h"
#include "restore/Drift.h"
#include "restore/RestoreJobs.h"
#include "util/OperationError.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

namespace velt::cli {

namespace {

// These two names have to equal the ones in the diff entry of the command table: has() compares
// text, and a mismatch would simply read as "not given".
const QString ALL = QStringLiteral("--all");
const QString FAIL_ON_DRIFT = QStringLiteral("--fail-on-drift");

// One module of the document, printed in the document's order once its outcome is known.
struct DiffModule {
    // `done` means the outcome is settled and the module may be printed. `error` and `fields` are
    // alternatives: with an error set, the fields stay empty and are not printed.
    BackupRecord record;
    bool done = false;
    std::optional<QString> error;
    std::vector<DriftField> fields;
};

Json field_record(const QString& address, const DriftField& field) {
    Json record = Json::object();
    record["address"] = address.toStdString();
    record["table"] = field.table;
    record["field"] = field.name().toStdString();
    record["kind"] = drift_kind_text(field.kind).toStdString();
    // A side the field is missing from has no member at all: null is a value a module may hold.
    if (field.backup) record["backup"] = *field.backup;
    if (field.current) record["current"] = *field.current;
    return record;
}

QString field_text(const QString& address, const DriftField& field) {
    return QStringLiteral("%1 %2/%3 %4: %5 -> %6")
        .arg(address, QString::fromStdString(field.table), field.name(), drift_kind_text(field.kind),
             drift_value_text(field.backup), drift_value_text(field.current));
}

// The summary is begun first but put out last, after the field records. A failed module gets only
// its summary, with `ok` false and the error.
void print_module(Output& output, const DiffModule& module, bool all) {
    const QString& address = module.record.address;
    Json summary = Json::object();
    summary["address"] = address.toStdString();
    summary["operation"] = "diff";
    summary["ok"] = !module.error.has_value();
    if (module.error) {
        summary["error"] = module.error->toStdString();
        output.record(summary, QStringLiteral("%1 diff failed: %2").arg(address, *module.error));
        return;
    }
    for (const DriftField& field : module.fields) {
        if (all || field.kind != DriftKind::Equal)
            output.record(field_record(address, field), field_text(address, field));
    }
    // Counted over all fields and not over the records printed, so --all does not change the
    // number.
    const int count = difference_count(module.fields);
    summary["differences"] = count;
    output.record(summary, count == 1 ? QStringLiteral("%1: 1 difference").arg(address)
                                      : QStringLiteral("%1: %2 differences").arg(address).arg(count));
}

// The document's records, or only those of `addresses`; throws UsageError for an address it does not list.
std::vector<DiffModule> chosen_modules(const LoadedBackup& backup, const QStringList& addresses) {
    std::vector<DiffModule> modules;
    // All addresses are checked before any module is chosen, so one unknown address refuses the
    // whole command.
    for (const QString& address : addresses) {
        if (!backup.find(address)) throw UsageError(QStringLiteral("module %1 is not in the backup").arg(address));
    }
    // The set only filters: the order comes from the document, and an address given twice still
    // yields one module. An empty set means no address was given and selects every record.
    const QSet<QString> chosen(addresses.begin(), addresses.end());
    for (const BackupRecord& record : backup.records) {
        if (chosen.isEmpty() || chosen.contains(record.address)) modules.push_back({record, false, {}, {}});
    }
    return modules;
}

}  // namespace

// Skips FILE and calls checked_address only for its exception; run_diff calls it again to get the
// lower-case form.
void check_diff(const ParsedCommandLine& parsed) {
    for (const QString& argument : parsed.arguments.mid(1)) checked_address(argument);
}

// Settles modules in stages: those without usable settings in the document, then those missing
// from the scan, and finally those the read job reports on. Each stage skips what an earlier one
// marked done.
int run_diff(Session& session) {
    Output& output = session.output();
    const ParsedCommandLine& parsed = session.parsed();
    QStringList addresses;
    for (const QString& argument : parsed.arguments.mid(1)) addresses << checked_address(argument);
    // A document that cannot be compared is a wrong command line: nothing is contacted.
    std::vector<DiffModule> modules;
    try {
        modules = chosen_modules(load_backup_file(parsed.arguments.at(0)), addresses);
    } catch (const OperationError& error) {
        output.error(error.message());
        return EXIT_USAGE;
    } catch (const UsageError& error) {
        output.error(QString::fromStdString(error.what()));
        return EXIT_USAGE;
    }

    QStringList wanted;
    for (DiffModule& module : modules) {
        if (module.record.comparable()) {
            wanted << module.record.address;
        } else {
            // Settled without the bus; a backup that failed keeps its own reason in the message.
            module.done = true;
            module.error = module.record.status == QLatin1String("error")
                               ? QStringLiteral("the backup of this module failed: ") + module.record.error
                               : QStringLiteral("the backup holds no settings of this module (status \"%1\")")
                                     .arg(module.record.status);
        }
    }
    // When no module is comparable the bus is never contacted, and this set stays empty without
    // harm because every module is done by then.
    QSet<QString> present;
    if (!wanted.isEmpty()) {
        if (!session.connect_bus()) return session.stop_status(EXIT_FAILED);
        const QStringList found = session.scan(parsed.seconds(QStringLiteral("--wait"), DEFAULT_SCAN_WAIT), wanted);
        present = QSet<QString>(found.begin(), found.end());
        // Has to come before the modules are marked as missing: a scan that was cut short does not
        // show that a silent module is absent.
        if (session.interrupted()) return EXIT_INTERRUPTED;
    }
    QStringList reads;
    for (DiffModule& module : modules) {
        if (module.done || present.contains(module.record.address)) continue;
        module.done = true;
        module.error = QStringLiteral("not on the bus (no answer to the scan)");
    }
    for (const DiffModule& module : modules) {
        if (!module.done) reads << module.record.address;
    }

    // Records follow the document's order; a module is printed once all before it are.
    const bool all = parsed.has(ALL);
    // Index of the first module not printed yet. If A and C are done and B is still being read,
    // only A is printed; once B is settled, B and C follow together.
    size_t printed = 0;
    const auto print_ready = [&] {
        for (; printed < modules.size() && modules[printed].done; ++printed)
            print_module(output, modules[printed], all);
    };
    // Addresses are unique in a document; each module's place, for the answers.
    QHash<QString, size_t> places;
    // value() gives 0 for an unknown address, which would point at the first module, so `find` may
    // be used only for addresses taken from `modules`. The vector must not change its order or
    // size from here on.
    for (size_t i = 0; i < modules.size(); ++i) places.insert(modules[i].record.address, i);
    const auto find = [&](const QString& address) { return modules.begin() + static_cast<std::ptrdiff_t>(places.value(address)); };
    // Prints the modules settled at the front of the list; with nothing to read, this prints all
    // of them.
    print_ready();
    if (!reads.isEmpty()) {
        // The handlers are connected before the job runs, so no outcome is missed. They hold
        // references to locals of this function, so the job has to be over when run_job returns.
        DriftReadJob job(session.config(), reads, session.settings_factory());
        QObject::connect(&job, &DriftReadJob::target_started, &session,
                         [&output](const QString& address, int index, int total) {
                             output.progress(QStringLiteral("Module %1/%2: %3").arg(index + 1).arg(total).arg(address));
                         });
        QObject::connect(&job, &DriftReadJob::module_read, &session, [&](const QString& address, const Json& tables) {
            const auto module = find(address);
            // Set before print_ready, which stops at the first module that is not done.
            module->done = true;
            module->fields = diff_tables(module->record.tables, tables);
            print_ready();
        });
        QObject::connect(&job, &DriftReadJob::target_failed, &session,
                         [&](const QString& address, const QString& message) {
                             const auto module = find(address);
                             module->done = true;
                             // A failed read settles the module as well; otherwise it would hold
                             // back every module after it.
                             module->error = QStringLiteral("did not answer: ") + message;
                             print_ready();
                         });
        session.run_job(job, [&job] { job.cancel(); });
    }
    // A module the job never reached has neither error nor fields, so it counts as neither failed
    // nor drifted here.
    const bool failed = std::any_of(modules.begin(), modules.end(), [](const DiffModule& m) { return m.error; });
    const bool drift = std::any_of(modules.begin(), modules.end(),
                                   [](const DiffModule& m) { return difference_count(m.fields) > 0; });
    // The conditional covers the whole expression: an error alone gives EXIT_FAILED, while
    // differences do so only with --fail-on-drift.
    return session.stop_status(failed || (drift && parsed.has(FAIL_ON_DRIFT)) ? EXIT_FAILED : EXIT_OK);
}

}  // namespace velt::cli
