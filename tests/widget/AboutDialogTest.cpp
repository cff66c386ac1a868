/*
 * Builds the real About dialog and checks it against the running program: the labels, the credits,
 * the licence folder and the buttons. Expected versions come from the linked libraries themselves,
 * and the credits are compared both as rendered text and as raw HTML. The licence test joins three
 * sources that must agree: the credits, the folder's README.txt and the files present. Clicks that
 * would leave the dialog are caught by a URL handler and a polling timer, which have to be in
 * place before the click.
 */
#include "AboutDialog.h"
#include "config/Resources.h"
#include "config/Version.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextList>
#include <QTimer>
#include <QUrl>

#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>

namespace velt::test {

// Stands in for the desktop's handler of local files.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by Qt through its name, given as the text "open" below, so renaming it would still
    // compile and fail at run time. It has to remain a slot that takes one QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

namespace {

// Renders the markup as a label would, so entities become characters and tags disappear. A version
// inserted without escaping would lose its "<b>" here and fail the comparison.
QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// Direct children only, so labels that Qt's own widgets keep inside themselves do not disturb the
// count or the positions.
QList<QLabel*> labels(const QDialog& dialog) {
    return dialog.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

TEST(AboutDialog, TitleSizeHeadingAndEscapedVersion) {
    AboutDialog dialog(nullptr, QStringLiteral("1-<b>&\"x"));
    EXPECT_EQ(dialog.windowTitle(), "About ORVANE VELT Configurator");
    EXPECT_EQ(dialog.size(), QSize(600, 480));

    const QList<QLabel*> found = labels(dialog);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0]->textFormat(), Qt::RichText);
    EXPECT_EQ(found[0]->text(), "<h2>ORVANE VELT Configurator</h2>");
    EXPECT_EQ(found[1]->textFormat(), Qt::RichText);
    EXPECT_TRUE(found[1]->wordWrap());
    EXPECT_EQ(plain(found[1]->text()),
              "Version 1-<b>&\"x\n\nDiscover, configure and update ORVANE VELT devices through a direct RS-485 "
              "connection or an MQTT gateway.");
}

TEST(AboutDialog, ShowsTheProgramVersionByDefault) {
    AboutDialog dialog;
    const QList<QLabel*> found = labels(dialog);
    ASSERT_EQ(found.size(), 2);
    // The line break after the version makes sure that the whole version is shown and not a longer
    // text that begins with it.
    EXPECT_TRUE(plain(found[1]->text()).startsWith("Version " + app_version() + "\n")) << found[1]->text().toStdString();
}

TEST(AboutDialog, CreditsNameEveryLinkedComponentWithItsVersion) {
    AboutDialog dialog;
    QTextBrowser* browser = dialog.credits_browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->openExternalLinks());
    const QString text = browser->toPlainText();
    EXPECT_TRUE(text.startsWith("Open-source components\nThis application uses the following software. "))
        << text.toStdString();

    // Asked from the library at run time, so the credits must name the version in use. The blank
    // that ends each expected text below stops a version from matching a longer one that starts
    // the same way.
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    const QStringList expected_starts = {
        QStringLiteral("Qt %1 ").arg(QString::fromLatin1(qVersion())),
        QStringLiteral("Eclipse Mosquitto client library (libmosquitto) %1.%2.%3 ").arg(major).arg(minor).arg(revision),
        QStringLiteral("OpenSSL %1 ").arg(QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING))),
        QStringLiteral("JSON for Modern C++ (nlohmann/json) %1.%2.%3 ")
            .arg(NLOHMANN_JSON_VERSION_MAJOR)
            .arg(NLOHMANN_JSON_VERSION_MINOR)
            .arg(NLOHMANN_JSON_VERSION_PATCH),
        QStringLiteral("zlib %1 ").arg(QString::fromLatin1(zlibVersion())),
#ifdef _WIN32
        // The runtime DLLs the Windows package ships; their versions are not known at run time.
        QStringLiteral("mingw-w64 runtime \u2013 "),
        QStringLiteral("GCC runtime libraries \u2013 "),
#endif
    };

    // One bulleted item per component, each with a link.
    QStringList items;
    // Goes through the rendered document and keeps the blocks that belong to a list, which leaves
    // out the heading and the introduction.
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        if (block.textList()) items.append(block.text());
    }
    // Has to stop the test on a mismatch, because the loop below pairs items and expected texts by
    // position. The order of the credits is therefore checked as well.
    ASSERT_EQ(items.size(), expected_starts.size()) << text.toStdString();
    EXPECT_EQ(AboutDialog::credits_html().count("<li>"), expected_starts.size());
    EXPECT_EQ(AboutDialog::credits_html().count("<a href=\"https://"), expected_starts.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(items[i].startsWith(expected_starts[i])) << items[i].toStdString();
        EXPECT_TRUE(items[i].contains("and contributors")) << items[i].toStdString();
    }
    EXPECT_TRUE(items[0].contains("GNU LGPL version 3")) << items[0].toStdString();
}

// The folder that "License files" opens is what the package installs: every component
// the dialog credits needs its licence texts there, listed in the folder's README.txt.
TEST(AboutDialog, EveryCreditedComponentHasItsLicenceTexts) {
    const QDir folder(application_licenses_path());
    QFile index(folder.filePath("README.txt"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly)) << index.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(index.readAll()).split('\n');

    // Component headings begin in the first column with "{name} - "; file entries are indented.
    QStringList headings;
    QStringList listed_files;
    static const QRegularExpression file_entry(QStringLiteral("^\\s+(\\S+\\.txt)\\s"));
    for (const QString& line : lines) {
        // The search for " - " comes first and rules out empty lines, on which front() must not be
        // called.
        if (line.contains(" - ") && !line.front().isSpace()) headings.append(line);
        if (const auto match = file_entry.match(line); match.hasMatch()) listed_files.append(match.captured(1));
    }

    // Captures the name without its version: the name is matched as briefly as possible, and a
    // blank followed by a digit starts the optional version. An entry with no version, such as the
    // mingw-w64 runtime, is captured whole.
    static const QRegularExpression credited(QStringLiteral("<li><b>([^<]+?)(?: [0-9][^<]*)?</b>"));
    QStringList names;
    for (auto it = credited.globalMatch(AboutDialog::credits_html()); it.hasNext();) {
        names.append(it.next().captured(1));
    }
    // An entry whose markup does not fit the pattern would otherwise drop out of the list and go
    // unchecked.
    ASSERT_EQ(names.size(), AboutDialog::credits_html().count("<li>")) << names.join(", ").toStdString();
    for (const QString& name : names) {
        // The added blank keeps a short name such as Qt from being satisfied by a heading that
        // merely begins with the same letters.
        const bool found = std::any_of(headings.begin(), headings.end(),
                                       [&](const QString& heading) { return heading.startsWith(name + ' '); });
        EXPECT_TRUE(found) << "no licence section for " << name.toStdString();
    }

    // Compared as whole lists, so a file that is missing and a file that is not listed both fail.
    // README.txt is the index itself and is taken out first.
    QStringList present = folder.entryList({"*.txt"}, QDir::Files, QDir::Name);
    present.removeAll("README.txt");
    listed_files.sort();
    EXPECT_EQ(listed_files.join(", ").toStdString(), present.join(", ").toStdString());
}

TEST(AboutDialog, ButtonsCloseOpenTheLicenceFolderAndShowAboutQt) {
    AboutDialog dialog;
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(QDialogButtonBox::Close), nullptr);
    EXPECT_EQ(dialog.license_files_button()->text(), "License files");
    EXPECT_EQ(dialog.about_qt_button()->text(), "About Qt");
    EXPECT_EQ(box->buttonRole(dialog.license_files_button()), QDialogButtonBox::HelpRole);
    EXPECT_EQ(box->buttonRole(dialog.about_qt_button()), QDialogButtonBox::HelpRole);

    UrlRecorder recorder;
    // Set before the click so that no file manager opens on the desktop, and removed right after
    // it, before the recorder goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    dialog.license_files_button()->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(application_licenses_path()));

    dialog.show();
    QString about_title;
    QWidget* about_parent = nullptr;
    // The click on About Qt blocks in an event loop of its own, so the box has to be closed from a
    // timer started beforehand. It fires every 20 ms, since the box may not be up at the first
    // tick.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            about_title = box->windowTitle();
            about_parent = box->parentWidget();
            box->close();
        }
    });
    poll.start(20);
    dialog.about_qt_button()->click();  // returns once the box is closed
    poll.stop();
    EXPECT_EQ(about_title, "About Qt");
    EXPECT_EQ(about_parent, &dialog);

    EXPECT_TRUE(dialog.isVisible());
    box->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(dialog.isVisible());
    // Close works as a rejection, so the dialog is hidden and its result is Rejected, not
    // Accepted.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace velt::test

#include "AboutDialogTest.moc"
