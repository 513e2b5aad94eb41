#include "Platform.h"
#include "RecordingBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::vector<float> frames(int64_t n, float left, float right)
{
    std::vector<float> v(static_cast<size_t>(n) * 2);
    for (int64_t i = 0; i < n; ++i)
    {
        v[2 * i] = left;
        v[2 * i + 1] = right;
    }
    return v;
}

// Frame i holds (i, -i): order and channel placement are visible after a read.
std::vector<float> ramp(int64_t n, int64_t start = 0)
{
    std::vector<float> v(static_cast<size_t>(n) * 2);
    for (int64_t i = 0; i < n; ++i)
    {
        v[2 * i] = static_cast<float>(start + i);
        v[2 * i + 1] = -static_cast<float>(start + i);
    }
    return v;
}
} // namespace

TEST(RecordingBuffer, OverflowKeepsTheFirst65536FramesAndTheLevelCoversTheWholeBlock)
{
    auto rb = std::make_unique<RecordingBuffer>();
    // The stored part is silent, the dropped tail is full scale: the level can only see the tail
    // if it covers dropped frames too.
    std::vector<float> block = frames(70000, 0.0f, 0.0f);
    for (int64_t i = 65536; i < 70000; ++i)
        block[2 * i] = block[2 * i + 1] = 1.0f;
    rb->write(block.data(), 70000);
    EXPECT_EQ(rb->bufferedFrames(), 65536);
    EXPECT_FLOAT_EQ(rb->level(), static_cast<float>(std::sqrt(4464.0 * 2.0 / 70000.0)));

    std::vector<float> out(70000 * 2, 0.0f);
    rb->read(out.data(), 70000);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(rb->bufferedFrames(), 0);
}

TEST(RecordingBuffer, EverySlotIsUsableAcrossTheWrap)
{
    auto rb = std::make_unique<RecordingBuffer>();
    std::vector<float> head = ramp(1000);
    rb->write(head.data(), 1000);
    std::vector<float> sink(2000, 0.0f);
    rb->read(sink.data(), 1000);

    // Now the positions stand mid-ring: a full ring's worth must still fit and come back in order.
    std::vector<float> full = ramp(65536, 5);
    rb->write(full.data(), 65536);
    EXPECT_EQ(rb->bufferedFrames(), 65536);
    std::vector<float> more = frames(10, 9.0f, 9.0f);
    rb->write(more.data(), 10); // no room: dropped
    EXPECT_EQ(rb->bufferedFrames(), 65536);

    std::vector<float> out(65536 * 2, 0.0f);
    rb->read(out.data(), 65536);
    EXPECT_EQ(out, full);
}

TEST(RecordingBuffer, ReadAddsWhatIsBufferedAndLeavesTheRest)
{
    auto rb = std::make_unique<RecordingBuffer>();
    std::vector<float> in = ramp(100, 1);
    rb->write(in.data(), 100);
    std::vector<float> out(512 * 2, 0.25f);
    rb->read(out.data(), 512);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_FLOAT_EQ(out[2 * i], 0.25f + (i + 1));
        ASSERT_FLOAT_EQ(out[2 * i + 1], 0.25f - (i + 1));
    }
    for (int i = 200; i < 1024; ++i)
        ASSERT_EQ(out[i], 0.25f) << i;
}

TEST(RecordingBuffer, LevelIsTheRootMeanSquareOfBothChannels)
{
    struct Case
    {
        float left, right, level;
    };
    const Case cases[] = {{0.5f, 0.5f, 0.70710677f}, {0.0f, 0.0f, 0.0f}, {1.0f, -1.0f, std::sqrt(2.0f)}};
    for (const Case& c : cases)
    {
        auto rb = std::make_unique<RecordingBuffer>();
        std::vector<float> block = frames(1000, c.left, c.right);
        rb->write(block.data(), 1000);
        EXPECT_FLOAT_EQ(rb->level(), c.level);
    }
}

TEST(RecordingBuffer, AnEmptyWriteLeavesTheLevel)
{
    auto rb = std::make_unique<RecordingBuffer>();
    std::vector<float> block = frames(10, 0.5f, 0.5f);
    rb->write(block.data(), 10);
    rb->write(block.data(), 0);
    rb->write(nullptr, 0);
    const float level = rb->level();
    EXPECT_FALSE(std::isnan(level));
    EXPECT_FLOAT_EQ(level, 0.70710677f);
}

TEST(RecordingBuffer, ClearIsCarriedOutByTheReader)
{
    auto rb = std::make_unique<RecordingBuffer>();
    std::vector<float> block = frames(100, 0.5f, 0.5f);
    rb->write(block.data(), 100);
    rb->clear();
    EXPECT_TRUE(rb->clearPending());
    // Input that arrives while the clear waits is dropped, and the level is left alone.
    std::vector<float> loud = frames(50, 1.0f, 1.0f);
    rb->write(loud.data(), 50);
    EXPECT_EQ(rb->bufferedFrames(), 100);

    std::vector<float> out(200, 0.0f);
    rb->read(out.data(), 100); // performs the clear, adds nothing
    for (float x : out)
        ASSERT_EQ(x, 0.0f);
    EXPECT_FALSE(rb->clearPending());
    EXPECT_EQ(rb->bufferedFrames(), 0);
    EXPECT_FLOAT_EQ(rb->level(), 0.70710677f);

    rb->write(loud.data(), 50);
    rb->read(out.data(), 100);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_EQ(out[100], 0.0f);
}

TEST(RecordingBuffer, LevelIntervalRestartsWhenTheLevelIsTaken)
{
    auto rb = std::make_unique<RecordingBuffer>();
    // Measured from time 0 at first: the first level is due at once.
    EXPECT_GE(rb->usecSinceLevelRead(), static_cast<int64_t>(timeGetTime()) * 1000 - 1000);
    rb->level();
    const int64_t since = rb->usecSinceLevelRead();
    EXPECT_GE(since, 0);
    EXPECT_LT(since, 50000);
    EXPECT_EQ(since % 1000, 0);
}
