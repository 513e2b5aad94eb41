// Ideas, the free recorder and the tempo detector driven from a GUI thread and a MIDI thread while an
// audio thread renders them, as the engine does.
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "TestJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Stands in for the page's side of the bridge. Messages given to sendToJs are dropped and those
// given to postToJs are only counted, so the test can tell that something was reported without
// depending on its text or order.
struct CountingBridge : NativeJsBridge
{
    // Atomic because the recorder and the detector share this bridge and are driven from three
    // threads at once.
    std::atomic<int> posts{0};
    void sendToJs(std::string) override {}
    void postToJs(std::string) override { ++posts; }
};

} // namespace

// Runs three threads against one set of objects. The audio thread loops until told to stop, the
// MIDI thread sends 2000 note pairs, and the test's own thread plays the GUI for 60 rounds. The
// few expectations at the end are weak on purpose of timing: what counts is that all threads
// finish.
TEST(IdeasThreads, GuiAndMidiChangesWhileTheAudioThreadPlays)
{
    LoopPool pool;
    Project project;
    IdeaCollection collection(&pool, &project);
    FreestyleTempoDetector detector;
    FreestyleRecorder recorder(&pool, &detector);
    CountingBridge bridge;
    recorder.setJsBridge(&bridge);
    detector.setJsBridge(&bridge);
    recorder.handleMessage(parseJson(R"({"freestyle_recorder":{"initialize":true}})"));

    // Interleaved stereo, so 2 * 2048 floats make the 2048 frames that makeLoop passes to
    // setAudio.
    std::vector<float> audio(2 * 2048, 0.1f);
    auto makeLoop = [&]
    {
        std::shared_ptr<Loop> loop = pool.createLoop();
        loop->setAudio(audio.data(), 2048, 0);
        return loop;
    };
    Idea* first = new Idea(&pool);
    first->addLoop(makeLoop());
    collection.addIdea(first);

    std::atomic<bool> stop{false};
    std::thread audioThread(
        [&]
        {
            std::vector<float> in(2 * 256, 0.0f);
            std::vector<float> out(2 * 256);
            int64_t position = 0;
            // Buffers 0 to 39 carry 0.3, buffers 40 to 319 are silent, and buffer 320 starts the
            // cycle again. At 256 frames each, that is 10240 frames of sound in every 81920.
            int buffer = 0;
            while (!stop.load())
            {
                // Bursts of sound and silence, so takes start and end.
                std::fill(in.begin(), in.end(), (buffer++ / 40) % 8 == 0 ? 0.3f : 0.0f);
                std::fill(out.begin(), out.end(), 0.0f);
                recorder.record(in.data(), 256);
                recorder.process(out.data(), 256);
                detector.process(out.data(), 256);
                // While the detector reports an active loop, its position replaces the local
                // count. The 256 frames are added afterwards, so setPosition prepares the next
                // buffer, not the one just rendered.
                int64_t detectorPosition = 0;
                if (detector.activeLoopPosition(detectorPosition))
                    position = detectorPosition;
                collection.process(out.data(), 256);
                position += 256;
                collection.setPosition(position);
            }
        });
    std::thread midiThread(
        [&]
        {
            for (int i = 0; i < 2000 && !stop.load(); ++i)
            {
                recorder.noteOn(60 + i % 12);
                recorder.midiNoteOff(60 + i % 12);
                if (i % 50 == 0)
                    std::this_thread::yield();
            }
        });

    // The GUI thread.
    for (int round = 0; round < 60; ++round)
    {
        // Fetched anew each round, because an earlier round may have destroyed the idea or cleared
        // the whole collection.
        Idea* active = collection.activeIdea();
        ASSERT_NE(active, nullptr);
        std::shared_ptr<Loop> added = makeLoop();
        active->addLoop(added);
        active->handleMessage(
            parseJson(R"({"loops":[{"id":)" + std::to_string(added->m_iId) + R"(,"mute":true}]})"));
        if (round % 3 == 0)
            collection.cloneIdea(active->m_iId);
        if (round % 4 == 1)
            active->handleMessage(
                parseJson(R"({"loops":[{"id":)" + std::to_string(added->m_iId) + R"(,"_destroy":true}]})"));
        // Destroys the active idea only while another one remains, so the next round still finds
        // an active idea. Nothing below uses the pointer again in this round.
        if (round % 5 == 2 && collection.numIdeas() > 1)
            collection.handleMessage(parseJson(R"({"idea_collection":{"ideas":[{"id":)" +
                                               std::to_string(active->m_iId) + R"(,"_destroy":true}]}})"));
        Json::Value root;
        collection.toJson(root);
        recorder.toJson(root);
        // The copied shared pointers keep these loops alive while the other threads go on
        // recording. The index round % 5 needs at least five entries.
        std::vector<std::shared_ptr<Loop>> ring = recorder.ringLoops();
        recorder.handleMessage(parseJson(R"({"freestyle_recorder":{"playing_loop_id":)" +
                                         std::to_string(ring[round % 5]->m_iId) + "}}"));
        if (round % 10 == 5)
        {
            recorder.handleMessage(parseJson(R"({"freestyle_recorder":{"do_tempo_detection":true}})"));
            detector.handleMessage(parseJson(
                R"({"freestyle_tempo_detector":{"play_loop":true,"bpm":120,"first_to_last_tap_time":100}})"));
            detector.handleMessage(
                parseJson(R"({"freestyle_tempo_detector":{"suspend_and_restore_loop_state":true}})"));
            recorder.handleMessage(parseJson(R"({"freestyle_recorder":{"initialize":true}})"));
        }
        // Happens in rounds 24 and 49. The fresh idea is added before the next round asks for the
        // active one, and the pool is collected after clear has let go of the old ideas.
        if (round % 25 == 24)
        {
            collection.clear();
            Idea* fresh = new Idea(&pool);
            fresh->addLoop(makeLoop());
            collection.addIdea(fresh);
            pool.garbageCollect();
        }
        std::this_thread::yield();
    }
    // The MIDI thread is joined first, so all its notes are sent while the audio thread still
    // renders. Only then is the audio thread stopped.
    midiThread.join();
    stop.store(true);
    audioThread.join();
    EXPECT_GT(bridge.posts.load(), 0);
    EXPECT_GE(collection.numIdeas(), 1);
}
