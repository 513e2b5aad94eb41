// The page changes presets, mute and tempo on the GUI thread while the audio thread renders.
#include "MasterBus.h"
#include "Metronome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// The test's own thread plays the audio thread. Which preset or tempo a buffer hears depends on
// scheduling, so the check is that samples stay finite, not what they are.
TEST(MixThreads, MetronomeRebuildsWhileTheAudioThreadPlays)
{
    Metronome m;
    m.setMute(false);
    std::atomic<bool> done{false};
    std::thread gui(
        [&]
        {
            for (int i = 0; i < 40; ++i)
            {
                m.setPreset(1 + i % 3);
                // Multiples of 17 modulo 170 run from 0 to 153, so the tempo moves between 30 and
                // 183.
                m.setTempo(30.0f + (i * 17) % 170);
                if (i % 7 == 0)
                    m.setFramesPerBeat(1000 + i);
                Json::Value root;
                m.toJson(root);
            }
            done = true;
        });
    std::vector<float> out(1024);
    int64_t pos = 0;
    while (!done)
    {
        std::fill(out.begin(), out.end(), 0.0f);
        m.process(out.data(), 512);
        pos += 512;
        m.setPosition(pos);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
    gui.join();
}

TEST(MixThreads, MasterBusPresetChangesWhileProcessing)
{
    MasterBus bus;
    std::atomic<bool> done{false};
    std::thread gui(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                Json::Value msg;
                // Cycles through presets 0 to 4, 400 times each.
                msg["master_bus"]["preset"] = i % 5;
                bus.handleMessage(msg);
                Json::Value root;
                bus.toJson(root);
            }
            done = true;
        });
    std::vector<float> out(1024);
    int buffers = 0;
    // The other thread may finish before the first buffer is rendered; the count still makes at
    // least ten go through the bus.
    while (!done || buffers < 10)
    {
        // The bus works in place, so the input is written afresh for each round instead of feeding
        // its output back in.
        for (int i = 0; i < 1024; ++i)
            out[i] = 0.2f * std::sin(0.05f * i);
        bus.process(out.data(), 512);
        ++buffers;
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
    gui.join();
}
