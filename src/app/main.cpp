// Program entry: application object, configuration, main window, event loop.
#include "AppIcon.h"
#include "AppStyle.h"
#include "InterruptHandler.h"
#include "MainWindow.h"
#include "config/Config.h"
#include "config/Version.h"
#include "util/Platform.h"
#include "util/StdoutLine.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

int main(int argc, char** argv) {
    velt::platform::prepare_runtime();
    velt::apply_platform_style();
    QApplication app(argc, argv);
    // Formed and read while the window is built; the application object has them before the window is shown.
    velt::begin_app_version();
    velt::begin_window_resources();
    QApplication::setApplicationName(QStringLiteral("ORVANE VELT Configurator"));
    QApplication::setOrganizationName(QStringLiteral("ORVANE"));
    // Lets desktops (Wayland in particular) match the window to the installed menu entry and its icon.
    QApplication::setDesktopFileName(QStringLiteral("velt-ui"));
    // The window's texts in the operator's language when a translation is installed
    // beside the program ("translations/velt-ui_de.qm"); English otherwise. Log lines,
    // files and what goes on the wire stay English either way.
    QTranslator translator;
    if (translator.load(QLocale(), QStringLiteral("velt-ui"), QStringLiteral("_"),
                        QApplication::applicationDirPath() + QStringLiteral("/translations"))) {
        QApplication::installTranslator(&translator);
    }

    // A broken file gives the defaults, as always, and one line that says why.
    const velt::ConfigRead config = velt::read_config();
    velt::MainWindow window(config.config);
    QApplication::setApplicationVersion(velt::app_version());
    QApplication::setWindowIcon(velt::application_icon());
    if (config.problem) {
        const QString line = QStringLiteral("Configuration file %1; using the defaults").arg(config.problem->text());
        velt::write_stdout_line(line);
        window.log(line);
    }
    QTimer* interrupt_timer = velt::install_interrupt_handler(app, window);
    window.show();
    const int exit_code = QApplication::exec();
    interrupt_timer->stop();
    return exit_code;
}
