#include "Platform.h"

#include <cstdlib>
#include <ctime>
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

int tonkRandomId()
{
    return std::rand() & 0x7FFF;
}
