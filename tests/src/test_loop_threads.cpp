// A loop changed by one thread while another plays it and a third copies it, as the engine's GUI and
// audio threads do: every copy must be of one version of the audio, never slices of two.
#include "Loop.h"
#include "TimedMidiEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(LoopThreads, CopiesAreWholeWhileTheAudioChangesAndPlays)
{
    // Several slices of the copy long.
    const int64_t frames = 200000;
    Loop loop;
    std::vector<float> first(static_cast<size_t>(frames) * 2, 1.0f);
    loop.setAudio(first.data(), frames, 0);
    std::atomic<bool> stop{false};

    std::thread audio(
        [&]
        {
            std::vector<float> out(1024);
            while (!stop.load())
                loop.process(out.data(), 512);
        });
    std::thread writer(
        [&]
        {
            std::vector<float> next(first.size());
            for (int k = 2; !stop.load(); ++k)
            {
                std::fill(next.begin(), next.end(), static_cast<float>(k));
                loop.setAudio(next.data(), frames, 0);
                // Written in place under the lock, as the end of a free take does.
                loop.clearAudio();
                loop.setLength(frames + k % 3);
            }
        });

    for (int i = 0; i < 40; ++i)
    {
        std::vector<float> copy;
        int64_t position = 0;
        TimedMidiEventList notes;
        int beats = 0;
        loop.snapshot(copy, position, notes, beats);
        ASSERT_FALSE(copy.empty());
        const float value = copy[0];
        for (size_t s = 0; s < 2 * static_cast<size_t>(frames); ++s)
            ASSERT_EQ(copy[s], value) << "sample " << s << " of copy " << i;
    }
    stop = true;
    audio.join();
    writer.join();
}
