// Text from outside (modules, the broker, the platform) must never be read as markup:
// Qt would render it and load any local file an <img> names.
#include "BatchDialog.h"
#include "DriftDialog.h"
#include "firmware/Archive.h"
#include "MainWindowFixture.h"
#include "PlainText.h"
#include "SettingsDialog.h"
#include "settings/BackupDocument.h"
#include "support/SizedArchive.h"
#include "support/VlpBuilder.h"
#include "tabs/FirmwareTab.h"
#include "tabs/OutputsTab.h"
#include "tabs/OverviewTab.h"
#include "tabs/PortsTab.h"
#include "tabs/Scd4xTab.h"
#include "tabs/SensorsTab.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QTabWidget>
#include <QTextDocument>
#include "support/TreeItems.h"
#include "support/TestAccess.h"

#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>

namespace velt::test {
namespace {

const QString PLAIN_ADDR = QStringLiteral("0000000b");

// A picture large enough that a label which loaded it would be far taller than a text line.
constexpr int PICTURE_SIZE = 400;

class PlainTextTest : public MainWindowFixture {
protected:
    // An <img> tag with the path of the picture in the temporary folder; empty until SetUp has
    // written the file.
    QString picture_markup;

    void SetUp() override {
        MainWindowFixture::SetUp();
        const QString picture = dir.filePath(QStringLiteral("picture.png"));
        QImage image(PICTURE_SIZE, PICTURE_SIZE, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The file must really exist. A tag that names a missing picture would not make the label
        // 400 pixels tall, and the height check would prove nothing.
        ASSERT_TRUE(image.save(picture));
        picture_markup = QStringLiteral("<img src=\"%1\">").arg(picture);
        open_window();
    }

    // Checks the stored text, the text format and the height, since text() returns the same string
    // whether or not the label renders it as markup. A null label ends only this helper; the
    // calling test goes on with its next check.
    void expect_literal(const QLabel* label, const QString& text, const char* what) {
        ASSERT_NE(label, nullptr) << what;
        EXPECT_EQ(label->text(), text) << what;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << what;
        // The limit is 400 / 4 = 100 pixels: a line of text stays below it, while a label that
        // drew the picture would need at least 400.
        EXPECT_LT(label->sizeHint().height(), PICTURE_SIZE / 4) << what << ": the label loaded the picture";
    }

    // Texts of a tree's items, column 1, depth first.
    static QStringList tree_values(QTreeView* tree) {
        QStringList out;
        for_each_item(tree, [&](const TreeItem& item) { out << item.text(1); });
        return out;
    }
};

TEST_F(PlainTextTest, ModuleValuesShowLiterallyEverywhere) {
    const QString bold = QStringLiteral("<b>bold</b>");
    const QString link = QStringLiteral("<a href=\"http://example.invalid/\">link</a>");
    const QString heading = QStringLiteral("<h1>big</h1>");

    rx(QStringLiteral("veltd/connect"), PLAIN_ADDR);
    rx(QStringLiteral("veltd/0000000b/read/alias"), picture_markup);
    rx(QStringLiteral("veltd/0000000b/read/hw"), bold);
    rx(QStringLiteral("veltd/0000000b/read/sw"), link);
    rx(QStringLiteral("veltd/0000000b/read/sw_source"), heading);
    rx(QStringLiteral("veltd/0000000b/read/u"), bold);
    rx(QStringLiteral("veltd/0000000b/read/sht3x/0/tmp"), picture_markup);
    rx(QStringLiteral("veltd/0000000b/read/scd4x/0/serial"), link);
    rx(QStringLiteral("veltd/0000000b/read/port"), picture_markup);
    rx(QStringLiteral("veltd/0000000b/read/pwm/error"), picture_markup);
    rx(QStringLiteral("veltd/0000000b/read/output/error"), link);
    backend->set_connected(false, picture_markup);
    ASSERT_EQ(window->selected_address(), PLAIN_ADDR);

    OverviewTab* overview = window->overview_tab();
    expect_literal(overview->identity_label(QStringLiteral("Alias")), picture_markup, "alias");
    expect_literal(overview->identity_label(QStringLiteral("Hardware")), bold, "hardware");
    expect_literal(overview->identity_label(QStringLiteral("Software")), link, "software");
    expect_literal(overview->identity_label(QStringLiteral("Firmware source")), heading, "firmware source");
    expect_literal(overview->identity_label(QStringLiteral("Uptime")), bold + QStringLiteral(" s"), "uptime");
    // Hidden tabs render when they are shown.
    const auto show = [&](QWidget* tab) { window->tab_widget()->setCurrentWidget(tab); };
    show(window->ports_tab());
    expect_literal(window->ports_tab()->status_label(),
                   QStringLiteral("The module returned an unexpected port response: ") + picture_markup, "ports");
    show(window->outputs_tab());
    expect_literal(window->outputs_tab()->pwm_group()->status_label(), picture_markup, "pwm error");
    expect_literal(window->outputs_tab()->output_group()->status_label(), link, "output error");
    expect_literal(window->connection_label(), QStringLiteral("○ ") + picture_markup + QStringLiteral("  "),
                   "connection");

    // Item views never read markup; they must still carry the text unchanged.
    EXPECT_EQ(item_lines(PLAIN_ADDR), (QStringList{QStringLiteral("●  0000000b · ") + picture_markup,
                                             QStringLiteral("     HW ") + bold, QStringLiteral("     FW ") + link}));
    ASSERT_EQ(batch_rows(), 1);
    EXPECT_EQ(batch_cell(0, BatchDialog::AliasColumn), picture_markup);
    EXPECT_EQ(batch_cell(0, BatchDialog::HardwareColumn), bold);
    EXPECT_EQ(batch_cell(0, BatchDialog::FirmwareColumn), link);
    show(window->sensors_tab());
    EXPECT_TRUE(tree_values(window->sensors_tab()->sensor_tree()).contains(picture_markup));
    show(window->scd4x_tab());
    EXPECT_TRUE(tree_values(window->scd4x_tab()->result_tree()).contains(link));

    // Plain text is every label's default, in every tab and in the batch dialog:
    // a label added later that forgets it fails here.
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    ASSERT_GT(labels.size(), 20);
    for (const QLabel* label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST_F(PlainTextTest, ModuleListTooltipStaysLiteral) {
    rx(QStringLiteral("veltd/connect"), PLAIN_ADDR);
    const QString tooltip = item(PLAIN_ADDR)->toolTip();
    EXPECT_EQ(tooltip, QStringLiteral("No identify received"));
    EXPECT_FALSE(Qt::mightBeRichText(tooltip));
}

// ---- tooltips ----

// What Qt shows for a tooltip text: rich text is rendered, anything else shown as it is.
QString shown_tooltip(const QString& tooltip) {
    // A tooltip has no text format to set; Qt decides with this same function. Following that
    // decision gives the tests the text a user would see.
    if (!Qt::mightBeRichText(tooltip)) return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

// A round trip: each text is turned into a tooltip, and what Qt would show for it must equal the
// original. The list has what HTML usually loses, namely a line break, double blanks, a tab and
// entities, next to the empty string and a text with stray angle brackets.
TEST(PlainTooltip, ShowsEveryTextAsWritten) {
    for (const QString& text : {QStringLiteral("Last identify: 2024-01-02 03:04:05 CET"), QString(),
                                QStringLiteral("<img src=\"/dev/zero\">"), QStringLiteral("<b>x</b>\n  two  blanks"),
                                QStringLiteral("<a href=\"x\">a</a> &amp; \"quoted\"\ttab"),
                                QStringLiteral("<qt>whole</qt>"), QStringLiteral("a < b > c & d")}) {
        SCOPED_TRACE(text.toStdString());
        const QString tooltip = plain_tooltip(text);
        // HTML folds runs of blanks into one, so "\n  two  blanks" comes back intact only if the
        // tooltip preserves white space besides escaping the markup.
        EXPECT_EQ(shown_tooltip(tooltip), text);
        // Escaped markup names no picture, so nothing can be loaded from it.
        EXPECT_FALSE(tooltip.contains(QStringLiteral("<img"))) << tooltip.toStdString();
    }
    // Texts Qt shows plainly anyway are left as they are.
    EXPECT_EQ(plain_tooltip(QStringLiteral("No identify received")), QStringLiteral("No identify received"));
}

TEST(PlainTooltip, SerialPortErrorInTheSettingsDialog) {
    const QString error = QStringLiteral("<img src=\"/dev/zero\"> denied");
    // The dialog asks this function for the serial ports. It throws, and the exception's text has
    // to reach the tooltip of the status label in escaped form, without a click or an event loop
    // pass.
    SettingsDialog dialog(AppConfig{}, nullptr,
                          [&]() -> QList<SerialPortEntry> { throw std::runtime_error(error.toStdString()); });
    EXPECT_EQ(shown_tooltip(dialog.serial_status_label()->toolTip()), error);
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

// Counts the layout requests a window receives.
class LayoutRequests : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        // Returning false lets the event go on to the window. Swallowing it would stop the layout
        // whose effect on the widths is checked.
        return false;
    }
};

// A label with room reserved for its usual texts must take new ones without making the window lay
// itself out again. The counter sits on the window, because that is where the label's changed size
// hint arrives as a layout request.
TEST(SteadyLabel, NewTextsLayOutNothingUntilOneNoLongerFits) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The first text is what the label shows, the second the one it reserves room for, although it
    // is not shown.
    auto* steady = new SteadyLabel(QStringLiteral("-"), QStringLiteral("0.0 s ago"), &window);
    auto* plain = new PlainLabel(QStringLiteral("-"), &window);
    layout->addWidget(steady);
    layout->addWidget(plain);
    window.show();
    LayoutRequests requests;
    window.installEventFilter(&requests);
    // Layout requests are posted, not sent, so they are counted only once the event loop has run.
    // Each call returns the requests since the last one and starts again at zero.
    const auto settle = [&] {
        QCoreApplication::processEvents();
        const int seen = requests.count;
        requests.count = 0;
        return seen;
    };
    // Takes away the requests that showing the window caused, which would otherwise be charged to
    // the first new text.
    settle();

    // Room for the reserve from the start.
    steady->set_steady_text(QStringLiteral("2.6 s ago"));
    EXPECT_GE(steady->width(), steady->sizeHint().width());
    const int width = steady->width();
    // Two texts as long as the reserve, a much shorter one and one that looks like markup. The
    // first round also covers "2.6 s ago" set above, since a request posted by it would still be
    // waiting here.
    for (const char* text : {"3.6 s ago", "4.7 s ago", "1", "<i>"}) {
        SCOPED_TRACE(text);
        steady->set_steady_text(QString::fromUtf8(text));
        EXPECT_EQ(steady->text(), QString::fromUtf8(text));
        EXPECT_EQ(settle(), 0);
        EXPECT_EQ(steady->width(), width);
    }
    EXPECT_EQ(steady->textFormat(), Qt::PlainText);

    // An ordinary label asks for a layout with every new text.
    plain->setText(QStringLiteral("3.6 s ago"));
    // The counterpart to the zeros above: it shows that the filter does see requests, so the
    // steady label's zeros mean something.
    EXPECT_GT(settle(), 0);

    // With 30 characters against the 9 of the reserve this text can't fit. The label must now ask
    // for a layout and grow, not cut the text off.
    const QString longer = QStringLiteral("Last seen: 2026-12-15 18:00:00");
    steady->set_steady_text(longer);
    EXPECT_GT(settle(), 0);
    EXPECT_GE(steady->width(), steady->sizeHint().width());
    EXPECT_GT(steady->width(), width);
}

// Text from files (an archive's manifest, a backup's contents) and file paths in the
// labels that show them: shown as written, never loaded as a picture. A slash ends a
// folder name, so the paths carry markup that needs none.
TEST_F(PlainTextTest, FileTextAndPathsShowLiterally) {
#ifdef Q_OS_WIN
    // Windows refuses '<' and '>' in names: there they carry entities, which only plain
    // text shows as written.
    const QString bold = QStringLiteral("&lt;b&gt;"), italic = QStringLiteral("&lt;i&gt;");
#else
    const QString bold = QStringLiteral("<b>"), italic = QStringLiteral("<i>");
#endif
    const QString folder_name = bold + QStringLiteral("site ") + italic + QStringLiteral("x");
    const QString folder = dir.filePath(folder_name);
    ASSERT_TRUE(QDir().mkpath(folder));
    // A manifest's version holds at most MAX_VERSION_LENGTH characters: where the temporary
    // folder's path makes the markup longer (Windows), it names the picture relative to the
    // working folder, which a label resolves as well (checked below).
    QString version_markup = picture_markup;
    const QString working_folder = QDir::currentPath();
    const auto restore_working_folder = qScopeGuard([&] { QDir::setCurrent(working_folder); });
    if (version_markup.size() > MAX_VERSION_LENGTH) {
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        version_markup = QStringLiteral("<img src=\"picture.png\">");
    }
    QLabel rich(version_markup);
    rich.setTextFormat(Qt::RichText);
    ASSERT_GE(rich.sizeHint().height(), PICTURE_SIZE) << "the version's markup must show a picture when read as markup";
    const QString archive = VlpBuilder::write(dir, folder_name + QStringLiteral("/") + bold + QStringLiteral("fw.vlp"),
                                              plain_archive_of_size(2000, to_std(version_markup)));
    const QString backup = QDir(folder).filePath(bold + QStringLiteral("backup.json"));
    Json document = new_backup_document({PLAIN_ADDR}, QDateTime::currentDateTimeUtc());
    document["created_at"] = to_std(picture_markup);
    document["modules"][0]["status"] = "error";
    document["modules"][0]["error"] = to_std(picture_markup);
    save_backup_document(backup, document);
    const QString summary_start = QStringLiteral("Version ") + version_markup + QStringLiteral(" · 2000 bytes");

    window->drift_action()->trigger();
    DriftDialog* drift = window->drift_dialog();
    ASSERT_NE(drift, nullptr);
    const struct {
        const char* what;
        std::function<QLabel*()> show;  // does what shows the text, returns the label
        QString text;                   // as shown; a trailing "…" means "starts with"
    } cases[] = {
        {"firmware tab, archive manifest",
         [&]() -> QLabel* {
             prompts->file_answers.push_back(archive);
             window->firmware_tab()->choose_button()->click();
             return window->firmware_tab()->archive_label();
         },
         summary_start + QStringLiteral("…")},
        {"batch dialog, archive manifest",
         [&]() -> QLabel* {
             prompts->file_answers.push_back(archive);
             TestAccess::choose_batch_firmware_archive(*(window->batch_dialog()));
             return window->batch_dialog()->archive_label();
         },
         summary_start + QStringLiteral("…")},
        {"drift view, the path while the backup is read",
         [&]() -> QLabel* {
             TestAccess::load_backup(*drift, backup);
             return drift->status_label();
         },
         QStringLiteral("Opening %1...").arg(backup)},
        {"drift view, the backup's path and creation time",
         [&]() -> QLabel* {
             EXPECT_TRUE(wait_until([&] { return !drift->loading(); }));
             return drift->file_label();
         },
         backup + QStringLiteral(" · created ") + picture_markup},
    };
    for (const auto& c : cases) {
        QLabel* label = c.show();
        if (c.text.endsWith(QStringLiteral("…"))) {
            ASSERT_NE(label, nullptr) << c.what;
            EXPECT_TRUE(label->text().startsWith(c.text.chopped(1)))
                << c.what << ": " << label->text().toStdString()
                << (prompts->calls.isEmpty() ? std::string() : "; last prompt: " + prompts->calls.last().text.toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << c.what;
            EXPECT_LT(label->sizeHint().height(), PICTURE_SIZE / 4) << c.what << ": the label loaded the picture";
        } else {
            expect_literal(label, c.text, c.what);
        }
    }
    // The record's error, as the module table shows it.
    EXPECT_EQ(drift->module_table()->model()->index(0, DriftModuleModel::DriftColumn).data().toString(),
              QStringLiteral("Backup failed: ") + picture_markup);
    for (QWidget* dialog : std::initializer_list<QWidget*>{drift, window->batch_dialog()}) {
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace velt::test
