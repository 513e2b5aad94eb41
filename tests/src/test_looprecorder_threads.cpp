// The recorder and a loop used from the audio, GUI and MIDI threads at once, as the engine does.
#include "Loop.h"
#include "LoopRecorder.h"
#include "MidiMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// This thread plays the GUI's part, resizing, erasing and clearing while audio and notes keep
// arriving. There is no fixed outcome to compare, so the test checks rules that must hold at any
// moment: finite output, a position inside the tape and a length within its capacity.
TEST(LoopRecorderThreads, AudioGuiAndMidiThreadsShareTheRecorder)
{
    LoopRecorder recorder;
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};

    std::thread audio(
        [&]
        {
            std::vector<float> in(1024, 0.1f);
            std::vector<float> out(1024, 0.0f);
            int64_t position = 0;
            while (!stop.load())
            {
                // Grows without wrapping, as a transport does; the recorder brings it into the
                // tape.
                position += 512;
                recorder.setPlayPosition(position);
                std::fill(in.begin(), in.end(), 0.1f);
                recorder.record(in.data(), 512);
                std::fill(out.begin(), out.end(), 0.0f);
                recorder.process(out.data(), 512);
                for (float v : out)
                    ASSERT_TRUE(std::isfinite(v));
                buffers.fetch_add(1);
            }
        });
    std::thread midi(
        [&]
        {
            for (int i = 0; i < 2000 && !stop.load(); ++i)
            {
                recorder.midiNoteOn(40 + i % 20);
                // i % 128 keeps the value within the seven bits of a MIDI data byte.
                recorder.midiMessage(MidiMessage(0xB0, 64, static_cast<uint8_t>(i % 128)));
                recorder.midiNoteOff(40 + i % 20);
            }
        });

    // Neighbours differ, and the last 16 is followed by 32, so every round really changes the beat
    // count.
    const int beats[] = {32, 8, 16, 4, 16};
    for (int round = 0; round < 20; ++round)
    {
        Json::Value m;
        m["loop_recorder"]["record"] = (round % 2) == 0;
        recorder.handleMessage(m);
        recorder.setErasing(true);
        recorder.setNumBeats(beats[round % 5]);
        recorder.setErasing(false);
        recorder.clear();
        recorder.setTempo(90.0 + round, true);
        Json::Value root;
        recorder.toJson(root);
        EXPECT_EQ(root["loop_recorder"]["num_beats"].asInt() % 2, 0);
        // Held to the end of the round, so position, length and capacity are read as one state.
        std::lock_guard<std::recursive_mutex> guard(recorder.mutex());
        EXPECT_LT(recorder.m_iPlayPos, recorder.m_iLength);
        EXPECT_LE(recorder.m_iLength, recorder.m_iCapacity);
        (void)recorder.midiEvents()->size();
    }
    midi.join();
    // The rounds may finish quickly, so wait until at least 50 buffers have played.
    while (buffers.load() < 50)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
}

TEST(LoopRecorderThreads, LoopsGrowWhileTheyPlay)
{
    Loop loop;
    std::vector<float> audio(2 * 1000, 0.5f);
    loop.setAudio(audio.data(), 1000, 0);
    std::atomic<bool> stop{false};
    std::thread player(
        [&]
        {
            std::vector<float> out(512, 0.0f);
            int64_t position = 0;
            while (!stop.load())
            {
                loop.process(out.data(), 256);
                // 256 stereo frames are 512 samples.
                position += 512;
                loop.setPosition(position);
            }
        });
    for (int i = 1; i <= 30; ++i)
    {
        // Grows to between 6000 and 151000 frames, then shrinks to 500 below, so the player meets
        // both changes in each round.
        loop.setLength(1000 + i * 5000);
        loop.setMute(i % 2 == 0, i % 3 == 0);
        (void)loop.toJson();
        loop.setLength(500);
    }
    // The load fails while the player is still running and must leave the loop empty, as the last
    // check confirms.
    loop.loadWav("/nonexistent/file.wav");
    stop.store(true);
    player.join();
    EXPECT_EQ(loop.numFrames(), 0);
}
