#include "SafeFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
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

namespace
{
// The id of a process that has ended.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string leftover(const std::string& label, const char* kind, pid_t pid, const char* suffix)
{
    return ".moodloom-tmp-" + label + "." + kind + "-" + std::to_string(pid) + "-" + suffix;
}
} // namespace

// Only what a process that has ended left for this target goes: not the work of this process or of
// one still running, not a build someone holds locked, not another target's, not other hidden names.
TEST(SafeFile, LeftoversGoOnlyWhenTheProcessThatMadeThemHasEnded)
{
    TempDir dir;
    const std::string target = dir / "Song.tonkbundle";
    fs::create_directories(target);
    const pid_t ended = endedProcess();
    const std::string gone[] = {leftover("Song.tonkbundle", "saving", ended, "AAAAAA"),
                                leftover("Song.tonkbundle", "aside", ended, "BBBBBB"),
                                leftover("Song.tonkbundle", "saving", ended, "GGGGGG")};
    const std::string kept[] = {leftover("Song.tonkbundle", "saving", ::getpid(), "CCCCCC"),
                                leftover("Song.tonkbundle", "saving", 1, "DDDDDD"),
                                leftover("Song.tonkbundle", "saving", ended, "FFFFFF"),
                                ".Song.tonkbundle.saving-abcdef",
                                ".moodloom-tmp-Song.tonkbundle.saving-x-AAAAAA"};
    const std::string other = leftover("Other.tonkbundle", "saving", ended, "EEEEEE");
    for (const std::string& name : {gone[0], gone[1], kept[0], kept[1], kept[2], kept[3], kept[4], other})
    {
        fs::create_directories(dir / name);
        writeText(dir / (name + "/loop0.wav"), "x");
    }
    writeText(dir / gone[2], "a file");
    // Named as earlier saves named their builds: it goes once it has not changed for an hour.
    const std::string oldBuild = ".Song.tonkbundle.saving-Ab12Cd",
                      recentBuild = ".Song.tonkbundle.saving-Xy34Zw";
    const std::string oldAside = ".Song.tonkbundle.old-Ef56Gh";
    fs::create_directories(dir / oldBuild);
    fs::create_directories(dir / recentBuild);
    fs::create_directories(dir / oldAside);
    const struct timeval twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimes((dir / oldBuild).c_str(), twoHoursAgo), 0);
    ASSERT_EQ(::utimes((dir / oldAside).c_str(), twoHoursAgo), 0);
    const int lock = ::open((dir / kept[2]).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    removeLeftoversOf(target);
    std::set<std::string> want = {"Song.tonkbundle", other, recentBuild};
    want.insert(std::begin(kept), std::end(kept));
    EXPECT_EQ(entries(dir.path()), want);
    removeLeftoverReplacements(dir.path());
    want.erase(other);
    EXPECT_EQ(entries(dir.path()), want);
    ::close(lock);

    // A swap by renames killed half way: the target is missing and its previous version waits aside.
    fs::remove_all(target);
    const std::string aside = leftover("Song.tonkbundle", "aside", ended, "HHHHHH");
    const std::string build = leftover("Song.tonkbundle", "saving", ended, "IIIIII");
    fs::create_directories(dir / aside);
    fs::create_directories(dir / build);
    writeText(dir / (aside + "/project.tonk"), "previous");
    removeLeftoversOf(target);
    EXPECT_EQ(readText(target + "/project.tonk"), "previous");
    EXPECT_TRUE(fs::exists(dir / build)) << "nothing goes while the target was missing";
    removeLeftoversOf(target);
    EXPECT_FALSE(fs::exists(dir / build));

    // A live build carries its target's name and this process's id, and is never taken for a leftover.
    ReplacingFolder folder(target);
    ASSERT_TRUE(folder.isOpen());
    EXPECT_EQ(fs::path(folder.buildPath())
                  .filename()
                  .string()
                  .rfind(".moodloom-tmp-Song.tonkbundle.saving-" + std::to_string(::getpid()) + "-", 0),
              0u);
    removeLeftoversOf(target);
    removeLeftoverReplacements(dir.path());
    EXPECT_TRUE(fs::is_directory(folder.buildPath()));
}

// A folder's general cleanup (before an export into it) leaves a previous version that waits aside
// for its target alone: the target's own cleanup puts it back when the swap was killed half way.
TEST(SafeFile, TheCleanupOfAFolderLeavesWhatWaitsAsideToItsTarget)
{
    TempDir dir;
    const std::string target = dir / "take - Audio and MIDI";
    const pid_t ended = endedProcess();
    const std::string aside = leftover("take - Audio and MIDI", "aside", ended, "AAAAAA");
    const std::string build = leftover("take - Audio and MIDI", "saving", ended, "BBBBBB");
    fs::create_directories(dir / aside);
    fs::create_directories(dir / build);
    writeText(dir / (aside + "/Verse.mid"), "previous");

    removeLeftoverReplacements(dir.path());
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{aside});
    removeLeftoversOf(target);
    EXPECT_EQ(readText(target + "/Verse.mid"), "previous");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"take - Audio and MIDI"});
}

// A replacement that knows which entries are its own keeps every other entry of the old folder, and
// fails, changing nothing, when the new version has an entry where a kept one would go.
TEST(SafeFile, AReplacementKeepsTheEntriesItDoesNotOwn)
{
    TempDir dir;
    const std::string target = dir / "media";
    fs::create_directories(target + "/Idea/sub");
    writeText(target + "/Idea/loop0.wav", "old loop");
    writeText(target + "/Idea/loop1.wav", "old loop");
    writeText(target + "/Idea/notes.txt", "mine");
    writeText(target + "/Idea/sub/x", "mine too");
    fs::create_symlink("Idea/notes.txt", target + "/link");
    ASSERT_EQ(::mkfifo((target + "/pipe").c_str(), 0600), 0);
    auto owned = [](const std::string& entry, EntryKind kind)
    { return (entry == "Idea" && kind == EntryKind::Folder) || entry.rfind("Idea/loop", 0) == 0; };
    {
        ReplacingFolder folder(target, owned);
        fs::create_directories(folder.buildPath() + "/Idea");
        writeText(folder.buildPath() + "/Idea/loop0.wav", "new loop");
        ASSERT_TRUE(folder.commit());
    }
    EXPECT_EQ(readText(target + "/Idea/loop0.wav"), "new loop");
    EXPECT_FALSE(fs::exists(target + "/Idea/loop1.wav"));
    EXPECT_EQ(readText(target + "/Idea/notes.txt"), "mine");
    EXPECT_EQ(readText(target + "/Idea/sub/x"), "mine too");
    EXPECT_EQ(fs::read_symlink(target + "/link"), fs::path("Idea/notes.txt"));
    EXPECT_TRUE(fs::is_fifo(target + "/pipe"));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"media"});

    ReplacingFolder folder(target, owned);
    writeText(folder.buildPath() + "/pipe", "in the way");
    EXPECT_FALSE(folder.commit());
    EXPECT_EQ(folder.notKept(), "pipe");
    EXPECT_TRUE(fs::is_fifo(target + "/pipe"));
    EXPECT_EQ(readText(target + "/Idea/loop0.wav"), "new loop");
}
