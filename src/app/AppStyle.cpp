#include "AppStyle.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace velt {

QString platform_style_name() {
#ifdef _WIN32
    // Fusion keeps the look (and the status colours) the same as on Linux.
    return QStringLiteral("Fusion");
#else
    return {};
#endif
}

void apply_platform_style() {
    const QString name = platform_style_name();
    if (name.isEmpty()) return;
    if (QStyle* style = QStyleFactory::create(name)) QApplication::setStyle(style);
}

}  // namespace velt
