// Finding the music applications' programs: the install-folder table against fake folder trees, the
// platform layer against real executable and non-executable files, and what detection keeps.
#include "DawDetection.h"
#include "DawInstallFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// One row of the install-folder table: the folders to create below a temporary folder, and the
// whole result expected from the search.
struct TableCase
{
    const char* what;
    std::vector<const char*> folders;
    // DAW index -> program path below the temporary folder.
    std::map<int, const char*> expected;
};

// GoogleTest builds a new fixture for each row, so every row starts with an empty temporary
// folder.
class DawTableTest : public ::testing::TestWithParam<TableCase>
{
protected:
    QTemporaryDir dir;
    DawInstallRoots roots()
    {
        // The order matters: ProgramData first, then the 64-bit program folder, then the x86 one.
        // Swapping the last two would turn round the rows where a program is in both.
        return {dir.path() + "/ProgramData", dir.path() + "/Program Files",
                dir.path() + "/Program Files (x86)"};
    }
};

TEST_P(DawTableTest, FindsTheProgramThatWins)
{
    const TableCase& c = GetParam();
    ASSERT_TRUE(dir.isValid());
    // Only folders are created, not the programs. The search therefore decides by folder and
    // builds the program path from it, without looking for the file.
    for (const char* folder : c.folders)
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder)) << folder;
    QMap<int, QString> expected;
    for (const auto& [index, program] : c.expected)
        expected[index] = dir.path() + "/" + program;
    // Comparing whole maps also catches programs that were found but not expected.
    EXPECT_EQ(findDawExecutables(roots()), expected) << c.what;
}

// Which version wins depends on the program: the newer for Live and Cubase, the older for FL
// Studio. The 64-bit folder comes before version, so Cubase 5 there beats Cubase 6 under x86. The
// map keys are 0 for Live, 1 for FL Studio, 5 for Cubase and 8 for REAPER.
const TableCase kTableCases[] = {
    {"nothing installed", {}, {}},
    {"roots that do not exist", {"Other"}, {}},
    {"Live 8",
     {"ProgramData/Ableton/Live 8/Program"},
     {{0, "ProgramData/Ableton/Live 8/Program/Ableton Live 8.exe"}}},
    {"Live 8 and 9: the newer",
     {"ProgramData/Ableton/Live 8/Program", "ProgramData/Ableton/Live 9/Program"},
     {{0, "ProgramData/Ableton/Live 9/Program/Ableton Live 9.exe"}}},
    {"Live without its Program folder", {"ProgramData/Ableton/Live 9"}, {}},
    {"FL Studio 10 and 8: the older",
     {"Program Files (x86)/Image-Line/FL Studio 10", "Program Files (x86)/Image-Line/FL Studio 8"},
     {{1, "Program Files (x86)/Image-Line/FL Studio 8/FL.exe"}}},
    {"FL Studio in both: the 64-bit one",
     {"Program Files (x86)/Image-Line/FL Studio 9", "Program Files/Image-Line/FL Studio 10"},
     {{1, "Program Files/Image-Line/FL Studio 10/FL.exe"}}},
    {"Image-Line without a known version", {"Program Files/Image-Line/FL Studio 20"}, {}},
    {"Cubase 5 and 6: the newer",
     {"Program Files (x86)/Steinberg/Cubase 5", "Program Files (x86)/Steinberg/Cubase 6"},
     {{5, "Program Files (x86)/Steinberg/Cubase 6/Cubase6.exe"}}},
    {"Cubase in both: the 64-bit folder's, even older",
     {"Program Files (x86)/Steinberg/Cubase 6", "Program Files/Steinberg/Cubase 5"},
     {{5, "Program Files/Steinberg/Cubase 5/Cubase5.exe"}}},
    {"REAPER x86", {"Program Files (x86)/REAPER"}, {{8, "Program Files (x86)/REAPER/reaper.exe"}}},
    {"REAPER in both: the 64-bit one",
     {"Program Files (x86)/REAPER", "Program Files/REAPER"},
     {{8, "Program Files/REAPER/reaper.exe"}}},
    {"names compare case-sensitively", {"Program Files/reaper", "Program Files/steinberg/Cubase 6"}, {}},
    {"everything at once",
     {"ProgramData/Ableton/Live 9/Program", "Program Files/Image-Line/FL Studio 9",
      "Program Files/Steinberg/Cubase 6", "Program Files/REAPER"},
     {{0, "ProgramData/Ableton/Live 9/Program/Ableton Live 9.exe"},
      {1, "Program Files/Image-Line/FL Studio 9/FL.exe"},
      {5, "Program Files/Steinberg/Cubase 6/Cubase6.exe"},
      {8, "Program Files/REAPER/reaper.exe"}}},
};

INSTANTIATE_TEST_SUITE_P(InstallFolders, DawTableTest, ::testing::ValuesIn(kTableCases));

TEST(DawTable, AFileNamedLikeAFolderIsNoInstall)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Program Files"));
    // A plain file takes the name of the install folder, so a check for mere existence would
    // wrongly accept it.
    QFile file(dir.path() + "/Program Files/REAPER");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(findDawExecutables({QString(), dir.path() + "/Program Files", QString()}).isEmpty());
}

// The Windows folder names, as relative paths, must not be found below the working folder.
TEST(DawTable, ThisPlatformsRootsIgnoreWindowsFoldersBelowTheWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("C:/Program Files/REAPER"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("C:/ProgramData/Ableton/Live 9/Program"));
    // The working folder belongs to the whole process. It is put back before the check, so that
    // later tests do not run inside a temporary folder that is about to be deleted.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QMap<int, QString> found = findDawExecutables(dawInstallRoots());
    QDir::setCurrent(before);
    EXPECT_TRUE(found.isEmpty()) << found.value(8).toStdString();
}

// An ASSERT that fails here leaves only this helper; the calling test goes on and fails at its own
// checks. The helper returns void because fatal assertions need that.
void makeFile(const QString& path, bool executable)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        p |= QFile::ExeOwner;
    // Permissions are set explicitly, so the result does not depend on the umask or on the
    // defaults for new files.
    ASSERT_TRUE(file.setPermissions(p));
}

// One row for the platform layer: what lies at the program's path in the system root and in the
// home root, and which of the two must win.
struct LayerCase
{
    const char* what;
    int systemProgram; // 0 none, 1 a plain file, 2 an executable file, 3 a folder
    int homeProgram;
    const char* expected; // "system", "home" or ""
};

// Adds nothing to its base, but TEST_P and the instantiation need a named fixture that carries the
// parameter type.
class DawLayerTest : public ::testing::TestWithParam<LayerCase>
{
};

TEST_P(DawLayerTest, AcceptsOnlyAnExistingExecutableFile)
{
    const LayerCase& c = GetParam();
    QTemporaryDir dir;
    const QString system = dir.path() + "/system";
    const QString home = dir.path() + "/home";
    // Both roots are filled by the same rules. Kind 0 creates nothing, not even the parent
    // folders.
    for (const auto& [root, kind] : {std::pair{system, c.systemProgram}, std::pair{home, c.homeProgram}})
    {
        const QString program = root + "/opt/REAPER/reaper";
        if (kind == 1 || kind == 2)
        {
            makeFile(program, kind == 2);
        }
        else if (kind == 3)
        {
            // A folder normally has its execute bit set, so testing that permission alone would
            // accept it as a program.
            ASSERT_TRUE(QDir().mkpath(program));
        }
    }
    QMap<int, QString> expected;
    if (std::string(c.expected) == "system")
        expected[8] = system + "/opt/REAPER/reaper";
    else if (std::string(c.expected) == "home")
        expected[8] = home + "/opt/REAPER/reaper";
    EXPECT_EQ(installedDawPrograms(system, home), expected) << c.what;
}

// The user's own program wins only if it can be run: with a plain file at home and an executable
// in the system root, the system one is taken.
const LayerCase kLayerCases[] = {
    {"nothing", 0, 0, ""},
    {"system-wide executable", 2, 0, "system"},
    {"the user's own executable", 0, 2, "home"},
    {"both: the user's own", 2, 2, "home"},
    {"the user's is not executable", 2, 1, "system"},
    {"neither executable", 1, 1, ""},
    {"a folder named like the program", 3, 3, ""},
};

INSTANTIATE_TEST_SUITE_P(Linux, DawLayerTest, ::testing::ValuesIn(kLayerCases));

TEST(DawDetection, KeepsWhatTheLayerFindsInTheUsersHome)
{
    QTemporaryDir dir;
    makeFile(dir.path() + "/opt/REAPER/reaper", true);
    // HOME is changed for the first detection only and restored before the results are read, so
    // the checks also show that the result is kept and not looked up again on reading.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    detectDawExecutables();
    qputenv("HOME", home);
    EXPECT_EQ(dawExecutables().value(8), dir.path() + "/opt/REAPER/reaper");
    EXPECT_TRUE(dawExecutables().value(0).isEmpty());

    // Found again at each detection, not remembered.
    detectDawExecutables();
    // Compared with the temporary path and not with an empty string, because the machine running
    // the test may have a REAPER of its own.
    EXPECT_NE(dawExecutables().value(8), dir.path() + "/opt/REAPER/reaper");
}
} // namespace
