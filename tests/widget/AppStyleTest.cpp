// The style velt-ui draws with: Fusion on Windows, the platform's own on Linux.
#include "AppStyle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace {

// The test program's own style may already be Fusion (offscreen's default), so the choice
// is made over the classic Windows style, the one a Windows program gets without it.
TEST(AppStyleTest, WindowsSwitchesToFusionAndLinuxKeepsTheStyleItHas) {
    const QString before = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_EQ(QApplication::style()->name().toLower(), QStringLiteral("windows"));

    velt::apply_platform_style();
    const QString chosen = QApplication::style()->name().toLower();
    QApplication::setStyle(QStyleFactory::create(before));

#ifdef _WIN32
    EXPECT_EQ(velt::platform_style_name(), QStringLiteral("Fusion"));
    EXPECT_EQ(chosen, QStringLiteral("fusion"));
#else
    EXPECT_TRUE(velt::platform_style_name().isEmpty());
    EXPECT_EQ(chosen, QStringLiteral("windows"));
#endif
}

}  // namespace
