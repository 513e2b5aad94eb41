#include "SafeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "safefile-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
} // namespace

TEST(SafeFile, ExchangeSwapsFoldersAndFilesWholeEitherWay)
{
    const std::pair<const char*, std::function<bool(const std::string&, const std::string&)>> ways[] = {
        {"exchange", exchangePaths}, {"renames", exchangePathsByRenames}};
    for (const auto& [name, exchange] : ways)
    {
        TempDir dir;
        const std::string a = dir / "new", b = dir / "Song.tonkbundle";
        fs::create_directories(a + "/inner");
        fs::create_directories(b);
        writeText(a + "/inner/x", "new");
        writeText(b + "/y", "old");
        ASSERT_TRUE(exchange(a, b)) << name;
        EXPECT_EQ(readText(b + "/inner/x"), "new") << name;
        EXPECT_EQ(readText(a + "/y"), "old") << name;
        // Nothing else is left behind.
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"Song.tonkbundle", "new"})) << name;

        // A missing side changes nothing.
        EXPECT_FALSE(exchange(dir / "missing", b)) << name;
        EXPECT_EQ(readText(b + "/inner/x"), "new") << name;
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"Song.tonkbundle", "new"})) << name;
    }
}

// A saved bundle is this folder: hidden beside its target while it is built, and afterwards with the
// permissions of any folder the user makes.
TEST(SafeFile, AReplacingFolderIsBuiltHiddenBesideItsTargetWithNormalPermissions)
{
    TempDir dir;
    ReplacingFolder first(dir / "Song.tonkbundle");
    ReplacingFolder second(dir / "Song.tonkbundle");
    ASSERT_TRUE(first.isOpen());
    EXPECT_NE(first.buildPath(), second.buildPath());
    EXPECT_EQ(fs::path(first.buildPath()).parent_path(), fs::path(dir.path()));
    EXPECT_TRUE(isReplacementTempName(fs::path(first.buildPath()).filename().string()));
    EXPECT_TRUE(entries(first.buildPath()).empty());
    struct stat info;
    ASSERT_EQ(::stat(first.buildPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~currentUmask());
    EXPECT_FALSE(ReplacingFolder(dir / "missing/Song.tonkbundle").isOpen());
    writeText(dir / "file", "x");
    EXPECT_FALSE(ReplacingFolder(dir / "file").isOpen());
}

// The previous folder waits until the replacement goes, so a save of several pieces can put it back.
TEST(SafeFile, ACommittedFolderCanBeRevertedUntilItGoes)
{
    for (const bool existed : {true, false})
    {
        TempDir dir;
        const std::string target = dir / "media";
        if (existed)
        {
            fs::create_directories(target + "/Old");
            writeText(target + "/Old/loop0.wav", "old");
        }
        {
            ReplacingFolder folder(target);
            ASSERT_TRUE(folder.isOpen());
            fs::create_directories(folder.buildPath() + "/New");
            writeText(folder.buildPath() + "/New/loop0.wav", "new");
            EXPECT_FALSE(folder.revert()) << "nothing was committed yet";
            ASSERT_TRUE(folder.commit()) << existed;
            EXPECT_EQ(readText(target + "/New/loop0.wav"), "new");
            EXPECT_FALSE(fs::exists(target + "/Old"));
            ASSERT_TRUE(folder.revert()) << existed;
            EXPECT_EQ(readText(target + "/Old/loop0.wav"), existed ? "old" : "<missing>");
            EXPECT_FALSE(fs::exists(target + "/New"));
        }
        // Nothing but what was there before is left.
        EXPECT_EQ(entries(dir.path()), existed ? std::set<std::string>{"media"} : std::set<std::string>{})
            << existed;
    }

    TempDir dir;
    fs::create_directories(dir / "media/Old");
    {
        ReplacingFolder folder(dir / "media");
        writeText(folder.buildPath() + "/x", "new");
        ASSERT_TRUE(folder.commit());
    }
    EXPECT_EQ(entries(dir / "media"), std::set<std::string>{"x"});
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"media"});
}

TEST(SafeFile, SyncReportsWhatItCannotReach)
{
    TempDir dir;
    fs::create_directories(dir / "a/b");
    writeText(dir / "a/b/c", "x");
    fs::create_symlink(dir / "nowhere", dir / "a/link");
    EXPECT_TRUE(syncTree(dir.path()));
    EXPECT_FALSE(syncTree(dir / "none"));
}
