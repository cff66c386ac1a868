#include "config/Resources.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace velt {
namespace {

TEST(Resources, RootIsTheNearestDirectoryWithTheIcon) {
    QTemporaryDir tmp;
    const QDir base(tmp.path());
    ASSERT_TRUE(base.mkpath("install/assets"));
    ASSERT_TRUE(base.mkpath("install/bin/deep/er"));
    QFile icon(base.filePath("install/assets/velt-ui.png"));
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.close();
    const QString root = QFileInfo(base.filePath("install")).absoluteFilePath();

    EXPECT_EQ(find_application_root(base.filePath("install/bin/deep/er"), "/fallback"), root);
    EXPECT_EQ(find_application_root(root, "/fallback"), root);
    // An assets folder without the icon does not count.
    ASSERT_TRUE(base.mkpath("other/assets"));
    EXPECT_EQ(find_application_root(base.filePath("other"), "/fallback"), "/fallback");
    EXPECT_EQ(find_application_root(QString(), "/fallback"), "/fallback");
}

TEST(Resources, IconAndLicencesAreFoundFromTheTestBinary) {
    const QString root = application_root();
    EXPECT_EQ(application_icon_path(), QDir(root).filePath("assets/velt-ui.png"));
    EXPECT_EQ(application_licenses_path(), QDir(root).filePath("licenses"));
    EXPECT_TRUE(QFileInfo(application_icon_path()).isFile()) << application_icon_path().toStdString();
    EXPECT_TRUE(QFileInfo(application_licenses_path()).isDir()) << application_licenses_path().toStdString();
}

}  // namespace
}  // namespace velt
