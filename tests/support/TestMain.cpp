// Shared main for every suite: a widget-capable application on the offscreen platform.
#include <gtest/gtest.h>

#include "util/Platform.h"

#include <QApplication>
#include <QFile>

int main(int argc, char** argv) {
    velt::platform::prepare_runtime();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef _WIN32
    // The offscreen platform on Windows reads fonts from one folder only (Qt's own
    // lib/fonts, which holds none): the system's, as a window would draw with.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") && !qEnvironmentVariableIsEmpty("WINDIR")) {
        qputenv("QT_QPA_FONTDIR", QFile::encodeName(qEnvironmentVariable("WINDIR") + QStringLiteral("/Fonts")));
    }
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
