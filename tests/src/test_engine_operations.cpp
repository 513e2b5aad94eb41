// Whole-engine operations: committing takes, drum loops and their re-timing, tempo, instruments.
#include "DrumLoopCollection.h"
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
#include "NativeInterfaces.h"
#include "Project.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "Transport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Keeps what the engine sends and drops what it posts, so a test can count sent messages exactly
// without posted ones getting in the way.
class QuietBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string message) override { sent.push_back(message); }
    void postToJs(std::string) override {}
    std::vector<std::string> sent;
};

// Two inputs are enough to show both ends of the list: indexes 0 and 1 are valid, and index 2 is
// the first one past it.
class TwoInputs : public NativeAudioManagerInterface
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {"USB Microphone", "Line In"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

// The engine is handed the addresses of the manager and the bridge, so they are kept together with
// the facade and last as long as the program.
struct Shared
{
    TwoInputs audioManager;
    QuietBridge bridge;
    TonkEngineFacade* facade = nullptr;
};

// Builds the engine on the first call and returns the same one afterwards, so whatever a test
// changes is still there for the next. The bridge is attached once the facade exists, because
// setting it needs the facade's engine.
Shared& shared()
{
    static Shared s;
    if (!s.facade)
    {
        s.facade = new TonkEngineFacade(&s.audioManager);
        s.facade->m_pEngine->setJsBridge(&s.bridge);
    }
    return s;
}

// Each test runs on the one shared engine, so SetUp brings back a known start: no ideas, no drum
// loop, a playing transport at 0 and 120 bpm. State that SetUp does not touch, such as the master
// bus preset, the metronome's mute or the project's cleared callback, must be put back by the test
// that changes it.
class EngineOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = shared().facade->m_pEngine;
        ideas = engine->getIdeaCollection();
        recorder = engine->getLoopRecorder();
        // Must come before setTempo: a drum sample left over from an earlier test would otherwise
        // be re-timed and put into an idea.
        engine->clearProject();
        engine->getTransport()->setPlaying(true, false);
        engine->getTransport()->setPosition(0);
        // Goes through the engine rather than the transport, so the recorder's length, the
        // metronome and the project's tempo follow as well. Tests rely on the resulting 22050
        // frames per beat.
        engine->setTempo(120.0f);
        recorder->setRecording(false);
        recorder->activate();
    }

    // Ids of the active idea's loops in their order in the idea. The result is empty both when no
    // idea is active and when the active one has no loops, so tests that care also check
    // numIdeas().
    std::vector<int> loopIds()
    {
        std::vector<int> ids;
        if (Idea* idea = ideas->activeIdea())
            for (const std::shared_ptr<Loop>& loop : idea->loops())
                ids.push_back(loop->m_iId);
        return ids;
    }

    // A loop the user recorded, with a recognisable first sample.
    int commitTake(float marker)
    {
        // Clearing first leaves the marker as the one known sample in the take.
        recorder->clear();
        {
            // The tape is written under the recorder's mutex, and the inner block releases it
            // before the commit below.
            std::lock_guard<std::recursive_mutex> lock(recorder->mutex());
            recorder->m_pBuffer[0] = marker;
        }
        engine->createLoopFromLoopRecorder();
        // The newest loop is last in the idea. This needs an active idea after the commit, since
        // back() on an empty list is undefined.
        return loopIds().back();
    }

    TonkEngine* engine = nullptr;
    IdeaCollection* ideas = nullptr;
    LoopRecorder* recorder = nullptr;
};
} // namespace

TEST_F(EngineOperationsTest, CommittingATakeMakesTheFirstIdeaAndEmptiesTheRecorder)
{
    {
        std::lock_guard<std::recursive_mutex> lock(recorder->mutex());
        for (int i = 0; i < 100; ++i)
            recorder->m_pBuffer[i] = 0.25f;
        // A position other than 0 shows that the loop takes over where the recorder stood: it
        // comes back below as the loop's offset of 4000.
        recorder->m_iPlayPos = 4000;
    }
    // Cleared here so that the flag checked at the end can come only from the commit.
    engine->getProject()->setModified(false);
    engine->createLoopFromLoopRecorder();
    ASSERT_EQ(ideas->numIdeas(), 1);
    Idea* idea = ideas->activeIdea();
    ASSERT_NE(idea, nullptr);
    std::vector<std::shared_ptr<Loop>> loops = idea->loops();
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0]->numFrames(), recorder->lengthFrames());
    EXPECT_EQ(loops[0]->playPosOffset(), 4000);
    EXPECT_EQ(loops[0]->numBeats(), recorder->numBeats());
    EXPECT_FLOAT_EQ(loops[0]->m_pLoopBuffer[50], 0.25f);
    // Index 50 lies inside the 100 samples filled above, so reading 0 here means the tape was
    // wiped and not that it was silent there from the start.
    EXPECT_FLOAT_EQ(recorder->m_pBuffer[50], 0.0f);
    EXPECT_TRUE(engine->getProject()->isModified());
}

TEST_F(EngineOperationsTest, LoopsAreNotAddedWhenIdeasExistButNoneIsActive)
{
    commitTake(0.5f);
    // No idea has this id, so the idea stays in the collection but none is active. That differs
    // from an empty collection, where a commit creates the first idea.
    ideas->setActiveIdea(-12345);
    ASSERT_EQ(ideas->activeIdea(), nullptr);
    engine->createLoopFromLoopRecorder();
    engine->loadDrumLoopByIndex(0);
    engine->playDrumLoop();
    // With a drum sample loaded a tempo change places a re-timed loop, so this is one more way a
    // loop could slip into the inactive idea.
    engine->setTempo(100.0f);
    ASSERT_EQ(ideas->numIdeas(), 1);
    EXPECT_EQ((*ideas)[0]->numLoops(), 1);
}

TEST_F(EngineOperationsTest, DrumLoopsLoadOnlyByTheCollectionsOwnNames)
{
    DrumLoopCollection* drums = engine->getDrumLoopCollection();
    ASSERT_GT(drums->size(), 0) << "the generated resources hold drum loops";
    const std::string listed = drums->at(0)->file_name;

    const char* refused[] = {"../beats/x.wav", "../../instruments/00_essentials/classic/instrument.quill",
                             "nothing.wav", "", "120.wav"};
    // Starting a drum loop rewinds the transport to 0, as checked further down, so a position
    // still at 1234 proves that nothing started.
    engine->getTransport()->setPosition(1234);
    for (const char* name : refused)
    {
        engine->loadDrumLoopByName(name);
        engine->playDrumLoop();
        EXPECT_EQ(ideas->numIdeas(), 0) << name;
        EXPECT_EQ(engine->getTransport()->position(), 1234) << name;
    }
    // The two indexes just outside the valid range of 0 to size() - 1.
    engine->loadDrumLoopByIndex(-1);
    engine->loadDrumLoopByIndex(drums->size());
    engine->playDrumLoop();
    EXPECT_EQ(ideas->numIdeas(), 0);

    engine->loadDrumLoopByName(listed.c_str());
    engine->getTransport()->setPosition(5000);
    engine->playDrumLoop();
    ASSERT_EQ(ideas->numIdeas(), 1);
    EXPECT_EQ(engine->getTransport()->position(), 0);
    // The beat plays at the song's tempo: its beats at 120 bpm, under its own name.
    const DrumLoop* d = drums->at(0);
    std::shared_ptr<Loop> loop = ideas->activeIdea()->loops()[0];
    // For example, 16 beats at 120 bpm last 8 seconds, which is 352800 frames.
    EXPECT_EQ(loop->numFrames(), std::llround(44100.0 * 60.0 / 120.0 * d->beats));
    EXPECT_EQ(loop->numBeats(), d->beats);
    EXPECT_EQ(loop->name(), d->display_name);
}

TEST_F(EngineOperationsTest, RetimingReplacesTheDrumLoopAndKeepsTheUsersRecording)
{
    // Committed before the drum loop, so the take stays first in the idea and the drum loop
    // second; the checks below depend on that order.
    int take = commitTake(0.75f);
    engine->loadDrumLoopByIndex(0);
    engine->playDrumLoop();
    const DrumLoop* d = engine->getDrumLoopCollection()->at(0);
    ASSERT_EQ(loopIds().size(), 2u);

    // Half the loop's own tempo, then the highest and the lowest tempo the engine accepts. The
    // loop is re-timed again on each pass, and the count must stay at two because the new loop
    // replaces the previous one.
    for (float bpm : {static_cast<float>(d->bpm) / 2.0f, 200.0f, 30.0f})
    {
        engine->setTempo(bpm);
        std::vector<int> ids = loopIds();
        ASSERT_EQ(ids.size(), 2u) << bpm;
        EXPECT_EQ(ids[0], take) << bpm;
        std::shared_ptr<Loop> retimed = ideas->activeIdea()->loops()[1];
        // Exactly its beats at the new tempo, to the nearest frame.
        EXPECT_EQ(retimed->numFrames(), std::llround(44100.0 * 60.0 / bpm * d->beats)) << bpm;
        EXPECT_EQ(recorder->numBeats(), 16) << bpm;
        // The recorder takes the re-timed length, then is rescaled to 16 beats.
        EXPECT_EQ(recorder->lengthSamples(), 2 * retimed->numFrames() * 16 / d->beats) << bpm;
        // The metronome reports whole frames, with the fraction cut off: a loop of 384873 frames
        // and 16 beats gives 24054, not 24054.5625.
        EXPECT_EQ(engine->getMetronome()->framesPerBeat(), static_cast<int>(retimed->numFrames() / d->beats))
            << bpm;
    }
    // The take is untouched.
    EXPECT_FLOAT_EQ(ideas->activeIdea()->loops()[0]->m_pLoopBuffer[0], 0.75f);
}

TEST_F(EngineOperationsTest, TempoWithoutADrumLoopResizesTheRecorderAndOutOfRangeIsIgnored)
{
    engine->setTempo(60.0f);
    // 16 beats of one second each, 44100 frames per beat and two samples per frame: 16 * 44100 * 2
    // = 1411200.
    EXPECT_EQ(recorder->lengthSamples(), 1411200);
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 60.0f);
    EXPECT_FLOAT_EQ(engine->getMetronome()->bpm(), 60.0f);
    EXPECT_DOUBLE_EQ(engine->getProject()->bpm(), 60.0);
    // 29 and 201 lie just outside the accepted 30 to 200. NaN needs its own case because every
    // ordered comparison with it is false, so a check for "too low or too high" alone would let it
    // through.
    for (float bpm : {0.0f, -90.0f, 29.0f, 201.0f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()})
    {
        engine->setTempo(bpm);
        EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 60.0f) << bpm;
        EXPECT_EQ(recorder->lengthSamples(), 1411200) << bpm;
        EXPECT_DOUBLE_EQ(engine->getProject()->bpm(), 60.0) << bpm;
    }
}

TEST_F(EngineOperationsTest, StopDrumLoopDeletesEveryIdeaButKeepsTheSample)
{
    commitTake(0.5f);
    engine->loadDrumLoopByIndex(0);
    engine->playDrumLoop();
    // Stopping removes the user's take along with the drum loop, but the loaded sample survives,
    // so the next playDrumLoop() makes a fresh idea with a single loop.
    engine->stopDrumLoop();
    EXPECT_EQ(ideas->numIdeas(), 0);
    engine->playDrumLoop();
    EXPECT_EQ(loopIds().size(), 1u);
    // Clearing also takes away the idea that the last playDrumLoop() made, and with the sample
    // gone the next call adds nothing.
    engine->clearDrumLoop();
    engine->playDrumLoop();
    EXPECT_EQ(ideas->numIdeas(), 0);
}

TEST_F(EngineOperationsTest, ClearProjectTellsTheHostAndEmptiesEverything)
{
    int cleared = 0;
    // Set after SetUp has already cleared the project, so the count covers just the one call in
    // this test.
    engine->getProject()->setClearedCallback([&] { ++cleared; });
    commitTake(0.5f);
    engine->loadDrumLoopByIndex(0);
    engine->clearProject();
    // The callback refers to a local variable, so it has to go before the test returns; the next
    // SetUp clears the project again and would call it.
    engine->getProject()->setClearedCallback(nullptr);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(ideas->numIdeas(), 0);
    EXPECT_FALSE(engine->getProject()->isModified());
    // Adds nothing, which shows that the loaded drum sample was dropped together with the ideas.
    engine->playDrumLoop();
    EXPECT_EQ(ideas->numIdeas(), 0);
}

TEST_F(EngineOperationsTest, InstrumentsAreSwitchedByIdWithinTheirRanges)
{
    NativeAudioManagerInterface* inputs = engine->getAudioManager();
    // Input devices use ids from 500 upwards in list order, so 500 selects index 0 and 501 index
    // 1, while 502 is already past the two inputs.
    engine->loadInstrument(500);
    EXPECT_EQ(inputs->inputDevice(), 0);
    EXPECT_EQ(engine->getInstrument()->id(), 500);
    EXPECT_EQ(engine->getInstrument()->name(), "USB Microphone");

    // Beyond the list of inputs, and ids the library does not hold: nothing changes.
    for (int id : {502, 599, 600, -1, 123456})
    {
        engine->loadInstrument(id);
        EXPECT_EQ(inputs->inputDevice(), 0) << id;
        EXPECT_EQ(engine->getInstrument()->id(), 500) << id;
    }
}

TEST_F(EngineOperationsTest, RefreshingTheInputsSendsTheCollectionToThePage)
{
    // The bridge is shared and may hold messages from earlier tests, so the count below is only
    // meaningful after emptying it.
    shared().bridge.sent.clear();
    engine->refreshInputDevices();
    ASSERT_EQ(shared().bridge.sent.size(), 1u);
    Json::Value root;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(shared().bridge.sent[0], root));
    EXPECT_TRUE(root.isMember("instrument_collection"));
}

TEST_F(EngineOperationsTest, CommittingTheTempoDetectorWithoutALoopDoesNothing)
{
    engine->createLoopFromFreestyleTempoDetector();
    EXPECT_EQ(ideas->numIdeas(), 0);
}

TEST_F(EngineOperationsTest, CommittingTheFittedTakePutsACopyIntoTheIdeaAndMovesTheTempo)
{
    // A four-second take fitted to four beats at 100 bpm (2.4 s).
    std::vector<float> audio(4 * 44100 * 2);
    // Values that rise over 1000 samples make neighbouring samples differ, so a wrong offset or
    // lost audio would show in the comparison at the end.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(i % 1000) / 1000.0f;
    std::shared_ptr<Loop> take = engine->getLoopPool()->createLoop();
    take->setAudio(audio.data(), 4 * 44100, 0);
    FreestyleTempoDetector* detector = engine->getFreestyleTempoDetector();
    detector->saveLoop(take);
    detector->setLoopLengthByTempo(100.0, 2.4);
    // 2.4 s at 44100 frames per second is 105840 frames, and at 100 bpm it holds 2.4 * 100 / 60 =
    // 4 beats.
    ASSERT_EQ(take->numFrames(), 105840);
    ASSERT_EQ(take->numBeats(), 4);
    // Read after the fitting, since the commit copies the fitted audio and not the original four
    // seconds.
    const float firstSample = take->m_pLoopBuffer[10];

    engine->getProject()->setModified(false);
    engine->createLoopFromFreestyleTempoDetector();
    std::vector<int> ids = loopIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(ids[0], take->m_iId);
    std::shared_ptr<Loop> committed = ideas->activeIdea()->loops()[0];
    EXPECT_EQ(committed->numFrames(), 105840);
    EXPECT_EQ(committed->numBeats(), 4);
    EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 100.0f);
    EXPECT_FLOAT_EQ(engine->getMetronome()->bpm(), 100.0f);
    EXPECT_DOUBLE_EQ(engine->getProject()->bpm(), 100.0);
    EXPECT_EQ(engine->getMetronome()->framesPerBeat(), 105840 / 4);
    EXPECT_TRUE(engine->getProject()->isModified());

    // The next free take reuses the detector's loop; the committed copy keeps its audio.
    take->clearAudio();
    take->setLength(10);
    EXPECT_EQ(committed->numFrames(), 105840);
    EXPECT_FLOAT_EQ(committed->m_pLoopBuffer[10], firstSample);
}

TEST_F(EngineOperationsTest, ALibraryInstrumentDeselectsTheInput)
{
    // Start with an input selected, so that the -1 expected at the end is a real change.
    engine->loadInstrument(501);
    ASSERT_EQ(engine->getAudioManager()->inputDevice(), 1);
    // Any instrument of the library's series.
    Json::Value filter;
    Json::Value collection;
    engine->getInstrumentCollection()->toJson(collection);
    // A copy of the list, so the loop below can change the filter and fetch the collection again
    // without disturbing what it iterates over.
    Json::Value series = collection["instrument_collection"]["series"];
    int libraryId = -1;
    for (const Json::Value& name : series)
    {
        // This series holds the inputs themselves, and picking one would select a device again
        // instead of deselecting it.
        if (name.asString() == "Audio Input Devices")
            continue;
        // The filter set here decides which instruments the next toJson() lists, so each series is
        // asked for in turn until one is not empty.
        filter["instrument_collection"]["series_filter"] = name.asString();
        engine->getInstrumentCollection()->handleMessage(filter);
        Json::Value listed;
        engine->getInstrumentCollection()->toJson(listed);
        if (listed["instrument_collection"]["instruments"].size() > 0)
        {
            libraryId = listed["instrument_collection"]["instruments"][0]["id"].asInt();
            break;
        }
    }
    ASSERT_GE(libraryId, 0) << "the generated library holds instruments";
    engine->loadInstrument(libraryId);
    EXPECT_EQ(engine->getAudioManager()->inputDevice(), -1);
    EXPECT_EQ(engine->getInstrument()->id(), libraryId);
}

TEST_F(EngineOperationsTest, RetimingWithAnEmptyIdeaLeavesOnlyTheResampledLoop)
{
    // playDrumLoop() is not called in this test: the tempo change by itself puts the re-timed loop
    // into the active idea, even when the idea is empty.
    ideas->addIdea(new Idea(engine->getLoopPool()));
    engine->loadDrumLoopByIndex(0);
    engine->setTempo(110.0f);
    ASSERT_EQ(loopIds().size(), 1u);
    int first = loopIds()[0];
    engine->setTempo(115.0f);
    ASSERT_EQ(loopIds().size(), 1u);
    // A new id with an unchanged count means the second re-timing replaced the first loop rather
    // than adding to it.
    EXPECT_NE(loopIds()[0], first);
}

// At a tempo whose beats are not whole frames the re-timed drum loop still laps exactly on a click,
// lap after lap.
TEST_F(EngineOperationsTest, TheClickAndTheRetimedDrumLoopsDownbeatStayTogether)
{
    Json::Value bus;
    bus["master_bus"]["preset"] = -1; // pass-through: the mix is the click itself
    engine->getMasterBus()->handleMessage(bus);
    Metronome* metronome = engine->getMetronome();
    Transport* transport = engine->getTransport();
    engine->loadDrumLoopByName("120 16 Funk Groove.wav");
    ASSERT_NE(engine->getDrumLoopSample(), nullptr);
    engine->playDrumLoop();
    engine->setTempo(110.0f);
    std::shared_ptr<Loop> drums = ideas->activeIdea()->loops().back();
    // 16 beats at 110 bpm are 384872.73 frames, rounded to 384873. A click stepping by the
    // truncated 24054 frames would come 9 frames early after one lap and 99 after eleven, so the
    // exact comparison below catches such drift.
    const int64_t lap = drums->numFrames();
    ASSERT_EQ(lap, 384873); // 16 beats of 24054.5625 frames
    // Muted so that the click is all that reaches the mix; the loop's play position is still
    // followed.
    drums->setMute(true, true);
    metronome->setMute(false);

    std::vector<float> out(2 * 4096);
    std::vector<float> click(metronome->clickTable(), metronome->clickTable() + 512);
    // Must be called exactly on a downbeat, and moves the transport 512 frames past it. The offset
    // is read before processing, while the loop still stands at its start.
    auto expectClickAtTheDownbeat = [&](int64_t laps)
    {
        ASSERT_EQ(transport->position(), laps * lap);
        EXPECT_EQ(drums->playPosOffset(), 0) << laps;
        engine->process(out.data(), 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(out[2 * i], click[i]) << "lap " << laps << ", frame " << i;
    };
    // Up to the next downbeat in device-sized buffers.
    auto playToLap = [&](int64_t laps)
    {
        // The last request is cut to the frames left, so playback stops exactly on the lap: from
        // 0, the first lap takes 93 buffers of 4096 frames and one of 3945.
        while (transport->position() < laps * lap)
            engine->process(out.data(), static_cast<unsigned>(
                                            std::min<int64_t>(4096, laps * lap - transport->position())));
    };
    transport->setPosition(0);
    playToLap(1); // the drum loop it replaced fades out meanwhile
    for (int64_t laps = 1; laps < 12; ++laps)
    {
        expectClickAtTheDownbeat(laps);
        playToLap(laps + 1);
    }
    // And far into a session.
    transport->setPosition(100000 * lap - 4096);
    // Components pick up a jump from the position after a buffer, so one buffer is played up to
    // the downbeat before the click is checked. That downbeat is at frame 38487300000, well beyond
    // 32 bits.
    engine->process(out.data(), 4096);
    expectClickAtTheDownbeat(100000);

    // The mute and the preset are not reset by SetUp, so they are put back here for the tests that
    // follow.
    metronome->setMute(true);
    bus["master_bus"]["preset"] = 1;
    engine->getMasterBus()->handleMessage(bus);
    engine->clearDrumLoop();
}

// Only a fitted take is committed: one handed over but never fitted, or whose fit was undone, is not.
TEST_F(EngineOperationsTest, CommittingATakeThatIsNotFittedDoesNothing)
{
    FreestyleTempoDetector* detector = engine->getFreestyleTempoDetector();
    const struct
    {
        const char* name;
        // Runs between the handover and the commit, and leaves the detector holding a take that is
        // not fitted.
        std::function<void()> afterHandover;
    } cases[] = {
        {"never fitted", [] {}},
        {"fitted, then initialize",
         [&]
         {
             detector->setLoopLengthByTempo(100.0, 2.4);
             Json::Value m;
             m["freestyle_tempo_detector"]["initialize"] = true;
             detector->handleMessage(m);
         }},
        {"fitted, then restored",
         [&]
         {
             detector->setLoopLengthByTempo(100.0, 2.4);
             detector->suspendAndRestore();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> audio(2 * 44100 * 2, 0.25f);
        std::shared_ptr<Loop> take = engine->getLoopPool()->createLoop();
        take->setAudio(audio.data(), 2 * 44100, 0);
        detector->saveLoop(take);
        c.afterHandover();
        // Puts the transport at a tempo other than the fitted 100 bpm, so a commit that went
        // through would show in the checks below.
        engine->getTransport()->setTempo(120.0f);
        engine->createLoopFromFreestyleTempoDetector();
        EXPECT_EQ(ideas->numIdeas(), 0);
        EXPECT_FLOAT_EQ(engine->getTransport()->bpm(), 120.0f);
        // 22050 frames is a beat at 120 bpm; committing the 100 bpm fit would have made it 26460.
        EXPECT_EQ(engine->getMetronome()->framesPerBeat(), 22050);
    }
}
