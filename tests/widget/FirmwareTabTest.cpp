/*
 * Clicks through the firmware tab of a main window and checks what the user gets to see: labels,
 * progress bar, message boxes and log lines. The modules are played by a fake transport hub, which
 * a test sets to hang, stay silent or alter answers before it starts a job. Answers to dialogs are
 * queued before the click that opens them, and each dialog is recorded for later checks. Jobs run
 * on after the click returns, so a test waits for them to finish, or holds one answer back to act
 * in the middle of a job.
 */
#include "MainWindowFixture.h"
#include "firmware/FirmwareJob.h"
#include "connection/ThreadEvent.h"
#include "jobs/JobController.h"
#include "support/FakeFirmwareTransport.h"
#include "support/SizedArchive.h"
#include "tabs/FirmwareTab.h"
#include "support/TestAccess.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

namespace velt::test {
namespace {

const QString FIRMWARE_A = QStringLiteral("0000000a");
const QString FIRMWARE_B = QStringLiteral("0000000b");

class FirmwareTabTest : public MainWindowFixture {
protected:
    // Shared by both sides: the window opens its transports through the hub's factory, while the
    // test sets module behaviour and reads the received requests here.
    std::shared_ptr<FakeTransportHub> hub = FakeTransportHub::create();

    // Must be called first in a test, as the tab exists only once the window does. Module 0000000a
    // gets an alias and a version but no firmware source, and 0000000b gets nothing beyond its
    // connect message; the identity checks depend on these gaps. The recorded prompts are cleared
    // last so that a test counts only its own.
    void open() {
        open_window();
        // Display passes render only the visible tab.
        window->tab_widget()->setCurrentWidget(tab());
        window->set_firmware_transport_factory(hub->factory());
        backend->set_connected(true, QStringLiteral("Connected"));
        rx(QStringLiteral("veltd/connect"), FIRMWARE_A);
        rx(QStringLiteral("veltd/connect"), FIRMWARE_B);
        rx(QStringLiteral("veltd/") + FIRMWARE_A + QStringLiteral("/read/alias"), QStringLiteral("Hall"));
        rx(QStringLiteral("veltd/") + FIRMWARE_A + QStringLiteral("/read/sw"), QStringLiteral("1.4.2"));
        prompts->calls.clear();
    }
    FirmwareTab* tab() const { return window->firmware_tab(); }
    // Waits up to ten seconds for the running job to end. A timeout is recorded as a failure but
    // leaves only this function, so the calling test carries on with its next line.
    void wait_idle() { ASSERT_TRUE(wait_until([&] { return !window->jobs().running(); }, 10000)); }
    // The file name depends on the size alone: a second archive of the same size in one test
    // overwrites the first, even with another version.
    QString archive(size_t size, const std::string& version = "2.0.0") {
        return VlpBuilder::write(dir, QStringLiteral("fw-%1.vlp").arg(size), plain_archive_of_size(size, version));
    }
    // The path has to be queued before the click, because the file dialog takes its answer while
    // the click is being handled. An empty path stands for a cancelled dialog. The dialog itself
    // is recorded too, which is why several tests clear the calls after choosing.
    void choose(const QString& path) {
        prompts->file_answers.push_back(path);
        tab()->choose_button()->click();
    }
    // Returns a copy, so a loop over it is not disturbed by prompts that arrive meanwhile. File
    // dialogs are in the list along with message boxes.
    QList<PromptCall> boxes() const { return prompts->calls; }
};

TEST_F(FirmwareTabTest, LayoutAndTheSelectedModulesIdentity) {
    open();
    EXPECT_EQ(tab()->choose_button()->text(), QStringLiteral("Choose .vlp…"));
    EXPECT_EQ(tab()->archive_label()->text(), QStringLiteral("No archive selected"));
    EXPECT_TRUE(tab()->archive_edit()->isReadOnly());
    EXPECT_TRUE(tab()->operation_label()->isHidden());
    EXPECT_EQ(tab()->progress_bar()->maximum(), 1000);
    EXPECT_EQ(window->tab_widget()->tabText(window->tab_widget()->indexOf(tab())), QStringLiteral("Firmware"));

    select(FIRMWARE_A);
    EXPECT_EQ(tab()->address_label()->text(), QStringLiteral("0000000a · Hall"));
    // The version has arrived but its source has not, so the label says unknown until the
    // sw_source message comes in. That message updates the label without selecting the module
    // again.
    EXPECT_EQ(tab()->running_firmware_label()->text(), QStringLiteral("1.4.2 (unknown source)"));
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("Status has not been requested"));
    rx(QStringLiteral("veltd/") + FIRMWARE_A + QStringLiteral("/read/sw_source"), QStringLiteral("factory"));
    EXPECT_EQ(tab()->running_firmware_label()->text(), QStringLiteral("1.4.2 (factory)"));
    select(FIRMWARE_B);
    EXPECT_EQ(tab()->address_label()->text(), FIRMWARE_B);
    // No version was received for this module, so a dash takes its place. It also shows that
    // nothing of 0000000a is left in the labels.
    EXPECT_EQ(tab()->running_firmware_label()->text(), QStringLiteral("- (unknown source)"));
    // Module text is shown literally.
    rx(QStringLiteral("veltd/") + FIRMWARE_B + QStringLiteral("/read/alias"), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(tab()->address_label()->text(), QStringLiteral("0000000b · <b>x</b>"));
    EXPECT_EQ(tab()->address_label()->textFormat(), Qt::PlainText);
}

TEST_F(FirmwareTabTest, ChoosingAnArchiveShowsItsSummaryAndKeepsItOnAnInvalidOne) {
    open();
    const QString good = archive(3000);
    choose(good);
    EXPECT_EQ(tab()->archive_edit()->text(), good);
    EXPECT_TRUE(tab()->archive_label()->text().startsWith(QStringLiteral("Version 2.0.0 · 3000 bytes · SHA-256 ")));
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("open"));
    EXPECT_EQ(boxes()[0].title, QStringLiteral("Choose firmware archive"));

    const QString summary = tab()->archive_label()->text();
    // Ten bytes are too few for an archive, so reading it runs into the end of the data, as the
    // warning text says.
    const QString broken = VlpBuilder::write(dir, QStringLiteral("broken.vlp"), std::string(10, 'x'));
    choose(broken);
    // The calls add up over the test: the first file dialog, the second one, then the warning at
    // index 2.
    ASSERT_EQ(boxes().size(), 3);
    EXPECT_EQ(boxes()[2].kind, QStringLiteral("warning"));
    EXPECT_EQ(boxes()[2].title, QStringLiteral("Invalid firmware archive"));
    EXPECT_EQ(boxes()[2].text, QStringLiteral("unexpected end of VLP archive"));
    EXPECT_EQ(tab()->archive_edit()->text(), good);
    EXPECT_EQ(tab()->archive_label()->text(), summary);

    choose(QString());  // cancelled: nothing changes
    EXPECT_EQ(tab()->archive_edit()->text(), good);
}

// Each step removes the obstacle met in the step before, so the box shown next tells which check
// follows: module first, then connection, then archive.
TEST_F(FirmwareTabTest, ChecksBeforeAJobStartComeInOrder) {
    open();
    select_none();
    tab()->upload_button()->click();
    tab()->install_button()->click();
    tab()->abort_button()->click();
    ASSERT_EQ(boxes().size(), 3);
    for (const PromptCall& call : boxes()) {
        EXPECT_EQ(call.kind, QStringLiteral("information"));
        EXPECT_EQ(call.title, QStringLiteral("No module selected"));
        EXPECT_EQ(call.text, QStringLiteral("Select a module first."));
    }

    prompts->calls.clear();
    select(FIRMWARE_A);
    backend->set_connected(false, QStringLiteral("Disconnected"));
    tab()->upload_button()->click();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("Not connected"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("Connect to VELT first."));

    prompts->calls.clear();
    backend->set_connected(true, QStringLiteral("Connected"));
    tab()->upload_button()->click();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("No archive selected"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("Choose an .vlp archive first."));
    EXPECT_FALSE(window->jobs().running());
    // The refusals happen before the transport is involved, so the hub has seen nothing at all.
    EXPECT_TRUE(hub->events().isEmpty());
}

TEST_F(FirmwareTabTest, UploadShowsProgressAndTheResult) {
    open();
    select(FIRMWARE_A);
    choose(archive(4000));
    tab()->upload_button()->click();
    // These checks run directly after the click, without waiting, so the tab has to switch to its
    // busy state while the click is handled and not when the first answer arrives.
    EXPECT_TRUE(window->jobs().running());
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("Upload in progress…"));
    EXPECT_FALSE(tab()->upload_button()->isEnabled());
    EXPECT_FALSE(tab()->choose_button()->isEnabled());
    EXPECT_FALSE(window->settings_action->isEnabled());
    EXPECT_FALSE(tab()->operation_label()->isHidden());
    EXPECT_EQ(tab()->operation_label()->text(), QStringLiteral("Firmware operation in progress on module 0000000a."));
    EXPECT_EQ(tab()->operation_label()->styleSheet(), QStringLiteral("color: #9a6700; font-weight: bold"));

    // A second job is refused while this one runs.
    TestAccess::start_firmware_job(*tab(), JobOperation::Status);
    ASSERT_FALSE(boxes().isEmpty());
    EXPECT_EQ(boxes().last().title, QStringLiteral("Firmware operation running"));
    EXPECT_EQ(boxes().last().text, QStringLiteral("A firmware operation is already running on module 0000000a."));

    wait_idle();
    // The expected id is the first 16 characters of the hash sent with the job's first request, so
    // the test need not compute the hash itself.
    const QString id = QString::fromStdString(hub->module(FIRMWARE_A)->requests().front().value("sha256", "")).left(16);
    EXPECT_EQ(tab()->status_label()->text(),
              QStringLiteral("state=ready version=2.0.0 id=%1 offset=4000 size=4000").arg(id));
    EXPECT_EQ(tab()->progress_bar()->value(), 1000);
    EXPECT_EQ(tab()->progress_bar()->format(), QStringLiteral("%p% · 4000/4000 bytes"));
    EXPECT_TRUE(tab()->operation_label()->isHidden());
    EXPECT_TRUE(tab()->upload_button()->isEnabled());
    EXPECT_TRUE(window->settings_action->isEnabled());
    EXPECT_TRUE(log_lines().contains(
        QStringLiteral("Firmware upload on 0000000a: state=ready version=2.0.0 id=%1 offset=4000 size=4000").arg(id)));
    // Only install is followed by the restart offer.
    for (const PromptCall& call : boxes()) EXPECT_NE(call.kind, QStringLiteral("question"));
    // Checks the fake module as well as the label, so a result that is only displayed would not
    // pass.
    EXPECT_EQ(hub->module(FIRMWARE_A)->state(), "ready");
}

TEST_F(FirmwareTabTest, ProgressAndResultsStayWithTheirModule) {
    open();
    select(FIRMWARE_A);
    // The module never finishes its answer, which keeps the job running while the selection
    // changes.
    hub->set(FIRMWARE_A, FakeBehaviour::Hang);
    tab()->status_button()->click();
    EXPECT_EQ(tab()->progress_bar()->maximum(), 0);  // the busy indicator
    // Waits until the request is really stuck, so that the job is under way before the retry text
    // is expected.
    ASSERT_TRUE(hub->hanging().wait(5.0));

    // The repeated request says so.
    ASSERT_TRUE(wait_until([&] {
        return tab()->status_label()->text() == QStringLiteral("Status in progress… · waiting for the module, attempt 2 of 5");
    }));

    // The job belongs to 0000000a, so this module keeps its own status text. Only the notice about
    // the blocked operations refers to the other module, in a different wording and colour from
    // the one shown on the busy module.
    select(FIRMWARE_B);
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("Status has not been requested"));
    EXPECT_EQ(tab()->operation_label()->text(),
              QStringLiteral("Firmware operations are disabled because an operation is running on module 0000000a."));
    EXPECT_EQ(tab()->operation_label()->styleSheet(), QStringLiteral("color: #a33; font-weight: bold"));

    // A cancellation the user asked for is no failure: no box, no error.
    window->jobs().cancel();
    wait_idle();
    EXPECT_TRUE(tab()->operation_label()->isHidden());
    // The cancelled job ended while 0000000b was selected. Its result must not land here but
    // appear once 0000000a is selected again.
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("Status has not been requested"));
    EXPECT_TRUE(boxes().isEmpty());
    select(FIRMWARE_A);
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("Status cancelled"));
    EXPECT_TRUE(log_lines().contains(QStringLiteral("Firmware status on 0000000a: Status cancelled")));
}

// Holds the module's answer to one request until the test lets it go.
struct HeldAnswer {
    ThreadEvent reached;
    ThreadEvent release;
    // Returns a callback that blocks the request with the given number and lets the others
    // through. It captures this object, which must therefore outlive every request that can reach
    // it. The wait ends after ten seconds, so a test that fails before releasing does not block
    // the job forever.
    auto tamper(int held_number) {
        return [this, held_number](int number, const Json&, Json&) {
            if (number != held_number) return;
            reached.set();
            release.wait(10.0);
        };
    }
};

TEST_F(FirmwareTabTest, CancelStopsAnUploadThatResumesWhereItStopped) {
    open();
    select(FIRMWARE_A);
    choose(archive(4000));
    prompts->calls.clear();
    EXPECT_EQ(tab()->cancel_button()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(tab()->cancel_button()->isEnabled());
    HeldAnswer held;
    // Request 1 is begin, and requests 2, 3 and 4 are the chunks at offsets 0, 512 and 1024. The
    // answer to the fourth moves the offset to 1536.
    hub->module(FIRMWARE_A)->set_tamper(held.tamper(4));  // the third chunk
    tab()->upload_button()->click();
    EXPECT_TRUE(tab()->cancel_button()->isEnabled());
    ASSERT_TRUE(held.reached.wait(5.0));

    tab()->cancel_button()->click();
    // The button is disabled at once, although the job is still waiting for the held answer, so a
    // second cancel cannot be clicked.
    EXPECT_FALSE(tab()->cancel_button()->isEnabled());
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("Cancelling…"));
    // The chunk had already reached the module when the user cancelled. Its answer is still taken
    // into account, so the resume point is 1536 and not 1024.
    held.release.set();
    wait_idle();
    EXPECT_FALSE(tab()->cancel_button()->isEnabled());
    EXPECT_EQ(tab()->status_label()->text(),
              QStringLiteral("Upload cancelled at byte 1536 of 4000 · press Upload archive again to resume at byte 1536"));
    EXPECT_EQ(tab()->progress_bar()->format(), QStringLiteral("%p% · 1536/4000 bytes"));
    EXPECT_TRUE(boxes().isEmpty());

    // The next upload goes on from there.
    hub->module(FIRMWARE_A)->set_tamper({});
    tab()->upload_button()->click();
    wait_idle();
    EXPECT_TRUE(tab()->status_label()->text().startsWith(QStringLiteral("state=ready")));
    // The module's request list covers both uploads, so the second begin marks where the second
    // run starts. The first chunk after it must carry the offset where the first run stopped; -1
    // remains if no such chunk was sent.
    long long first_chunk_of_second_run = -1;
    int begins = 0;
    for (const Json& request : hub->module(FIRMWARE_A)->requests()) {
        if (request.value("command", "") == "begin") ++begins;
        if (begins == 2 && request.value("command", "") == "chunk") {
            first_chunk_of_second_run = request.value("offset", -1LL);
            break;
        }
    }
    EXPECT_EQ(first_chunk_of_second_run, 1536);
}

TEST_F(FirmwareTabTest, CancelDuringAnInstallationWaitsForTheModulesAnswer) {
    open();
    select(FIRMWARE_A);
    // The module already holds all 3000 bytes and reports ready, so installing needs no upload and
    // no chosen archive.
    hub->module(FIRMWARE_A)->hold(plain_archive_of_size(3000), "ready", 3000);
    HeldAnswer held;
    hub->module(FIRMWARE_A)->set_tamper(held.tamper(2));  // status first, then install
    // The first answer confirms the installation, the second declines the restart offered after
    // it.
    prompts->question_answers = {QMessageBox::Yes, QMessageBox::No};
    tab()->install_button()->click();
    ASSERT_TRUE(held.reached.wait(5.0));
    // The held request shows only that the module was asked to install. The window learns of the
    // writing phase separately, and cancelling before that could give the ordinary cancel text
    // instead of the one checked below.
    ASSERT_TRUE(wait_until([&] { return window->jobs().module_writing(); }));

    tab()->cancel_button()->click();
    EXPECT_EQ(tab()->status_label()->text(),
              QStringLiteral("Cancel requested: the module is writing the firmware. Waiting for its answer before "
                             "stopping…"));
    EXPECT_FALSE(tab()->cancel_button()->isEnabled());
    // Cancelling is held back on this side: no cancel command goes to the module while it writes.
    EXPECT_EQ(hub->count(QStringLiteral("cancel")), 0);
    held.release.set();
    wait_idle();
    // The installation came through and is reported as such.
    EXPECT_TRUE(tab()->status_label()->text().startsWith(QStringLiteral("state=installed")));
    // Just the confirmation and the restart offer: the late cancel request adds no box of its own.
    ASSERT_EQ(boxes().size(), 2);
    EXPECT_EQ(boxes()[1].title, QStringLiteral("Firmware installed"));
}

TEST_F(FirmwareTabTest, AnInterruptDuringAJobShowsNoBox) {
    open();
    select(FIRMWARE_A);
    hub->set(FIRMWARE_A, FakeBehaviour::Hang);
    choose(archive(4000));
    prompts->calls.clear();
    tab()->upload_button()->click();
    ASSERT_TRUE(hub->hanging().wait(5.0));
    // The window is shown first, because a window that was never visible would pass the check
    // after closing without proving anything.
    window->show();
    window->close_from_interrupt();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->jobs().running());
    // What the cancelled job reported arrives afterwards and opens nothing.
    pump_events(200);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_TRUE(window->jobs().shutting_down());
}

TEST_F(FirmwareTabTest, StatusOfAnIdleModule) {
    open();
    select(FIRMWARE_A);
    tab()->status_button()->click();
    wait_idle();
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("state=idle"));
    // The bar showed its busy state during the request, with a maximum of 0. It has to return to
    // its normal range even though an idle module has no progress to report.
    EXPECT_EQ(tab()->progress_bar()->maximum(), 1000);
    EXPECT_EQ(tab()->progress_bar()->value(), 0);
}

TEST_F(FirmwareTabTest, InstallAsksFirstAndOffersARestartAfterwards) {
    open();
    select(FIRMWARE_A);
    const std::string bytes = plain_archive_of_size(3000);
    hub->module(FIRMWARE_A)->hold(bytes, "ready", 3000);

    // Declining ends the matter after one box, and no job is started.
    prompts->question_answers = {QMessageBox::No};
    tab()->install_button()->click();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("question"));
    EXPECT_EQ(boxes()[0].title, QStringLiteral("Install firmware"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("Install the ready firmware archive on 0000000a?"));
    EXPECT_EQ(boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_FALSE(window->jobs().running());

    prompts->question_answers = {QMessageBox::Yes, QMessageBox::Yes};
    tab()->install_button()->click();
    wait_idle();
    // The calls are not cleared in between: index 0 is the declined question, 1 the accepted one
    // and 2 the restart offer.
    ASSERT_EQ(boxes().size(), 3);
    EXPECT_EQ(boxes()[2].kind, QStringLiteral("question"));
    EXPECT_EQ(boxes()[2].title, QStringLiteral("Firmware installed"));
    EXPECT_TRUE(boxes()[2].text.startsWith(
        QStringLiteral("Firmware was installed successfully and will be activated after restart.")));
    // The restart goes out as an ordinary message through the backend, not through the firmware
    // transport, so it is looked up in the backend's sent list.
    ASSERT_FALSE(backend->sent.isEmpty());
    EXPECT_EQ(backend->sent.last().address, FIRMWARE_A);
    EXPECT_EQ(backend->sent.last().payload, Json::parse(R"({"device":"restart"})"));
    EXPECT_TRUE(tab()->status_label()->text().startsWith(QStringLiteral("state=installed version=2.1.0 id=")));
}

TEST_F(FirmwareTabTest, RemovingAPendingArchiveAsksWithCancelPreselected) {
    open();
    select(FIRMWARE_A);
    // An unfinished upload: 1024 of 3000 bytes have arrived.
    hub->module(FIRMWARE_A)->hold(plain_archive_of_size(3000), "receiving", 1024);
    tab()->abort_button()->click();  // the scripted user closes the box: Cancel
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("warning_question"));
    EXPECT_EQ(boxes()[0].buttons, QMessageBox::Yes | QMessageBox::Cancel);
    // With Cancel as the default, pressing Enter by reflex does not delete the archive.
    EXPECT_EQ(boxes()[0].default_button, QMessageBox::Cancel);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("Remove pending firmware"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("Remove the unfinished or ready firmware archive from 0000000a?"));
    EXPECT_FALSE(window->jobs().running());

    prompts->question_answers = {QMessageBox::Yes};
    tab()->abort_button()->click();
    wait_idle();
    EXPECT_EQ(tab()->status_label()->text(), QStringLiteral("state=idle"));
    EXPECT_EQ(hub->module(FIRMWARE_A)->state(), "idle");
}

TEST_F(FirmwareTabTest, AFailedUploadKeepsItsProgressAndSaysWhy) {
    open();
    select(FIRMWARE_A);
    const QString path = archive(4000);
    choose(path);
    // The module answers the third chunk with an offset that did not move.
    hub->module(FIRMWARE_A)->set_tamper([](int number, const Json& request, Json& answer) {
        if (number == 4 && request.value("command", "") == "chunk") answer["offset"] = request["offset"];
    });
    tab()->upload_button()->click();
    wait_idle();
    // What the module holds is kept: the next upload resumes there.
    EXPECT_EQ(tab()->status_label()->text(),
              QStringLiteral("Error: device returned firmware offset 1024, expected 1536 · press Upload archive "
                             "again to resume at byte 1024"));
    // The bar counts in thousandths: 1024 of 4000 bytes is 0.256, shown as 256 of 1000.
    EXPECT_EQ(tab()->progress_bar()->value(), 256);
    EXPECT_EQ(tab()->progress_bar()->format(), QStringLiteral("%p% · 1024/4000 bytes"));
    ASSERT_FALSE(boxes().isEmpty());
    EXPECT_EQ(boxes().last().title, QStringLiteral("Firmware operation failed"));
    // The box names the module, because the user may have selected another one by the time it
    // opens. The tab's label leaves the address out.
    EXPECT_EQ(boxes().last().text,
              QStringLiteral("Module 0000000a: device returned firmware offset 1024, expected 1536\n\n"
                             "Press Upload archive again to resume at byte 1024."));
}

TEST_F(FirmwareTabTest, AFailureBeforeAnyByteArrivedGivesNoResumeHint) {
    open();
    select(FIRMWARE_A);
    // Even begin gets no answer, so all five attempts time out and no offset is ever learned. The
    // exact texts below prove that the resume hint is left out of both the label and the box.
    hub->set(FIRMWARE_A, FakeBehaviour::Silent);
    choose(archive(4000));
    tab()->upload_button()->click();
    wait_idle();
    EXPECT_EQ(tab()->status_label()->text(),
              QStringLiteral("Error: firmware request timed out after 5 attempts: begin"));
    ASSERT_FALSE(boxes().isEmpty());
    EXPECT_EQ(boxes().last().text, QStringLiteral("Module 0000000a: firmware request timed out after 5 attempts: begin"));
}

}  // namespace
}  // namespace velt::test
