/*
 * Wraps the clock, aligned memory, allocator tuning and /proc readings in functions that keep no
 * state of their own. The mapping threshold and the trim act on the whole process's allocator.
 */
#include "Platform.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

uint64_t timeGetTime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void* tonkAlignedAlloc(size_t bytes)
{
    // aligned_alloc wants a multiple of the alignment; never hand out a null for 0 bytes.
    size_t rounded = (bytes + 15u) & ~static_cast<size_t>(15u);
    // Sizes round up to a multiple of 16, so 20 becomes 32, but 0 stays 0.
    if (rounded == 0)
        rounded = 16;
    return std::aligned_alloc(16, rounded);
}

void tonkAlignedFree(void* p)
{
    std::free(p);
}

void tonkKeepLargeBuffersMapped()
{
#if defined(__GLIBC__)
    // A fixed threshold also keeps the heap's trim threshold at its default.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BUFFER_BYTES));
#endif
}

// The colon test stops a field from matching a longer name that begins with it; strtoll skips the
// blanks and stops at the unit.
int64_t tonkProcessStatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const size_t n = std::strlen(field);
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

TonkMemoryReading tonkMemoryReading(bool trim)
{
    TonkMemoryReading reading;
    reading.residentKilobytes = tonkProcessStatusKilobytes("VmRSS");
#if defined(__GLIBC__)
    const struct mallinfo2 heap = mallinfo2();
    // uordblks leaves out separately mapped blocks, so hblkhd adds them.
    reading.heapInUseBytes = static_cast<int64_t>(heap.uordblks + heap.hblkhd);
    reading.heapFreeBytes = static_cast<int64_t>(heap.fordblks);
    if (trim)
    {
        malloc_trim(0);
        reading.residentAfterTrimKilobytes = tonkProcessStatusKilobytes("VmRSS");
    }
#else
    if (trim)
        reading.residentAfterTrimKilobytes = reading.residentKilobytes;
#endif
    return reading;
}

int tonkRandomId()
{
    // Keeps the low 15 bits: 32768 gives 0, so ids can repeat.
    return std::rand() & 0x7FFF;
}
