#include "config/Resources.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace velt {
namespace {

// An installed tree (bin/ and share/velt-ui/ under one prefix) and a source tree, side by side.
class ResourcesTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(base.mkpath("usr/bin"));
        ASSERT_TRUE(base.mkpath("usr/share/velt-ui/licenses"));
        ASSERT_TRUE(base.mkpath("src/assets"));
        touch("src/assets/velt-ui.png");
    }
    void touch(const QString& relative) {
        QFile file(base.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
    }
    QString path(const QString& relative) const { return QFileInfo(base.filePath(relative)).absoluteFilePath(); }

    QTemporaryDir tmp;
    QDir base{tmp.path()};
};

TEST_F(ResourcesTree, InstalledLayoutNextToTheExecutableWins) {
    ASSERT_TRUE(base.mkpath("usr/share/velt-ui/assets"));
    touch("usr/share/velt-ui/assets/velt-ui.png");
    // Preferred over the source tree, and returned without "bin/..".
    EXPECT_EQ(resolve_application_root(path("usr/bin"), "../share/velt-ui", path("src")), path("usr/share/velt-ui"));
    EXPECT_EQ(resolve_application_root(path("usr/bin"), "../share/velt-ui", QString()), path("usr/share/velt-ui"));
    EXPECT_EQ(resolve_application_root(path("usr/bin") + "/", "../share/velt-ui/", QString()),
              path("usr/share/velt-ui"));
}

// The Windows installation keeps the icon and the licences in the program's own folder.
TEST_F(ResourcesTree, FlatLayoutOfTheProgramFolder) {
    ASSERT_TRUE(base.mkpath("Program Files/VELT/assets"));
    touch("Program Files/VELT/assets/velt-ui.png");
    EXPECT_EQ(resolve_application_root(path("Program Files/VELT"), ".", path("src")), path("Program Files/VELT"));
    EXPECT_EQ(resolve_application_root(path("Program Files/VELT"), ".", QString()), path("Program Files/VELT"));
    EXPECT_EQ(resolve_application_root(path("usr/bin"), ".", path("src")), path("src"));
}

TEST_F(ResourcesTree, WithoutAnInstalledIconTheSourceTreeOrTheInstalledPlaceIsUsed) {
    const struct {
        const char* name;
        QString executable_dir;
        QString source_root;
        QString expected;
    } cases[] = {
        // A development build runs from its build folder, next to nothing installed.
        {"development build", path("usr/bin"), path("src"), path("src")},
        {"source root is cleaned", path("usr/bin"), path("src") + "/./", path("src")},
        // A packaged build has no source root: it never looks outside its installation,
        // and a missing icon simply stays missing there.
        {"packaged build, damaged installation", path("usr/bin"), QString(), path("usr/share/velt-ui")},
        {"no application object yet", QString(), path("src"), path("src")},
        {"nothing known", QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_application_root(c.executable_dir, "../share/velt-ui", c.source_root), c.expected) << c.name;
    }
}

TEST_F(ResourcesTree, AFolderWithoutTheIconDoesNotCountAsInstalled) {
    // licenses/ exists but assets/velt-ui.png does not; a directory of that name does not count either.
    ASSERT_TRUE(base.mkpath("usr/share/velt-ui/assets/velt-ui.png"));
    EXPECT_EQ(resolve_application_root(path("usr/bin"), "../share/velt-ui", path("src")), path("src"));
}

TEST(Resources, IconAndLicencesAreFoundFromTheTestBinary) {
    const QString root = application_root();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(application_icon_path(), QDir(root).filePath("assets/velt-ui.png"));
    EXPECT_EQ(application_licenses_path(), QDir(root).filePath("licenses"));
    EXPECT_TRUE(QFileInfo(application_icon_path()).isFile()) << application_icon_path().toStdString();
    EXPECT_TRUE(QFileInfo(application_licenses_path()).isDir()) << application_licenses_path().toStdString();
}

}  // namespace
}  // namespace velt
