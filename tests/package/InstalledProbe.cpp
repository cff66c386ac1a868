// Loaded with LD_PRELOAD into an installed velt-ui by scripts/check-package.sh; on Windows,
// which has no such thing, a Qt generic plugin that scripts/windows/check-installer.sh
// names in QT_QPA_GENERIC_PLUGINS. It sees the running program only through Qt, as a user would: the window icon, the version
// on the toolbar and in the About dialog, and the folder that the dialog's "License
// files" button opens. It prints one "probe: {what} {value}" line per finding, then
// closes the window; when a step cannot be taken it ends the program with status 3.

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QGenericPlugin>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int START_DELAY_MS = 1000;
constexpr int TIMEOUT_MS = 30000;
const QString ABOUT_TITLE = QStringLiteral("About ORVANE VELT Configurator");

// Standard output, or the file VELT_PROBE_OUTPUT names (a Windows window program has no
// standard output of its own).
std::FILE* output() {
    static std::FILE* const file = [] {
        const QByteArray path = qgetenv("VELT_PROBE_OUTPUT");
        std::FILE* opened = path.isEmpty() ? nullptr : std::fopen(path.constData(), "w");
        return opened ? opened : stdout;
    }();
    return file;
}

void report(const char* what, const QString& value = QString()) {
    std::fprintf(output(), "probe: %s%s%s\n", what, value.isEmpty() ? "" : " ", value.toUtf8().constData());
    std::fflush(output());
}

[[noreturn]] void fail(const QString& why) {
    report("FAIL", why);
    std::_Exit(3);
}

QString plain(const QString& rich) {
    QTextDocument document;
    document.setHtml(rich);
    return document.toPlainText();
}

QString icon_sizes(const QIcon& icon) {
    if (icon.isNull()) return QStringLiteral("none");
    QStringList sizes;
    for (const QSize& size : icon.availableSizes()) sizes.append(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    return sizes.join(QLatin1Char(','));
}

// The first label among `parent`'s children whose plain text begins "Version ", as its first line.
QString version_line(const QWidget* parent) {
    for (const QLabel* label : parent->findChildren<QLabel*>()) {
        const QString text = plain(label->text()).trimmed();
        if (text.startsWith(QLatin1String("Version "))) return text.section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return QStringLiteral("none");
}

}  // namespace

class InstalledProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void run() {
        QMainWindow* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<QMainWindow*>(widget); main && main->isVisible()) window = main;
        }
        if (!window) fail(QStringLiteral("no main window shown"));
        report("application-icon", icon_sizes(QApplication::windowIcon()));
        report("window-icon", icon_sizes(window->windowIcon()));
        report("toolbar", version_line(window));

        QAction* about = nullptr;
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->text() == QLatin1String("About")) about = action;
        }
        if (!about) fail(QStringLiteral("no About action"));

        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open_url");
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [this, &poll] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->windowTitle() != ABOUT_TITLE) return;
            poll.stop();
            _inspect_about(dialog);
        });
        poll.start(50);
        about->trigger();  // returns once the dialog is closed
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (poll.isActive()) fail(QStringLiteral("the About dialog did not open"));

        report("licenses", _opened.isEmpty() ? QStringLiteral("none") : _opened.toLocalFile());
        report("done");
        window->close();
    }

public slots:
    void open_url(const QUrl& url) { _opened = url; }

private:
    void _inspect_about(QDialog* dialog) {
        report("about", version_line(dialog));
        QPushButton* licenses = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("License files")) licenses = button;
        }
        if (!licenses) fail(QStringLiteral("no License files button"));
        licenses->click();
        dialog->reject();
    }

    QUrl _opened;
};

namespace {

void start_probe() {
    // Runs while the application object is being built; the window exists only once
    // the event loop runs.
    QMetaObject::invokeMethod(
        qApp,
        [] {
            QTimer::singleShot(TIMEOUT_MS, qApp, [] { fail(QStringLiteral("timed out")); });
            QTimer::singleShot(START_DELAY_MS, qApp, [] { (new InstalledProbe(qApp))->run(); });
        },
        Qt::QueuedConnection);
}

}  // namespace

#ifdef _WIN32
class InstalledProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "InstalledProbe.json")
public:
    // Created while the application object is being built, like the startup function.
    QObject* create(const QString& key, const QString&) override {
        if (key.compare(QLatin1String("velt-probe"), Qt::CaseInsensitive) != 0) return nullptr;
        start_probe();
        return new QObject(this);
    }
};
#else
Q_COREAPP_STARTUP_FUNCTION(start_probe)
#endif

#include "InstalledProbe.moc"
