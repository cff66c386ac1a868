/*
 * Checks the connection settings form and what the main window does with the result. The form
 * tests build a dialog from an AppConfig, feed it ports through stub_ports, change widgets and
 * read the record back with value(), which throws ConfigError for invalid input. The window tests
 * run a real MainWindow with a fake backend, while a scripted runner plays the user of the dialog.
 * An accepted form is written to disk by a job, and only after that do the configuration, the
 * module list and the connection change. Port lister, runner and file chooser are process-wide
 * hooks and have to be reset after use.
 */
#include "SettingsDialog.h"
#include "support/TopicMessage.h"

#include "MainWindow.h"
#include "config/Config.h"
#include "connection/ConnectionClient.h"
#include "model/ModuleCache.h"
#include "support/EventLoop.h"
#include "support/FakeBackend.h"
#include "support/ScriptedPrompts.h"
#include "support/TestAccess.h"
#include "util/FileWriteJob.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace velt {
namespace {

using test::FakeBackendFactory;
using test::ScriptedPrompts;

// The port lister is a plain function without parameters, so the tests steer it through these two
// globals. SetUp gives them their starting values before each form test.
QList<SerialPortEntry> g_ports;
bool g_list_fails = false;

QList<SerialPortEntry> stub_ports() {
    // Stands for a system that refuses to list its ports. The dialog has to catch this, and its
    // message ends up as the status label's tooltip.
    if (g_list_fails) throw std::runtime_error("Permission denied: /sys/class/tty");
    return g_ports;
}

AppConfig direct_config(const QString& device = QStringLiteral("COM3")) {
    AppConfig config;
    config.connection_mode = ConnectionMode::Direct;
    config.serial_device = device;
    return config;
}

// Reads the entries of the list, not the edit line. The two differ after a choice: the entry keeps
// its description while the line shows the bare port name.
QStringList labels(const SettingsDialog& dialog) {
    QStringList out;
    for (int i = 0; i < dialog.serial_combo()->count(); ++i) out << dialog.serial_combo()->itemText(i);
    return out;
}

// Turns validation into a comparable text: the message of the ConfigError, or "valid" if value()
// returns. An exception of another type is not caught and fails the test.
std::string error_of(const SettingsDialog& dialog) {
    try {
        dialog.value();
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "valid";
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_list_fails = false;
        // Deliberately unsorted, with one port for each kind of description: a useful one, "n/a",
        // a repeat of the port's own name and a blank.
        g_ports = {{"COM3", "USB Serial Port"},
                   {"/dev/ttyS0", "n/a"},
                   {"COM10", "Bluetooth"},
                   {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                   {"COM9", "  "}};
    }
};

// The record goes in and has to come out equal, including the identify wait that the form does not
// show. The dialog therefore edits a copy of the record it was given instead of building a new one
// from its widgets.
TEST_F(SettingsDialogTest, FormShowsTheRecord) {
    AppConfig config;
    config.hostname = QStringLiteral("broker.local");
    config.port = 1884;
    config.username = QStringLiteral("user");
    config.password = QStringLiteral("secret");
    config.prefix = QStringLiteral("bus1");
    config.firmware_packet_delay = 0.25;
    config.serial_baudrate = 57600;
    // Not on the form: kept as it came.
    config.firmware_identify_wait = 30.0;
    SettingsDialog dialog(config, nullptr, stub_ports);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connection settings"));
    EXPECT_EQ(dialog.mode_combo()->currentText(), QStringLiteral("MQTT through veltd"));
    EXPECT_EQ(dialog.hostname_edit()->text(), QStringLiteral("broker.local"));
    EXPECT_EQ(dialog.port_spin()->value(), 1884);
    EXPECT_EQ(dialog.password_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.baud_combo()->currentData().toInt(), 57600);
    EXPECT_EQ(dialog.baud_combo()->count(), 10);
    EXPECT_EQ(dialog.delay_spin()->text(), QStringLiteral("0.250 s"));
    // The test sets no serial device, so this is the name that a default AppConfig carries. It is
    // also one of the listed ports.
    EXPECT_EQ(dialog.serial_combo()->currentText(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(dialog.serial_combo()->lineEdit()->placeholderText(), QStringLiteral("Select a port or enter its name"));
    EXPECT_EQ(dialog.refresh_button()->toolTip(), QStringLiteral("Refresh the list after connecting a USB adapter"));
    EXPECT_EQ(dialog.value(), config);

    config.serial_baudrate = 12345;  // not offered: 1200
    SettingsDialog other(config, nullptr, stub_ports);
    EXPECT_EQ(other.mode_combo()->currentData().toString(), connection_mode_key(config.connection_mode));
    EXPECT_EQ(other.baud_combo()->currentData().toInt(), 1200);
}

// The /dev names come before the COM names, and COM9 comes before COM10, so the digits are
// compared as a number. A description is added only when it says something: "n/a", a repeat of the
// port name and a blank leave the bare name.
TEST_F(SettingsDialogTest, PortLabelsAndOrder) {
    SettingsDialog dialog(direct_config(), nullptr, stub_ports);
    const QStringList expected = {"/dev/ttyS0", "/dev/ttyUSB0", "COM3 - USB Serial Port", "COM9", "COM10 - Bluetooth"};
    EXPECT_EQ(labels(dialog), expected);
    // The entry carries the bare port name as its data, so the name does not have to be cut out of
    // the label.
    EXPECT_EQ(dialog.serial_combo()->itemData(2).toString(), QStringLiteral("COM3"));
    // The configured port is chosen and shown by its bare name.
    EXPECT_EQ(dialog.serial_combo()->currentIndex(), 2);
    EXPECT_EQ(dialog.serial_combo()->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(dialog.serial_combo()->insertPolicy(), QComboBox::NoInsert);
    EXPECT_GE(dialog.serial_combo()->minimumContentsLength(), 28);
}

TEST_F(SettingsDialogTest, PickingOrTypingALabelGivesThePortName) {
    SettingsDialog dialog(direct_config(QStringLiteral("/dev/ttyS0")), nullptr, stub_ports);
    QComboBox* combo = dialog.serial_combo();
    const int com3 = combo->findText(QStringLiteral("COM3 - USB Serial Port"));
    ASSERT_GE(com3, 0);
    combo->setCurrentIndex(com3);  // what the combo does when the user picks the entry
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself. The dialog answers by putting the bare name into the edit line.
    emit combo->activated(com3);
    EXPECT_EQ(combo->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(dialog.value().serial_device, QStringLiteral("COM3"));

    combo->setEditText(QStringLiteral("  COM3 - USB Serial Port "));  // a label typed or pasted whole
    EXPECT_EQ(dialog.value().serial_device, QStringLiteral("COM3"));
    // The part after the dash need not match a known description, and the port is recognised
    // whatever its case; the result is COM3 in the usual spelling.
    combo->setEditText(QStringLiteral("com3 - anything"));
    EXPECT_EQ(dialog.value().serial_device, QStringLiteral("COM3"));
    // A port that is not listed is accepted as typed, with the surrounding spaces removed.
    combo->setEditText(QStringLiteral(" /dev/ttyACM7 "));
    EXPECT_EQ(dialog.value().serial_device, QStringLiteral("/dev/ttyACM7"));
    EXPECT_EQ(combo->count(), 5);  // typed text never becomes an entry
}

TEST_F(SettingsDialogTest, RefreshKeepsTheChosenNameWhenTheAdapterIsGone) {
    SettingsDialog dialog(direct_config(QStringLiteral("COM3")), nullptr, stub_ports);
    // isHidden tells whether the label itself was hidden. isVisible would be false throughout,
    // because the dialog is never shown.
    EXPECT_TRUE(dialog.serial_status_label()->isHidden());
    g_ports.clear();
    dialog.refresh_button()->click();
    EXPECT_TRUE(labels(dialog).isEmpty());
    // No entry is selected now, yet the edit line keeps the name, so a refresh with the adapter
    // unplugged does not lose the configured port.
    EXPECT_EQ(dialog.serial_combo()->currentIndex(), -1);
    EXPECT_EQ(dialog.serial_combo()->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(dialog.serial_status_label()->text(),
              QStringLiteral("No ports found. Connect an adapter and click Refresh."));
    EXPECT_FALSE(dialog.serial_status_label()->isHidden());

    g_ports = {{"COM3", "USB Serial Port"}};
    dialog.refresh_button()->click();
    // With the adapter back, the name kept in the edit line is matched with the new list and its
    // entry is selected again.
    EXPECT_EQ(dialog.serial_combo()->currentIndex(), 0);
    EXPECT_EQ(dialog.serial_combo()->currentText(), QStringLiteral("COM3"));
    EXPECT_TRUE(dialog.serial_status_label()->text().isEmpty());
    EXPECT_TRUE(dialog.serial_status_label()->isHidden());
}

// A failure to list ports must not stop the dialog from opening. The label asks for manual entry,
// the technical reason goes into its tooltip, and the configured name can still be read by
// value().
TEST_F(SettingsDialogTest, EnumerationFailureLeavesTheNameToType) {
    g_list_fails = true;
    SettingsDialog dialog(direct_config(QStringLiteral("/dev/ttyUSB3")), nullptr, stub_ports);
    QLabel* status = dialog.serial_status_label();
    EXPECT_EQ(status->text(), QStringLiteral("Could not list ports. Enter the port name manually."));
    EXPECT_EQ(status->toolTip(), QStringLiteral("Permission denied: /sys/class/tty"));
    EXPECT_FALSE(status->isHidden());
    EXPECT_TRUE(labels(dialog).isEmpty());
    EXPECT_EQ(dialog.value().serial_device, QStringLiteral("/dev/ttyUSB3"));

    g_list_fails = false;
    // A refresh that succeeds also has to clear the tooltip, not just hide the label.
    dialog.refresh_button()->click();
    EXPECT_TRUE(status->toolTip().isEmpty());
    EXPECT_TRUE(status->isHidden());
}

TEST_F(SettingsDialogTest, FieldsFollowTheMode) {
    g_ports.clear();  // gives the status label a text
    SettingsDialog dialog(AppConfig{}, nullptr, stub_ports);
    const QList<QWidget*> mqtt_fields = {dialog.hostname_edit(), dialog.port_spin(), dialog.username_edit(),
                                         dialog.password_edit(), dialog.prefix_edit()};
    const QList<QWidget*> serial_fields = {dialog.serial_combo(), dialog.refresh_button(), dialog.baud_combo()};
    // Going back to the first mode shows that the fields are enabled again, not merely disabled
    // once.
    for (const bool direct : {false, true, false}) {
        dialog.mode_combo()->setCurrentIndex(direct ? 1 : 0);
        for (QWidget* w : mqtt_fields) EXPECT_EQ(w->isEnabled(), !direct) << direct;
        for (QWidget* w : serial_fields) EXPECT_EQ(w->isEnabled(), direct) << direct;
        EXPECT_TRUE(dialog.delay_spin()->isEnabled());
        // The label has a text in both modes here, because no ports are listed, but it is shown
        // only where the serial fields apply.
        EXPECT_EQ(dialog.serial_status_label()->isHidden(), !direct);
    }
}

TEST_F(SettingsDialogTest, TlsControlsShowReadAndFollowTheModeAndTheirSwitch) {
    SettingsDialog plain(AppConfig{}, nullptr, stub_ports);
    EXPECT_FALSE(plain.tls_check()->isChecked());
    EXPECT_TRUE(plain.tls_verify_check()->isChecked());  // on unless turned off
    EXPECT_EQ(plain.tls_ca_edit()->placeholderText(), QStringLiteral("System certificate store"));
    // Untouched TLS controls leave a record without TLS, which saves as before.
    EXPECT_FALSE(plain.value().has_tls_settings());

    // The first dialog shows the defaults, this one a record with each TLS value set, so that
    // reading back an equal record covers all five.
    AppConfig config;
    config.mqtt_tls = true;
    config.mqtt_tls_ca_file = QStringLiteral("/etc/velt/ca.pem");
    config.mqtt_tls_cert_file = QStringLiteral("/etc/velt/client.pem");
    config.mqtt_tls_key_file = QStringLiteral("/etc/velt/client.key");
    config.mqtt_tls_verify = false;
    SettingsDialog dialog(config, nullptr, stub_ports);
    EXPECT_TRUE(dialog.tls_check()->isChecked());
    EXPECT_EQ(dialog.tls_ca_edit()->text(), config.mqtt_tls_ca_file);
    EXPECT_EQ(dialog.tls_cert_edit()->text(), config.mqtt_tls_cert_file);
    EXPECT_EQ(dialog.tls_key_edit()->text(), config.mqtt_tls_key_file);
    EXPECT_FALSE(dialog.tls_verify_check()->isChecked());
    EXPECT_EQ(dialog.value(), config);

    const QList<QWidget*> tls_fields = {dialog.tls_ca_edit(),   dialog.tls_ca_button(),  dialog.tls_cert_edit(),
                                        dialog.tls_cert_button(), dialog.tls_key_edit(), dialog.tls_key_button(),
                                        dialog.tls_verify_check()};
    // Two conditions have to hold for the TLS fields: MQTT mode and the switch being on. The
    // switch itself depends on the mode alone. The last state repeats the first, to see the fields
    // come back after direct mode.
    const struct {
        bool direct;
        bool tls;
    } states[] = {{false, true}, {false, false}, {true, true}, {true, false}, {false, true}};
    for (const auto& state : states) {
        dialog.mode_combo()->setCurrentIndex(state.direct ? 1 : 0);
        dialog.tls_check()->setChecked(state.tls);
        EXPECT_EQ(dialog.tls_check()->isEnabled(), !state.direct) << state.direct;
        for (QWidget* w : tls_fields)
            EXPECT_EQ(w->isEnabled(), !state.direct && state.tls) << state.direct << state.tls;
    }

    // Paths are trimmed; a certificate without its key is refused while TLS is on.
    dialog.tls_ca_edit()->setText(QStringLiteral("  /tmp/ca.pem "));
    EXPECT_EQ(dialog.value().mqtt_tls_ca_file, QStringLiteral("/tmp/ca.pem"));
    // The loop above ended in MQTT mode with TLS on, so the certificate now stands without its key
    // and the pair is refused. With the switch off the same two fields pass.
    dialog.tls_key_edit()->clear();
    EXPECT_EQ(error_of(dialog), "TLS client certificate and key must be given together");
    dialog.tls_check()->setChecked(false);
    EXPECT_EQ(error_of(dialog), "valid");
}

TEST_F(SettingsDialogTest, BrowseButtonsFillTheirFieldUnlessCancelled) {
    QStringList asked;
    QString answer;
    // Replaces the file dialog for the whole process and records what it was asked. The second
    // part of the entry is the field's present path, which is handed to the chooser as its
    // starting point.
    SettingsDialog::set_tls_file_chooser([&](QWidget*, const QString& caption, const QString& current) {
        asked << caption + QStringLiteral(" | ") + current;
        return answer;
    });
    AppConfig config;
    config.mqtt_tls = true;
    config.mqtt_tls_ca_file = QStringLiteral("/etc/velt/ca.pem");
    SettingsDialog dialog(config, nullptr, stub_ports);
    const struct {
        QPushButton* button;
        QLineEdit* edit;
        QString caption;
    } rows[] = {{dialog.tls_ca_button(), dialog.tls_ca_edit(), QStringLiteral("TLS CA file")},
                {dialog.tls_cert_button(), dialog.tls_cert_edit(), QStringLiteral("TLS client certificate")},
                {dialog.tls_key_button(), dialog.tls_key_edit(), QStringLiteral("TLS client key")}};
    for (const auto& row : rows) {
        const QString before = row.edit->text();
        asked.clear();
        // An empty answer stands for a cancelled file dialog and must leave the field as it was.
        answer.clear();  // cancelled
        row.button->click();
        EXPECT_EQ(asked, QStringList{row.caption + QStringLiteral(" | ") + before});
        EXPECT_EQ(row.edit->text(), before);
        answer = QStringLiteral("/home/op/") + row.caption + QStringLiteral(".pem");
        row.button->click();
        EXPECT_EQ(row.edit->text(), answer);
    }
    // The chooser refers to local variables of this test, so it has to be removed before they go
    // out of scope.
    SettingsDialog::set_tls_file_chooser(nullptr);
}

// Host, user name and prefix lose their surrounding spaces, and the prefix its slashes as well: "
// //veltd/ " becomes veltd. The password is kept exactly as typed, because spaces may belong to
// it.
TEST_F(SettingsDialogTest, ValueReadsTrimsAndValidates) {
    AppConfig config = direct_config();
    config.firmware_packet_delay = 12.0;
    config.plot_history_points = 777;
    SettingsDialog dialog(config, nullptr, stub_ports);
    // The record asks for 12 seconds, but the spin box ends at 10 and clamps it, so value()
    // returns 10.0.
    EXPECT_EQ(dialog.delay_spin()->text(), QStringLiteral("10.000 s"));
    dialog.hostname_edit()->setText(QStringLiteral("  host  "));
    dialog.username_edit()->setText(QStringLiteral(" me "));
    dialog.password_edit()->setText(QStringLiteral(" pass word "));
    dialog.prefix_edit()->setText(QStringLiteral(" //veltd/ "));
    dialog.baud_combo()->setCurrentIndex(dialog.baud_combo()->findData(115200));
    const AppConfig value = dialog.value();
    EXPECT_EQ(value.hostname, QStringLiteral("host"));
    EXPECT_EQ(value.username, QStringLiteral("me"));
    EXPECT_EQ(value.password, QStringLiteral(" pass word "));
    EXPECT_EQ(value.prefix, QStringLiteral("veltd"));
    EXPECT_EQ(value.serial_baudrate, 115200);
    EXPECT_DOUBLE_EQ(value.firmware_packet_delay, 10.0);
    EXPECT_TRUE(config_file_text(value).contains(QStringLiteral("packet_delay = 10.0\n")));
    // What the form does not show stays as it came.
    EXPECT_EQ(value.plot_history_points, 777);

    // Disabled fields are validated too.
    dialog.prefix_edit()->setText(QStringLiteral("a+b"));
    // The dialog is in direct mode, where the prefix field is disabled, and the prefix is still
    // checked.
    EXPECT_EQ(error_of(dialog), "MQTT prefix must be one valid topic segment");
    dialog.prefix_edit()->setText(QStringLiteral("veltd"));
    dialog.serial_combo()->setEditText(QStringLiteral("   "));
    EXPECT_EQ(error_of(dialog), "Serial device is required");
    dialog.mode_combo()->setCurrentIndex(0);
    dialog.hostname_edit()->clear();
    // The serial device is still blank at this point, but in MQTT mode the missing hostname is
    // what gets reported.
    EXPECT_EQ(error_of(dialog), "MQTT hostname is required");
}

// The window's side: open, validate, save, apply.
class EditSettingsTest : public ::testing::Test {
protected:
    // Holds the configuration and cache folders of a single test and is deleted with the fixture.
    // As the first member it is destroyed last, after whatever still writes into it.
    QTemporaryDir dir;
    // Read while the fixture is being constructed, before SetUp changes the variables, so that
    // TearDown can put the values back.
    QByteArray old_config_home = qgetenv("XDG_CONFIG_HOME");
    QByteArray old_cache_home = qgetenv("XDG_CACHE_HOME");
    FakeBackendFactory factory;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    // A pointer, because the window may be built only after SetUp has redirected the folders and
    // must be destroyed before TearDown restores them.
    std::unique_ptr<MainWindow> window;
    AppConfig initial;

    // The order matters. The folders are redirected first because the cache path depends on them,
    // and the cache is saved before the window that loads it is built. The fake factory is
    // installed before the event loop runs, so that the first connection already goes through it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
        SettingsDialog::set_default_port_lister([] { return QList<SerialPortEntry>{{"COM3", "USB Serial Port"}}; });
        initial.prefix = QStringLiteral("veltd");
        ModuleCache cache;  // at the default path under XDG_CACHE_HOME
        cache.save({{QStringLiteral("11111111"), Json::object({{"alias", "Cached"}}), 1700000000.0}});
        window = std::make_unique<MainWindow>(initial, nullptr, prompts);
        window->connection().set_backend_factory(factory.function());
        // Stops the periodic refresh, so that what the tests see comes from their own steps.
        window->refresh_timer->stop();
        ASSERT_TRUE(test::wait_until([&] { return factory.created() == 1; }));
        // A module seen live, besides the cached one.
        TestAccess::on_message_received(*window, test::topic_message(QStringLiteral("veltd/22222222/read/u"), QStringLiteral("5")));
        // One cached and one live module. The tests use this count to tell whether the list was
        // left alone, with 2, or loaded again from the cache, with 1.
        ASSERT_EQ(window->module_list()->model()->rowCount(), 2);
    }
    void TearDown() override {
        set_settings_dialog_runner(nullptr);
        SettingsDialog::set_default_port_lister(nullptr);
        // Destroyed before the variables are restored, because a save still on its way is
        // completed when the window goes and belongs in the test's folder.
        window.reset();
        qputenv("XDG_CONFIG_HOME", old_config_home);
        qputenv("XDG_CACHE_HOME", old_cache_home);
    }

    // Runs _edit_settings with a user who edits the form and then presses a button.
    void start_edit(const std::function<void(SettingsDialog&)>& user, int result) {
        // The runner takes the place of the modal dialog, so edit_settings returns without a user.
        // It refers to the arguments of this call and is usable only until start_edit returns; a
        // test that calls edit_settings again installs its own runner first.
        set_settings_dialog_runner([&](SettingsDialog& dialog) {
            EXPECT_EQ(dialog.parent(), window.get());
            if (user) user(dialog);
            return result;
        });
        TestAccess::edit_settings(*window);
    }
    // The same, until the file is written and what follows it is done.
    void edit(const std::function<void(SettingsDialog&)>& user, int result) {
        start_edit(user, result);
        // The job is a child of the window while the write is going on, so its absence marks the
        // end. After a cancelled or invalid form there is no job, and the wait ends at once.
        ASSERT_TRUE(test::wait_until([&] { return window->findChild<FileWriteJob*>() == nullptr; }));
    }
    bool config_file_exists() const { return QFile::exists(config_path()); }
};

TEST_F(EditSettingsTest, CancelChangesNothing) {
    edit([](SettingsDialog& d) { d.hostname_edit()->setText(QStringLiteral("elsewhere")); }, QDialog::Rejected);
    EXPECT_FALSE(config_file_exists());
    EXPECT_EQ(window->config(), initial);
    EXPECT_EQ(factory.created(), 1);
    EXPECT_EQ(window->module_list()->model()->rowCount(), 2);
    EXPECT_TRUE(prompts->calls.isEmpty());
}

// The message of the failed validation is shown as it is, and the form is dropped as a whole: the
// switch to direct mode, valid in itself, is not kept either.
TEST_F(EditSettingsTest, InvalidValuesAreShownAndDiscarded) {
    edit(
        [](SettingsDialog& d) {
            d.mode_combo()->setCurrentIndex(1);
            d.prefix_edit()->setText(QStringLiteral("a+b"));
        },
        QDialog::Accepted);
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Cannot save settings"));
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral("MQTT prefix must be one valid topic segment"));
    EXPECT_FALSE(config_file_exists());
    EXPECT_EQ(window->config(), initial);
    EXPECT_EQ(factory.created(), 1);
    EXPECT_EQ(window->module_list()->model()->rowCount(), 2);
}

TEST_F(EditSettingsTest, FileErrorIsShownAndTheOldConfigurationStays) {
    // The configuration folder cannot be created where a file stands.
    QFile blocker(dir.filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The form is accepted unchanged and is valid, so the prompt checked below comes from the
    // failed write.
    edit(nullptr, QDialog::Accepted);
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral("Cannot save settings"));
    EXPECT_FALSE(prompts->calls[0].text.isEmpty());
    EXPECT_EQ(factory.created(), 1);
    EXPECT_EQ(window->module_list()->model()->rowCount(), 2);
}

// Accepting the form restarts everything, whether or not a value changed. The module list is
// loaded again from the cache, which drops the live module 22222222, and a second backend is
// started with the saved configuration.
TEST_F(EditSettingsTest, SavingUnchangedSettingsStillStartsAfresh) {
    edit(nullptr, QDialog::Accepted);
    EXPECT_TRUE(prompts->calls.isEmpty());
    ASSERT_TRUE(config_file_exists());
    EXPECT_EQ(load_config(), initial);
    EXPECT_EQ(window->config(), initial);
    // Only the cached module is back; the live one is forgotten.
    ASSERT_EQ(window->module_list()->model()->rowCount(), 1);
    EXPECT_NE(window->registry().find(QStringLiteral("11111111")), nullptr);
    EXPECT_EQ(window->registry().find(QStringLiteral("22222222")), nullptr);
    EXPECT_EQ(factory.created(), 2);
    ASSERT_NE(factory.last(), nullptr);
    EXPECT_EQ(factory.last()->started_with, initial);
}

// The values take the form's own route into the file: "com3 - anything" is stored as COM3, and 12
// seconds is clamped to 10. Window, file and backend must then hold the same record.
TEST_F(EditSettingsTest, SavedChangesBecomeTheConfigurationAndTheConnection) {
    edit(
        [](SettingsDialog& d) {
            d.mode_combo()->setCurrentIndex(1);
            d.serial_combo()->setEditText(QStringLiteral("com3 - anything"));
            d.delay_spin()->setValue(12.0);
        },
        QDialog::Accepted);
    AppConfig expected = initial;
    expected.connection_mode = ConnectionMode::Direct;
    expected.serial_device = QStringLiteral("COM3");
    expected.firmware_packet_delay = 10.0;
    EXPECT_EQ(window->config(), expected);
    EXPECT_EQ(load_config(), expected);
    EXPECT_EQ(factory.last()->started_with, expected);
}

TEST_F(EditSettingsTest, TheFileIsWrittenOffTheWindowsThreadAndOnlyThenTakesOver) {
    const auto change = [](SettingsDialog& d) { d.hostname_edit()->setText(QStringLiteral("elsewhere")); };
    start_edit(change, QDialog::Accepted);
    AppConfig expected = initial;
    expected.hostname = QStringLiteral("elsewhere");

    // The dialog's call is over, the window answers again, and the file is another thread's work.
    auto* job = window->findChild<FileWriteJob*>();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->path(), config_path());
    // Until the write has succeeded the old configuration stays in force, along with its
    // connection. A failed write therefore has nothing to undo.
    EXPECT_EQ(window->config(), initial);
    EXPECT_EQ(factory.created(), 1);
    EXPECT_FALSE(window->settings_action->isEnabled());
    // A second edit cannot start while the first is on its way.
    set_settings_dialog_runner([](SettingsDialog&) {
        ADD_FAILURE() << "opened during a save";
        return int(QDialog::Rejected);
    });
    TestAccess::edit_settings(*window);

    // The second backend is the last visible step of taking over, so by then the configuration,
    // the file and the settings action can be checked together.
    ASSERT_TRUE(test::wait_until([&] { return factory.created() == 2; }));
    EXPECT_EQ(window->config(), expected);
    EXPECT_EQ(load_config(), expected);
    EXPECT_EQ(factory.last()->started_with, expected);
    EXPECT_TRUE(window->settings_action->isEnabled());
    EXPECT_EQ(window->findChild<FileWriteJob*>(), nullptr);
    EXPECT_TRUE(prompts->calls.isEmpty());
}

// The test does not run the event loop between accepting and closing, so closing or destroying the
// window has to finish the write itself. The file is read only after the window is gone, and a
// completed save raises no prompt.
TEST_F(EditSettingsTest, ASaveOnItsWayAtCloseIsCompleted) {
    start_edit([](SettingsDialog& d) { d.hostname_edit()->setText(QStringLiteral("elsewhere")); }, QDialog::Accepted);
    ASSERT_NE(window->findChild<FileWriteJob*>(), nullptr);
    window->close();
    window.reset();
    EXPECT_EQ(load_config().hostname, QStringLiteral("elsewhere"));
    EXPECT_TRUE(prompts->calls.isEmpty());
}

}  // namespace
}  // namespace velt
