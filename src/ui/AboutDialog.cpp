/*
 * Builds a dialog with a heading, a version text, a scrollable list of third-party components and
 * a row of buttons. The list starts as a table of plain-text entries, which a static function
 * turns into one HTML string for the text browser, so it can be produced without a dialog. The
 * constructor that takes no version delegates to the one that does, and the widgets are created
 * there alone.
 */
#include "AboutDialog.h"

#include "config/Resources.h"
#include "config/Version.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <zlib.h>

namespace velt {

namespace {

// One credits entry in plain text. credits_html escapes every field as it inserts it, so markup
// placed here would show up literally.
struct Component {
    QString name;
    QString version;
    QString holders;
    QString license;
    QString url;
};

// The library fills three integers, which are joined with dots: 2, 0 and 18 become "2.0.18".
QString mosquitto_version() {
    int major = 0;
    int minor = 0;
    int revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(revision);
}

// Qt, Mosquitto, OpenSSL and zlib are asked at run time, so a replaced shared library shows its
// own version. nlohmann/json is header-only, so its macros give the version compiled in. The order
// here is the order on screen.
QList<Component> components() {
    return {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("The Qt Company Ltd. and contributors"),
         QStringLiteral("GNU LGPL version 3; individual components have additional licenses"),
         QStringLiteral("https://doc.qt.io/qt-6/licensing.html")},
        {QStringLiteral("Eclipse Mosquitto client library (libmosquitto)"), mosquitto_version(),
         QStringLiteral("The Eclipse Mosquitto project and contributors"),
         QStringLiteral("Eclipse Public License 2.0 or Eclipse Distribution License 1.0"),
         QStringLiteral("https://github.com/eclipse/mosquitto/blob/master/LICENSE.txt")},
        {QStringLiteral("OpenSSL"), QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING)),
         QStringLiteral("The OpenSSL Project Authors and contributors"), QStringLiteral("Apache License 2.0"),
         QStringLiteral("https://www.openssl.org/source/license.html")},
        {QStringLiteral("JSON for Modern C++ (nlohmann/json)"),
         QStringLiteral("%1.%2.%3")
             .arg(NLOHMANN_JSON_VERSION_MAJOR)
             .arg(NLOHMANN_JSON_VERSION_MINOR)
             .arg(NLOHMANN_JSON_VERSION_PATCH),
         QStringLiteral("Niels Lohmann and contributors"), QStringLiteral("MIT License"),
         QStringLiteral("https://github.com/nlohmann/json/blob/develop/LICENSE.MIT")},
        {QStringLiteral("zlib"), QString::fromLatin1(zlibVersion()),
         QStringLiteral("Jean-loup Gailly, Mark Adler and contributors"), QStringLiteral("zlib License"),
         QStringLiteral("https://zlib.net/zlib_license.html")},
#ifdef _WIN32
        // Shipped beside the Windows programs; on Linux the system provides them.
        {QStringLiteral("mingw-w64 runtime"), QString(), QStringLiteral("The mingw-w64 project and contributors"),
         QStringLiteral("Zope Public License 2.1, its parts under MIT and BSD-style licenses"),
         QStringLiteral("https://www.mingw-w64.org/")},
        {QStringLiteral("GCC runtime libraries"), QString(),
         QStringLiteral("The Free Software Foundation and contributors"),
         QStringLiteral("GNU GPL version 3 with the GCC Runtime Library Exception 3.1"),
         QStringLiteral("https://www.gnu.org/licenses/gcc-exception-3.1.html")},
#endif
    };
}

}  // namespace

// The introduction opens the list element that the end of this function closes, so a translation
// has to keep its tags.
QString AboutDialog::credits_html() {
    QString html = tr(
        "<h3>Open-source components</h3>"
        "<p>This application uses the following software. Each component remains the property of its "
        "holders and is used under its own license.</p><ul>");
    for (const Component& c : components()) {
        QString title = c.name.toHtmlEscaped();
        // An entry without a version keeps the bare name, with no trailing space inside the bold
        // text.
        if (!c.version.isEmpty()) title += QLatin1Char(' ') + c.version.toHtmlEscaped();
        // One arg call with four strings replaces the markers in a single pass, so a "%2" inside a
        // name would stay as it is; chained calls would fill it. The URL is escaped too because it
        // sits in a quoted attribute.
        html += tr("<li><b>%1</b> &ndash; %2; %3. <a href=\"%4\">License information</a></li>")
                    .arg(title, c.holders.toHtmlEscaped(), c.license.toHtmlEscaped(), c.url.toHtmlEscaped());
    }
    html += QStringLiteral("</ul>");
    return html;
}

AboutDialog::AboutDialog(QWidget* parent) : AboutDialog(parent, app_version()) {}

AboutDialog::AboutDialog(QWidget* parent, const QString& version) : QDialog(parent) {
    setWindowTitle(tr("About ORVANE VELT Configurator"));
    resize(600, 480);

    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QStringLiteral("<h2>ORVANE VELT Configurator</h2>"), this);
    heading->setTextFormat(Qt::RichText);
    layout->addWidget(heading);

    // The label is rich text because of its line breaks, so the version, which a caller may
    // supply, is escaped first.
    auto* summary = new QLabel(tr("Version %1<br><br>Discover, configure and update ORVANE VELT devices "
                                  "through a direct RS-485 connection or an MQTT gateway.")
                                   .arg(version.toHtmlEscaped()),
                               this);
    summary->setTextFormat(Qt::RichText);
    summary->setWordWrap(true);
    layout->addWidget(summary);

    _credits = new QTextBrowser(this);
    // Without this, a click would make the browser try to load the web page as its own document.
    _credits->setOpenExternalLinks(true);
    _credits->setHtml(credits_html());
    layout->addWidget(_credits, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The help role neither accepts nor rejects, so these two buttons leave the dialog open. Close
    // has the reject role and ends it.
    _license_files = buttons->addButton(tr("License files"), QDialogButtonBox::HelpRole);
    _about_qt = buttons->addButton(tr("About Qt"), QDialogButtonBox::HelpRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_license_files, &QPushButton::clicked, this, &AboutDialog::_open_license_files);
    connect(_about_qt, &QPushButton::clicked, this, [this] { QMessageBox::aboutQt(this); });
    layout->addWidget(buttons);
}

// The path is converted with fromLocalFile so that a drive letter or a '#' in it is not read as
// URL syntax.
void AboutDialog::_open_license_files() {
    // Nothing to report when the folder is missing or no handler exists.
    QDesktopServices::openUrl(QUrl::fromLocalFile(application_licenses_path()));
}

}  // namespace velt
