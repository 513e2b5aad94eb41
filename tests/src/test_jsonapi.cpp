// The page's text protocol on a whole engine: words, arrow and colon commands, component keys, the fixed
// one-line replies and messages of the wrong shape.
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "Project.h"
#include "TestFakes.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Hands out one engine, page API and recording bridge that outlive a single test, so SetUp has to
// bring them back to a known state. The two input names matter further down: "Line In" is input
// device 1, picked by id 501.
fakes::SharedFacade& shared()
{
    return fakes::sharedFacade({"Built-in Microphone", "Line In"});
}

// Reads one reply as JSON. A failed parse is only recorded, since the ASSERT macros need a
// function returning void; the caller goes on with whatever was read.
Json::Value parse(const std::string& text)
{
    Json::Value root;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, root)) << text;
    return root;
}

// Each test starts from an empty song at 120 bpm, with the transport running from position 0 and
// nothing armed. Expected lengths rely on this tempo: a beat is 0.5 s, or 22050 frames at 44100
// Hz.
class JsonApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = shared().facade->m_pEngine;
        api = shared().facade->m_pJsonApi;
        bridge = &shared().bridge;
        engine->clearProject();
        // The project outlives the test, and a callback set by an earlier one may capture that
        // test's locals by reference. It has to be dropped before a message can call it.
        engine->getProject()->setDiscardConfirmationCallback(nullptr);
        engine->getProject()->setModified(false);
        Transport* t = engine->getTransport();
        t->setSyncRecord(0);
        t->setPlaying(true, false);
        t->setPosition(0);
        engine->setTempo(120.0f);
        bridge->takePosted();
    }

    // Runs a message and fetches its reply. The API object holds one reply at a time, but the
    // string returned here is the caller's own and can be compared with later replies.
    std::string send(const std::string& message)
    {
        api->handleMessage(message);
        return api->returnValue();
    }

    TonkEngine* engine = nullptr;
    TonkJsonApi* api = nullptr;
    fakes::RecordingBridge* bridge = nullptr;
};
} // namespace

TEST(NumberParsing, ReadsPrefixesLikeTheCLibraryButIndependentOfTheLocale)
{
    // The number is read up to the first character that does not fit: "12.9" gives 12. Text that
    // starts with no number gives 0, and values beyond int stop at its limits. The lowest int is
    // written as -2147483647 - 1 because 2147483648 by itself does not fit an int.
    const std::pair<const char*, int> ints[] = {
        {"60", 60},
        {"  42abc", 42},
        {"+7", 7},
        {"-3", -3},
        {"", 0},
        {"abc", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"12.9", 12},
    };
    for (const auto& [text, value] : ints)
        EXPECT_EQ(parseIntPrefix(text), value) << text;

    // A point is the decimal separator whatever the locale, so "97,5" stops at the comma and gives
    // 97. Exponents are understood: "1e2" is 100.
    const std::pair<const char*, double> doubles[] = {
        {"97.5", 97.5}, {" 90", 90.0}, {"1e2", 100.0}, {"97,5", 97.0},
        {"", 0.0},      {"x", 0.0},    {".5", 0.5},    {"120bpm", 120.0},
    };
    for (const auto& [text, value] : doubles)
        EXPECT_DOUBLE_EQ(parseDoublePrefix(text), value) << text;
    // Infinity and NaN pass through the parser, so a caller has to keep them out itself; the
    // setTempo cases below send both. NaN equals nothing, not even itself, hence isnan() rather
    // than a row in the table.
    EXPECT_TRUE(std::isinf(parseDoublePrefix("inf")));
    EXPECT_TRUE(std::isnan(parseDoublePrefix("nan")));
}

TEST_F(JsonApiTest, ComponentGettersReplyWithTheirStyledJson)
{
    const std::pair<const char*, const char*> getters[] = {
        {"getLoopRecorder", "loop_recorder"},
        {"getMetronome", "metronome"},
        {"getMasterBus", "master_bus"},
        {"getFreestyleRecorder", "freestyle_recorder"},
        {"getFreestyleTempoDetector", "freestyle_tempo_detector"},
        {"getIdeaCollection", "idea_collection"},
        {"getInstrument", "instrument"},
        {"getInstrumentCollection", "instrument_collection"},
        {"getDrumLoopCollection", "drum_loop_collection"},
        {"getProject", "project"},
        {"getTransport", "transport"},
    };
    for (const auto& [word, key] : getters)
    {
        std::string reply = send(word);
        ASSERT_FALSE(reply.empty()) << word;
        EXPECT_EQ(reply.back(), '\n') << word;
        Json::Value root = parse(reply);
        EXPECT_TRUE(root.isObject() && root.isMember(key)) << word << ": " << reply;
        EXPECT_EQ(root.size(), 1u) << word;
    }
    // The keyboard's fields stand at the top level.
    Json::Value keyboard = parse(send("getKeyboard"));
    EXPECT_TRUE(keyboard.isMember("enabled"));
    EXPECT_TRUE(keyboard.isMember("drum_pad_mode"));
    EXPECT_FALSE(keyboard.isMember("keyboard"));
}

TEST_F(JsonApiTest, EveryMessageStartsWithAnEmptyReply)
{
    EXPECT_FALSE(send("getTransport").empty());
    // The transport's reply from the message before must be gone: a command that has nothing to
    // say would otherwise hand the page the previous answer.
    EXPECT_EQ(send("playDrumLoop"), "");
    EXPECT_FALSE(send(":getTransport:").empty());
    EXPECT_EQ(send(":getTransport:"), send("getTransport"));
    const char* silentWords[] = {
        "getIdea",    "clearDrumLoop", "stopDrumLoop", "clearProject", "createLoopFromFreestyleTempoDetector",
        "noSuchWord", "gettransport"};
    for (const char* word : silentWords)
        EXPECT_EQ(send(word), "") << word;
}

TEST_F(JsonApiTest, EmptyMessagesAreLoggedAndAnsweredWithTheEmptyText)
{
    for (const char* message : {"", ":", ":::"})
    {
        // Google Test allows one capture of stdout at a time, so each is closed before the next
        // pass. The log has to repeat the message as it came, colons included.
        testing::internal::CaptureStdout();
        std::string reply = send(message);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(reply, "");
        EXPECT_NE(log.find(std::string("Unhandled JSON API call: ") + message), std::string::npos) << log;
    }
}

TEST_F(JsonApiTest, MicrosecondsSinceTheBeatHasItsFixedText)
{
    // The transport is stopped so that the position stays where it is set. Position 22150 is 100
    // frames past a beat of 22050, and 100 / 44100 s is 2267.6 microseconds, cut to 2267. The
    // value counts from the last beat, whatever the key is called.
    engine->getTransport()->setPlaying(false, false);
    engine->getTransport()->setPosition(22150);
    EXPECT_EQ(send("getMicrosecondsUntilNextBeat"), "{ \"transport\" : { \"usec_till_beat\" : 2267 } }");
    engine->getTransport()->setPosition(44100);
    EXPECT_EQ(send("getMicrosecondsUntilNextBeat"), "{ \"transport\" : { \"usec_till_beat\" : 0 } }");
}

TEST_F(JsonApiTest, DiscardConfirmationAsksTheHostOnlyWhenModified)
{
    const std::string yes = "{ \"project\" : { \"discard_confirm\" : true } }";
    // Counts the callback's runs. An unmodified song is confirmed without asking, so the count
    // stays 0; the two messages sent while it is modified ask once each, which makes 2. A refusal
    // is an empty reply, not a "false".
    int asked = 0;
    bool answer = false;
    engine->getProject()->setDiscardConfirmationCallback(
        [&]
        {
            ++asked;
            return answer;
        });
    EXPECT_EQ(send("discardChangesConfirmation"), yes);
    EXPECT_EQ(asked, 0);
    engine->getProject()->setModified(true);
    EXPECT_EQ(send("discardChangesConfirmation"), "");
    answer = true;
    EXPECT_EQ(send("discardChangesConfirmation"), yes);
    EXPECT_EQ(asked, 2);
}

TEST_F(JsonApiTest, ArrowCommandsSplitAtEveryMinusAndGreaterThan)
{
    // An armed transport starts with the first note, which shows whether a note arrived.
    struct Case
    {
        const char* message;
        bool plays;
    };
    // The message is cut at each '-' and '>' and empty pieces are dropped, so "->", "-" and ">"
    // separate equally well. A note needs exactly one argument: "noteOn->60->1" has two and
    // "noteOn->" none. 200 lies above the highest MIDI note, 127, and the command's name is
    // case-sensitive.
    const Case cases[] = {
        {"noteOn->60", true}, {"noteOn-60", true},    {"noteOn>60", true},    {"noteOn->60->1", false},
        {"noteOn->", false},  {"noteOff->60", false}, {"noteOn->200", false}, {"noteon->60", false},
    };
    for (const Case& c : cases)
    {
        engine->getTransport()->setSyncRecord(1);
        engine->getTransport()->setPlaying(false, false);
        engine->getTransport()->setSyncRecord(1);
        ASSERT_EQ(engine->getTransport()->syncRecord(), 1);
        EXPECT_EQ(send(c.message), "") << c.message;
        EXPECT_EQ(engine->getTransport()->syncRecord() == 0, c.plays) << c.message;
        // A case that plays leaves a sounding note and a running recording on the shared engine;
        // the resets from here on keep them from deciding the next case.
        send("noteOff->60");
        engine->getTransport()->setSyncRecord(0);
        engine->getLoopRecorder()->setRecording(false);
    }
}

TEST_F(JsonApiTest, SetTempoReadsDecimalsAndIgnoresTemposOutOfRange)
{
    struct Case
    {
        const char* message;
        float bpm;
    };
    // The order matters, because a refused tempo leaves the one set before it. "setTempo->-90"
    // loses its minus sign in the splitting and sets 90, which then stands through the refused
    // values. 30 and 200 are accepted, 29.9 and 250 are not.
    const Case cases[] = {
        {"setTempo->97.5", 97.5f}, {"setTempo->-90", 90.0f}, {"setTempo->250", 90.0f}, {"setTempo->0", 90.0f},
        {"setTempo->29.9", 90.0f}, {"setTempo->nan", 90.0f}, {"setTempo->inf", 90.0f}, {"setTempo->x", 90.0f},
        {"setTempo->200", 200.0f}, {"setTempo->30", 30.0f},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(send(c.message), "");
        EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), c.bpm) << c.message;
        EXPECT_FLOAT_EQ(engine->getMetronome()->bpm(), c.bpm) << c.message;
        EXPECT_DOUBLE_EQ(engine->getProject()->bpm(), c.bpm) << c.message;
    }
}

TEST_F(JsonApiTest, ComponentKeysReachTheirComponents)
{
    EXPECT_EQ(
        send("{ \"metronome\" : { \"mute\" : false, \"preset\" : 2 }, \"transport\" : { \"playing\" : false "
             "}, \"master_bus\" : { \"preset\" : 3 }, \"keyboard\" : { \"enabled\" : true } }"),
        "");
    EXPECT_FALSE(engine->getMetronome()->isMute());
    EXPECT_EQ(engine->getMetronome()->preset(), 2);
    EXPECT_EQ(parse(send("getTransport"))["transport"]["playing"].asBool(), false);
    EXPECT_EQ(parse(send("getMasterBus"))["master_bus"]["preset"].asInt(), 3);
    EXPECT_TRUE(parse(send("getKeyboard"))["enabled"].asBool());
    send("{ \"metronome\" : { \"mute\" : true, \"preset\" : 1 }, \"master_bus\" : { \"preset\" : 1 }, "
         "\"keyboard\" : { \"enabled\" : false }, \"transport\" : { \"playing\" : true } }");
    EXPECT_TRUE(engine->getMetronome()->isMute());
    EXPECT_EQ(parse(send("getTransport"))["transport"]["playing"].asBool(), true);

    // A "project" key sets only the project's stored tempo: the transport stays at 120. It takes
    // setTempo to change both.
    send("{ \"project\" : { \"bpm\" : 90 } }");
    EXPECT_DOUBLE_EQ(engine->getProject()->bpm(), 90.0);
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 120.0f);

    send("{ \"loop_recorder\" : { \"record\" : true } }");
    EXPECT_TRUE(parse(send("getLoopRecorder"))["loop_recorder"]["record"].asBool());
    send("{ \"loop_recorder\" : { \"record\" : false } }");
    EXPECT_FALSE(parse(send("getLoopRecorder"))["loop_recorder"]["record"].asBool());

    send("{ \"freestyle_recorder\" : { \"initialize\" : true } }");
    EXPECT_EQ(parse(send("getFreestyleRecorder"))["freestyle_recorder"]["status"].asString(), "Idle");
    send("{ \"freestyle_recorder\" : { \"suspend\" : true } }");
    EXPECT_EQ(parse(send("getFreestyleRecorder"))["freestyle_recorder"]["status"].asString(), "Suspended");
}

TEST_F(JsonApiTest, CollectionRepliesAndTheInstrumentCollectionWinsWhenBothReply)
{
    engine->createLoopFromLoopRecorder();
    engine->createLoopFromLoopRecorder();
    IdeaCollection* ideas = engine->getIdeaCollection();
    ASSERT_EQ(ideas->numIdeas(), 1);
    int id = ideas->activeIdeaId();
    engine->getProject()->setModified(false);

    // A handler that changes nothing worth replying leaves the reply empty; a rename is still a change
    // the song keeps.
    EXPECT_EQ(send("{ \"idea_collection\" : { \"ideas\" : [ { \"id\" : " + std::to_string(id) +
                   ", \"name\" : \"Verse\" } ] } }"),
              "");
    EXPECT_TRUE(engine->getProject()->isModified());
    EXPECT_EQ(ideas->activeIdea()->name(), "Verse");

    std::string reply =
        send("{ \"instrument_collection\" : { \"series_filter\" : \"Audio Input Devices\" } }");
    Json::Value collection = parse(reply);
    ASSERT_TRUE(collection.isMember("instrument_collection"));
    EXPECT_EQ(collection["instrument_collection"]["instruments"].size(), 2u);

    // The clone is there to survive: the message below destroys the original, and one idea has to
    // remain. Both collections act on that message, but there is room for one reply, and the
    // instrument collection's is kept.
    ideas->cloneIdea(id);
    ASSERT_EQ(ideas->numIdeas(), 2);
    reply = send("{ \"idea_collection\" : { \"ideas\" : [ { \"id\" : " + std::to_string(id) +
                 ", \"_destroy\" : true } ] }, \"instrument_collection\" : { \"tag_filter\" : \"none\" } }");
    EXPECT_TRUE(parse(reply).isMember("instrument_collection")) << reply;
    EXPECT_EQ(ideas->numIdeas(), 1);
    EXPECT_TRUE(engine->getProject()->isModified());
}

// Whatever the page changes that a save keeps marks the song modified, so closing asks first; what a
// save does not keep, or a message that changes nothing, leaves it as it was.
TEST_F(JsonApiTest, ChangesTheSongKeepsMarkItModified)
{
    engine->createLoopFromLoopRecorder();
    IdeaCollection* ideas = engine->getIdeaCollection();
    const int first = ideas->activeIdeaId();
    ideas->cloneIdea(first);
    ideas->setActiveIdea(first);
    const int second = ideas->back()->m_iId;
    const std::string loop = std::to_string(ideas->activeIdea()->loops()[0]->m_iId);
    const std::string idea = std::to_string(first);
    // The other preset has to differ from the current one, or its case would change nothing: a
    // current preset of 0 gives 1, any other gives 0.
    const int preset = engine->getMasterBus()->preset();
    const std::string otherPreset = std::to_string(preset == 0 ? 1 : 0);
    // The rows run in order on one song. The loop is muted before it is destroyed, since its id is
    // gone afterwards. The last four expect no mark: an idea already active, an idea named without
    // a new value, the preset already set, and the metronome's mute.
    const struct
    {
        std::string message;
        bool modified;
    } cases[] = {
        {"{\"idea_collection\":{\"ideas\":[{\"id\":" + idea + ",\"name\":\"Chorus\"}]}}", true},
        {"{\"idea_collection\":{\"ideas\":[{\"id\":" + idea + ",\"mute\":true}]}}", true},
        {"{\"idea_collection\":{\"ideas\":[{\"id\":" + idea + ",\"loops\":[{\"id\":" + loop +
             ",\"mute\":true}]}]}}",
         true},
        {"{\"idea_collection\":{\"active_idea_id\":" + std::to_string(second) + "}}", true},
        {"{\"master_bus\":{\"preset\":" + otherPreset + "}}", true},
        {"{\"idea_collection\":{\"ideas\":[{\"id\":" + idea + ",\"loops\":[{\"id\":" + loop +
             ",\"_destroy\":true}]}]}}",
         true},
        {"{\"idea_collection\":{\"active_idea_id\":" + idea + "}}", false},
        {"{\"idea_collection\":{\"ideas\":[{\"id\":" + idea + "}]}}", false},
        {"{\"master_bus\":{\"preset\":" + std::to_string(preset) + "}}", false},
        {"{\"metronome\":{\"mute\":true}}", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Active idea and preset go back to the values the rows assume. The modified flag is
        // cleared after them, so that only the message itself can set it.
        ideas->setActiveIdea(first);
        engine->getMasterBus()->setPreset(preset);
        engine->getProject()->setModified(false);
        send(c.message);
        EXPECT_EQ(engine->getProject()->isModified(), c.modified);
    }
}

TEST_F(JsonApiTest, CloneIdeaClonesMarksModifiedAndRepliesWithTheCollection)
{
    engine->createLoopFromLoopRecorder();
    IdeaCollection* ideas = engine->getIdeaCollection();
    int id = ideas->activeIdeaId();
    // The clone's name counts on from the number at the end, taken as a whole number rather than
    // digit by digit: 9 becomes 10.
    ideas->activeIdea()->setName("Take 9");
    engine->getProject()->setModified(false);
    Json::Value reply = parse(send("cloneIdea:" + std::to_string(id)));
    ASSERT_EQ(reply["idea_collection"]["ideas"].size(), 2u);
    EXPECT_EQ(reply["idea_collection"]["ideas"][1]["name"].asString(), "Take 10");
    EXPECT_TRUE(engine->getProject()->isModified());
    EXPECT_EQ(send("noSuchCommand:3"), "");
}

TEST_F(JsonApiTest, ColonCommandsLoadInstrumentsAndDrumLoops)
{
    // Id 501 stands for input device 1, "Line In", the second name given to shared(). Id 509 below
    // points past the two inputs, so device 1 stays selected.
    EXPECT_EQ(send("loadInstrument:501"), "");
    EXPECT_EQ(engine->getAudioManager()->inputDevice(), 1);
    Json::Value instrument = parse(send("getInstrument"));
    EXPECT_EQ(instrument["instrument"]["id"].asInt(), 501);
    EXPECT_EQ(instrument["instrument"]["name"].asString(), "Line In");
    // Beyond the list of inputs: nothing changes.
    EXPECT_EQ(send("loadInstrument:509"), "");
    EXPECT_EQ(engine->getAudioManager()->inputDevice(), 1);

    // A file name with blanks reaches the engine whole.
    Json::Value drums = parse(send("getDrumLoopCollection"))["drum_loop_collection"]["drum_loops"];
    std::string withBlanks;
    for (const Json::Value& d : drums)
        if (d["file_name"].asString().find(' ') != std::string::npos)
            withBlanks = d["file_name"].asString();
    ASSERT_FALSE(withBlanks.empty());
    EXPECT_EQ(send("loadDrumLoopByName:" + withBlanks), "");
    EXPECT_EQ(send("playDrumLoop"), "");
    EXPECT_EQ(engine->getIdeaCollection()->numIdeas(), 1);
}

TEST_F(JsonApiTest, MessagesOfTheWrongShapeAreIgnoredWithoutThrowing)
{
    // JsonCpp throws when a value cannot be converted to the type asked for, such as asBool() on
    // "yes", so each handler must check types before reading. The later rows are arrays, bare
    // text, an unknown key, broken JSON and commands whose argument is missing, out of range or
    // unknown.
    const char* messages[] = {
        "{ \"transport\" : { \"playing\" : \"yes\" } }",
        "{ \"transport\" : 5 }",
        "{ \"metronome\" : [ 1, 2 ] }",
        "{ \"metronome\" : { \"preset\" : \"loud\", \"mute\" : 3 } }",
        "{ \"master_bus\" : { \"preset\" : { } } }",
        "{ \"keyboard\" : { \"octave_shift\" : \"up\", \"enabled\" : 1 } }",
        "{ \"project\" : { \"bpm\" : \"fast\", \"modified_since_last_save\" : 1 } }",
        "{ \"project\" : { \"modified_since_last_save\" : 1, \"mac_sandbox_guid\" : \"x\" } }",
        "{ \"loop_recorder\" : { \"record\" : 1, \"beats\" : \"many\", \"erase\" : [] } }",
        "{ \"idea_collection\" : { \"ideas\" : [ { \"id\" : \"x\" } ], \"active_idea_id\" : \"y\" } }",
        "{ \"idea_collection\" : { \"ideas\" : [ 7 ] } }",
        "{ \"idea_collection\" : { \"ideas\" : { \"id\" : 1 } } }",
        "{ \"instrument_collection\" : { \"tag_filter\" : 5 } }",
        "{ \"freestyle_recorder\" : { \"loops\" : 5, \"playing_loop_id\" : \"a\" } }",
        "{ \"freestyle_tempo_detector\" : { \"bpm\" : \"x\", \"first_to_last_tap_time\" : [] } }",
        "[ 1, 2, 3 ]:x",
        "\"text\":x",
        "{ \"a\" : 1 }",
        "{ broken json :",
        "loadInstrument:",
        "loadDrumLoopByIndex:-5",
        "loadDrumLoopByIndex:99999",
        "loadDrumLoopByName:../../etc/passwd",
        "loadDrumLoopByName:x",
    };
    for (const char* message : messages)
    {
        EXPECT_NO_THROW(api->handleMessage(message)) << message;
        EXPECT_EQ(api->returnValue(), "") << message;
    }
    // The engine still answers.
    EXPECT_TRUE(parse(send("getTransport")).isMember("transport"));
}

namespace
{
// The active idea's loops as the page reads them.
Json::Value activeLoops(const Json::Value& collection)
{
    // Returns a copy of the active idea's loops, which stays valid when the parsed reply is gone.
    // With no match the result is an empty array, so a size check catches it.
    const Json::Value& c = collection["idea_collection"];
    for (const Json::Value& idea : c["ideas"])
        if (idea["id"] == c["active_idea_id"])
            return idea["loops"];
    return Json::Value(Json::arrayValue);
}

bool tempoFixed(TonkJsonApi* api)
{
    api->handleMessage("getProject");
    return parse(api->returnValue())["project"]["tempo_fixed"].asBool();
}

// A free take for the tempo detector: silence with a marker of 0.5 at each given second.
std::shared_ptr<Loop> freeTake(TonkEngine* engine, double seconds, std::vector<double> markers)
{
    // Frames are left-right pairs at 44100 Hz, so the buffer has twice as many floats as frames.
    // The cast may drop part of a frame, about 0.000023 s, which a tolerance of 1e-4 s allows for.
    const int64_t frames = static_cast<int64_t>(seconds * 44100.0);
    std::vector<float> audio(static_cast<size_t>(frames) * 2);
    for (double at : markers)
        audio[2 * static_cast<size_t>(at * 44100.0)] = 0.5f;
    std::shared_ptr<Loop> take = engine->getLoopPool()->createLoop();
    take->setAudio(audio.data(), frames, 0);
    engine->getFreestyleTempoDetector()->saveLoop(take);
    return take;
}

std::string fitMessage(double bpm, double tapMs)
{
    return "{ \"freestyle_tempo_detector\" : { \"bpm\" : " + std::to_string(bpm) +
           ", \"first_to_last_tap_time\" : " + std::to_string(tapMs) + " } }";
}
} // namespace

// A beat beside a recorded take plays at the song's tempo, as its own beats and under its own name;
// Play again adds no second copy.
TEST_F(JsonApiTest, ABeatPlaysAtTheSongsTempoBesideARecordedTake)
{
    // Four beats at 120 bpm make the recorded take 2.0 s long. Once this loop is in the song its
    // tempo is fixed, and the beats have to follow it.
    send(R"({ "loop_recorder" : { "beats" : 4 } })");
    send("createLoopFromLoopRecorder");
    // The file names begin with their own tempo and number of beats. The first beat would last 2.4
    // s at its 100 bpm, but must play 4 * 0.5 = 2.0 s here; the second is at 120 already and lasts
    // 16 * 0.5 = 8 s.
    const struct
    {
        const char* file;
        const char* name;
        int beats;
    } beats[] = {{"100 4 Basic Beat.wav", "Basic Beat", 4}, {"120 16 Funk Groove.wav", "Funk Groove", 16}};
    for (const auto& b : beats)
    {
        send(std::string("loadDrumLoopByName:") + b.file);
        send("playDrumLoop");
        send("playDrumLoop");
        Json::Value loops = activeLoops(parse(send("getIdeaCollection")));
        ASSERT_EQ(loops.size(), 2u) << b.file;
        EXPECT_EQ(loops[0]["name"].asString(), "my loop");
        EXPECT_EQ(loops[0]["num_beats"].asInt(), 4);
        EXPECT_NEAR(loops[0]["length_seconds"].asDouble(), 2.0, 1e-9);
        EXPECT_EQ(loops[1]["name"].asString(), b.name);
        EXPECT_EQ(loops[1]["num_beats"].asInt(), b.beats);
        EXPECT_NEAR(loops[1]["length_seconds"].asDouble(), b.beats * 0.5, 1e-4) << b.file;
        EXPECT_DOUBLE_EQ(parse(send("getTransport"))["transport"]["bpm"].asDouble(), 120.0);
        // The next beat goes into a fresh idea beside a copy of the take.
        send("cloneIdea:" + std::to_string(engine->getIdeaCollection()->activeIdeaId()));
        Idea* idea = engine->getIdeaCollection()->activeIdea();
        // Takes the beat out of the copy and leaves the recorded take, so that the next pass again
        // ends with exactly two loops.
        idea->removeLoop(idea->loops().back(), false);
    }
}

// The page may change the tempo while the song holds beats only; a recorded loop fixes it until the
// last one is removed. Opening a project still sets its tempo.
TEST_F(JsonApiTest, SetTempoIsRefusedWhileTheSongHoldsARecordedLoop)
{
    send("loadDrumLoopByName:100 4 Basic Beat.wav");
    send("playDrumLoop");
    // A song of beats alone leaves the tempo free, so the command below is obeyed and the beat is
    // refitted: 4 * 60 / 100 = 2.4 s.
    EXPECT_FALSE(tempoFixed(api));
    send("setTempo->100");
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 100.0f);
    Json::Value loops = activeLoops(parse(send("getIdeaCollection")));
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_NEAR(loops[0]["length_seconds"].asDouble(), 2.4, 1e-4);

    send("createLoopFromLoopRecorder");
    EXPECT_TRUE(tempoFixed(api));
    testing::internal::CaptureStdout();
    send("setTempo->90");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Ignoring setTempo"), std::string::npos);
    // All three tempos and both loop lengths have to stay, 2.4 s for the beat and 16 beats of 0.6
    // s for the take: a partial change would pull them apart.
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 100.0f);
    EXPECT_FLOAT_EQ(engine->getMetronome()->bpm(), 100.0f);
    EXPECT_DOUBLE_EQ(engine->getProject()->bpm(), 100.0);
    loops = activeLoops(parse(send("getIdeaCollection")));
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_NEAR(loops[0]["length_seconds"].asDouble(), 2.4, 1e-4);
    EXPECT_NEAR(loops[1]["length_seconds"].asDouble(), 16 * 0.6, 1e-4);

    // loops[1] is the recorded take, read before this message. Removing it lifts the refusal, and
    // the beat follows to 90 bpm while still counting 4 beats: 4 * 60 / 90 = 2.667 s.
    const int ideaId = engine->getIdeaCollection()->activeIdeaId();
    send(R"({ "idea_collection" : { "ideas" : [ { "id" : )" + std::to_string(ideaId) +
         R"(, "loops" : [ { "id" : )" + loops[1]["id"].asString() + R"(, "_destroy" : true } ] } ] } })");
    EXPECT_FALSE(tempoFixed(api));
    send("setTempo->90");
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 90.0f);
    loops = activeLoops(parse(send("getIdeaCollection")));
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_NEAR(loops[0]["length_seconds"].asDouble(), 4 * 60.0 / 90.0, 1e-4);
    EXPECT_EQ(loops[0]["num_beats"].asInt(), 4);

    send("createLoopFromLoopRecorder");
    ASSERT_TRUE(tempoFixed(api));
    // Setting the tempo on the engine itself is not refused, even with a recorded loop; the
    // refusal belongs to the page's command.
    engine->setTempo(110.0f);
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 110.0f);
}

// Every fit starts from the whole take: a later tap span longer than an earlier fit is still fitted,
// and nothing the earlier fit folded is folded again.
TEST_F(JsonApiTest, EveryFitIsMadeFromTheWholeTake)
{
    // The marker at 3.0 s lies past the end of the first fit and inside the second, so its place
    // tells which part of the take a fit has used.
    std::shared_ptr<Loop> take = freeTake(engine, 5.2, {3.0});
    // The 2.0 s between the taps plus one beat of 0.6 s is 2.6 s, about 4.3 beats, and is fitted
    // as 4.
    send(fitMessage(100.0, 2000.0));
    ASSERT_EQ(take->numFrames(), 105840); // 4 beats at 100 bpm
    // The audio past the loop's end is folded onto its start: frame 132300 lands 105840 frames
    // earlier, at 26460, with its level unchanged.
    EXPECT_FLOAT_EQ(take->m_pLoopBuffer[2 * (132300 - 105840)], 0.5f);

    send(fitMessage(100.0, 4000.0));
    ASSERT_EQ(take->numFrames(), 211680); // 8 beats: the span is checked against 5.2 s, not 2.4 s
    EXPECT_EQ(take->numBeats(), 8);
    // Eight beats reach past the marker, so it is back in its own place, and frame 26460, where
    // the first fit had folded it, is silent again.
    EXPECT_FLOAT_EQ(take->m_pLoopBuffer[2 * 132300], 0.5f);
    EXPECT_FLOAT_EQ(take->m_pLoopBuffer[2 * (132300 - 105840)], 0.0f);
    Json::Value detector = parse(send("getFreestyleTempoDetector"))["freestyle_tempo_detector"];
    EXPECT_NEAR(detector["take_seconds"].asDouble(), 5.2, 1e-4);
    EXPECT_DOUBLE_EQ(detector["bpm"].asDouble(), 100.0);

    // Committed into an empty song, the tapped tempo becomes the song's.
    send("createLoopFromFreestyleTempoDetector");
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 100.0f);
    EXPECT_FLOAT_EQ(engine->getMetronome()->bpm(), 100.0f);
    EXPECT_DOUBLE_EQ(engine->getProject()->bpm(), 100.0);
    // Two channels, 16 beats, 26460 frames to a beat at 100 bpm: the recorder's length has
    // followed the new tempo too.
    EXPECT_EQ(engine->getLoopRecorder()->lengthSamples(), 2 * 16 * 26460);
    EXPECT_TRUE(tempoFixed(api));
}

// Into a song with recorded loops a free take is fitted at the song's tempo: the taps choose only the
// number of beats. A song of beats only takes the tapped tempo, and its beats follow.
TEST_F(JsonApiTest, AFreeTakeIsFittedAtTheTempoOfTheSongsRecordedLoops)
{
    send("createLoopFromLoopRecorder");
    std::shared_ptr<Loop> take = freeTake(engine, 6.0, {});
    // Taps at 97 bpm over 3.4 s: 4.02 s, eight beats at 120 (at 97 it would be 4.95 s).
    send(fitMessage(97.0, 3400.0));
    // This is 8 * 22050 frames. The detector reports 120 as well, the tempo the take was fitted
    // at, not the 97 that was tapped.
    EXPECT_EQ(take->numFrames(), 176400);
    EXPECT_EQ(take->numBeats(), 8);
    EXPECT_DOUBLE_EQ(parse(send("getFreestyleTempoDetector"))["freestyle_tempo_detector"]["bpm"].asDouble(),
                     120.0);
    send("createLoopFromFreestyleTempoDetector");
    Json::Value loops = activeLoops(parse(send("getIdeaCollection")));
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_NEAR(loops[1]["length_seconds"].asDouble(), 4.0, 1e-9);
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 120.0f);

    engine->clearProject();
    send("loadDrumLoopByName:100 4 Basic Beat.wav");
    send("playDrumLoop");
    take = freeTake(engine, 6.0, {});
    send(fitMessage(97.0, 3400.0));
    // The taps now count at 97 bpm: 3.4 s plus a beat of 0.619 s is about 6.5 beats, and is fitted
    // as 8.
    EXPECT_EQ(take->numBeats(), 8);
    send("createLoopFromFreestyleTempoDetector");
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 97.0f);
    loops = activeLoops(parse(send("getIdeaCollection")));
    ASSERT_EQ(loops.size(), 2u);
    // Both loops have to share the tapped tempo: 4 beats make 2.474 s and 8 make 4.948 s.
    for (const Json::Value& loop : loops)
        EXPECT_NEAR(loop["length_seconds"].asDouble(), loop["num_beats"].asInt() * 60.0 / 97.0, 1e-4)
            << loop["name"].asString();
}
