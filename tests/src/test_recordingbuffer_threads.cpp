/*
 * Runs a RecordingBuffer with a writer, a reader and a third thread that clears it, and checks the
 * stream that comes out. The writer numbers its frames upwards from 1 as (n, -n), so the reader
 * can see torn, repeated or reordered frames from the values alone. Frames may go missing through
 * clears or a full ring, but the last block must arrive, which takes a handshake through the two
 * flags.
 */
#include "RecordingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// One writer, one reader, and clears from a third thread: every frame that arrives is a whole frame
// of the stream, in order.
TEST(RecordingBufferThreads, FramesArriveWholeAndInOrder)
{
    auto rb = std::make_unique<RecordingBuffer>();
    constexpr int kBlocks = 3000;
    constexpr int kFrames = 64;
    std::atomic<bool> done{false};
    std::atomic<bool> clearsDone{false};
    // A plain float is enough: the writer sets it before it ends, and it is read after join().
    float lastWritten = 0.0f;

    std::thread producer(
        [&]
        {
            std::vector<float> block(kFrames * 2);
            float next = 1.0f;
            for (int b = 0; b < kBlocks; ++b)
            {
                for (int i = 0; i < kFrames; ++i)
                {
                    block[2 * i] = next;
                    block[2 * i + 1] = -next;
                    next += 1.0f;
                }
                rb->write(block.data(), kFrames);
                std::this_thread::yield();
            }
            // A final block after the last clear must come through whole.
            while (!clearsDone)
                std::this_thread::yield();
            for (int i = 0; i < kFrames; ++i)
            {
                block[2 * i] = next;
                block[2 * i + 1] = -next;
                next += 1.0f;
            }
            // A block written while a clear is pending or without room for its 64 frames would be
            // dropped, and the final comparison would fail.
            while (rb->clearPending() || rb->bufferedFrames() > 65536 - kFrames)
                std::this_thread::yield();
            rb->write(block.data(), kFrames);
            lastWritten = next - 1.0f;
            done = true;
        });
    std::thread clearer(
        [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                rb->clear();
                std::this_thread::yield();
            }
            clearsDone = true;
        });

    float last = 0.0f;
    bool ordered = true;
    bool whole = true;
    std::vector<float> out(kFrames * 2 * 4);
    while (!done || rb->bufferedFrames() > 0)
    {
        std::fill(out.begin(), out.end(), 0.0f);
        rb->read(out.data(), kFrames * 4);
        for (size_t i = 0; i < out.size(); i += 2)
        {
            // Frame numbers start at 1, so a zero marks the end of what this read delivered.
            if (out[i] == 0.0f)
                break;
            whole = whole && out[i + 1] == -out[i];
            // Greater, not exactly one more, because dropped blocks leave gaps in the numbering.
            ordered = ordered && out[i] > last;
            last = out[i];
        }
        (void)rb->level();
    }
    producer.join();
    clearer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, lastWritten);
}
