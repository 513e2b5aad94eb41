// The ring that carries posted messages to the GUI thread: whole, in order, within its room, and
// without allocating on the posting thread.
#include "CountingAllocator.h"
#include "JsMessageRing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string text(size_t length, int seed)
{
    std::string s(length, ' ');
    for (size_t i = 0; i < length; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}
} // namespace

TEST(JsMessageRing, MessagesOfEverySizeComeOutWholeAndInOrderAcrossTheWrap)
{
    JsMessageRing ring(16, 8 * 1024);
    const size_t sizes[] = {0, 1, 1023, 1024, 1025, 3000, 5000, 8 * 1024};
    int seed = 0;
    // Enough rounds that messages of several slots straddle the end of the ring many times.
    for (int round = 0; round < 20; ++round)
    {
        std::vector<std::string> expected;
        size_t slotsUsed = 0;
        for (size_t size : sizes)
        {
            const size_t slots = std::max<size_t>(1, (size + 1023) / 1024);
            if (slotsUsed + slots > 16)
                break;
            slotsUsed += slots;
            expected.push_back(text(size, seed++));
            ASSERT_TRUE(ring.push(expected.back().data(), expected.back().size())) << size;
        }
        std::string got;
        for (const std::string& e : expected)
        {
            ASSERT_TRUE(ring.pop(got));
            ASSERT_EQ(got, e);
        }
        EXPECT_FALSE(ring.pop(got));
        // Shift where the next round starts.
        ASSERT_TRUE(ring.push("x", 1));
        ASSERT_TRUE(ring.pop(got));
    }
    EXPECT_EQ(ring.takeOversized(), 0u);
    EXPECT_EQ(ring.takeOverflowed(), 0u);
}

TEST(JsMessageRing, AMessageTooLongIsDroppedAndCounted)
{
    JsMessageRing ring(16, 4096);
    const std::string tooLong = text(4097, 1);
    EXPECT_FALSE(ring.push(tooLong.data(), tooLong.size()));
    EXPECT_FALSE(ring.push(tooLong.data(), tooLong.size()));
    EXPECT_TRUE(ring.push("after", 5));
    std::string got;
    ASSERT_TRUE(ring.pop(got));
    EXPECT_EQ(got, "after");
    EXPECT_EQ(ring.takeOversized(), 2u);
    EXPECT_EQ(ring.takeOversized(), 0u);
    // A message never needs more than half the ring.
    JsMessageRing small(4, 1 << 20);
    EXPECT_EQ(small.maxMessageBytes(), 2 * JsMessageRing::SLOT_BYTES);
}

TEST(JsMessageRing, AFullRingDropsAndCountsUntilTheReaderFreesRoom)
{
    JsMessageRing ring(8, 4096);
    int pushed = 0;
    while (ring.push("m", 1))
        ++pushed;
    EXPECT_EQ(pushed, 8);
    EXPECT_FALSE(ring.push("m", 1));
    EXPECT_EQ(ring.takeOverflowed(), 2u);
    std::string got;
    ASSERT_TRUE(ring.pop(got));
    ASSERT_TRUE(ring.pop(got));
    // Room for one slot is not room for a message of three.
    const std::string three = text(2500, 2);
    EXPECT_FALSE(ring.push(three.data(), three.size()));
    EXPECT_TRUE(ring.push("n", 1));
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(ring.pop(got));
    EXPECT_EQ(got, "n");
    EXPECT_TRUE(ring.push(three.data(), three.size()));
    ASSERT_TRUE(ring.pop(got));
    EXPECT_EQ(got, three);
}

TEST(JsMessageRing, PostingAllocatesNothing)
{
    JsMessageRing ring;
    const std::string small = "{ \"input_vu_meter\" : { \"value\" : 0.25 } }";
    const std::string large = text(200 * 1024, 3);
    t_allocations = 0;
    t_mallocs = 0;
    t_counting = true;
    for (int i = 0; i < 100; ++i)
        ring.push(small.data(), small.size());
    ring.push(large.data(), large.size());
    t_counting = false;
    EXPECT_EQ(t_allocations, 0);
    EXPECT_EQ(t_mallocs, 0);
    std::string got;
    int n = 0;
    while (ring.pop(got))
        ++n;
    EXPECT_EQ(n, 101);
    EXPECT_EQ(got, large);
}
