// The drift dialog through the main window on fake settings transports: a backup
// beside the modules now, a restore with its confirmations and restart offer, and
// a record taken over by another module only past the address warning.
#include "DriftDialog.h"
#include "MainWindowFixture.h"
#include "PlainText.h"
#include "jobs/JobController.h"
#include "settings/BackupDocument.h"
#include "support/FakeSettingsTransport.h"
#include "support/TestAccess.h"
#include "support/QStringPrinter.h"

#include <QAction>
#include <QSignalSpy>
#include <QTimer>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <future>
#include <thread>

namespace velt::test {
namespace {

// The first address has usable settings in the backup and a live module, the second is only in the
// backup as a failed read, and the third is a live module without a record.
const QString DRIFT_A = QStringLiteral("0000000a");
const QString DRIFT_B = QStringLiteral("0000000b");
const QString SPARE = QStringLiteral("0000000f");

// The identify interval is the same for every caller, so it never shows as a difference; alias and
// baud rate are what the tests vary.
Json settings_of(const QString& address, const char* alias, int baud) {
    return Json{{"address", to_std(address)}, {"alias", alias}, {"velt_baudrate", baud}, {"identify_interval", 5}};
}

// Reads through the view's model, so the result is the text a user would see unless another role
// is asked for.
QString cell(const QTableView* table, int row, int column, int role = Qt::DisplayRole) {
    return table->model()->index(row, column).data(role).toString();
}

int drift_rows(const QTableView* table) { return table->model()->rowCount(); }

// Sets up a connected main window whose settings traffic goes to a fake hub instead of a real bus.
// The hub holds one snapshot per module and section, and records the requests as event texts that
// the tests compare.
class DriftDialogTest : public MainWindowFixture {
protected:
    std::shared_ptr<FakeSettingsHub> settings = FakeSettingsHub::create();

    void SetUp() override {
        MainWindowFixture::SetUp();
        open_window();
        // The factory is put in place before any dialog is opened, so that every settings request
        // of these tests ends up in the hub.
        window->set_settings_transport_factory(settings->factory());
        backend->set_connected(true, QStringLiteral("Connected"));
        for (const QString& address : {DRIFT_A, SPARE}) {
            settings->set_snapshot(address, "port", Json::object());
            settings->set_snapshot(address, "compensation", Json::object());
        }
        // The alias contains tags on purpose: the table must show them as they are, not as bold
        // text.
        settings->set_snapshot(DRIFT_A, "device_settings", settings_of(DRIFT_A, "<b>yard</b>", 115200));
        settings->set_snapshot(SPARE, "device_settings", settings_of(SPARE, "new", 19200));
        // The modules take what is sent, as velt-sim does.
        settings->on_send([hub = settings.get()](const QString& address, const Json& payload) {
            // The snapshot is taken, changed and written back as a whole. Only alias and baud rate
            // are applied; any other key, such as a new address, leaves the table as it was.
            Json table = hub->snapshot(address, "device_settings");
            for (auto it = payload["device"].begin(); it != payload["device"].end(); ++it) {
                if (it.key() == "set_alias") table["alias"] = it.value();
                if (it.key() == "set_velt_baudrate") table["velt_baudrate"] = it.value();
            }
            hub->set_snapshot(address, "device_settings", table);
        });
    }

    // Writes a backup with one good and one failed record, opens it in the dialog and returns when
    // the modules have been read. The good record differs from the live module in two fields:
    // alias "office" against "<b>yard</b>" and baud rate 19200 against 115200.
    DriftDialog* open_backup() {
        Json document = new_backup_document({DRIFT_A, DRIFT_B}, QDateTime::currentDateTimeUtc());
        Json& record = document["modules"][0];
        record["status"] = "ok";
        record["identify"] = FakeSettingsHub::default_snapshot(DRIFT_A, "identify");
        record["device_settings"] = settings_of(DRIFT_A, "office", 19200);
        record["port"] = Json::object();
        record["compensation"] = Json::object();
        document["modules"][1]["status"] = "error";
        document["modules"][1]["error"] = "settings request timed out after 5 attempts: identify";
        const QString path = dir.filePath(QStringLiteral("backup.json"));
        save_backup_document(path, document);

        window->drift_action()->trigger();
        DriftDialog* dialog = window->drift_dialog();
        // ASSERT_NE cannot be used here, because it returns without a value and this function has
        // to return the dialog.
        EXPECT_NE(dialog, nullptr);
        // Queued before the call that asks for the file.
        prompts->file_answers.push_back(path);
        TestAccess::open_backup(*dialog);
        // Loading comes first and reading the modules second. Waiting for the job alone could
        // succeed before it has even started.
        wait_loaded(dialog);
        wait_idle();
        return dialog;
    }

    void wait_loaded(DriftDialog* dialog) {
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(wait_until([&] { return !dialog->loading(); }, 10000));
    }

    void wait_idle() {
        ASSERT_TRUE(wait_until([&] { return !window->jobs().running(); }, 10000));
    }

    // "field|backup|current|result|tickable" per row.
    QStringList field_rows(DriftDialog* dialog) const {
        // The last part tells whether the row can be ticked, taken from the checkable flag of its
        // restore cell, not whether it is ticked now.
        QStringList drift_rows;
        QTableView* table = dialog->field_table();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const bool tickable =
                table->model()->flags(table->model()->index(row, DriftDialog::RestoreColumn)) & Qt::ItemIsUserCheckable;
            drift_rows << QStringList{cell(table, row, DriftDialog::FieldNameColumn), cell(table, row, DriftDialog::BackupColumn),
                                cell(table, row, DriftDialog::CurrentColumn), cell(table, row, DriftDialog::ResultColumn),
                                tickable ? "tick" : "-"}
                        .join(QLatin1Char('|'));
        }
        return drift_rows;
    }

    // Finds the row by its shown name, so the tests do not depend on the order of the fields. An
    // unknown name fails the test instead of ticking nothing in silence.
    void tick(DriftDialog* dialog, const QString& field) {
        QTableView* table = dialog->field_table();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (cell(table, row, DriftDialog::FieldNameColumn) == field) return dialog->set_ticked(row, true);
        }
        ADD_FAILURE() << "no field " << field.toStdString();
    }

    // The hub's events also record the creation of transports; only the writes are of interest
    // here.
    QStringList sent() const {
        QStringList out;
        for (const QString& event : settings->events()) {
            if (event.startsWith(QStringLiteral("send "))) out << event;
        }
        return out;
    }
};

TEST_F(DriftDialogTest, ShowsTheBackupBesideTheModuleAndRestoresTheTickedFields) {
    DriftDialog* dialog = open_backup();
    QTableView* modules = dialog->module_table();
    ASSERT_EQ(drift_rows(modules), 2);
    EXPECT_EQ(cell(modules, 0, 0), DRIFT_A);
    EXPECT_EQ(cell(modules, 0, 1), QStringLiteral("2 differences"));
    EXPECT_EQ(cell(modules, 1, 1),
              QStringLiteral("Backup failed: settings request timed out after 5 attempts: identify"));
    // Only the module with settings in the backup was read.
    EXPECT_EQ(settings->events().filter(QStringLiteral("create ")), QStringList{"create " + DRIFT_A});

    dialog->select_module(0);
    // Values are shown as JSON, so texts have quotes and numbers have none. Only the two fields
    // that differ can be ticked; the result column stays empty until a restore.
    EXPECT_EQ(field_rows(dialog),
              (QStringList{"address|\"0000000a\"|\"0000000a\"||-", "alias|\"office\"|\"<b>yard</b>\"||tick",
                           "velt_baudrate|19200|115200||tick", "identify_interval|5|5||-",
                           "A|\"sensor-autodetect\"|\"sensor-autodetect\"||-",
                           "B|\"sensor-autodetect\"|\"sensor-autodetect\"||-",
                           "C|\"sensor-autodetect\"|\"sensor-autodetect\"||-"}));
    // Row 1 differs from the module and row 0 does not, so their backgrounds must differ as well.
    EXPECT_NE(dialog->field_table()->model()->index(1, DriftDialog::CurrentColumn).data(Qt::BackgroundRole),
              dialog->field_table()->model()->index(0, DriftDialog::CurrentColumn).data(Qt::BackgroundRole));

    // Nothing is ticked yet: the button must say so without asking for confirmation or sending
    // anything.
    prompts->calls.clear();
    dialog->apply_button()->click();
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Nothing to restore"));
    EXPECT_TRUE(sent().isEmpty());

    tick(dialog, QStringLiteral("alias"));
    tick(dialog, QStringLiteral("velt_baudrate"));
    prompts->calls.clear();
    prompts->question_answers = {QMessageBox::Yes, QMessageBox::Yes};  // restore, then restart now
    backend->sent.clear();
    dialog->apply_button()->click();
    wait_idle();
    // Each setting goes out as its own message, in the order of the rows, to the module the record
    // belongs to.
    EXPECT_EQ(sent(), (QStringList{R"(send {"device":{"set_alias":"office"}} )" + DRIFT_A,
                                   R"(send {"device":{"set_velt_baudrate":19200}} )" + DRIFT_A}));
    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral("Restore 2 setting(s) from the backup on module 0000000a?\n\n"
                                                     "Some of them take effect only after a restart."));
    EXPECT_EQ(prompts->calls[1].title, QStringLiteral("Settings restored"));
    EXPECT_TRUE(prompts->calls[1].text.endsWith(QStringLiteral("Restart module 0000000a now?")));
    // The restart goes out as the Overview tab sends it.
    ASSERT_EQ(backend->sent.size(), 1);
    // Settings travel through the settings transport, but the restart goes through the backend,
    // which is why it is looked for in a different list.
    EXPECT_EQ(backend->sent[0].address, DRIFT_A);
    EXPECT_EQ(backend->sent[0].payload, Json::parse(R"({"device":"restart"})"));
    // After the confirmed write the current value equals the backup, so the field can no longer be
    // ticked and the module's count drops from 2 to 0.
    EXPECT_EQ(field_rows(dialog)[1], QStringLiteral("alias|\"office\"|\"office\"|confirmed|-"));
    EXPECT_EQ(field_rows(dialog)[2], QStringLiteral("velt_baudrate|19200|19200|confirmed|-"));
    EXPECT_EQ(cell(modules, 0, 1), QStringLiteral("0 differences"));
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Restore on 0000000a: 2 of 2 setting(s) confirmed."));
}

TEST_F(DriftDialogTest, AnotherModuleTakesTheAddressOnlyPastTheWarning) {
    DriftDialog* dialog = open_backup();
    dialog->record_combo()->setCurrentText(DRIFT_A);
    // Typed in capitals as "0000000F"; the new row must still show the address in small letters.
    dialog->target_edit()->setText(SPARE.toUpper());
    TestAccess::restore_onto_another(*dialog);
    wait_idle();
    // The pair of record and target is added behind the two records of the file and becomes the
    // selected row.
    ASSERT_EQ(drift_rows(dialog->module_table()), 3);
    EXPECT_EQ(cell(dialog->module_table(), 2, 0), DRIFT_A + QStringLiteral(" → ") + SPARE);
    EXPECT_EQ(dialog->selected_module(), 2);
    // For the same module the address was equal and could not be ticked. Against the replacement
    // it differs, so it can be restored.
    EXPECT_EQ(field_rows(dialog)[0], QStringLiteral("address|\"0000000a\"|\"0000000f\"||tick"));

    tick(dialog, QStringLiteral("address"));
    prompts->calls.clear();
    dialog->apply_button()->click();  // the warning is answered with Cancel
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("warning_question"));
    // The warning has to name both modules, the one that changes and the one whose address it
    // takes.
    EXPECT_TRUE(prompts->calls[0].text.contains(SPARE) && prompts->calls[0].text.contains(DRIFT_A));
    EXPECT_FALSE(window->jobs().running());
    EXPECT_TRUE(sent().isEmpty());

    // Past the warning the address goes to the replacement, never to the original.
    prompts->question_answers = {QMessageBox::Yes, QMessageBox::Yes};
    dialog->apply_button()->click();
    wait_idle();
    // The alias differs too, "office" against "new", but it was not ticked and so is not sent.
    EXPECT_EQ(sent(), QStringList{R"(send {"device":{"set_device_address":"0000000a"}} )" + SPARE});
}

TEST_F(DriftDialogTest, ARefusedFileChangesNothing) {
    DriftDialog* dialog = open_backup();
    const QString path = dir.filePath(QStringLiteral("other.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Well-formed JSON with a foreign format name, so the refusal comes from the format check and
    // not from the parser.
    file.write(R"({"format":"something-else","format_version":1,"modules":[]})");
    file.close();
    prompts->calls.clear();
    prompts->file_answers.push_back(path);
    TestAccess::open_backup(*dialog);
    wait_loaded(dialog);
    // The file question comes first, then the warning.
    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls[1].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts->calls[1].text, QStringLiteral("unknown settings backup format: \"something-else\""));
    // Both rows of the earlier backup are still there, and no job was started to read modules
    // again.
    EXPECT_EQ(drift_rows(dialog->module_table()), 2);
    EXPECT_FALSE(window->jobs().running());
}

#ifndef _WIN32
// A document of `count` modules with `values` settings each, written as text (the
// document writer would take longer than the load it is for).
QByteArray large_document(int count, int values) {
    QByteArray text = R"({"format":"orvane-velt-settings-backup","format_version":1,"created_at":"2026-05-04T10:00:00Z","modules":[)";
    for (int i = 0; i < count; ++i) {
        // Addresses count up in hexadecimal from 10000000, which keeps them eight digits long and
        // unique: record 1999 is 0x7cf, hence 100007cf.
        const QByteArray address = QByteArray::number(0x10000000 + i, 16);
        if (i > 0) text += ',';
        text += R"({"address":")" + address + R"(","status":"ok","identify":{},"port":{},"compensation":{},)" +
                R"("device_settings":{"address":")" + address + '"';
        // Each setting's value is its own number; the leading comma is right because the address
        // always comes first in the object.
        for (int v = 0; v < values; ++v) text += ",\"setting_" + QByteArray::number(v) + "\":" + QByteArray::number(v);
        text += "}}";
    }
    return text + "]}";
}

// The file is a pipe whose writer waits for the test: until then no read of it can
// end, so the dialog can only show its loading state and answer events if the read
// runs on another thread. (Read on the window's thread, the read would block the
// test until the writer gives up waiting, and every check below would fail.)
TEST_F(DriftDialogTest, TheWindowAnswersWhileALargeBackupIsRead) {
    backend->set_connected(false, QStringLiteral("Disconnected"));  // nothing to read afterwards
    const QByteArray document = large_document(2000, 100);
    const QString path = dir.filePath(QStringLiteral("large.json"));
    // Opening a pipe to read waits until someone opens it to write, and reading ends only when the
    // writer closes it.
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    std::promise<void> release;
    // The thread uses the path and the document by reference, so it has to be joined before they
    // go out of scope. Its wait is limited to 30 seconds, so it cannot hang for good if the
    // release never comes.
    std::thread writer([&path, &document, released = release.get_future()] {
        released.wait_for(std::chrono::seconds(30));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(document);
    });

    window->drift_action()->trigger();
    DriftDialog* dialog = window->drift_dialog();
    ASSERT_NE(dialog, nullptr);
    // Connected before the load starts, so that no signal can be missed.
    QSignalSpy loaded(dialog, &DriftDialog::backup_loaded);
    TestAccess::load_backup(*dialog, path);
    EXPECT_TRUE(dialog->loading());
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Opening %1...").arg(path));
    // There is no complete document to restore from while the file is being read.
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    // The event loop runs: a posted call arrives while the file is still unread.
    bool answered = false;
    QTimer::singleShot(0, dialog, [&] { answered = true; });
    EXPECT_TRUE(wait_until([&] { return answered; }));
    // Checked again after the event loop has run: still loading, no rows and no signal, so the
    // answer above really came in the middle of the read.
    EXPECT_TRUE(dialog->loading());
    EXPECT_EQ(drift_rows(dialog->module_table()), 0);
    EXPECT_TRUE(loaded.isEmpty());

    release.set_value();
    // Shorter than the writer's limit of 30 seconds, so a pass here depends on the release just
    // given.
    EXPECT_TRUE(loaded.wait(20000));
    writer.join();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_TRUE(loaded[0][0].toBool());
    EXPECT_FALSE(dialog->loading());
    ASSERT_EQ(drift_rows(dialog->module_table()), 2000);
    // The last row holds the last record, so all 2000 arrived and kept their order.
    EXPECT_EQ(cell(dialog->module_table(), 1999, 0), QStringLiteral("100007cf"));
    EXPECT_EQ(dialog->record_combo()->count(), 2000);
    EXPECT_EQ(dialog->selected_module(), 0);
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
}
#endif

}  // namespace
}  // namespace velt::test
