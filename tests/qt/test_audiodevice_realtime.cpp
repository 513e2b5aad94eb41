// The device callback allocates nothing: every allocation on the calling thread is counted while it runs.
#include "AudioDevice.h"
#include "AudioFakes.h"
#include "CountingAllocator.h"
#include "RecordingBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Base channel 4 of 5 takes the path of the unpaired last channel, and the rates cover both direct
// and resampled audio.
TEST(AudioDeviceRealtime, CallbackAllocatesNothingAtAnyRateOrBlockSize)
{
    for (int rate : {44100, 48000, 96000})
    {
        SCOPED_TRACE(rate);
        fakes::ConstantRenderer renderer;
        RecordingBuffer recording;
        const PaStreamParameters out{0, 2, paFloat32, 0.01, nullptr};
        const PaStreamParameters in{0, 5, paFloat32, 0.01, nullptr};
        AudioDevice device(&renderer, &recording, &out, &in, rate, 0);
        device.setInputEnabled(true, 4);
        // The buffers are sized for the largest block and built before counting starts, since
        // creating a vector allocates.
        std::vector<float> output(2 * 4096);
        const std::vector<float> input(5 * 4096, 0.1f);
        std::vector<float> drain(2 * 4096);
        t_allocations = 0;
        t_mallocs = 0;
        t_counting = true;
        for (unsigned int frames : {64u, 333u, 1024u, 2048u, 4096u})
            for (int block = 0; block < 20; ++block)
            {
                device.processAudio(frames, output.data(), input.data());
                recording.read(drain.data(), 4096); // keeps the ring from filling
            }
        // Counting ends before the checks, because the test framework may allocate in them.
        t_counting = false;
        EXPECT_EQ(t_allocations, 0);
        EXPECT_EQ(t_mallocs, 0);
        // Shows that the callback really rendered, so zero allocations cannot come from a callback
        // that did nothing.
        EXPECT_GT(renderer.frames(), 0u);
    }
}
} // namespace
