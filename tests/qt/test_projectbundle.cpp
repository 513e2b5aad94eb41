/*
 * Checks that a project written by ProjectBundle::save comes back through ProjectBundle::open, and
 * how both cope with damaged files or blocked paths. The round-trip tests build a known song, copy
 * the engine's state with snapshot(), save, change the engine, open, and compare a second snapshot
 * through expectSameProject(). Other tests write project files or media folders by hand and check
 * the tempo and ideas that result. The tests act on whatever engine() and ideas() return, so each
 * one sets up or loads the state it checks, while its disk files go to the fixture's temporary
 * folder.
 */
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MasterBus.h"
#include "MidiMessage.h"
#include "Project.h"
#include "ProjectBundle.h"
#include "ProjectFixtures.h"
#include "TestFakes.h"
#include "Transport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <json/json.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
using namespace projects;

// Everything a saved project should bring back.
struct LoopState
{
    // Two floats per frame, so a loop of 44100 frames gives 88200 values.
    std::vector<float> audio;
    // Each note is its time in microseconds, then the status byte and two data bytes.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> notes;
    bool mute;
};
struct IdeaState
{
    std::string name;
    bool active;
    std::vector<LoopState> loops;
};
struct ProjectState
{
    float bpm;
    // Held apart from bpm because the transport and the project each report a tempo, and loading
    // has to bring back both.
    double projectBpm;
    int preset;
    std::vector<IdeaState> ideas;
};

// Copies values instead of keeping Idea or Loop pointers, so the result can still be compared
// after the engine has been cleared and loaded again. Ideas and loops keep the order in which the
// collection and the idea return them, and expectSameProject() compares them by that position.
ProjectState snapshot()
{
    ProjectState state;
    state.bpm = engine()->getTransport()->bpm();
    state.projectBpm = engine()->getProject()->bpm();
    state.preset = engine()->getMasterBus()->preset();
    Idea* active = ideas()->activeIdea();
    std::vector<Idea*> list(ideas()->begin(), ideas()->end());
    for (Idea* idea : list)
    {
        IdeaState ideaState{idea->name(), idea == active, {}};
        // Must have an entry for each loop of an inactive idea: at() below throws if it is shorter
        // than the loop list.
        std::vector<bool> saved = idea->loopStates();
        std::vector<std::shared_ptr<Loop>> loops = idea->loops();
        for (size_t i = 0; i < loops.size(); ++i)
        {
            LoopState loopState;
            const int64_t frames = loops[i]->numFrames();
            // The end pointer counts floats, not frames, hence the factor of two. A loop with zero
            // frames gives an empty vector.
            loopState.audio.assign(loops[i]->m_pLoopBuffer, loops[i]->m_pLoopBuffer + frames * 2);
            for (const TimedMidiEvent& event : loops[i]->notes())
                loopState.notes.push_back(
                    {event.first, {event.second.m_status, event.second.m_data1, event.second.m_data2}});
            // An inactive idea's loops take their saved states when it is activated.
            loopState.mute = idea == active ? loops[i]->isMuted() : saved.at(i);
            ideaState.loops.push_back(loopState);
        }
        state.ideas.push_back(ideaState);
    }
    return state;
}

// The ASSERT size checks come before the indexing they protect. They leave only this function, so
// a caller carries on after a mismatch, with the test already marked as failed.
void expectSameProject(const ProjectState& got, const ProjectState& want)
{
    EXPECT_EQ(got.bpm, want.bpm);
    EXPECT_EQ(got.projectBpm, want.projectBpm);
    EXPECT_EQ(got.preset, want.preset);
    ASSERT_EQ(got.ideas.size(), want.ideas.size());
    for (size_t i = 0; i < want.ideas.size(); ++i)
    {
        const IdeaState& g = got.ideas[i];
        const IdeaState& w = want.ideas[i];
        EXPECT_EQ(g.name, w.name) << i;
        EXPECT_EQ(g.active, w.active) << w.name;
        ASSERT_EQ(g.loops.size(), w.loops.size()) << w.name;
        for (size_t j = 0; j < w.loops.size(); ++j)
        {
            // Compared inside EXPECT_TRUE so that a mismatch reports the idea and loop rather than
            // printing the sample vectors.
            EXPECT_TRUE(g.loops[j].audio == w.loops[j].audio) << w.name << " loop " << j;
            EXPECT_EQ(g.loops[j].mute, w.loops[j].mute) << w.name << " loop " << j;
            ASSERT_EQ(g.loops[j].notes.size(), w.loops[j].notes.size()) << w.name << " loop " << j;
            for (size_t k = 0; k < w.loops[j].notes.size(); ++k)
            {
                // MIDI ticks hold the time to within a millisecond.
                EXPECT_NEAR(g.loops[j].notes[k].first, w.loops[j].notes[k].first, 1000);
                EXPECT_EQ(g.loops[j].notes[k].second, w.loops[j].notes[k].second);
            }
        }
    }
}

// Two ideas, the second active, with muted loops, notes, a name no file may have, tempo and preset.
void buildSong(float bpm, int preset)
{
    engine()->clearProject();
    engine()->setTempo(bpm);
    engine()->getMasterBus()->setPreset(preset);
    addIdea("Verse",
            {{44100, false, notesAt({{0, 60}, {250000, 64}})}, {22050, true, notesAt({{100000, 67}})}}, 1);
    Idea* chorus =
        addIdea("Chorus/Bridge 2", {{30000, true, {}}, {30000, false, notesAt({{500000, 72}})}}, 9);
    ideas()->setActiveIdea(chorus->m_iId);
}

// Lists dot-names directly inside the folder, without descending. The tests use it to see that a
// save, finished or failed, leaves no hidden working files beside the project. NoDotAndDotDot is
// needed because "." and ".." would match the pattern too.
QStringList hiddenEntries(const QString& folder)
{
    return QDir(folder)
        .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
        .filter(QRegExp("^\\."));
}

// The file is closed when the QFile goes out of scope, so the text is on disk before the caller
// opens the project. Truncating matters when a longer file of the same name is replaced.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder, which
// QTemporaryDir removes again when the fixture is destroyed.
class ProjectBundleTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
};
} // namespace

// Path arithmetic alone, on paths that need not exist. A bundle leads to project.tonk inside it,
// and another path comes back unchanged. The media folder drops just the last suffix:
// "my.song.tonk" gives "my.song - Audio and MIDI".
TEST(ProjectBundlePaths, BundleTestIsCaseSensitive)
{
    EXPECT_EQ(ProjectBundle::projectFile("/a/Song.tonkbundle"), "/a/Song.tonkbundle/project.tonk");
    EXPECT_EQ(ProjectBundle::projectFile("/a/Song.TONKBUNDLE"), "/a/Song.TONKBUNDLE");
    EXPECT_EQ(ProjectBundle::mediaFolder("/a/Song.tonkbundle/project.tonk"),
              "/a/Song.tonkbundle/project - Audio and MIDI");
    EXPECT_EQ(ProjectBundle::mediaFolder("/a/take.tonk"), "/a/take - Audio and MIDI");
    EXPECT_EQ(ProjectBundle::mediaFolder("/a/my.song.tonk"), "/a/my.song - Audio and MIDI");
}

TEST_F(ProjectBundleTest, SavedProjectOpensAsItWas)
{
    // Runs once for the bundle folder and once for the plain file with its media folder beside it.
    for (const QString& name : {QString("Song.tonkbundle"), QString("take.tonk")})
    {
        buildSong(97.0f, 2);
        const ProjectState before = snapshot();
        QString error;
        ASSERT_EQ(ProjectBundle::save(engine(), path(name), &error), 0) << error.toStdString();
        EXPECT_TRUE(hiddenEntries(m_dir.path()).isEmpty())
            << hiddenEntries(m_dir.path()).join(",").toStdString();

        // Tempo 150 and preset 0 differ from the saved 97 and 2, so an open that restored nothing
        // would fail the comparison. Clearing the bridge leaves only messages sent from here on.
        engine()->clearProject();
        engine()->setTempo(150.0f);
        engine()->getMasterBus()->setPreset(0);
        fakes::sharedFacade().bridge.clear();
        ProjectBundle::open(engine(), path(name));
        expectSameProject(snapshot(), before);
        const std::vector<std::string> sent = fakes::sharedFacade().bridge.sent();
        ASSERT_FALSE(sent.empty());
        Json::Value last;
        ASSERT_TRUE(Json::Reader().parse(sent.back(), last));
        // The flag is the string "true", not a JSON boolean, and must be in the last message sent.
        EXPECT_EQ(last["idea_collection"]["just_loaded"], Json::Value("true"));
    }
    EXPECT_TRUE(QFileInfo(path("Song.tonkbundle/project - Audio and MIDI/Verse/loop1.wav")).isFile());
    EXPECT_TRUE(QFileInfo(path("take - Audio and MIDI/Verse.mid")).isFile());
}

// The folders alone, as another program or an older save leaves them: each idea with its own notes.
TEST_F(ProjectBundleTest, MediaFolderWithoutTheIdeaListLoadsEveryFolder)
{
    buildSong(110.0f, 1);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Two.tonkbundle"), nullptr), 0);
    // Overwrites the saved project file with one that has a tempo but no idea list, leaving the
    // media folders in place.
    writeText(path("Two.tonkbundle/project.tonk"), "{ \"project\" : { \"bpm\" : 110 } }");
    ProjectBundle::open(engine(), path("Two.tonkbundle"));
    ASSERT_EQ(ideas()->numIdeas(), 2);
    std::vector<Idea*> list(ideas()->begin(), ideas()->end());
    // Sorted by name so the checks do not depend on loading order. With no stored name the folder
    // name is used, so "Chorus/Bridge 2" comes back as "Chorus_Bridge 2".
    std::sort(list.begin(), list.end(), [](Idea* a, Idea* b) { return a->name() < b->name(); });
    EXPECT_EQ(list[0]->name(), "Chorus_Bridge 2");
    EXPECT_EQ(list[1]->name(), "Verse");
    ASSERT_EQ(list[1]->numLoops(), 2);
    EXPECT_EQ(list[1]->loops()[0]->notes().size(), 2u);
    EXPECT_EQ(list[1]->loops()[1]->notes().size(), 1u);
    EXPECT_EQ(list[0]->loops()[1]->notes().size(), 1u);
    EXPECT_EQ(engine()->getTransport()->bpm(), 110.0f);
}

TEST_F(ProjectBundleTest, CapitalBundleSuffixIsAPlainFile)
{
    buildSong(90.0f, 0);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), nullptr), 0);
    ASSERT_TRUE(QDir().rename(path("Song.tonkbundle"), path("Song.TONKBUNDLE")));
    // This is where mediaFolder() points for "Song.TONKBUNDLE". The empty folder becomes the
    // single idea without loops, whereas the two saved ideas inside the renamed bundle stay
    // unread.
    ASSERT_TRUE(QDir().mkpath(path("Song - Audio and MIDI/Lone")));
    ProjectBundle::open(engine(), path("Song.TONKBUNDLE"));
    // The folder reads as no file at all: default tempo, and the media folder beside it.
    EXPECT_EQ(engine()->getTransport()->bpm(), 120.0f);
    ASSERT_EQ(ideas()->numIdeas(), 1);
    EXPECT_EQ(ideas()->activeIdea()->numLoops(), 0);
}

// The tempo is put to 150 before each case, which tells a fallback to 120 from a tempo left alone.
// Unusable roots, a "project" that is no object, and a bpm that is absent, not a number or out of
// range give 120: both 29.9 and 1000 are refused, while 90 and 200 are taken. A bad preset does
// not stop a good tempo from loading.
TEST_F(ProjectBundleTest, MalformedProjectFilesOpenAtADefinedTempo)
{
    struct Case
    {
        const char* text;
        float bpm;
    };
    const Case cases[] = {
        {"[1]", 120.0f},
        {"{\"project\":5}", 120.0f},
        {"{\"project\":{\"bpm\":\"fast\"}}", 120.0f},
        {"{\"project\":{\"bpm\":1000}}", 120.0f},
        {"{\"project\":{\"bpm\":29.9}}", 120.0f},
        {"{\"project\":{}}", 120.0f},
        {"", 120.0f},
        {"{ \"project\" : ", 120.0f},
        {"\"project\"", 120.0f},
        {"{\"project\":{\"bpm\":90}, \"master_bus\":{\"preset\":\"x\"}}", 90.0f},
        // Comments are allowed.
        {"// saved by hand\n{\"project\":{\"bpm\":200}}", 200.0f},
        // No "project" at all: the tempo stays.
        {"{\"master_bus\":{\"preset\":1}}", 150.0f},
    };
    for (const Case& c : cases)
    {
        engine()->setTempo(150.0f);
        writeText(path("bad.tonk"), c.text);
        ProjectBundle::open(engine(), path("bad.tonk"));
        EXPECT_EQ(engine()->getTransport()->bpm(), c.bpm) << c.text;
        EXPECT_EQ(engine()->getProject()->bpm(), c.bpm) << c.text;
        EXPECT_EQ(ideas()->numIdeas(), 0) << c.text;
    }
    // Set by the last case, so that case has to stay last. It shows the preset loads even without
    // a "project" entry.
    EXPECT_EQ(engine()->getMasterBus()->preset(), 1);
}

// The idea list comes from a file too; entries that do not name a folder beside it are skipped.
TEST_F(ProjectBundleTest, IdeaListEntriesThatNameNoFolderAreSkipped)
{
    ASSERT_TRUE(QDir().mkpath(path("odd - Audio and MIDI/A")));
    // "../B" leads from the media folder to this real folder, so that entry must be refused for
    // its form, not because nothing is there.
    ASSERT_TRUE(QDir().mkpath(path("B")));
    writeText(path("odd.tonk"), "{\"project\":{\"bpm\":100},\"bundle_ideas\":[5,{\"folder\":\"..\"},"
                                "{\"folder\":\"../B\"},{\"folder\":7},{\"folder\":\"A\",\"name\":3,"
                                "\"loop_mutes\":\"no\",\"active\":\"yes\"},{\"folder\":\"A\"}]}");
    ProjectBundle::open(engine(), path("odd.tonk"));
    // Of the six entries only "A" counts, and once although listed twice. Its numeric name is
    // ignored and the default name is used, not the folder's.
    ASSERT_EQ(ideas()->numIdeas(), 1);
    EXPECT_EQ(ideas()->activeIdea()->name(), "A New Idea");
}

TEST_F(ProjectBundleTest, SavingAgainDropsIdeasThatAreGone)
{
    buildSong(100.0f, 0);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), nullptr), 0);
    ProjectBundle::open(engine(), path("Song.tonkbundle"));
    Json::Value destroy;
    // Removes the active idea, "Chorus/Bridge 2", by message, so the second save has one idea
    // fewer than the bundle on disk.
    destroy["idea_collection"]["ideas"][0]["id"] = ideas()->activeIdea()->m_iId;
    destroy["idea_collection"]["ideas"][0]["_destroy"] = true;
    ideas()->handleMessage(destroy);
    ASSERT_EQ(ideas()->numIdeas(), 1);
    const ProjectState before = snapshot();
    ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), nullptr), 0);
    ProjectBundle::open(engine(), path("Song.tonkbundle"));
    expectSameProject(snapshot(), before);
    EXPECT_EQ(
        QDir(path("Song.tonkbundle/project - Audio and MIDI")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList{"Verse"});
}

// A write that fails half way (the file-size limit stops the WAV writes) leaves the saved version as it was.
TEST_F(ProjectBundleTest, ASaveThatFailsMidwayKeepsThePreviousVersion)
{
    // Exceeding the file-size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // the write fails with an error that save() can report.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const QString& name : {QString("Song.tonkbundle"), QString("take.tonk")})
    {
        engine()->clearProject();
        engine()->setTempo(100.0f);
        addIdea("Old", {{4000, false, notesAt({{0, 50}})}}, 3);
        ASSERT_EQ(ProjectBundle::save(engine(), path(name), nullptr), 0);
        const ProjectState saved = snapshot();

        buildSong(140.0f, 2);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Verse's first loop has 88200 samples, more than 65536 bytes even at one byte each, so
        // its WAV cannot fit. Only the soft limit is lowered, which lets it be raised again
        // without privileges.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const int result = ProjectBundle::save(engine(), path(name), &error);
        // Restored before the checks, so the limit does not affect their output or later tests.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_NE(result, 0);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(hiddenEntries(m_dir.path()).isEmpty())
            << hiddenEntries(m_dir.path()).join(",").toStdString();

        ProjectBundle::open(engine(), path(name));
        expectSameProject(snapshot(), saved);
    }
}

TEST_F(ProjectBundleTest, ASaveWhereNothingCanBeCreatedFails)
{
    buildSong(120.0f, 0);
    writeText(path("file"), "x");
    ASSERT_TRUE(QDir().mkpath(path("folder.tonk")));
    writeText(path("plain.tonkbundle"), "x");
    // In turn: a missing parent, a parent that is a plain file, a folder where the file should go,
    // a file where the bundle folder should go, and an empty path. The empty one is passed as it
    // is, since path() would turn it into the temporary folder.
    for (const QString& name : {QString("missing/Song.tonkbundle"), QString("file/Song.tonkbundle"),
                                QString("folder.tonk"), QString("plain.tonkbundle"), QString()})
    {
        QString error;
        EXPECT_NE(ProjectBundle::save(engine(), name.isEmpty() ? name : path(name), &error), 0)
            << name.toStdString();
        EXPECT_FALSE(error.isEmpty()) << name.toStdString();
    }
    // The failed saves must not have replaced what stood in their way.
    EXPECT_TRUE(QFileInfo(path("folder.tonk")).isDir());
    QFile plain(path("plain.tonkbundle"));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), "x");
}
