// The device callback fed with crafted blocks, without a stream.
#include "AudioDevice.h"
#include "AudioFakes.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Interleaved 32-bit float with 10 ms latency. The tests here call processAudio directly and open
// no stream from these parameters, so device index 0 need not exist.
PaStreamParameters parameters(int channels)
{
    return PaStreamParameters{0, channels, paFloat32, 0.01, nullptr};
}

// Sample of channel c in frame i: distinct everywhere, so a wrong channel or frame shows.
float inputSample(int c, int i)
{
    // Channel 2 in frame 10 gives 0.3 + 0.001 = 0.301. Channels are 0.1 apart and frames 0.0001,
    // so the ranges of two channels stay apart in blocks under 1000 frames.
    return static_cast<float>(c + 1) * 0.1f + static_cast<float>(i) * 0.0001f;
}

// Interleaved as PortAudio delivers it: with 5 channels, channel 3 of frame 2 is at index 2 * 5 +
// 3 = 13.
std::vector<float> inputBlock(int channels, int frames)
{
    std::vector<float> block(static_cast<size_t>(channels) * frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            block[static_cast<size_t>(i) * channels + c] = inputSample(c, i);
    return block;
}

TEST(AudioDeviceInput, ChannelPairsReachTheConsumer)
{
    struct Case
    {
        // The base is the first channel of the chosen pair; left and right are the input channels
        // expected on the consumer's two sides.
        int channels;
        int base;
        int left;
        int right;
    };
    const Case cases[] = {
        {1, 0, 0, 0}, // mono: both sides carry the one channel
        {2, 0, 0, 1}, {4, 0, 0, 1}, {4, 2, 2, 3}, {5, 0, 0, 1},
        {5, 2, 2, 3}, {5, 4, 4, 4}, // the last pair of an odd count has no partner: left = right
    };
    constexpr int FRAMES = 300;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, base " << c.base);
        fakes::CapturingConsumer consumer;
        fakes::ConstantRenderer renderer;
        const PaStreamParameters out = parameters(2);
        const PaStreamParameters in = parameters(c.channels);
        AudioDevice device(&renderer, &consumer, &out, &in, 44100, 0);
        device.setInputEnabled(true, c.base);
        const std::vector<float> input = inputBlock(c.channels, FRAMES);
        // The 9.0 fill makes stale output visible: a renderer that added to an uncleared block
        // would leave 9.25 instead of 0.25.
        std::vector<float> output(2 * FRAMES, 9.0f);
        device.processAudio(FRAMES, output.data(), input.data());

        // The consumer gets two floats per frame whatever the input's channel count. The device
        // runs at 44100 Hz, so the samples arrive unresampled and can be compared exactly.
        const std::vector<float> got = consumer.samples();
        ASSERT_EQ(got.size(), 2u * FRAMES);
        for (int i = 0; i < FRAMES; ++i)
        {
            ASSERT_EQ(got[2 * i], inputSample(c.left, i)) << "frame " << i;
            ASSERT_EQ(got[2 * i + 1], inputSample(c.right, i)) << "frame " << i;
        }
        // The output was cleared and then rendered into.
        for (float s : output)
            ASSERT_EQ(s, 0.25f);
    }
}

// Base 4 of 5 channels selects the last channel alone, the case where a partner at index 5 would
// lie outside the frame.
TEST(AudioDeviceInput, OddLastPairNeverReadsPastTheBlock)
{
    // The block ends exactly at its last sample: a read of a sixth channel would leave the heap block.
    constexpr int CHANNELS = 5;
    constexpr int FRAMES = 64;
    fakes::CapturingConsumer consumer;
    const PaStreamParameters in = parameters(CHANNELS);
    AudioDevice device(nullptr, &consumer, nullptr, &in, 44100, 0);
    device.setInputEnabled(true, 4);
    // The block is a vector of its own with its spare capacity given up, so that a memory checker
    // can notice a read just behind the last sample.
    std::vector<float>* input = new std::vector<float>(inputBlock(CHANNELS, FRAMES));
    input->shrink_to_fit();
    device.processAudio(FRAMES, nullptr, input->data());
    const std::vector<float> got = consumer.samples();
    ASSERT_EQ(got.size(), 2u * FRAMES);
    // The last float is the right side of frame 63, which must repeat channel 4: 0.5 + 0.0063 =
    // 0.5063.
    EXPECT_EQ(got.back(), inputSample(4, FRAMES - 1));
    delete input;
}

// A new device starts with its input off. The first half checks that the callback still renders
// then; the second follows the consumer's clear count and the base channel through enabling and
// disabling.
TEST(AudioDeviceInput, DisabledInputWritesNothingAndOutputStillRenders)
{
    fakes::CapturingConsumer consumer;
    fakes::ConstantRenderer renderer;
    const PaStreamParameters out = parameters(2);
    const PaStreamParameters in = parameters(2);
    AudioDevice device(&renderer, &consumer, &out, &in, 44100, 256);
    const std::vector<float> input = inputBlock(2, 256);
    std::vector<float> output(512);
    device.processAudio(256, output.data(), input.data());
    EXPECT_EQ(consumer.framesWritten(), 0u);
    EXPECT_EQ(renderer.frames(), 256u);

    // The base channel is only stored here, no block follows, so a base of 2 on a two-channel
    // input reads nothing.
    device.setInputEnabled(true, 2);
    EXPECT_EQ(consumer.clears(), 1);
    device.setInputEnabled(false, -1);
    EXPECT_EQ(consumer.clears(), 1); // disabling leaves the consumer alone
    EXPECT_EQ(device.inputBaseChannel(), 2);
    device.setInputEnabled(true, -1); // keeps the base channel, clears the consumer
    EXPECT_EQ(device.inputBaseChannel(), 2);
    EXPECT_EQ(consumer.clears(), 2);
    EXPECT_TRUE(device.inputEnabled());
}

// The sizes sit at and around 1024 and go well beyond it, so both whole blocks and uneven
// remainders have to be split.
TEST(AudioDeviceOutput, AnyBlockSizeIsServedInPiecesTheEngineCanTake)
{
    for (int rate : {44100, 48000, 96000, 22050})
        for (unsigned int frames : {1u, 1024u, 1025u, 2048u, 4096u, 5000u})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << frames << " frames");
            fakes::ConstantRenderer renderer;
            const PaStreamParameters out = parameters(2);
            AudioDevice device(&renderer, nullptr, &out, nullptr, rate, 0);
            // Two extra floats behind the block act as a guard: a block of 1 frame uses two of the
            // four floats, and the last must keep its 7.0.
            std::vector<float> output(2 * frames + 2, 7.0f);
            // Several blocks in a row on one device also cover what it carries over from one
            // callback to the next.
            for (int block = 0; block < 4; ++block)
                device.processAudio(frames, output.data(), nullptr);
            EXPECT_LE(renderer.largestRequest(), AudioDevice::MAX_FRAMES_PER_PIECE);
            EXPECT_EQ(output.back(), 7.0f); // nothing written past the block
            // Without resampling the engine renders exactly what was asked, such as 4 * 1025 =
            // 4100 frames. At other rates the count depends on the resampler, so the check is that
            // none of its runs was counted as short.
            if (rate == 44100)
            {
                EXPECT_EQ(renderer.frames(), 4u * frames);
                for (size_t i = 0; i < 2 * frames; ++i)
                    ASSERT_EQ(output[i], 0.25f) << i;
            }
            else
                EXPECT_EQ(device.shortResamples(), 0u);
        }
}

TEST(AudioDeviceInput, InputAtAnotherRateReachesTheConsumerAt44100)
{
    // 1000 Hz at 48000 Hz for two seconds, in blocks of 512.
    constexpr int RATE = 48000;
    constexpr int BLOCK = 512;
    // Whole blocks only: 96000 / 512 is 187.5, so 187 blocks or 95744 frames are sent.
    constexpr int BLOCKS = 2 * RATE / BLOCK;
    fakes::CapturingConsumer consumer;
    const PaStreamParameters in = parameters(1);
    AudioDevice device(nullptr, &consumer, nullptr, &in, RATE, BLOCK);
    device.setInputEnabled(true, 0);
    std::vector<float> block(BLOCK);
    // Counts on across the blocks, which keeps the sine continuous; restarting it for each block
    // would add jumps and false zero crossings.
    long n = 0;
    for (int b = 0; b < BLOCKS; ++b)
    {
        for (float& s : block)
            s = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n++) / RATE));
        device.processAudio(BLOCK, nullptr, block.data());
    }
    // 95744 frames at 48000 Hz become about 87965 at 44100 Hz. The tolerance of 100 leaves room
    // for frames the resampler still holds.
    const double expected = static_cast<double>(BLOCKS) * BLOCK * 44100.0 / RATE;
    EXPECT_NEAR(static_cast<double>(consumer.framesWritten()), expected, 100.0);

    // Rising zero crossings over one second at 44100 Hz after the filter settles: the pitch is kept.
    const std::vector<float> got = consumer.samples();
    // The loop below reads up to index 2 * 45099 = 90198, so 90200 floats are enough.
    ASSERT_GE(got.size(), 2u * 44100u + 2000u);
    int rising = 0;
    // Even indices are the left side. Had the samples been passed on unconverted, one second would
    // show about 919 crossings instead of 1000.
    for (size_t i = 1000; i < 1000 + 44100; ++i)
        if (got[2 * (i - 1)] < 0.0f && got[2 * i] >= 0.0f)
            ++rising;
    EXPECT_NEAR(rising, 1000, 2);
}

// Opening reports failure with 1 and a log line, and closing a device that never opened counts as
// success with 0.
TEST(AudioDeviceStream, OpenWithoutParametersFails)
{
    hosttest::LogCapture log;
    hosttest::LogCapture::clear();
    AudioDevice device(nullptr, nullptr, nullptr, nullptr, 44100, 0);
    EXPECT_EQ(device.open(), 1);
    EXPECT_TRUE(hosttest::LogCapture::contains("ERROR: NULL input and ouput parameters."));
    EXPECT_EQ(device.close(), 0);
}
} // namespace
