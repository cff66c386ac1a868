// Program entry: application object, configuration, main window, event loop.
#include "InterruptHandler.h"
#include "MainWindow.h"
#include "config/Config.h"
#include "config/Resources.h"
#include "config/Version.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>

int main(int argc, char** argv) {
#ifdef _WIN32
    // Fusion keeps the look (and the status colours) the same as on Linux.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORVANE VELT Configurator"));
    QApplication::setApplicationVersion(velt::app_version());
    QApplication::setOrganizationName(QStringLiteral("ORVANE"));
    QApplication::setWindowIcon(QIcon(velt::application_icon_path()));
    // Lets desktops (Wayland in particular) match the window to the installed menu entry and its icon.
    QApplication::setDesktopFileName(QStringLiteral("velt-ui"));

    velt::MainWindow window(velt::load_config());
    QTimer* interrupt_timer = velt::install_interrupt_handler(app, window);
    window.show();
    const int exit_code = QApplication::exec();
    interrupt_timer->stop();
    return exit_code;
}
