#include "ResourcePath.h"

#include <QCoreApplication>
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
