// A loop changed by one thread while another plays it and a third copies it, as the engine's GUI and
// audio threads do: every copy must be of one version of the audio, never slices of two.
#include "Loop.h"
#include "TimedMidiEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A save's copy of a loop whose audio keeps changing takes the length and version of the audio it
// copied, also when it ends up copying under the lock.
TEST(LoopThreads, ASaveCopyHoldsTheLengthOfTheAudioItCopied)
{
    const int64_t frames = 200000;
    auto lengthOf = [&](int k) { return frames - (k % 5) * 1000; };
    Loop loop;
    std::vector<float> first(static_cast<size_t>(frames) * 2, 5.0f);
    loop.setAudio(first.data(), frames, 0);
    std::atomic<bool> stop{false};
    // New audio of another length, written in place under the lock as the end of a free take does: so
    // often that the copy keeps starting again.
    std::thread writer(
        [&]
        {
            for (int k = 6; !stop.load(); ++k)
            {
                {
                    std::lock_guard<std::recursive_mutex> lock(loop.m_mutex);
                    std::fill(loop.m_pLoopBuffer, loop.m_pLoopBuffer + 2 * lengthOf(k),
                              static_cast<float>(k));
                    loop.audioReplaced(lengthOf(k), 0);
                }
                // The lock is not fair: a short pause (a sleep could be far longer) lets the copy
                // have it in between.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                while (std::chrono::steady_clock::now() < until)
                {
                }
            }
        });

    for (int i = 0; i < 40; ++i)
    {
        Loop copy;
        loop.reserveCopy(copy);
        ASSERT_TRUE(loop.copyStateInto(copy, false));
        ASSERT_TRUE(loop.fillCopiedAudio(copy));
        ASSERT_NE(copy.m_pLoopBuffer, nullptr);
        const float value = copy.m_pLoopBuffer[0];
        const int64_t length = lengthOf(static_cast<int>(value));
        ASSERT_EQ(copy.numFrames(), length) << "copy " << i << " of audio " << value;
        ASSERT_GE(copy.m_iBufferLengthFrames, length);
        for (int64_t s = 0; s < 2 * length; ++s)
            ASSERT_EQ(copy.m_pLoopBuffer[s], value) << "sample " << s << " of copy " << i;
    }
    stop = true;
    writer.join();
}
