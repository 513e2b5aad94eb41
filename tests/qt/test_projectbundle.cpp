/*
 * Checks that ProjectBundle writes a song to disk and reads it back unchanged, and that a failed
 * save or a refused open leaves things as they were. A typical test builds a song in the engine,
 * records its state, saves it, alters the engine, opens the saved song and compares the two
 * states. The state is recorded either as structs by snapshot() or as JSON by songJson(). The
 * engine is shared by all tests and keeps its tempo, preset and ideas between them, so a test sets
 * up whatever it depends on, while the files go to a folder of its own.
 */
#include "FreestyleTempoDetector.h"
#include "HostTestSupport.h"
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

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace
{
using namespace projects;
using hosttest::writeFile;

// Everything a saved project should bring back.
struct LoopState
{
    // Two floats per frame, interleaved, copied out of the loop so that they outlive
    // clearProject().
    std::vector<float> audio;
    // Start time in microseconds with the three bytes of the MIDI message.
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
    // The transport and the project each hold a tempo. Both are recorded because opening a song
    // has to set both.
    float bpm;
    double projectBpm;
    int preset;
    std::vector<IdeaState> ideas;
};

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
        // The saved mute states run parallel to loops(). The at() below throws if an inactive idea
        // has fewer states than loops, so a mismatch cannot pass unnoticed.
        std::vector<bool> saved = idea->loopStates();
        std::vector<std::shared_ptr<Loop>> loops = idea->loops();
        for (size_t i = 0; i < loops.size(); ++i)
        {
            LoopState loopState;
            const int64_t frames = loops[i]->numFrames();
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

void expectSameProject(const ProjectState& got, const ProjectState& want)
{
    // Tempos are compared exactly, with no tolerance: the project file has to bring back the very
    // same value.
    EXPECT_EQ(got.bpm, want.bpm);
    EXPECT_EQ(got.projectBpm, want.projectBpm);
    EXPECT_EQ(got.preset, want.preset);
    // A failed ASSERT leaves only this function, which is enough to keep the indexing below in
    // range. The calling test carries on.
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
            // Samples have to match exactly. Comparing inside EXPECT_TRUE keeps the sample values
            // out of the failure message, which gives just the idea and the loop number.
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
    // Ideas left by an earlier test would otherwise be saved along with this song.
    engine()->clearProject();
    engine()->setTempo(bpm);
    engine()->getMasterBus()->setPreset(preset);
    addIdea("Verse",
            {{44100, false, notesAt({{0, 60}, {250000, 64}})}, {22050, true, notesAt({{100000, 67}})}}, 1);
    Idea* chorus =
        addIdea("Chorus/Bridge 2", {{30000, true, {}}, {30000, false, notesAt({{500000, 72}})}}, 9);
    // Making the second idea active gives snapshot() both cases: Chorus reads its mutes from the
    // loops, Verse from its saved states.
    ideas()->setActiveIdea(chorus->m_iId);
}

// Names starting with a dot directly inside the folder; subfolders are not searched. The tests use
// it to see that a save, finished or failed, leaves no temporary entries next to the song.
QStringList hiddenEntries(const QString& folder)
{
    // QDir::Hidden only adds the hidden entries to the ordinary ones, so the filter is needed to
    // drop the latter.
    return QDir(folder)
        .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
        .filter(QRegExp("^\\."));
}

// The song as the engine reports it to the page, with what only a save makes new (ids) left out and
// what the page is not told added: each loop's play mode and audio, the tempo and the master bus preset.
// A MIDI file keeps note times to within a tick, so notes are compared to the nearest 10 ms (the songs'
// notes lie on that grid).
Json::Value songJson()
{
    Json::Value root;
    ideas()->toJson(root);
    Json::Value song = root["idea_collection"];
    song.removeMember("active_idea_id");
    // The JSON array and this list are matched by index, so toJson() has to list the ideas in the
    // collection's own order. The same holds for the loops of each idea.
    std::vector<Idea*> list(ideas()->begin(), ideas()->end());
    for (Json::ArrayIndex i = 0; i < song["ideas"].size(); ++i)
    {
        Json::Value& idea = song["ideas"][i];
        idea.removeMember("id");
        std::vector<std::shared_ptr<Loop>> loops = list.at(i)->loops();
        for (Json::ArrayIndex j = 0; j < idea["loops"].size(); ++j)
        {
            Json::Value& loop = idea["loops"][j];
            loop.removeMember("id");
            loop["play_mode"] = loops.at(j)->playMode();
            // A hash stands for the audio, so that a difference shows as one short line instead of
            // thousands of samples.
            loop["audio"] = std::to_string(audioHash(*loops[j]));
            for (Json::Value& note : loop["notes"])
            {
                // Adding half a step before the integer division rounds to the nearest 10 ms:
                // 499600 and 500400 microseconds both become 50. Plain truncation would turn the
                // first into 49 and report a difference that is only tick rounding.
                note["time"] = Json::Int64((note["time"].asInt64() + 5000) / 10000);
                note["length"] = Json::Int64((note["length"].asInt64() + 5000) / 10000);
            }
        }
    }
    song["bpm"] = engine()->getProject()->bpm();
    song["transport_bpm"] = engine()->getTransport()->bpm();
    song["master_bus_preset"] = engine()->getMasterBus()->preset();
    return song;
}

// A take tapped as four beats at 100 bpm and committed, as the user does. It spans those 2.4 s already,
// so the fit folds nothing onto its start and its audio stays what a WAV file holds.
void commitFittedTake()
{
    std::shared_ptr<Loop> take = engine()->getLoopPool()->createLoop();
    // 105840 frames at 44100 per second are 2.4 s, which is four beats of 0.6 s at 100 bpm.
    std::vector<float> audio = wavAudio(105840, 21);
    take->setAudio(audio.data(), 105840, 0);
    take->setNotes(playedNotes({{500000, 62, 250000}}));
    FreestyleTempoDetector* detector = engine()->getFreestyleTempoDetector();
    // The detector needs the take before it can be given a tempo, and the fit has to be in place
    // before the engine turns the take into a loop of the song.
    detector->saveLoop(take);
    detector->setLoopLengthByTempo(100.0, 2.4);
    ASSERT_TRUE(detector->isFitted());
    engine()->createLoopFromFreestyleTempoDetector();
}

// Gives each test an empty temporary folder, which QTemporaryDir deletes with its contents when
// the fixture goes. The engine is not part of the fixture and is not reset here.
class ProjectBundleTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path
    // without a valid folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
};
} // namespace

TEST(ProjectBundlePaths, BundleTestIsCaseSensitive)
{
    // A bundle path leads to the project file inside the folder. A path without the exact suffix
    // comes back unchanged and is taken as the project file itself.
    EXPECT_EQ(ProjectBundle::projectFile("/a/Song.tonkbundle"), "/a/Song.tonkbundle/project.tonk");
    EXPECT_EQ(ProjectBundle::projectFile("/a/Song.TONKBUNDLE"), "/a/Song.TONKBUNDLE");
    // The media folder lies beside the project file and takes its name without the last suffix
    // only, so my.song.tonk keeps "my.song".
    EXPECT_EQ(ProjectBundle::mediaFolder("/a/Song.tonkbundle/project.tonk"),
              "/a/Song.tonkbundle/project - Audio and MIDI");
    EXPECT_EQ(ProjectBundle::mediaFolder("/a/take.tonk"), "/a/take - Audio and MIDI");
    EXPECT_EQ(ProjectBundle::mediaFolder("/a/my.song.tonk"), "/a/my.song - Audio and MIDI");
}

TEST_F(ProjectBundleTest, SavedProjectOpensAsItWas)
{
    // Both forms of a song: a bundle folder holding everything, and a plain project file with its
    // media folder next to it.
    for (const QString& name : {QString("Song.tonkbundle"), QString("take.tonk")})
    {
        buildSong(97.0f, 2);
        const ProjectState before = snapshot();
        QString error;
        ASSERT_EQ(ProjectBundle::save(engine(), path(name), &error), 0) << error.toStdString();
        EXPECT_TRUE(hiddenEntries(m_dir.path()).isEmpty())
            << hiddenEntries(m_dir.path()).join(",").toStdString();

        // Tempo and preset are moved away from the saved 97 and 2, so that they can only match
        // again if open() restores them.
        engine()->clearProject();
        engine()->setTempo(150.0f);
        engine()->getMasterBus()->setPreset(0);
        // Emptied so that the last message found below was sent by open(), not while the song was
        // being built.
        fakes::sharedFacade().bridge.clear();
        ProjectBundle::open(engine(), path(name));
        expectSameProject(snapshot(), before);
        const std::vector<std::string> sent = fakes::sharedFacade().bridge.sent();
        ASSERT_FALSE(sent.empty());
        Json::Value last;
        ASSERT_TRUE(Json::Reader().parse(sent.back(), last));
        // The flag is the string "true", not a JSON boolean; Json::Value treats the two as
        // different.
        EXPECT_EQ(last["idea_collection"]["just_loaded"], Json::Value("true"));
    }
    // Each loop has its WAV file in the idea's folder, while the notes of an idea share one MIDI
    // file beside that folder.
    EXPECT_TRUE(QFileInfo(path("Song.tonkbundle/project - Audio and MIDI/Verse/loop1.wav")).isFile());
    EXPECT_TRUE(QFileInfo(path("take - Audio and MIDI/Verse.mid")).isFile());
}

// Whatever the user made comes back from a save: every idea (also those without loops) in its order
// with its name and whether it is active, every loop with its audio, notes, mute, beats, play mode and
// name, the tempo (also the one a fitted free take set) and the master bus preset.
TEST_F(ProjectBundleTest, ASongComesBackFromASaveAsItWas)
{
    struct Song
    {
        // Becomes part of the trace that tells which song a failure belongs to.
        const char* name;
        // Runs on a cleared engine at 120 bpm with preset 0, so a builder sets only what differs
        // from that.
        std::function<void()> build;
    };
    const Song songs[] = {
        {"one take",
         [] {
             addIdea("Take", {{88200, false, playedNotes({{0, 60, 500000}, {1000000, 64, 250000}}), 4}}, 1);
         }},
        {"ideas without loops, an empty one active",
         []
         {
             // Two ideas share the name "Verse" and must stay two, in their places. The active one
             // has no loops, so being active cannot depend on having audio.
             addIdea("Empty first", {}, 1);
             addIdea("Verse", {{22050, false, {}, 2}, {44100, true, {}, 4}}, 2);
             Idea* sketch = addIdea("Sketch", {}, 3);
             addIdea("Verse", {}, 4);
             ideas()->setActiveIdea(sketch->m_iId);
         }},
        {"beats, play modes and mutes at an odd tempo",
         []
         {
             // A beat at 87.5 bpm is 30240 frames, so the first loop is one frame longer than its
             // beat. The 120000-frame loop is close to four beats but counts seven, and the
             // 4000-frame loop counts 32: beat counts have to be stored, since the lengths would
             // give other numbers.
             engine()->setTempo(87.5f);
             engine()->getMasterBus()->setPreset(2);
             Idea* first = addIdea("A", {{30241, true, {}, 1}, {90723, false, {}, 3, Loop::PlayOnce}}, 5);
             addIdea("B", {{120000, true, playedNotes({{200000, 70, 100000}}), 7}, {4000, false, {}, 32}}, 7);
             ideas()->setActiveIdea(first->m_iId);
             // The inactive idea comes back to the mute its loop had when it was left.
             first->loops()[0]->setMute(false, true);
         }},
        {"names that are no file names",
         []
         {
             // A slash becomes an underscore in a folder name, so "Chorus/Bridge" wants the same
             // folder as the two ideas named "Chorus_Bridge". Each idea still has to get its own
             // media and its exact name back.
             addIdea("Chorus/Bridge", {{5000, false, {}}}, 8);
             addIdea("..", {{5000, true, {}}}, 9);
             addIdea("", {{5000, false, {}}}, 10);
             addIdea("Chorus_Bridge", {}, 11);
             addIdea("Chorus_Bridge", {{6000, false, {}}}, 12);
         }},
        // A placed beat is called by the beat's name.
        {"a loop with a name of its own",
         []
         {
             // The loops have the same length and beat count and only the second is renamed, which
             // shows that the name returns to the right loop.
             Idea* idea = addIdea("Groove", {{88200, false, {}, 4}, {88200, false, {}, 4}}, 13);
             idea->loops()[1]->setName("Basic Beat");
         }},
        {"a fitted free take", [] { commitFittedTake(); }},
    };
    // The two file names are used again for each song, so every save after the first replaces a
    // different song. Media left over from the one before would show up in the comparison.
    for (const Song& song : songs)
        for (const QString& name : {QString("Song.tonkbundle"), QString("song.tonk")})
        {
            SCOPED_TRACE(std::string(song.name) + " as " + name.toStdString());
            engine()->clearProject();
            engine()->setTempo(120.0f);
            engine()->getMasterBus()->setPreset(0);
            song.build();
            const Json::Value before = songJson();
            QString error;
            ASSERT_EQ(ProjectBundle::save(engine(), path(name), &error), 0) << error.toStdString();

            // No song in the table uses 150 bpm or preset 1, so neither value can be right by
            // accident after the open.
            engine()->clearProject();
            engine()->setTempo(150.0f);
            engine()->getMasterBus()->setPreset(1);
            ASSERT_TRUE(ProjectBundle::open(engine(), path(name)));
            // Compared as indented text, so that a failure points to the lines that differ.
            EXPECT_EQ(songJson().toStyledString(), before.toStyledString());
        }
    // The fitted take's tempo is the song's.
    EXPECT_EQ(engine()->getProject()->bpm(), 100.0);
}

// Bundles saved before beat counts were kept: each loop spans whole beats of the song's tempo.
TEST_F(ProjectBundleTest, ABundleWithoutBeatCountsDerivesThemFromTheTempo)
{
    engine()->clearProject();
    // The loops are built with 16 beats, a count that none of them should have afterwards, so a
    // count that survived the save would be seen.
    addIdea("Verse",
            {{44100, false, {}, 16}, {22050, false, {}, 16}, {24000, false, {}, 16}, {100, false, {}, 16}},
            1);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Old.tonkbundle"), nullptr), 0);
    // Only the project file is replaced; the WAV files from the save stay. The second loop was
    // saved unmuted and is muted here, so its mute has to come from this list.
    writeFile(path("Old.tonkbundle/project.tonk"),
              "{\"project\":{\"bpm\":110},\"bundle_ideas\":[{\"folder\":\"Verse\",\"name\":\"Verse\","
              "\"active\":true,\"loop_mutes\":[false,true,false,false]}]}");
    ASSERT_TRUE(ProjectBundle::open(engine(), path("Old.tonkbundle")));
    ASSERT_EQ(ideas()->numIdeas(), 1);
    std::vector<int> beats;
    for (const std::shared_ptr<Loop>& loop : ideas()->activeIdea()->loops())
        beats.push_back(loop->numBeats());
    // A beat at 110 bpm is 24054.5 frames.
    EXPECT_EQ(beats, (std::vector<int>{2, 1, 1, 1}));
    EXPECT_TRUE(ideas()->activeIdea()->loops()[1]->isMuted());
}

// The folders alone, as another program or an older save leaves them: each idea with its own notes.
TEST_F(ProjectBundleTest, MediaFolderWithoutTheIdeaListLoadsEveryFolder)
{
    buildSong(110.0f, 1);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Two.tonkbundle"), nullptr), 0);
    // Takes the idea list away and leaves the media folder as it was saved.
    writeFile(path("Two.tonkbundle/project.tonk"), "{ \"project\" : { \"bpm\" : 110 } }");
    ProjectBundle::open(engine(), path("Two.tonkbundle"));
    ASSERT_EQ(ideas()->numIdeas(), 2);
    std::vector<Idea*> list(ideas()->begin(), ideas()->end());
    // Sorted by name because without the list this test expects no particular order.
    std::sort(list.begin(), list.end(), [](Idea* a, Idea* b) { return a->name() < b->name(); });
    // The folder name has to serve as the idea's name here, so the slash of the original name is
    // not restored.
    EXPECT_EQ(list[0]->name(), "Chorus_Bridge 2");
    EXPECT_EQ(list[1]->name(), "Verse");
    ASSERT_EQ(list[1]->numLoops(), 2);
    EXPECT_EQ(list[1]->loops()[0]->notes().size(), 2u);
    EXPECT_EQ(list[1]->loops()[1]->notes().size(), 1u);
    // The first loop of this idea has no notes. The single note must still land on the second loop
    // and not move up to the first.
    EXPECT_EQ(list[0]->loops()[1]->notes().size(), 1u);
    EXPECT_EQ(engine()->getTransport()->bpm(), 110.0f);
}

// What is not a project changes nothing: not the song, not its tempo.
TEST_F(ProjectBundleTest, WhatIsNoProjectIsRefusedAndChangesNothing)
{
    buildSong(90.0f, 2);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), nullptr), 0);
    // Differs from the saved bundle only in case, so on a case-sensitive file system it is a
    // separate, empty folder.
    ASSERT_TRUE(QDir().mkpath(path("Song.TONKBUNDLE")));
    ASSERT_TRUE(QDir().mkpath(path("Empty.tonkbundle")));
    // Opening a pipe for reading waits until someone writes to it. The kind of file has to be
    // checked first, or the open would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.tonk")).constData(), 0644), 0);
    writeFile(path("empty.tonk"), "");
    writeFile(path("cut.tonk"), "{ \"project\" : ");
    writeFile(path("text.tonk"), "Dear diary,\nno song here.\n");
    writeFile(path("list.tonk"), "[1]");
    writeFile(path("string.tonk"), "\"project\"");
    // Nesting this deep must end in the ordinary answer for text that is not JSON, not in a stack
    // overflow or an exception that escapes.
    writeFile(path("deep.tonk"), QByteArray(100000, '['));
    struct Case
    {
        const char* name;
        const char* why;
    };
    const Case cases[] = {
        {"missing.tonk", "There is no such file."},
        {"Missing.tonkbundle", "There is no such file."},
        {"Empty.tonkbundle", "The song folder holds no project file (project.tonk)."},
        // The suffix test is case-sensitive: this is a folder where a file should be.
        {"Song.TONKBUNDLE", "It is a folder, not a song."},
        {"pipe.tonk", "It is not a regular file."},
        {"empty.tonk", "It is not a song: its text is not JSON."},
        {"cut.tonk", "It is not a song: its text is not JSON."},
        {"text.tonk", "It is not a song: its text is not JSON."},
        {"deep.tonk", "It is not a song: its text is not JSON."},
        {"list.tonk", "It is not a song: its JSON holds no object."},
        {"string.tonk", "It is not a song: its JSON holds no object."},
    };
    // Taken once, after the files are written. Each refusal is compared with this same state, so
    // small changes cannot add up over the cases.
    const ProjectState before = snapshot();
    for (const Case& c : cases)
    {
        QString why;
        EXPECT_FALSE(ProjectBundle::open(engine(), path(c.name), &why)) << c.name;
        EXPECT_EQ(why.toStdString(), c.why) << c.name;
        expectSameProject(snapshot(), before);
    }
    // A refused file must also keep its contents.
    QFile text(path("text.tonk"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), "Dear diary,\nno song here.\n");
}

// An object with members of the wrong types is still a project: it opens at 120 bpm.
TEST_F(ProjectBundleTest, MalformedProjectObjectsOpenAtADefinedTempo)
{
    struct Case
    {
        const char* text;
        float bpm;
    };
    // Tempos of 29.9 and 1000 are out of range and fall back to 120, while 200 is accepted. A
    // wrong type in one member does not spoil the others: the bad preset still leaves the tempo of
    // 90.
    const Case cases[] = {
        {"{\"project\":5}", 120.0f},
        {"{\"project\":{\"bpm\":\"fast\"}}", 120.0f},
        {"{\"project\":{\"bpm\":1000}}", 120.0f},
        {"{\"project\":{\"bpm\":29.9}}", 120.0f},
        {"{\"project\":{}}", 120.0f},
        {"{\"project\":{\"bpm\":90}, \"master_bus\":{\"preset\":\"x\"}}", 90.0f},
        // Comments are allowed.
        {"// saved by hand\n{\"project\":{\"bpm\":200}}", 200.0f},
        // No "project" at all: the tempo stays.
        {"{\"master_bus\":{\"preset\":1}}", 150.0f},
    };
    for (const Case& c : cases)
    {
        // Set anew for each case, as 150 differs from the fallback of 120. That tells a tempo that
        // was replaced from one that was kept.
        engine()->setTempo(150.0f);
        writeFile(path("bad.tonk"), c.text);
        EXPECT_TRUE(ProjectBundle::open(engine(), path("bad.tonk")));
        EXPECT_EQ(engine()->getTransport()->bpm(), c.bpm) << c.text;
        EXPECT_EQ(engine()->getProject()->bpm(), c.bpm) << c.text;
        EXPECT_EQ(ideas()->numIdeas(), 0) << c.text;
    }
    // Checks the preset from the last case, so that case has to stay at the end of the table.
    EXPECT_EQ(engine()->getMasterBus()->preset(), 1);
}

// The idea list comes from a file too; entries that do not name a folder beside it are skipped.
TEST_F(ProjectBundleTest, IdeaListEntriesThatNameNoFolderAreSkipped)
{
    ASSERT_TRUE(QDir().mkpath(path("odd - Audio and MIDI/A")));
    // This folder exists but lies outside the media folder. The entry "../B" must therefore be
    // refused for where it leads, not because nothing is there.
    ASSERT_TRUE(QDir().mkpath(path("B")));
    writeFile(path("odd.tonk"), "{\"project\":{\"bpm\":100},\"bundle_ideas\":[5,{\"folder\":\"..\"},"
                                "{\"folder\":\"../B\"},{\"folder\":7},{\"folder\":\"A\",\"name\":3,"
                                "\"loop_mutes\":\"no\",\"active\":\"yes\"},{\"folder\":\"A\"}]}");
    ProjectBundle::open(engine(), path("odd.tonk"));
    // Folder A is named twice but loaded once. Wrong types for name, mutes and active do not
    // discard the idea: it gets the default name and is the active one.
    ASSERT_EQ(ideas()->numIdeas(), 1);
    EXPECT_EQ(ideas()->activeIdea()->name(), "A New Idea");
}

TEST_F(ProjectBundleTest, SavingAgainDropsIdeasThatAreGone)
{
    buildSong(100.0f, 0);
    ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), nullptr), 0);
    // Opening makes new ids, so the id for the message below is read only after this.
    ProjectBundle::open(engine(), path("Song.tonkbundle"));
    Json::Value destroy;
    // The message has the form in which the page asks for an idea to be deleted. The active idea
    // is the chorus, so Verse is left.
    destroy["idea_collection"]["ideas"][0]["id"] = ideas()->activeIdea()->m_iId;
    destroy["idea_collection"]["ideas"][0]["_destroy"] = true;
    ideas()->handleMessage(destroy);
    ASSERT_EQ(ideas()->numIdeas(), 1);
    const ProjectState before = snapshot();
    ASSERT_EQ(ProjectBundle::save(engine(), path("Song.tonkbundle"), nullptr), 0);
    ProjectBundle::open(engine(), path("Song.tonkbundle"));
    expectSameProject(snapshot(), before);
    // The folder of the deleted idea has to go as well. Opening a song without an idea list loads
    // every folder, which would bring the idea back.
    EXPECT_EQ(
        QDir(path("Song.tonkbundle/project - Audio and MIDI")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList{"Verse"});
}

// A write that fails half way (the file-size limit stops the WAV writes) leaves the saved version as it was.
TEST_F(ProjectBundleTest, ASaveThatFailsMidwayKeepsThePreviousVersion)
{
    // By default this signal ends the process when a write passes the limit. Once it is ignored,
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
        // Only the soft limit is lowered, so the old value can be put back without privileges.
        // Even at two bytes a sample, the 44100 stereo frames of the first loop need 176400 bytes,
        // well over these 65536.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const int result = ProjectBundle::save(engine(), path(name), &error);
        // Put back before the checks, so that nothing they or later tests write runs into the
        // limit.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_NE(result, 0);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(hiddenEntries(m_dir.path()).isEmpty())
            << hiddenEntries(m_dir.path()).join(",").toStdString();

        // The engine still holds the song that could not be saved, so a match with the old one
        // shows that its files are whole.
        ProjectBundle::open(engine(), path(name));
        expectSameProject(snapshot(), saved);
    }
}

TEST_F(ProjectBundleTest, ASaveWhereNothingCanBeCreatedFails)
{
    buildSong(120.0f, 0);
    writeFile(path("file"), "x");
    ASSERT_TRUE(QDir().mkpath(path("folder.tonk")));
    writeFile(path("plain.tonkbundle"), "x");
    // In turn: a parent folder that does not exist, a parent that is a file, a folder where the
    // project file should go, a file where the bundle folder should go, and no name at all.
    for (const QString& name : {QString("missing/Song.tonkbundle"), QString("file/Song.tonkbundle"),
                                QString("folder.tonk"), QString("plain.tonkbundle"), QString()})
    {
        QString error;
        // An empty name is passed as it is, since path() would turn it into the temporary folder
        // itself.
        EXPECT_NE(ProjectBundle::save(engine(), name.isEmpty() ? name : path(name), &error), 0)
            << name.toStdString();
        EXPECT_FALSE(error.isEmpty()) << name.toStdString();
    }
    // What stood in the way of the save must still be there, neither replaced nor emptied.
    EXPECT_TRUE(QFileInfo(path("folder.tonk")).isDir());
    QFile plain(path("plain.tonkbundle"));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), "x");
}
