#include "Platform.h"
#include "Sanitized.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
long residentKilobytes()
{
    long size = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
} // namespace

TEST(Platform, ClockIsMonotonicMilliseconds)
{
    uint64_t a = timeGetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t b = timeGetTime();
    // One millisecond less than the sleep, because both readings are whole milliseconds; the upper
    // limit is loose for busy machines.
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 2000u);
}

TEST(Platform, AlignedAllocationIsSixteenByteAligned)
{
    // A request for zero bytes must also return a real, aligned pointer.
    for (size_t bytes : {size_t(0), size_t(1), size_t(15), size_t(17), size_t(4096), size_t(262144)})
    {
        void* p = tonkAlignedAlloc(bytes);
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << bytes;
        tonkAlignedFree(p);
    }
}

TEST(Platform, RandomIdsStayInFifteenBits)
{
    std::srand(12345);
    std::set<int> seen;
    for (int i = 0; i < 100000; ++i)
    {
        int id = tonkRandomId();
        ASSERT_GE(id, 0);
        ASSERT_LE(id, 32767);
        seen.insert(id);
    }
    // glibc's generator covers the whole range, so most values turn up.
    EXPECT_GT(seen.size(), 30000u);
}

// Freed audio goes back to the system, also after the first large block was freed (glibc would then
// serve later blocks of that size from its heap and keep them resident).
TEST(Platform, LargeBuffersGoBackToTheSystemWhenFreed)
{
#ifdef MOODLOOM_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks for itself";
#endif
    tonkKeepLargeBuffersMapped();
    for (size_t megabytes : {8u, 6u, 4u, 2u})
    {
        SCOPED_TRACE(megabytes);
        const size_t bytes = megabytes << 20;
        const long before = residentKilobytes();
        char* block = tonkAlignedAllocArray<char>(bytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, bytes);
        EXPECT_GE(residentKilobytes() - before, static_cast<long>(megabytes * 1024 - 256));
        tonkAlignedFree(block);
        EXPECT_LT(residentKilobytes() - before, 512);
    }
}

// The heap figures follow what the program holds; only a trimmed reading gives the size after the trim.
TEST(Platform, MemoryReadingFollowsTheHeap)
{
#ifdef MOODLOOM_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator is not the C library's heap";
#endif
    const size_t bytes = 16u << 20;
    const TonkMemoryReading before = tonkMemoryReading(false);
    EXPECT_GT(before.residentKilobytes, 0);
    EXPECT_EQ(before.residentAfterTrimKilobytes, -1);
    // Through a volatile pointer, so the compiler cannot drop the block.
    char* volatile block = static_cast<char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, bytes);
    const TonkMemoryReading holding = tonkMemoryReading(false);
    EXPECT_GE(holding.heapInUseBytes - before.heapInUseBytes, static_cast<int64_t>(bytes));
    EXPECT_GE(holding.residentKilobytes - before.residentKilobytes, static_cast<int64_t>(bytes / 1024 - 256));
    std::free(block);
    const TonkMemoryReading trimmed = tonkMemoryReading(true);
    EXPECT_LT(trimmed.heapInUseBytes, holding.heapInUseBytes - static_cast<int64_t>(bytes) / 2);
    EXPECT_GE(trimmed.heapFreeBytes, 0);
    EXPECT_GT(trimmed.residentAfterTrimKilobytes, 0);
    EXPECT_LT(trimmed.residentAfterTrimKilobytes, holding.residentKilobytes - static_cast<int64_t>(bytes / 2048));
}
