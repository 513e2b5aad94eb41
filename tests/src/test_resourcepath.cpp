#include "ResourcePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

// One process, one order: the default first, then the override.
TEST(ResourcePath, DefaultIsResTrialBesideTheExecutableThenOverridable)
{
    const char* first = resourcePath();
    EXPECT_EQ(first, resourcePath());
    const std::string expected = QCoreApplication::applicationDirPath().toStdString() + "/res_trial/";
    EXPECT_EQ(std::string(first), expected);

    setResourcePath("/tmp/other-res");
    const char* second = resourcePath();
    EXPECT_EQ(std::string(second), "/tmp/other-res/");
    EXPECT_EQ(second, resourcePath());
    // The pointer handed out earlier still reads its old text.
    EXPECT_EQ(std::string(first), expected);

    setResourcePath("/tmp/third/");
    EXPECT_EQ(std::string(resourcePath()), "/tmp/third/");
}

// The build tree has res_trial/ beside the program; an installed program finds share/moodloom/resources.
TEST(ResourcePath, BesideTheProgramOrInstalled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    QDir(dir.path()).mkpath("build/bin/res_trial");
    QDir(dir.path()).mkpath("prefix/bin");
    QDir(dir.path()).mkpath("prefix/share/moodloom/resources");
    QDir(dir.path()).mkpath("nothing/bin");
    EXPECT_EQ(resourceFolderFor(root + "/build/bin"), root + "/build/bin/res_trial/");
    EXPECT_EQ(resourceFolderFor(root + "/prefix/bin"), root + "/prefix/share/moodloom/resources/");
    // Neither: the build tree's place, where a missing folder shows in the log.
    EXPECT_EQ(resourceFolderFor(root + "/nothing/bin"), root + "/nothing/bin/res_trial/");
    // Both: the folder beside the program wins.
    QDir(dir.path()).mkpath("prefix/bin/res_trial");
    EXPECT_EQ(resourceFolderFor(root + "/prefix/bin"), root + "/prefix/bin/res_trial/");
}
