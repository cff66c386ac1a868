// The batch dialog through its widgets: checks and questions before a start, the
// run's cells, bar and summary, the table order deciding the run order, and the
// busy state it shares with the firmware tab.
#include "BatchDialog.h"
#include "MainWindowFixture.h"
#include "jobs/JobController.h"
#include "support/FakeFirmwareTransport.h"
#include "support/FakeSettingsTransport.h"
#include "support/SizedArchive.h"
#include "tabs/FirmwareTab.h"
#include "support/TestAccess.h"
#include "support/QStringPrinter.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTextDocument>

namespace velt::test {
namespace {

// Module addresses that ascend as text, so an ascending listing gives A, B, C and a descending
// sort of A and C must give C, A.
const QString A = QStringLiteral("0000000a");
const QString B = QStringLiteral("0000000b");
const QString C = QStringLiteral("0000000c");
const QString D = QStringLiteral("0000000d");

// Opens the main window over fake transports, works the dialog through its buttons and reads
// results back from the module model, the labels and the recorded prompts. A job goes on after the
// click that started it, so tests check the busy state directly after a click, and call
// wait_idle() before they look at final cells, summaries or hub events.
class BatchDialogTest : public MainWindowFixture {
protected:
    // The firmware hub records an event for each transport it creates and lets a test choose how a
    // module behaves. Its record runs on through the whole test and is not cleared between two
    // runs.
    std::shared_ptr<FakeTransportHub> hub = FakeTransportHub::create();
    std::shared_ptr<FakeSettingsHub> settings = FakeSettingsHub::create();

    // The window has to exist before the factories can be set on it, and both are in place before
    // any module is announced. Each address arrives as a veltd/connect message. Prompts are
    // cleared last, so that a test can count its own from index 0.
    void open(const QStringList& modules = {A, B, C}) {
        open_window();
        window->set_firmware_transport_factory(hub->factory());
        window->set_settings_transport_factory(settings->factory());
        backend->set_connected(true, QStringLiteral("Connected"));
        for (const QString& address : modules) rx(QStringLiteral("veltd/connect"), address);
        prompts->calls.clear();
    }
    BatchDialog* dialog() const { return window->batch_dialog(); }
    QTableView* table() const { return dialog()->table(); }
    QPushButton* button(const char* key) const { return dialog()->operation_button(QString::fromLatin1(key)); }
    // Clicks the check box of a module's row.
    void check(const QString& address) {
        // The row is looked up in the module model and then mapped through the proxy, because
        // after a sort the row shown differs from the model's row. Writing through the table's own
        // model takes the same path as a click.
        const QModelIndex source = window->module_model().index_of(address, BatchDialog::UseColumn);
        const QModelIndex shown = dialog()->table_proxy()->mapFromSource(source);
        ASSERT_TRUE(table()->model()->setData(shown, Qt::Checked, Qt::CheckStateRole));
    }
    Qt::CheckState check_state(int row) const {
        // The row counts displayed rows, so after a sort the same number can mean another module;
        // address_at() tells which one.
        return static_cast<Qt::CheckState>(batch_index(row, BatchDialog::UseColumn).data(Qt::CheckStateRole).toInt());
    }
    QString address_at(int row) const {
        return batch_index(row, BatchDialog::UseColumn).data(ModuleTableModel::AddressRole).toString();
    }
    QString cell(const QString& address) const { return window->module_model().batch_status(address); }
    // A failed ASSERT leaves only this helper: the test is marked as failed but carries on with
    // its next line. The same holds for check().
    void wait_idle() { ASSERT_TRUE(wait_until([&] { return !window->jobs().running(); }, 10000)); }
    // Lists the addresses in the order their firmware transports were created, which is the order
    // the modules were worked on. The prefix "create " has 7 characters, so mid(7) turns "create
    // 0000000a" into "0000000a". A module that runs twice is listed twice.
    QStringList created() const {
        QStringList out;
        for (const QString& event : hub->events()) {
            if (event.startsWith(QStringLiteral("create "))) out << event.mid(7);
        }
        return out;
    }
    QString archive(size_t size, const std::string& version = "2.0.0") {
        // The file name comes from the size alone: two archives of one size in the same test would
        // share a path, whatever their versions. Tests that need several archives give them
        // different sizes.
        return VlpBuilder::write(dir, QStringLiteral("fw-%1.vlp").arg(size), plain_archive_of_size(size, version));
    }
    void choose(const QString& path) {
        // The answer must be queued before the click, since the file dialog is answered while the
        // click is handled. Tests that count prompts from 0 clear the list after calling this.
        prompts->file_answers.push_back(path);
        dialog()->choose_button()->click();
    }
};

TEST_F(BatchDialogTest, Layout) {
    open();
    EXPECT_EQ(dialog()->windowTitle(), QStringLiteral("Batch operations"));
    QStringList groups;
    // The titles are compared as an ordered list, so the order in which findChildren meets the
    // boxes matters as well as their names.
    for (const QGroupBox* group : dialog()->findChildren<QGroupBox*>()) groups << group->title();
    EXPECT_EQ(groups, (QStringList{"Firmware archive", "Target modules", "Batch operation"}));
    EXPECT_TRUE(dialog()->archive_edit()->isReadOnly());
    EXPECT_EQ(dialog()->archive_label()->text(), QStringLiteral("No archive selected"));
    EXPECT_EQ(dialog()->status_label()->text(), QStringLiteral("No batch operation started"));
    // The bar counts in thousandths, not percent, so a run over several modules can move in steps
    // finer than 1%.
    EXPECT_EQ(dialog()->progress_bar()->maximum(), 1000);
    EXPECT_EQ(dialog()->progress_bar()->format(), QStringLiteral("%p%"));
    QStringList buttons;
    for (const char* key : {"upload", "status", "install", "abort", "restart", "backup"}) {
        // Stops here on an unknown key, before the pointer is used below. The buttons are enabled
        // although nothing is chosen or checked; what is missing is reported on the click.
        ASSERT_NE(button(key), nullptr) << key;
        EXPECT_TRUE(button(key)->isEnabled());
        buttons << button(key)->text();
    }
    EXPECT_EQ(buttons, (QStringList{"Upload archive", "Refresh status", "Install ready archive",
                                    "Remove pending archive", "Restart modules", "Backup settings"}));
    EXPECT_FALSE(dialog()->cancel_button()->isEnabled());
    EXPECT_EQ(batch_rows(), 3);
    // A module that has just been announced starts unchecked, so it becomes a target only by
    // choice.
    EXPECT_EQ(check_state(0), Qt::Unchecked);

    dialog()->select_all_button()->click();
    EXPECT_EQ(TestAccess::selected_batch_addresses(*dialog()), (QStringList{A, B, C}));
    dialog()->deselect_all_button()->click();
    EXPECT_TRUE(TestAccess::selected_batch_addresses(*dialog()).isEmpty());
}

// The order is connection, archive, selection, a new look at the archive's contents, and last the
// question. Each step removes one obstacle, so the next check in line is the one that answers.
TEST_F(BatchDialogTest, ChecksBeforeAStartComeInOrderAndChangeNothing) {
    open();
    auto expect_box = [&](const char* kind, const char* title, const char* text) {
        // Exactly one box per click is expected. On a different count the lambda returns before it
        // clears the list, so the calls left over make the following checks fail too.
        ASSERT_EQ(prompts->calls.size(), 1);
        EXPECT_EQ(prompts->calls[0].kind, QString::fromLatin1(kind));
        EXPECT_EQ(prompts->calls[0].title, QString::fromUtf8(title));
        EXPECT_EQ(prompts->calls[0].text, QString::fromUtf8(text));
        prompts->calls.clear();
    };
    backend->set_connected(false, QStringLiteral("Disconnected"));
    button("status")->click();
    expect_box("warning", "Not connected", "Connect to VELT first.");
    button("backup")->click();
    expect_box("warning", "Not connected", "Connect to VELT first.");

    backend->set_connected(true, QStringLiteral("Connected"));
    // Both the archive and the selection are missing here, and the archive is the one reported.
    // Restart and backup need no archive, so they go straight on to the selection.
    button("upload")->click();
    expect_box("information", "No archive selected", "Choose an .vlp archive first.");
    button("restart")->click();
    expect_box("information", "No modules selected", "Select at least one target module.");
    button("backup")->click();
    expect_box("information", "No modules selected", "Select at least one target module.");

    // An archive that went bad after it was chosen is checked again.
    const QString path = archive(3000);
    choose(path);
    prompts->calls.clear();
    // The archive was accepted at 3000 bytes and is then cut to 100 on disk. A is checked as well,
    // so an empty selection cannot be what stops the upload.
    QFile::resize(path, 100);
    check(A);
    button("upload")->click();
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Invalid firmware archive"));
    prompts->calls.clear();

    // Cancel in the question: nothing starts and no cell changes.
    check(B);
    // No answer is queued for this question, and it must then count as cancelled. With Cancel as
    // the default button, pressing Enter does not restart anything either.
    button("restart")->click();
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("warning_question"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Batch restart"));
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral("Restart 2 module(s)?\n\n0000000a, 0000000b"));
    EXPECT_EQ(prompts->calls[0].buttons, QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(prompts->calls[0].default_button, QMessageBox::Cancel);
    EXPECT_FALSE(window->jobs().running());
    EXPECT_TRUE(cell(A).isEmpty());
    EXPECT_EQ(dialog()->status_label()->text(), QStringLiteral("No batch operation started"));
    // The hub is new in this test, so an empty record covers every click above: none of the
    // refusals created a firmware transport.
    EXPECT_TRUE(hub->events().isEmpty());
}

TEST_F(BatchDialogTest, StatusRefreshAsksNothingAndSumsUp) {
    open();
    dialog()->select_all_button()->click();
    button("status")->click();
    // The job is already running when click() returns, so the checks from here to wait_idle() see
    // the busy state without waiting for it.
    EXPECT_TRUE(window->jobs().running());
    EXPECT_EQ(window->jobs().batch_operation(), JobOperation::Status);
    EXPECT_TRUE(dialog()->cancel_button()->isEnabled());
    for (const char* key : {"upload", "status", "backup"}) EXPECT_FALSE(button(key)->isEnabled()) << key;
    EXPECT_FALSE(dialog()->choose_button()->isEnabled());
    // The rows stay readable; their marks cannot change.
    EXPECT_TRUE(dialog()->table()->isEnabled());
    // The flag stops the user and the refused setData stops any other caller, so the marks keep
    // matching the targets of the run.
    EXPECT_FALSE(batch_index(0, BatchDialog::UseColumn).flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(table()->model()->setData(batch_index(0, BatchDialog::UseColumn), Qt::Unchecked, Qt::CheckStateRole));
    // The lock reaches beyond the dialog: the firmware tab's button and the window's settings
    // action are disabled for the same job.
    EXPECT_FALSE(window->firmware_tab()->status_button()->isEnabled());
    EXPECT_FALSE(window->settings_action->isEnabled());
    wait_idle();

    for (const QString& address : {A, B, C}) EXPECT_EQ(cell(address), QStringLiteral("Status refreshed · state=idle"));
    EXPECT_EQ(dialog()->status_label()->text(), QStringLiteral("Batch status finished: 3 succeeded, 0 failed."));
    EXPECT_EQ(dialog()->progress_bar()->value(), 1000);
    // The module count is written into the format itself, while %p stays a placeholder that the
    // bar fills in: at 1000 of 1000 the user reads "100% · 3/3 modules".
    EXPECT_EQ(dialog()->progress_bar()->format(), QStringLiteral("%p% · 3/3 modules"));
    // The single prompt is the closing box, which also proves that no question came before the
    // start. With no failures its kind is information; a run with a failed module ends in a
    // warning.
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Batch firmware finished"));
    EXPECT_TRUE(log_lines().contains(QStringLiteral("Batch firmware status completed on 0000000b: state=idle")));
    EXPECT_TRUE(log_lines().contains(QStringLiteral("Batch status finished: 3 succeeded, 0 failed.")));
    EXPECT_TRUE(button("status")->isEnabled());
    EXPECT_FALSE(dialog()->cancel_button()->isEnabled());
    EXPECT_TRUE(window->firmware_tab()->status_button()->isEnabled());
    // The firmware view of a target shows the batch's result.
    select(B);
    // B was not selected while the batch ran, so its result must have been kept per module and not
    // just written to the view on display.
    EXPECT_EQ(window->firmware_tab()->status_label()->text(), QStringLiteral("Batch status: state=idle"));
}

TEST_F(BatchDialogTest, TheTablesOrderAfterSortingIsTheRunOrder) {
    open({B, C, A});
    check(A);
    check(C);
    table()->sortByColumn(BatchDialog::ModuleColumn, Qt::DescendingOrder);
    // A was checked before C, so C, A can't come from the order of checking: the addresses are
    // read from the rows as displayed.
    EXPECT_EQ(TestAccess::selected_batch_addresses(*dialog()), (QStringList{C, A}));
    button("status")->click();
    wait_idle();
    EXPECT_EQ(created(), (QStringList{C, A}));

    // Sorting by the check column puts the checked rows together.
    table()->sortByColumn(BatchDialog::UseColumn, Qt::DescendingOrder);
    // Qt::Checked has a higher value than Qt::Unchecked, so a descending sort moves A and C to
    // rows 0 and 1 and leaves B in row 2.
    EXPECT_EQ(check_state(2), Qt::Unchecked);
    EXPECT_EQ(address_at(2), B);
}

TEST_F(BatchDialogTest, UploadWithOneFailingModuleGoesOnAndWarns) {
    open();
    const QString path = archive(3000, "2.1.0");
    choose(path);
    EXPECT_EQ(dialog()->archive_edit()->text(), path);
    // Just the start of the label is compared, because the digest depends on the bytes of the
    // archive built for the test.
    EXPECT_TRUE(dialog()->archive_label()->text().startsWith(QStringLiteral("Version 2.1.0 · 3000 bytes · SHA-256 ")));
    prompts->calls.clear();
    // B gives no reply, so its first command, begin, runs through all 5 attempts and fails. B sits
    // between A and C to show that the run neither loses what came before nor stops there.
    hub->set(B, FakeBehaviour::Silent);
    dialog()->select_all_button()->click();
    prompts->question_answers.push_back(QMessageBox::Yes);
    button("upload")->click();
    ASSERT_FALSE(prompts->calls.isEmpty());
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Batch upload"));
    EXPECT_EQ(prompts->calls[0].text,
              QStringLiteral("Upload firmware 2.1.0 to 3 module(s)?\n\n0000000a, 0000000b, 0000000c"));
    wait_idle();

    EXPECT_TRUE(cell(A).startsWith(QStringLiteral("Upload complete · state=ready · version=2.1.0 · id=")));
    EXPECT_EQ(cell(B), QStringLiteral("Error: firmware request timed out after 5 attempts: begin"));
    EXPECT_TRUE(cell(C).startsWith(QStringLiteral("Upload complete")));
    // The module's own state is checked besides the cell, so C really took the archive after B had
    // failed.
    EXPECT_EQ(hub->module(C)->state(), "ready");
    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls[1].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts->calls[1].text, QStringLiteral("Batch upload finished: 2 succeeded, 1 failed. Failed: 0000000b."));
    EXPECT_TRUE(log_lines().contains(
        QStringLiteral("Batch firmware error on 0000000b: firmware request timed out after 5 attempts: begin")));
    // Covers the module that timed out too: its transport has to be stopped once and released just
    // like those that succeeded.
    EXPECT_TRUE(hub->all_stopped_once_and_released());
}

TEST_F(BatchDialogTest, UploadProgressIsTheShareOfTheWholeRun) {
    open({A, B, C, D});
    choose(archive(2048));
    prompts->calls.clear();
    // Module B holds its upload at half its archive until released.
    ThreadEvent release;
    // The test and the upload hand over to each other through these two events. The tamper
    // function holds them by reference, so they have to live until the upload is past it, which
    // the later wait_idle() sees to.
    ThreadEvent held;
    hub->module(B)->set_tamper([&](int, const Json& request, Json&) {
        // Asking for the chunk at offset 1024 means the first 1024 of 2048 bytes are through. The
        // defaults in value() let requests without these fields pass untouched. The wait has a
        // limit, so a missing release does not block the upload for good.
        if (request.value("command", "") == "chunk" && request.value("offset", 0) == 1024) {
            held.set();
            release.wait(10.0);
        }
    });
    dialog()->select_all_button()->click();
    prompts->question_answers.push_back(QMessageBox::Yes);
    button("upload")->click();
    ASSERT_TRUE(held.wait(10.0));
    // One module of four is done and the second is half done: (1 + 0.5) / 4 = 0.375, or 375 of
    // 1000. The bar's text cuts this to 37%. The value is waited for because it reaches the dialog
    // some time after the module has the request.
    ASSERT_TRUE(wait_until([&] { return dialog()->progress_bar()->value() == 375; }));
    EXPECT_EQ(dialog()->progress_bar()->text(), QStringLiteral("37% · 0000000b · 1024/2048 bytes"));
    EXPECT_EQ(cell(B), QStringLiteral("Uploading · 1024/2048 bytes"));
    EXPECT_EQ(cell(C), QStringLiteral("Queued"));
    EXPECT_EQ(dialog()->status_label()->text(), QStringLiteral("Module 2/4: 0000000b · Uploading archive…"));
    // The firmware tab follows the module being worked on.
    window->tab_widget()->setCurrentWidget(window->firmware_tab());
    select(B);
    // The tab shows the share of this one module, 1024 of 2048 bytes or 500 of 1000, and not the
    // 375 of the whole run.
    EXPECT_EQ(window->firmware_tab()->progress_bar()->value(), 500);
    EXPECT_EQ(window->firmware_tab()->operation_label()->text(),
              QStringLiteral("Firmware operation in progress on module 0000000b."));
    release.set();
    wait_idle();
    EXPECT_EQ(dialog()->progress_bar()->value(), 1000);
}

TEST_F(BatchDialogTest, CancelDuringTheSecondOfFourModules) {
    open({A, B, C, D});
    // A already holds a complete archive, 2000 of 2000 bytes in state ready, so its install
    // succeeds and the run moves on to B.
    hub->module(A)->hold(plain_archive_of_size(2000), "ready", 2000);
    hub->set(B, FakeBehaviour::Hang);
    dialog()->select_all_button()->click();
    prompts->question_answers.push_back(QMessageBox::Yes);
    button("install")->click();
    // Once a module hangs, A is finished and B has its request, so the cancel below is sure to hit
    // the second module.
    ASSERT_TRUE(hub->hanging().wait(10.0));
    // The repeated request says so.
    ASSERT_TRUE(wait_until([&] {
        return dialog()->status_label()->text() ==
               QStringLiteral("Module 2/4: 0000000b · Installing ready archive… · waiting for the module, attempt 2 of 5");
    }));
    dialog()->cancel_button()->click();
    // The text and the disabled button follow from the click itself, before the run has ended; a
    // second cancel cannot be clicked meanwhile.
    EXPECT_EQ(dialog()->status_label()->text(), QStringLiteral("Cancelling after the current request is interrupted…"));
    EXPECT_FALSE(dialog()->cancel_button()->isEnabled());
    wait_idle();

    EXPECT_TRUE(cell(A).startsWith(QStringLiteral("Installed")));
    // The interrupted module counts as failed, while those not yet reached are only marked as not
    // started. That gives the summary 1 succeeded and 1 failed, or 2 of 4, with C and D left out
    // of the failures.
    EXPECT_EQ(cell(B), QStringLiteral("Error: firmware operation cancelled"));
    EXPECT_EQ(cell(C), QStringLiteral("Not started · cancelled"));
    EXPECT_EQ(cell(D), QStringLiteral("Not started · cancelled"));
    EXPECT_EQ(created(), (QStringList{A, B}));
    EXPECT_EQ(dialog()->status_label()->text(),
              QStringLiteral("Batch install cancelled after 2/4 module(s): 1 succeeded, 1 failed. Failed: 0000000b."));
    // Only the confirmation: a cancelled run ends without a box.
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].text,
              QStringLiteral("Install the ready firmware archive on 4 module(s)?\n\nThe modules will not be restarted "
                             "automatically.\n\n0000000a, 0000000b, 0000000c, 0000000d"));
}

TEST_F(BatchDialogTest, BusyStateIsSharedWithTheFirmwareTab) {
    open();
    // A single-module job disables the batch but gives it nothing to cancel.
    hub->set(A, FakeBehaviour::Hang);
    // The selected row is the target of the tab's job, the checked row that of a batch. Using A
    // for one and B for the other shows that the messages below name the module that is running,
    // not the one asked for.
    select(A);
    check(B);
    window->firmware_tab()->status_button()->click();
    ASSERT_TRUE(hub->hanging().wait(10.0));
    EXPECT_FALSE(button("status")->isEnabled());
    EXPECT_FALSE(dialog()->cancel_button()->isEnabled());
    // The button is disabled, so the start is called directly: the function has to refuse by
    // itself and not rely on the button. The backup start below has its own check with its own
    // wording.
    TestAccess::start_batch_firmware(*dialog(), JobOperation::Status);
    ASSERT_FALSE(prompts->calls.isEmpty());
    EXPECT_EQ(prompts->calls.last().title, QStringLiteral("Firmware operation running"));
    EXPECT_EQ(prompts->calls.last().text, QStringLiteral("A firmware operation is already running on module 0000000a."));
    TestAccess::start_batch_settings_backup(*dialog());
    EXPECT_EQ(prompts->calls.last().title, QStringLiteral("Batch operation running"));
    EXPECT_EQ(prompts->calls.last().text,
              QStringLiteral("A batch or firmware operation is already running on module 0000000a."));
    // The dialog's cancel button is disabled for a job that is not a batch, so the hanging job is
    // ended through the controller.
    window->jobs().cancel();
    wait_idle();
    EXPECT_TRUE(button("status")->isEnabled());
}

TEST_F(BatchDialogTest, AModuleThatAppearsDuringARunIsNotPartOfIt) {
    open({A});
    // A hangs so that the run is certain to be still going when B is announced.
    hub->set(A, FakeBehaviour::Hang);
    check(A);
    button("status")->click();
    ASSERT_TRUE(hub->hanging().wait(10.0));
    rx(QStringLiteral("veltd/connect"), B);
    ASSERT_TRUE(window->module_model().contains(B));
    EXPECT_FALSE(window->module_model().checked(B));
    EXPECT_TRUE(cell(B).isEmpty());
    window->jobs().cancel();
    wait_idle();
    // The targets are fixed at the start: B gets a row in the table, but no mark, no cell text and
    // no transport.
    EXPECT_EQ(created(), (QStringList{A}));
    EXPECT_TRUE(cell(B).isEmpty());
}

TEST_F(BatchDialogTest, StatusCellsShowWhatAModuleSaidLiterally) {
    open({A});
    const QString markup = QStringLiteral("<b>store</b> <img src=\"/dev/zero\">");
    // Makes the module's own error text contain markup, which then travels into the cell, the
    // tooltip and the log.
    hub->module(A)->fail_at(1, markup);
    check(A);
    button("status")->click();
    wait_idle();
    EXPECT_EQ(cell(A), QStringLiteral("Error: ") + markup);
    const QModelIndex status = window->module_model().index_of(A, BatchDialog::StatusColumn);
    // What a tooltip shows: rich text rendered, anything else as it is.
    QString shown = status.data(Qt::ToolTipRole).toString();
    // Follows Qt's own rule for tooltips: text that looks rich is rendered, other text is shown
    // unchanged. Markup passed on unescaped would be rendered, and "<b>store</b>" would come back
    // as just "store", failing the comparison.
    if (Qt::mightBeRichText(shown)) {
        QTextDocument document;
        document.setHtml(shown);
        shown = document.toPlainText();
    }
    EXPECT_EQ(shown, QStringLiteral("Error: ") + markup);
    EXPECT_EQ(dialog()->status_label()->textFormat(), Qt::PlainText);
}

TEST_F(BatchDialogTest, BackupAsksForAFileAndWritesEveryModule) {
    open();
    dialog()->select_all_button()->click();
    // B stays silent for the port table alone, so its backup breaks off partway, with other tables
    // already read.
    settings->set(B, FakeSettingsBehaviour::Silent, "port");
    // No extension: ".json" is added.
    const QString chosen = dir.filePath(QStringLiteral("site/backup"));
    // The chosen path lies in a folder "site" that this test does not create, yet the file must
    // open at the end, so saving has to create the folder.
    prompts->file_answers.push_back(chosen);
    const QDate before = QDate::currentDate();
    button("backup")->click();
    const QDate after = QDate::currentDate();  // the click may straddle midnight
    ASSERT_FALSE(prompts->calls.isEmpty());
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("save"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Save settings backup"));
    EXPECT_TRUE(prompts->calls[0].text == default_backup_file_name(before) ||
                prompts->calls[0].text == default_backup_file_name(after))
        << prompts->calls[0].text.toStdString();
    // A fixed date with a single-digit month and day shows the zero padding: 9 March gives 03-09.
    EXPECT_EQ(default_backup_file_name(QDate(2026, 3, 9)), QStringLiteral("velt-settings-backup-2026-03-09.json"));
    // Set during the click, with the extension already added to the path, so the user sees the
    // real file name from the start.
    EXPECT_EQ(dialog()->status_label()->text(),
              QStringLiteral("Starting settings backup for 3 module(s) to %1.json...").arg(chosen));
    EXPECT_EQ(window->jobs().batch_operation(), JobOperation::Backup);
    wait_idle();

    EXPECT_EQ(cell(A), QStringLiteral("Settings backed up"));
    EXPECT_TRUE(cell(B).startsWith(QStringLiteral("Error: "))) << cell(B).toStdString();
    EXPECT_EQ(cell(C), QStringLiteral("Settings backed up"));
    const QString summary =
        QStringLiteral("Settings backup finished: 2 succeeded, 1 failed. File: %1.json Failed: 0000000b.").arg(chosen);
    EXPECT_EQ(dialog()->status_label()->text(), summary);
    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls[1].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts->calls[1].title, QStringLiteral("Settings backup finished"));
    EXPECT_EQ(prompts->calls[1].text, summary);
    EXPECT_TRUE(log_lines().contains(QStringLiteral("Settings backup completed on 0000000a")));
    EXPECT_TRUE(log_lines().contains(summary));

    QFile file(chosen + QStringLiteral(".json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto document = parse_json(file.readAll().toStdString());
    ASSERT_TRUE(document);
    const Json& modules = document->at("modules");
    // A failed module keeps its entry, and entries follow the run order, so index 1 is B.
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0]["status"], "ok");
    for (const char* table : {"identify", "device_settings", "port", "compensation"}) {
        EXPECT_TRUE(modules[0].contains(table)) << table;
    }
    EXPECT_EQ(modules[1]["status"], "error");
    // What was read before the failure is kept: device_settings is there, while the table that got
    // no answer is left out instead of being written empty.
    EXPECT_TRUE(modules[1].contains("device_settings"));
    EXPECT_FALSE(modules[1].contains("port"));
    // A failed module does not make the backup a cancelled one; the file records the two
    // separately.
    EXPECT_EQ(document->at("cancelled"), false);
    // A backup leaves the firmware views alone.
    select(A);
    EXPECT_EQ(window->firmware_tab()->status_label()->text(), QStringLiteral("Status has not been requested"));
}

TEST_F(BatchDialogTest, BackupFileNamesAndRefusals) {
    open({A});
    check(A);
    // Cancelled file dialog: nothing starts.
    button("backup")->click();
    // No file answer was queued, which stands for a cancelled dialog. The empty record shows that
    // no settings transport was created either.
    EXPECT_FALSE(window->jobs().running());
    EXPECT_TRUE(settings->events().isEmpty());

    // The extension in capitals is kept as chosen.
    const QString upper = dir.filePath(QStringLiteral("A.JSON"));
    prompts->file_answers.push_back(upper);
    button("backup")->click();
    wait_idle();
    EXPECT_TRUE(QFile::exists(upper));
    // The check for an extension ignores case; otherwise "A.JSON" would have been saved as
    // "A.JSON.json".
    EXPECT_FALSE(QFile::exists(upper + QStringLiteral(".json")));

    // A destination that cannot be written: no module is contacted, the critical box says why.
    prompts->calls.clear();
    // The backup above already created a transport for A, so the count is compared with this value
    // and not with zero.
    const int before = settings->count(QStringLiteral("create ") + A);
    // A plain file takes the place of the parent folder, so "file/inside.json" cannot be created
    // whatever rights the test runs with.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    prompts->file_answers.push_back(dir.filePath(QStringLiteral("file/inside.json")));
    button("backup")->click();
    wait_idle();
    EXPECT_EQ(settings->count(QStringLiteral("create ") + A), before);
    ASSERT_EQ(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts->calls[1].title, QStringLiteral("Settings backup failed"));
    EXPECT_TRUE(prompts->calls[1].text.startsWith(QStringLiteral("Settings backup file failed: cannot save settings backup: ")))
        << prompts->calls[1].text.toStdString();
    EXPECT_EQ(dialog()->status_label()->text(), prompts->calls[1].text);
    // The cell was set to Queued at the start and stays so, because the destination fails before
    // the first module is reached.
    EXPECT_EQ(cell(A), QStringLiteral("Queued")) << "nothing else is updated";
    // Looks for temporary files left behind by the failed save. Their names start with a dot, so
    // on Unix they are listed only with QDir::Hidden.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".*.tmp")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_F(BatchDialogTest, VerifiedRollOutAsksAboutAFailedCanaryAndSumsUp) {
    // Both cases have the same failing first module and differ in the answer to the question about
    // it. The four numbers in each summary add up to the 3 targets: 1 + 1 + 1 + 0 when going on, 0
    // + 0 + 1 + 2 when stopping.
    const struct {
        const char* name;
        QMessageBox::StandardButton go_on;
        QString b_cell;
        QString c_cell;
        QString summary;
    } cases[] = {
        {"going on", QMessageBox::Yes, "Up to date · running 2.0.0", "Verified · running 2.0.0",
         "Roll-out finished: 1 verified, 1 up to date, 1 failed, 0 not started. Failed: 0000000a."},
        {"stopping", QMessageBox::No, "Not started · canary failed", "Not started · canary failed",
         "Roll-out finished: 0 verified, 0 up to date, 1 failed, 2 not started. Failed: 0000000a."},
    };
    open();
    const QString path = archive(2000, "2.0.0");
    choose(path);
    ASSERT_NE(button("rollout"), nullptr);
    EXPECT_EQ(button("rollout")->text(), QStringLiteral("Verified roll-out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->calls.clear();
        // Behaviour and answers are set again on each pass, since both cases share one window and
        // the same hubs. A comes first in the table, which makes it the canary.
        hub->set(A, FakeBehaviour::Silent);
        // B already reports the archive's version, so it ends as up to date without an upload or
        // restart.
        settings->set_answers(B, "identify", {Json{{"hw", "VELT-IO3"}, {"sw", "2.0.0"}}});
        // C reports 1.4.2 at first and 2.0.0 when asked again, as a module does that came back
        // with the new firmware; that change is what makes it verified.
        settings->set_answers(C, "identify",
                              {Json{{"hw", "VELT-IO3"}, {"sw", "1.4.2"}}, Json{{"hw", "VELT-IO3"}, {"sw", "2.0.0"}}});
        dialog()->select_all_button()->click();
        // The first answer confirms the roll-out, the second decides whether it goes on after the
        // canary has failed.
        prompts->question_answers = {QMessageBox::Yes, c.go_on};
        button("rollout")->click();
        EXPECT_EQ(window->jobs().batch_operation(), JobOperation::Rollout);
        EXPECT_FALSE(button("rollout")->isEnabled());
        wait_idle();

        // The confirmation, the canary question and the closing box, in that order and in both
        // cases.
        ASSERT_EQ(prompts->calls.size(), 3);
        EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Batch verified roll-out"));
        EXPECT_TRUE(prompts->calls[0].text.startsWith(QStringLiteral("Roll out firmware 2.0.0 to 3 module(s)?")));
        EXPECT_TRUE(prompts->calls[0].text.contains(QStringLiteral("within 120 s")));
        EXPECT_EQ(prompts->calls[1].kind, QStringLiteral("warning_question"));
        EXPECT_EQ(prompts->calls[1].title, QStringLiteral("Canary module failed"));
        EXPECT_EQ(prompts->calls[1].text,
                  QStringLiteral("The roll-out stopped after its first module 0000000a: Error: firmware request timed "
                                 "out after 5 attempts: status\n\nContinue with the remaining 2 module(s)?\n\n"
                                 "0000000b, 0000000c"));
        // The default is No, so a quick Enter does not carry a firmware that just failed on to the
        // other modules.
        EXPECT_EQ(prompts->calls[1].default_button, QMessageBox::No);
        EXPECT_EQ(prompts->calls[2].kind, QStringLiteral("warning"));
        EXPECT_EQ(prompts->calls[2].title, QStringLiteral("Firmware roll-out finished"));
        EXPECT_EQ(prompts->calls[2].text, c.summary);

        EXPECT_EQ(cell(A), QStringLiteral("Error: firmware request timed out after 5 attempts: status"));
        EXPECT_EQ(cell(B), c.b_cell);
        EXPECT_EQ(cell(C), c.c_cell);
        EXPECT_EQ(dialog()->status_label()->text(), c.summary);
        // After a stop the bar stays at the modules dealt with, 1 of 3 or 333 of 1000, instead of
        // jumping to the end.
        EXPECT_EQ(dialog()->progress_bar()->value(), c.go_on == QMessageBox::Yes ? 1000 : 333);
        EXPECT_TRUE(button("rollout")->isEnabled());
        EXPECT_TRUE(hub->all_stopped_once_and_released());
    }
    // Only the module that needed it was restarted.
    EXPECT_EQ(hub->events().filter(QStringLiteral("device ")),
              QStringList{QStringLiteral("device {\"device\":\"restart\"} ") + C});
}

}  // namespace
}  // namespace velt::test

namespace velt::test {
namespace {

TEST_F(BatchDialogTest, FailedModulesAreMarkedNamedAndRunAgainAlone) {
    open();
    hub->set(B, FakeBehaviour::Silent);
    dialog()->select_all_button()->click();
    // Before any run no module is marked as failed, so there is nothing for this button to select.
    EXPECT_FALSE(dialog()->select_failed_button()->isEnabled());
    button("status")->click();
    wait_idle();
    EXPECT_TRUE(window->module_model().failed(B));
    EXPECT_FALSE(window->module_model().failed(A));
    EXPECT_TRUE(dialog()->status_label()->text().endsWith(QStringLiteral(" Failed: 0000000b.")))
        << dialog()->status_label()->text().toStdString();

    // Only the failed module is checked, and only it runs again.
    ASSERT_TRUE(dialog()->select_failed_button()->isEnabled());
    dialog()->select_failed_button()->click();
    // All three modules were checked before the click, so the button replaces the selection and
    // does not just add to it.
    EXPECT_EQ(TestAccess::selected_batch_addresses(*dialog()), QStringList{B});
    hub->set(B, FakeBehaviour::Answer);
    prompts->calls.clear();
    button("status")->click();
    wait_idle();
    // The record holds both runs: A, B, C from the first, then B alone from the second.
    EXPECT_EQ(created(), (QStringList{A, B, C, B}));
    EXPECT_FALSE(window->module_model().failed(B)) << "the mark goes with the next run";
    EXPECT_EQ(cell(B), QStringLiteral("Status refreshed · state=idle"));
    EXPECT_EQ(dialog()->status_label()->text(), QStringLiteral("Batch status finished: 1 succeeded, 0 failed."));
    EXPECT_FALSE(dialog()->select_failed_button()->isEnabled());
}

TEST_F(BatchDialogTest, TheFirmwareTabsArchiveIsOffered) {
    open();
    const QString first = archive(1500, "1.9.0");
    prompts->file_answers.push_back(first);
    // The tab takes its file from the same queue of answers as the dialog, so each path must be
    // queued right before the click it is meant for.
    window->firmware_tab()->choose_button()->click();
    ASSERT_EQ(window->firmware_tab()->archive_edit()->text(), first);
    // Nothing chosen here yet: shown with the tab's archive.
    dialog()->show();
    EXPECT_EQ(dialog()->archive_edit()->text(), first);
    EXPECT_TRUE(dialog()->archive_label()->text().startsWith(QStringLiteral("Version 1.9.0 · 1500 bytes")));
    // isHidden() asks whether the button itself is hidden, whatever the state of its parents. With
    // the same archive on both sides there is nothing to offer.
    EXPECT_TRUE(dialog()->firmware_tab_archive_button()->isHidden());

    // A different choice here stays; the tab's is offered with a button.
    choose(archive(2500, "2.0.0"));
    const QString second = archive(3500, "2.1.0");
    prompts->file_answers.push_back(second);
    window->firmware_tab()->choose_button()->click();
    // A dialog that is already visible gets no show event from show(), so it is hidden first to
    // let it compare its archive with the tab's again.
    dialog()->hide();
    dialog()->show();
    EXPECT_TRUE(dialog()->archive_label()->text().startsWith(QStringLiteral("Version 2.0.0")));
    ASSERT_FALSE(dialog()->firmware_tab_archive_button()->isHidden());
    dialog()->firmware_tab_archive_button()->click();
    EXPECT_EQ(dialog()->archive_edit()->text(), second);
    // Taking over the tab's archive makes both sides equal, so the offer goes away at once,
    // without showing the dialog again.
    EXPECT_TRUE(dialog()->firmware_tab_archive_button()->isHidden());
    dialog()->hide();
}

}  // namespace
}  // namespace velt::test
