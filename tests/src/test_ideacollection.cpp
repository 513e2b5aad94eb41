/*
 * Checks how a collection of ideas plays, saves itself as JSON, obeys JSON messages, clones ideas
 * and loads them from folders of audio files. Ideas hold shared pointers to loops from a pool, and
 * a clone holds the same loops as its source, so a loop's mute is state that several ideas share
 * and that a switch has to save and restore. The loops have a constant level, so the first
 * rendered sample tells which idea is heard. The tests build ideas, send JSON text through
 * handleMessage, then compare the rendered audio, the JSON and the project's modified flag. The
 * file tests write WAV and MIDI files into a temporary folder that is removed at the end of the
 * test.
 */
#include "Envelope.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "IdeaFixtures.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "MidiReader.h"
#include "MidiWriter.h"
#include "Project.h"
#include "TestJson.h"
#include "WaveFile.h"

#include <gtest/gtest.h>

#include <map>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using fixtures::constantLoop;
using fixtures::render;

Json::Value collectionJson(IdeaCollection& collection)
{
    Json::Value root;
    collection.toJson(root);
    return root["idea_collection"];
}

// Splices rest in right after the id, so rest is either empty or raw JSON members starting with a
// comma. With id 7 and rest ,"_destroy":true the only element becomes {"id":7,"_destroy":true}.
std::string ideasMessage(int id, const std::string& rest)
{
    return R"({"idea_collection":{"ideas":[{"id":)" + std::to_string(id) + rest + "}]}}";
}

// 16-bit stereo PCM, every sample the same value.
void writeWav(const fs::path& path, int frames, int16_t value)
{
    WaveHeaderWriter header(2, 44100, 16, frames);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(header.header()), header.headerSize());
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2, value);
    // The count is in bytes: two per sample, so four per stereo frame.
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * 2));
}

// Members are built in the order declared and destroyed in reverse. The collection keeps pointers
// to the pool and the project, so it has to stay below them.
struct Fixture : public ::testing::Test
{
    LoopPool pool;
    Project project;
    IdeaCollection collection{&pool, &project};
    int modifiedCalls = 0;

    void SetUp() override
    {
        // Counts calls whatever the flag's value, so a test can see each notification and not just
        // the final state.
        project.setModifiedCallback([this](bool) { ++modifiedCalls; });
    }

    // A value of 0 gives an idea without loops. The tests never delete the idea they hand over
    // here; the returned pointer is only for looking at it, and must not be used once the
    // collection has destroyed the idea.
    Idea* addIdea(const std::string& name, float value = 0.0f)
    {
        Idea* idea = new Idea(&pool);
        idea->setName(name);
        if (value != 0.0f)
            idea->addLoop(constantLoop(pool, value, 4410));
        collection.addIdea(idea);
        return idea;
    }
};

struct TempDir
{
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/moodloom_ideas_XXXXXX";
        path = mkdtemp(pattern);
    }
    // Runs as well when an ASSERT leaves the test early, so the folder goes in that case too.
    ~TempDir() { fs::remove_all(path); }
};
} // namespace

// TEST_F uses the class name as the suite name, so the alias decides how these tests are listed.
typedef Fixture IdeaCollectionTest;

TEST_F(IdeaCollectionTest, EmptyCollection)
{
    Json::Value json = collectionJson(collection);
    // An id of 0 stands for no active idea, which is why ideas in the collection need non-zero
    // ids.
    EXPECT_EQ(json["active_idea_id"].asInt(), 0);
    EXPECT_TRUE(json["ideas"].isArray());
    EXPECT_EQ(json["ideas"].size(), 0u);
    EXPECT_EQ(json["test"].asString(), "foobar");
    for (float v : render(collection, 512))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(collection.activeIdea(), nullptr);
}

TEST_F(IdeaCollectionTest, FirstIdeaBecomesActiveAndOnlyTheActiveIdeaPlays)
{
    Idea* first = addIdea("one", 0.25f);
    Idea* second = addIdea("two", 0.5f);
    EXPECT_EQ(collection.activeIdea(), first);
    // One notification for each added idea.
    EXPECT_EQ(modifiedCalls, 2);
    EXPECT_TRUE(project.isModified());
    EXPECT_NE(first->m_iId, second->m_iId);
    // Hearing 0.25 and not 0.75 shows that the second idea isn't mixed in.
    EXPECT_FLOAT_EQ(render(collection, 64)[0], 0.25f);

    Json::Value json = collectionJson(collection);
    ASSERT_EQ(json["ideas"].size(), 2u);
    EXPECT_TRUE(json["ideas"][0]["active"].asBool());
    EXPECT_FALSE(json["ideas"][1]["active"].asBool());
    EXPECT_EQ(json["ideas"][1]["name"].asString(), "two");

    collection.handleMessage(
        parseJson(R"({"idea_collection":{"active_idea_id":)" + std::to_string(second->m_iId) + "}}"));
    EXPECT_FLOAT_EQ(render(collection, 64)[0], 0.5f);
    // An id that matches no idea leaves silence.
    collection.setActiveIdea(second->m_iId == 1 ? 2 : 1);
    for (float v : render(collection, 64))
        ASSERT_EQ(v, 0.0f);
}

TEST_F(IdeaCollectionTest, IdsStayUniqueAndNonZero)
{
    Idea* a = new Idea(&pool);
    Idea* b = new Idea(&pool);
    // Both ids are forced to 0, so they clash with each other and with the value for no idea.
    // addIdea has to give new ones, and the first idea must still be found as the active one
    // afterwards.
    a->m_iId = 0;
    b->m_iId = 0;
    collection.addIdea(a);
    collection.addIdea(b);
    EXPECT_NE(a->m_iId, 0);
    EXPECT_NE(b->m_iId, 0);
    EXPECT_NE(a->m_iId, b->m_iId);
    EXPECT_EQ(collection.activeIdea(), a);
}

TEST_F(IdeaCollectionTest, SwitchingRestoresEachIdeasMutes)
{
    Idea* verse = addIdea("Verse");
    auto drums = constantLoop(pool, 0.1f, 4410);
    auto bass = constantLoop(pool, 0.2f, 4410);
    verse->addLoop(drums);
    verse->addLoop(bass);
    // The clone becomes active and holds the same two Loop objects, so muting the bass through the
    // copy also changes the loop the verse holds. Only the states saved for each idea keep them
    // apart.
    collection.cloneIdea(verse->m_iId);
    Idea* copy = collection.activeIdea();
    ASSERT_NE(copy, verse);

    // In the copy the bass is muted; the verse keeps it.
    collection.handleMessage(parseJson(ideasMessage(
        copy->m_iId, R"(,"loops":[{"id":)" + std::to_string(bass->m_iId) + R"(,"mute":true}])")));
    EXPECT_TRUE(bass->isMuted());
    // Plays about 93 ms (4096 frames at 44.1 kHz), so the mute's fade has processed audio before
    // the switch back.
    render(collection, 4096);

    // Leaving the copy must save its mutes before the verse's are restored; otherwise the muted
    // bass would be lost when the copy is activated again below.
    collection.setActiveIdea(verse->m_iId);
    EXPECT_FALSE(bass->isMuted());
    EXPECT_EQ(bass->m_pFade->m_state, Fade::FadingIn);
    EXPECT_FALSE(drums->isMuted());

    collection.setActiveIdea(copy->m_iId);
    EXPECT_TRUE(bass->isMuted());
    EXPECT_FALSE(drums->isMuted());
    collection.setActiveIdea(verse->m_iId);
    EXPECT_FALSE(bass->isMuted());
}

// The page reads the mutes back from the collection's JSON: the active idea shows what is heard now,
// the other ideas what they come back to.
TEST_F(IdeaCollectionTest, TheJsonShowsTheActiveIdeasCurrentMutesAndTheOthersSavedOnes)
{
    Idea* verse = addIdea("Verse");
    auto bass = constantLoop(pool, 0.2f, 4410);
    verse->addLoop(bass);
    collection.cloneIdea(verse->m_iId);
    Idea* copy = collection.activeIdea();
    // Maps each idea's id to the mute of its first loop, which is enough because both ideas hold
    // just the one loop.
    auto mutes = [&]()
    {
        std::map<int, bool> out;
        // Kept in a named variable because the loop below walks references into it. Before C++23,
        // looping directly over a member of the returned temporary would leave them dangling.
        const Json::Value json = collectionJson(collection);
        for (const Json::Value& idea : json["ideas"])
            out[idea["id"].asInt()] = idea["loops"][0]["mute"].asBool();
        return out;
    };
    EXPECT_EQ(mutes(), (std::map<int, bool>{{verse->m_iId, false}, {copy->m_iId, false}}));

    collection.handleMessage(parseJson(ideasMessage(
        copy->m_iId, R"(,"loops":[{"id":)" + std::to_string(bass->m_iId) + R"(,"mute":true}])")));
    // Both ideas hold the same loop, now muted, yet the verse still reports its saved false.
    EXPECT_EQ(mutes(), (std::map<int, bool>{{verse->m_iId, false}, {copy->m_iId, true}}));

    collection.setActiveIdea(verse->m_iId);
    // The map is unchanged but the sources have swapped: the verse now shows the loop's current
    // mute and the copy its saved one.
    EXPECT_EQ(mutes(), (std::map<int, bool>{{verse->m_iId, false}, {copy->m_iId, true}}));
    collection.handleMessage(parseJson(ideasMessage(
        verse->m_iId, R"(,"loops":[{"id":)" + std::to_string(bass->m_iId) + R"(,"mute":true}])")));
    EXPECT_EQ(mutes(), (std::map<int, bool>{{verse->m_iId, true}, {copy->m_iId, true}}));
}

TEST_F(IdeaCollectionTest, DestroyingFirstLastAndOnlyIdea)
{
    struct Case
    {
        int ideas;
        int destroy;        // index of the idea destroyed
        int activeBefore;   // index of the active idea
        int expectedActive; // index in the original order, -1 for none
    };
    // The idea before the destroyed one becomes active, or the one after it if the first was
    // destroyed. This holds even if another idea was active: in {3, 2, 0, 1} the last of three
    // goes while the first is active, and the second takes over.
    const Case cases[] = {{3, 0, 0, 1}, {3, 2, 0, 1},  {3, 2, 2, 1},
                          {3, 1, 0, 0}, {1, 0, 0, -1}, {2, 1, 1, 0}};
    for (const Case& c : cases)
    {
        LoopPool casePool;
        Project caseProject;
        IdeaCollection ideas(&casePool, &caseProject);
        std::vector<Idea*> made;
        for (int i = 0; i < c.ideas; ++i)
        {
            made.push_back(new Idea(&casePool));
            // Idea i plays at 0.1 * (i + 1), so the output level identifies it: index 1 gives 0.2.
            made.back()->addLoop(constantLoop(casePool, 0.1f * static_cast<float>(i + 1), 4410));
            ideas.addIdea(made.back());
        }
        ideas.setActiveIdea(made[static_cast<size_t>(c.activeBefore)]->m_iId);
        // The ids are copied first because the destroyed idea's pointer in made can't be read
        // afterwards.
        std::vector<int> ids;
        for (Idea* idea : made)
            ids.push_back(idea->m_iId);

        // Adding the ideas already set the flag; clearing it makes the check below depend on the
        // destruction alone.
        caseProject.setModified(false);
        // A true result is not the same as a modified project: destroying an idea returns true,
        // while renaming one or clearing the whole collection returns false.
        EXPECT_TRUE(ideas.handleMessage(
            parseJson(ideasMessage(ids[static_cast<size_t>(c.destroy)], R"(,"_destroy":true)"))));
        EXPECT_TRUE(caseProject.isModified());
        EXPECT_EQ(ideas.numIdeas(), c.ideas - 1);
        const int expectedId = c.expectedActive < 0 ? 0 : ids[static_cast<size_t>(c.expectedActive)];
        EXPECT_EQ(ideas.activeIdeaId(), expectedId) << "destroy " << c.destroy << " of " << c.ideas;
        std::vector<float> out = render(ideas, 64);
        const float expected = c.expectedActive < 0 ? 0.0f : 0.1f * static_cast<float>(c.expectedActive + 1);
        EXPECT_FLOAT_EQ(out[0], expected);
        EXPECT_EQ(ideas.ideaWithId(ids[static_cast<size_t>(c.destroy)]), nullptr);
    }
}

TEST_F(IdeaCollectionTest, MessagesThatChangeNothing)
{
    Idea* one = addIdea("one");
    Idea* two = addIdea("two");
    // Two elements in one ideas array: neither is destroyed, though either one alone would be.
    const std::string both = R"({"idea_collection":{"ideas":[{"id":)" + std::to_string(one->m_iId) +
                             R"(,"_destroy":true},{"id":)" + std::to_string(two->m_iId) +
                             R"(,"_destroy":true}]}})";
    // The rest have a wrong type at some level, from the id up to the whole document, or name an
    // unknown key or idea. None may throw or change the collection. New ideas draw ids up to
    // 32767, so 12345678 matches none.
    for (const std::string& text :
         {both, std::string(R"({"idea_collection":{"ideas":[{"id":"1","_destroy":true}]}})"),
          std::string(R"({"idea_collection":{"ideas":[7]}})"),
          std::string(R"({"idea_collection":{"ideas":{}}})"),
          std::string(R"({"idea_collection":{"active_idea_id":"x"}})"),
          std::string(R"({"idea_collection":[1]})"), std::string(R"({"idea_collection":5})"),
          std::string(R"({"other":{}})"), std::string(R"([])"),
          ideasMessage(12345678, R"(,"_destroy":true)")})
    {
        EXPECT_FALSE(collection.handleMessage(parseJson(text))) << text;
    }
    EXPECT_EQ(collection.numIdeas(), 2);
    EXPECT_EQ(collection.activeIdea(), one);

    // Renaming goes through to the idea.
    EXPECT_FALSE(collection.handleMessage(parseJson(ideasMessage(two->m_iId, R"(,"name":"Bridge")"))));
    EXPECT_EQ(two->name(), "Bridge");
}

TEST_F(IdeaCollectionTest, ClearKeyDeletesEveryIdea)
{
    addIdea("one", 0.5f);
    addIdea("two", 0.5f);
    project.setModified(false);
    EXPECT_FALSE(collection.handleMessage(parseJson(R"({"idea_collection":{"clear":true}})")));
    EXPECT_EQ(collection.numIdeas(), 0);
    EXPECT_EQ(collection.activeIdeaId(), 0);
    EXPECT_TRUE(project.isModified());
    for (float v : render(collection, 64))
        ASSERT_EQ(v, 0.0f);
}

TEST(IdeaCollectionNames, CloneNames)
{
    // If the last word starts with a number, that number goes up by one, anything after its digits
    // is dropped and the words are joined by single spaces: "Take 99b" becomes "Take 100" and "My
    // Idea 9" becomes "My Idea 10". The numbers may be longer than any integer type. Otherwise "
    // 2" is added to the untouched name, so "  Solo  " keeps its spaces. A blank name counts as
    // the default one.
    const std::pair<const char*, const char*> cases[] = {
        {"Verse", "Verse 2"},
        {"Verse 2", "Verse 3"},
        {"My  Idea 9", "My Idea 10"},
        {"A New Idea", "A New Idea 2"},
        {"Take 9", "Take 10"},
        {"Take 99b", "Take 100"},
        {"Mix -1", "Mix 0"},
        {"Mix -10", "Mix -9"},
        {"Idea 007", "Idea 8"},
        {"Idea 2147483647", "Idea 2147483648"},
        {"Idea 99999999999999999999", "Idea 100000000000000000000"},
        {"Intro x", "Intro x 2"},
        {"  Solo  ", "  Solo   2"},
        {"", "A New Idea 2"},
        {"   ", "A New Idea 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdeaCollection::cloneName(c.first), c.second) << '"' << c.first << '"';
}

TEST_F(IdeaCollectionTest, CloneGoesRightAfterTheSourceAndBecomesActive)
{
    Idea* first = addIdea("Take 9", 0.25f);
    Idea* last = addIdea("Outro");
    collection.cloneIdea(first->m_iId);
    ASSERT_EQ(collection.numIdeas(), 3);
    Idea* copy = collection[1];
    EXPECT_EQ(collection[2], last);
    EXPECT_EQ(copy->name(), "Take 10");
    EXPECT_EQ(collection.activeIdea(), copy);
    ASSERT_EQ(copy->numLoops(), 1);
    // The same Loop object, not a copy with equal content.
    EXPECT_EQ((*copy)[0], (*first)[0]);
    EXPECT_NE(copy->m_iId, first->m_iId);
    EXPECT_FLOAT_EQ(render(collection, 64)[0], 0.25f);

    const int before = collection.numIdeas();
    // An unknown id must add nothing.
    collection.cloneIdea(12345678);
    EXPECT_EQ(collection.numIdeas(), before);
}

TEST(IdeaCollectionFiles, LoopFilesAreOrderedByTheirNumber)
{
    auto order = IdeaCollection::orderLoopFiles(
        {"loop10.wav", "loop2.wav", "b.wav", "loop0.wav", "a.wav", "loop1.wav", "loop99999999999.wav"});
    // Numbered files come first in numeric order, then the others by name, each taking the lowest
    // track still free: 0, 1, 2 and 10 are taken, so a.wav gets 3 and b.wav 4. A number too large
    // for an int gets -1, no track, but keeps its place among the numbered files.
    const std::vector<std::pair<std::string, int>> expected = {
        {"loop0.wav", 0}, {"loop1.wav", 1}, {"loop2.wav", 2}, {"loop10.wav", 10}, {"loop99999999999.wav", -1},
        {"a.wav", 3},     {"b.wav", 4}};
    EXPECT_EQ(order, expected);

    // Numbered files keep their number's track; the others fill the gaps.
    EXPECT_EQ(
        IdeaCollection::orderLoopFiles({"loop0.wav", "loop2.wav", "kick.wav"}),
        (std::vector<std::pair<std::string, int>>{{"loop0.wav", 0}, {"loop2.wav", 2}, {"kick.wav", 1}}));
    // Tracks 1 and 3 are taken, so kick.wav gets 0 and snare.wav 2.
    EXPECT_EQ(IdeaCollection::orderLoopFiles({"snare.wav", "loop1.wav", "kick.wav", "loop3.wav"}),
              (std::vector<std::pair<std::string, int>>{
                  {"loop1.wav", 1}, {"loop3.wav", 3}, {"kick.wav", 0}, {"snare.wav", 2}}));
}

TEST_F(IdeaCollectionTest, LoadsAnIdeaFromAFolderOfWavFilesAndItsMidiFile)
{
    TempDir temp;
    // The MIDI file lies beside the idea's folder and shares its name: Chorus.mid next to Chorus.
    const fs::path media = temp.path / "Song - Audio and MIDI";
    const fs::path folder = media / "Chorus";
    fs::create_directories(folder);

    // Eleven loops, so loop10 sorts after loop9 only by number; loop i lasts (i + 1) / 10 s.
    const int numLoops = 11;
    MidiWriter writer;
    ASSERT_EQ(writer.open((media / "Chorus.mid").string()), 0);
    for (int i = 0; i < numLoops; ++i)
    {
        const int frames = 4410 * (i + 1);
        // Length, level and note number all depend on i, so a loop paired with the wrong file or
        // track would show up in the checks.
        writeWav(folder / ("loop" + std::to_string(i) + ".wav"), frames, static_cast<int16_t>(100 * (i + 1)));
        const double seconds = frames / 44100.0;
        TimedMidiEventList notes;
        notes.insertEvent(0, MidiMessage::createNoteOn(64, 40 + i, 0));
        // Event times are in microseconds. 50 ms lies inside even the shortest loop, which lasts
        // 100 ms.
        notes.insertEvent(50000, MidiMessage::createNoteOff(64, 40 + i, 0));
        // Beyond the loop's end: dropped on loading.
        notes.insertEvent(static_cast<int64_t>(seconds * 1e6) + 20000, MidiMessage::createNoteOn(64, 100, 0));
        // One track per loop, in loop order: track i has to end up with loop i.
        writer.writeTrack(120.0f, notes, seconds, 1);
    }
    writer.close();
    // Must be skipped; a loop made from it would break the count of eleven.
    std::ofstream(folder / "notes.txt") << "not audio";

    project.setModified(false);
    collection.loadIdea(folder.string(), "Chorus");
    ASSERT_EQ(collection.numIdeas(), 1);
    Idea* idea = collection[0];
    EXPECT_EQ(collection.activeIdea(), idea);
    EXPECT_TRUE(project.isModified());
    EXPECT_EQ(idea->name(), "Chorus");
    ASSERT_EQ(idea->numLoops(), numLoops);
    for (int i = 0; i < numLoops; ++i)
    {
        std::shared_ptr<Loop> loop = (*idea)[static_cast<size_t>(i)];
        EXPECT_EQ(loop->numFrames(), 4410 * (i + 1)) << i;
        // A loaded loop holds twice the normalised sample value: loop 0 has samples of 100, so 200
        // / 32767, about 0.0061.
        EXPECT_NEAR(loop->m_pLoopBuffer[0], 2.0f * 100.0f * static_cast<float>(i + 1) / 32767.0f, 1e-5) << i;
        TimedMidiEventList notes = loop->notes();
        ASSERT_EQ(notes.size(), 2u) << i;
        EXPECT_EQ(notes[0].second.m_data1, 40 + i);
        EXPECT_TRUE(notes[0].second.isNoteOn());
        EXPECT_EQ(notes[1].second.m_data1, 40 + i);
        // The time passes through MIDI ticks on its way to the file and back, so it is only
        // compared to within 1 ms.
        EXPECT_NEAR(static_cast<double>(notes[1].first), 50000.0, 1000.0);
    }
}

namespace
{
// On Linux ru_maxrss is in kilobytes. It is a high-water mark that never falls, so the difference
// of two calls shows only growth beyond the earlier peak.
long peakKilobytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What reaches std::cout: characters, flushes and the start of the text.
class CountingBuffer : public std::streambuf
{
public:
    long characters = 0;
    long flushes = 0;
    std::string text;

protected:
    // No put area is ever set, so single characters arrive here one by one. Passing them on to
    // xsputn keeps the counting in one place.
    int overflow(int c) override
    {
        if (c != EOF)
        {
            const char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        characters += n;
        // The size is checked before appending, so the last piece kept may take the text past 4
        // MiB. Later output is still counted.
        if (text.size() < (4u << 20))
            text.append(s, static_cast<size_t>(n));
        // Reports everything as written even when the text isn't kept; a smaller number would make
        // the stream set its error state.
        return n;
    }
    // Reached by std::flush and std::endl, so a log that ends each line with endl shows up as many
    // flushes.
    int sync() override
    {
        ++flushes;
        return 0;
    }
};

// A Standard MIDI File of two tracks: two notes, then `pairs` note-ons and offs one tick apart.
void writeBigMidi(const fs::path& path, int pairs)
{
    auto be32 = [](std::string& out, uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
    };
    std::string file = "MThd";
    be32(file, 6);
    // The explicit lengths here and below are needed because the bytes include zeros. Without one,
    // this string would end at its first byte and be empty.
    file += std::string("\x00\x01\x00\x02\x03\xC0", 6);
    const std::string small("\x00\x90\x3C\x40\x60\x80\x3C\x40\x00\xFF\x2F\x00", 12);
    file += "MTrk";
    be32(file, static_cast<uint32_t>(small.size()));
    file += small;
    std::string big;
    big.reserve(static_cast<size_t>(pairs) * 8 + 4);
    for (int i = 0; i < pairs; ++i)
        big += std::string("\x01\x90\x3C\x40\x01\x80\x3C\x40", 8);
    big += std::string("\x00\xFF\x2F\x00", 4);
    file += "MTrk";
    // The length stands before the data, so the whole track is built first.
    be32(file, static_cast<uint32_t>(big.size()));
    file += big;
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
}
} // namespace

// Small files must not cost huge resources. A sparse WAV that claims a gigabyte is cut at the longest
// loop the engine records, before anything is allocated. A MIDI file of two million events logs them
// in one write, its log bounded, and the loop copies only the notes within it.
TEST_F(IdeaCollectionTest, HugeLoopAndMidiFilesCostBoundedResources)
{
    TempDir temp;
    const fs::path media = temp.path / "Song - Audio and MIDI";
    const fs::path folder = media / "Big";
    fs::create_directories(folder);
    const uint64_t gigabyte = uint64_t(1) << 30;
    {
        // A stereo 16-bit frame takes four bytes, so the header claims 268435456 frames for the
        // gigabyte.
        WaveHeaderWriter header(2, 44100, 16, static_cast<int64_t>(gigabyte / 4));
        // The temporary stream closes at the end of the statement, so the header is on disk before
        // the file is extended.
        std::ofstream(folder / "loop0.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(header.header()), header.headerSize());
    }
    // Extends the file without writing data; the added part reads as zeros.
    fs::resize_file(folder / "loop0.wav", WaveHeaderWriter::HEADER_SIZE + gigabyte);
    writeWav(folder / "loop1.wav", 44100, 1000);
    const int pairs = 1000000;
    writeBigMidi(media / "Big.mid", pairs);

    // Taken after the MIDI file has been written, so the memory used to build it isn't counted as
    // the loader's.
    const long before = peakKilobytes();
    CountingBuffer out;
    std::streambuf* previous = std::cout.rdbuf(&out);
    collection.loadIdea(folder.string(), "Big");
    // The old buffer goes back before any ASSERT can leave the test; otherwise std::cout would
    // keep pointing at a destroyed local.
    std::cout.rdbuf(previous);
    const long grown = peakKilobytes() - before;

    ASSERT_EQ(collection.numIdeas(), 1);
    Idea* idea = collection[0];
    ASSERT_EQ(idea->numLoops(), 2);
    // The limit counts the samples of both channels, so the loop has half as many frames.
    EXPECT_EQ((*idea)[0]->numFrames(), LoopRecorder::MAX_LENGTH_SAMPLES / 2);
    EXPECT_EQ((*idea)[1]->numFrames(), 44100);
    // The loop's floats (90 MB) and the file's events, not the gigabyte's 2 GB of floats.
    EXPECT_LT(grown, 300 * 1024) << "kilobytes more at the peak";
    EXPECT_NE(out.text.find("Reading only the first " + std::to_string(LoopRecorder::MAX_LENGTH_SAMPLES) +
                            " samples of " + (folder / "loop0.wav").string()),
              std::string::npos);

    // One second at 120 bpm and 960 ticks a beat: 1920 ticks, so 1920 events.
    EXPECT_EQ((*idea)[0]->notes().size(), 2u);
    const TimedMidiEventList notes = (*idea)[1]->notes();
    // Each pair covers two ticks with two events, hence one event per tick. The tolerance leaves
    // room for events right at the loop's end.
    EXPECT_NEAR(static_cast<double>(notes.size()), 1920.0, 2.0);

    // A few lines of the loader and the loops, and the reader's log in one piece.
    EXPECT_LT(out.flushes, 50);
    // One bound for the reader's log, and as much again for the other lines.
    EXPECT_LT(out.characters, static_cast<long>(2 * BufferedLog::MAX_BYTES));
    EXPECT_NE(out.text.find("more lines of this MIDI file's log left out"), std::string::npos);
}

TEST_F(IdeaCollectionTest, UnreadableFolderGivesAnEmptyIdea)
{
    TempDir temp;
    // Capturing has to start before the load, and fetching the text also ends it, so the second
    // load below prints normally.
    testing::internal::CaptureStderr();
    collection.loadIdea((temp.path / "missing").string(), "Missing");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Couldn't open directory: " + (temp.path / "missing").string()), std::string::npos);
    // A failed load still adds an idea, but it keeps the default name and not the one passed in.
    ASSERT_EQ(collection.numIdeas(), 1);
    EXPECT_EQ(collection[0]->numLoops(), 0);
    EXPECT_EQ(collection[0]->name(), "A New Idea");

    // A folder of WAV files without a MIDI file: loops without notes.
    fs::create_directories(temp.path / "Plain");
    writeWav(temp.path / "Plain" / "loop0.wav", 100, 1000);
    collection.loadIdea((temp.path / "Plain").string(), "Plain");
    ASSERT_EQ(collection.numIdeas(), 2);
    ASSERT_EQ(collection[1]->numLoops(), 1);
    EXPECT_TRUE((*collection[1])[0]->notes().empty());
    // The first, empty idea was made active because there was none; loading another doesn't take
    // over.
    EXPECT_EQ(collection.activeIdea(), collection[0]);
}
