// What a save does to the files around the song: a bundle that is a link, files the user keeps in a
// bundle, saves killed at every step, the temporary folders they leave, and idea names of every kind.
#include "HostTestSupport.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "MasterBus.h"
#include "Project.h"
#include "ProjectBundle.h"
#include "ProjectFixtures.h"
#include "SafeFile.h"
#include "TestFakes.h"
#include "TonkEngineRender.h"
#include "Transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Every call that changes the file system, or flushes it, is a point where a save can be killed. A
// child process that sets killAtStep dies by SIGKILL at that call, before it happens.
namespace
{
int killAtStep = 0;
int stepsTaken = 0;

void step()
{
    if (killAtStep > 0 && ++stepsTaken == killAtStep)
        ::kill(::getpid(), SIGKILL);
}

// Runs once, just before the first rename whose source it accepts (and on that rename's thread).
std::function<bool(const std::string& from)> beforeRename;

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C"
{
    int rename(const char* from, const char* to)
    {
        step();
        if (beforeRename)
        {
            // Off while it runs, so renames it makes itself pass.
            std::function<bool(const std::string&)> hook = std::move(beforeRename);
            beforeRename = nullptr;
            if (!hook(from))
                beforeRename = std::move(hook);
        }
        return real<int (*)(const char*, const char*)>("rename")(from, to);
    }
    int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
    {
        step();
        return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(fromDir, from,
                                                                                            toDir, to, flags);
    }
    int mkdir(const char* path, mode_t mode)
    {
        step();
        return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
    }
    int rmdir(const char* path)
    {
        step();
        return real<int (*)(const char*)>("rmdir")(path);
    }
    int unlink(const char* path)
    {
        step();
        return real<int (*)(const char*)>("unlink")(path);
    }
    int unlinkat(int dir, const char* path, int flags)
    {
        step();
        return real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
    }
    int remove(const char* path)
    {
        step();
        return real<int (*)(const char*)>("remove")(path);
    }
    int link(const char* from, const char* to)
    {
        step();
        return real<int (*)(const char*, const char*)>("link")(from, to);
    }
    int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
    {
        step();
        return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to,
                                                                                flags);
    }
    int fsync(int fd)
    {
        step();
        return real<int (*)(int)>("fsync")(fd);
    }
}

namespace
{
using namespace projects;
using hosttest::writeFile;

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList hiddenEntries(const QString& folder)
{
    return QDir(folder)
        .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .filter(QRegExp("^\\."));
}

// Nothing a save leaves behind, its temporary folders and files, is left in the folder.
::testing::AssertionResult noLeftovers(const QString& folder)
{
    const QStringList hidden = hiddenEntries(folder);
    if (hidden.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << folder.toStdString() << ": " << hidden.join(",").toStdString();
}

// The song as it sounds and reads: tempo, and each idea's name, activity and loops (length, mute and
// a hash of the audio), of its first ideas or all of them.
std::string songSignature(size_t numIdeas = SIZE_MAX)
{
    std::string text = "bpm " + std::to_string(engine()->getProject()->bpm()) + "\n";
    Idea* active = ideas()->activeIdea();
    std::vector<Idea*> list(ideas()->begin(), ideas()->end());
    list.resize(std::min(numIdeas, list.size()));
    for (Idea* idea : list)
    {
        text += "idea " + idea->name() + (idea == active ? " (active)" : "") + "\n";
        for (const std::shared_ptr<Loop>& loop : idea->loops())
        {
            text += "  loop " + std::to_string(loop->numFrames()) + " frames, hash " +
                    std::to_string(audioHash(*loop)) +
                    (loop->isMuted() ? ", muted" : "") + ", " + std::to_string(loop->notes().size()) +
                    " notes\n";
        }
    }
    return text;
}

void oldSong()
{
    engine()->clearProject();
    engine()->setTempo(100.0f);
    addIdea("Verse", {{3000, false, notesAt({{0, 60}})}, {1500, true, {}}}, 1);
    addIdea("Gone later", {{2000, false, {}}}, 3);
}

// Differs from the old song in every piece: an idea removed, one added, loops of other lengths.
void newSong()
{
    engine()->clearProject();
    engine()->setTempo(140.0f);
    addIdea("Verse", {{2500, false, notesAt({{10000, 62}})}}, 5);
    addIdea("Chorus", {{4000, true, {}}, {1000, false, {}}}, 7);
    addIdea("Empty", {}, 9);
}

std::string signatureOf(const std::function<void()>& build)
{
    build();
    return songSignature();
}

class ProjectBundleSaveTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
};
} // namespace

// The bundle path is a link to a folder elsewhere: the save goes into that folder, the link stays a
// link, and what else the user keeps in the bundle survives the save, wherever it lies in it.
TEST_F(ProjectBundleSaveTest, ASaveThroughALinkedBundleKeepsTheFilesThatAreNotTheSongs)
{
    ASSERT_TRUE(QDir().mkpath(path("real")));
    oldSong();
    ASSERT_EQ(ProjectBundle::save(engine(), path("real/Song.tonkbundle"), nullptr), 0);
    ASSERT_TRUE(QFile::link(path("real/Song.tonkbundle"), path("Song.tonkbundle")));
    const QString media = "real/Song.tonkbundle/project - Audio and MIDI/";
    const QStringList mine = {"real/Song.tonkbundle/MY_NOTES.txt",
                              "real/Song.tonkbundle/.hidden notes",
                              "real/Song.tonkbundle/Drafts/take 1.wav",
                              media + "reference.wav",
                              media + "lyrics.txt",
                              media + "Verse/tuning.txt",
                              media + "Gone later/cover.png",
                              media + "Verse/old takes/loop0.wav"};
    for (const QString& file : mine)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(file)).absolutePath()));
        writeFile(path(file), file.toUtf8());
    }
    ASSERT_TRUE(QFile::link("MY_NOTES.txt", path("real/Song.tonkbundle/notes link")));

    const std::string saved = signatureOf(newSong);
    QString error;
    ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), &error), 0) << error.toStdString();

    EXPECT_TRUE(QFileInfo(path("Song.tonkbundle")).isSymLink());
    EXPECT_EQ(QFileInfo(path("Song.tonkbundle")).symLinkTarget(), path("real/Song.tonkbundle"));
    for (const QString& file : mine)
        EXPECT_EQ(readText(path(file)), file.toUtf8()) << file.toStdString();
    EXPECT_EQ(QFileInfo(path("real/Song.tonkbundle/notes link")).symLinkTarget(),
              path("real/Song.tonkbundle/MY_NOTES.txt"));
    // The song's own files of the removed idea are gone; the user's file in its folder is not.
    EXPECT_FALSE(QFileInfo::exists(path(media + "Gone later/loop0.wav")));
    EXPECT_FALSE(QFileInfo::exists(path(media + "Gone later.wav")));
    EXPECT_TRUE(noLeftovers(m_dir.path()));
    EXPECT_TRUE(noLeftovers(path("real")));

    // The new song opens through the link and through the real folder; the kept idea folder of the
    // removed idea comes back last, as an idea without loops.
    for (const QString& song : {path("Song.tonkbundle"), path("real/Song.tonkbundle")})
    {
        engine()->clearProject();
        ASSERT_TRUE(ProjectBundle::open(engine(), song));
        EXPECT_EQ(songSignature(3), saved) << song.toStdString();
        std::vector<Idea*> list(ideas()->begin(), ideas()->end());
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list[3]->name(), "A New Idea");
        EXPECT_EQ(list[3]->numLoops(), 0);
    }
}

// The same for a plain project's media folder, and a link that leads nowhere is refused.
TEST_F(ProjectBundleSaveTest, APlainProjectKeepsTheFilesInItsMediaFolder)
{
    oldSong();
    ASSERT_EQ(ProjectBundle::save(engine(), path("take.tonk"), nullptr), 0);
    writeFile(path("take - Audio and MIDI/MY_NOTES.txt"), "mine");
    writeFile(path("take - Audio and MIDI/Verse/MY_NOTES.txt"), "mine too");
    newSong();
    QString error;
    ASSERT_EQ(ProjectBundle::save(engine(), path("take.tonk"), &error), 0) << error.toStdString();
    EXPECT_EQ(readText(path("take - Audio and MIDI/MY_NOTES.txt")), "mine");
    EXPECT_EQ(readText(path("take - Audio and MIDI/Verse/MY_NOTES.txt")), "mine too");
    EXPECT_TRUE(QFileInfo(path("take - Audio and MIDI/Chorus/loop1.wav")).isFile());
    EXPECT_TRUE(noLeftovers(m_dir.path()));
    EXPECT_TRUE(noLeftovers(path("take - Audio and MIDI")));

    ASSERT_TRUE(QFile::link(path("nowhere"), path("Lost.tonkbundle")));
    EXPECT_NE(ProjectBundle::save(engine(), path("Lost.tonkbundle"), &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
}

// A file of the user's where the new version needs a folder of that name: the save fails and
// removes nothing, rather than lose the file.
TEST_F(ProjectBundleSaveTest, AFileInTheWayOfTheNewVersionFailsTheSaveAndStays)
{
    // Where the new version puts an idea's folder, its mix, and its notes.
    for (const QString& name : {QString("Chorus"), QString("Chorus.wav"), QString("Chorus.mid")})
    {
        SCOPED_TRACE(name.toStdString());
        const QString mine = path("Song.tonkbundle/project - Audio and MIDI/") + name;
        QDir(path("Song.tonkbundle")).removeRecursively();
        oldSong();
        ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), nullptr), 0);
        const std::string before = songSignature();
        writeFile(mine, "a file of mine");
        newSong();
        QString error;
        EXPECT_NE(ProjectBundle::save(engine(), path("Song.tonkbundle"), &error), 0);
        EXPECT_NE(error.indexOf(name), -1) << error.toStdString();
        EXPECT_EQ(readText(mine), "a file of mine");
        EXPECT_TRUE(noLeftovers(m_dir.path()));
        engine()->clearProject();
        ASSERT_TRUE(ProjectBundle::open(engine(), path("Song.tonkbundle")));
        EXPECT_EQ(songSignature(), before);
    }
}

// An open of a plain project while its save sits between the media folder's swap and the project
// file's rename leaves that rename to the save, so the file and its media stay of one version.
TEST_F(ProjectBundleSaveTest, AnOpenDuringAPlainProjectsSaveLeavesTheLastRenameToTheSave)
{
    oldSong();
    ASSERT_EQ(ProjectBundle::save(engine(), path("take.tonk"), nullptr), 0);
    const std::string newSignature = signatureOf(newSong);
    bool tidied = false;
    beforeRename = [&](const std::string& from)
    {
        const std::string pending = "/.moodloom-tmp-pending.tonk";
        if (from.size() < pending.size() ||
            from.compare(from.size() - pending.size(), pending.size(), pending) != 0)
            return false;
        // What an open does to the files first (the rest of an open needs the GUI thread).
        ProjectBundle::tidy(path("take.tonk"));
        tidied = true;
        return true;
    };
    QString error;
    EXPECT_EQ(ProjectBundle::save(engine(), path("take.tonk"), &error), 0) << error.toStdString();
    beforeRename = nullptr;
    ASSERT_TRUE(tidied);
    engine()->clearProject();
    ASSERT_TRUE(ProjectBundle::open(engine(), path("take.tonk")));
    EXPECT_EQ(songSignature(), newSignature);
    EXPECT_TRUE(hiddenEntries(path("take - Audio and MIDI")).isEmpty())
        << hiddenEntries(path("take - Audio and MIDI")).join(",").toStdString();
}

// A save killed at each step of its work leaves the old song or the new one, never a mix; what it
// left behind is gone after the next open, and after the next save.
TEST_F(ProjectBundleSaveTest, ASaveKilledAtAnyStepLeavesTheOldSongOrTheNew)
{
    const std::string oldSignature = signatureOf(oldSong);
    const std::string newSignature = signatureOf(newSong);
    for (const QString& name : {QString("Song.tonkbundle"), QString("take.tonk")})
    {
        const QString media = ProjectBundle::isBundle(name) ? name + "/project - Audio and MIDI"
                                                            : QString("take - Audio and MIDI");
        int killed = 0, asOld = 0, asNew = 0;
        for (int at = 1;; ++at)
        {
            SCOPED_TRACE(name.toStdString() + ", killed at step " + std::to_string(at));
            QDir(path(name)).removeRecursively();
            QFile::remove(path(name));
            QDir(path(media)).removeRecursively();
            oldSong();
            ASSERT_EQ(ProjectBundle::save(engine(), path(name), nullptr), 0);
            newSong();
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t child = ::fork();
            if (child == 0)
            {
                stepsTaken = 0;
                killAtStep = at;
                const int result = ProjectBundle::save(engine(), path(name), nullptr);
                ::_exit(result == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFEXITED(status))
            {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ++killed;
            const bool openFirst = at % 2 == 1;
            if (openFirst)
            {
                engine()->clearProject();
                ASSERT_TRUE(ProjectBundle::open(engine(), path(name)));
                const std::string opened = songSignature();
                EXPECT_TRUE(opened == oldSignature || opened == newSignature) << opened;
                (opened == oldSignature ? asOld : asNew) += 1;
                EXPECT_TRUE(noLeftovers(m_dir.path()));
            }
            newSong();
            QString error;
            ASSERT_EQ(ProjectBundle::save(engine(), path(name), &error), 0) << error.toStdString();
            EXPECT_TRUE(noLeftovers(m_dir.path()));
            EXPECT_TRUE(noLeftovers(path(media)));
            engine()->clearProject();
            ASSERT_TRUE(ProjectBundle::open(engine(), path(name)));
            EXPECT_EQ(songSignature(), newSignature);
            ASSERT_LT(at, 2000) << "the save never ends";
        }
        // Both outcomes were met, so the kills fell before and after the step that decides.
        EXPECT_GT(killed, 10) << name.toStdString();
        EXPECT_GT(asOld, 0) << name.toStdString();
        EXPECT_GT(asNew, 0) << name.toStdString();
    }
}

// Names that once made a song unsaveable: each idea saves, and reopens under its name (a name that is
// not UTF-8 reads its other bytes as Latin-1), in a bundle and in a plain project.
TEST_F(ProjectBundleSaveTest, EveryIdeaNameSavesAndReopens)
{
    struct Name
    {
        std::string name;
        std::string reopened;
        std::string folder;
    };
    const Name names[] = {
        {".moodloom-tmp-x", ".moodloom-tmp-x", "_moodloom-tmp-x"},
        {".moodloom-tmp-", ".moodloom-tmp-", "_moodloom-tmp-"},
        {"Caf\xe9", "Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"\xff\xfe half \xc3", "\xc3\xbf\xc3\xbe half \xc3\x83", "\xc3\xbf\xc3\xbe half \xc3\x83"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9", "Caf\xc3\xa9 (2)"},
        {".hidden", ".hidden", ".hidden"},
        {"Verse", "Verse", "Verse"},
    };
    for (const QString& song : {QString("Names.tonkbundle"), QString("names.tonk")})
    {
        SCOPED_TRACE(song.toStdString());
        engine()->clearProject();
        int seed = 1;
        for (const Name& n : names)
            addIdea(n.name, {{1000 + 100 * seed, false, notesAt({{0, 60}})}}, seed), ++seed;
        addIdea(".moodloom-tmp-empty", {}, seed);
        QString error;
        ASSERT_EQ(ProjectBundle::save(engine(), path(song), &error), 0) << error.toStdString();
        const QString media = ProjectBundle::mediaFolder(ProjectBundle::projectFile(path(song)));
        for (const Name& n : names)
            EXPECT_TRUE(
                fs::is_regular_file(QFile::encodeName(media).toStdString() + "/" + n.folder + "/loop0.wav"))
                << n.folder;
        engine()->clearProject();
        ASSERT_TRUE(ProjectBundle::open(engine(), path(song)));
        std::vector<Idea*> list(ideas()->begin(), ideas()->end());
        ASSERT_EQ(list.size(), std::size(names) + 1);
        for (size_t i = 0; i < std::size(names); ++i)
        {
            EXPECT_EQ(list[i]->name(), names[i].reopened) << i;
            ASSERT_EQ(list[i]->numLoops(), 1) << i;
            EXPECT_EQ(list[i]->loops()[0]->numFrames(), 1000 + 100 * static_cast<int64_t>(i + 1)) << i;
            EXPECT_EQ(list[i]->loops()[0]->notes().size(), 1u) << i;
        }
        EXPECT_EQ(list.back()->name(), ".moodloom-tmp-empty");
    }

    // The export of the ideas' notes and mixes into a folder keeps every file it wrote.
    const fs::path out = QFile::encodeName(path("export")).toStdString();
    fs::create_directories(out);
    ASSERT_TRUE(engine()->renderIdeasToWav(out.string()));
    ASSERT_TRUE(engine()->writeIdeasToMidi(out.string()));
    for (const Name& n : names)
    {
        EXPECT_TRUE(fs::is_regular_file(out / (n.folder + ".wav"))) << n.folder;
        EXPECT_TRUE(fs::is_regular_file(out / (n.folder + ".mid"))) << n.folder;
        EXPECT_TRUE(fs::is_regular_file(out / n.folder / "loop0.wav")) << n.folder;
    }
}

// An idea folder made where names are Latin-1 opens under its name read as Latin-1, with its loops and
// notes, and the next save keeps it (under that name in UTF-8).
TEST_F(ProjectBundleSaveTest, ALatin1IdeaFolderOpensAndSavesAgain)
{
    engine()->clearProject();
    addIdea("Cafe", {{1200, false, notesAt({{0, 60}, {5000, 64}})}, {800, true, {}}}, 1);
    addIdea("Verse", {{900, false, {}}}, 4);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Old.tonkbundle"), nullptr), 0);
    const std::string media =
        QFile::encodeName(path("Old.tonkbundle/project - Audio and MIDI")).toStdString();
    fs::rename(media + "/Cafe", media + "/Caf\xe9");
    fs::rename(media + "/Cafe.mid", media + "/Caf\xe9.mid");
    fs::rename(media + "/Cafe.wav", media + "/Caf\xe9.wav");
    // As another program writes it: the folders alone.
    writeFile(path("Old.tonkbundle/project.tonk"), "{ \"project\" : { \"bpm\" : 120 } }");

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "as found" : "saved again");
        engine()->clearProject();
        ASSERT_TRUE(ProjectBundle::open(engine(), path("Old.tonkbundle")));
        std::map<std::string, Idea*> byName;
        for (Idea* idea : std::vector<Idea*>(ideas()->begin(), ideas()->end()))
            byName[idea->name()] = idea;
        ASSERT_EQ(byName.size(), 2u);
        ASSERT_TRUE(byName.count("Caf\xc3\xa9"));
        Idea* cafe = byName["Caf\xc3\xa9"];
        ASSERT_EQ(cafe->numLoops(), 2);
        EXPECT_EQ(cafe->loops()[0]->numFrames(), 1200);
        EXPECT_EQ(cafe->loops()[0]->notes().size(), 2u);
        EXPECT_EQ(cafe->loops()[1]->numFrames(), 800);
        QString error;
        ASSERT_EQ(ProjectBundle::save(engine(), path("Old.tonkbundle"), &error), 0) << error.toStdString();
    }
    EXPECT_TRUE(fs::is_directory(media + "/Caf\xc3\xa9"));
    EXPECT_FALSE(fs::exists(media + "/Caf\xe9"));
}
