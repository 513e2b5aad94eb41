// The few things the toolkit and engine take from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

// Milliseconds from a monotonic clock. Counts from boot, so it is large at start and never wraps.
uint64_t timeGetTime();

// 16-byte aligned buffers. Everything that hands aligned audio buffers around releases them
// with tonkAlignedFree, whoever allocated them.
void* tonkAlignedAlloc(size_t bytes);
void tonkAlignedFree(void* p);

// Large blocks (audio buffers of loops, takes and samples) are mapped from the system on their own
// and go back to it when freed. Otherwise glibc raises its mapping threshold after the first such block
// is freed and serves the next ones from the heap, where freed audio stays resident: a long session grew
// by tens of megabytes that nothing held. Once per process, before the engine allocates; safe to repeat.
constexpr size_t LARGE_BUFFER_BYTES = 256 * 1024;
void tonkKeepLargeBuffersMapped();

template <typename T> T* tonkAlignedAllocArray(size_t count)
{
    return static_cast<T*>(tonkAlignedAlloc(count * sizeof(T)));
}

// Kilobytes of a memory field of this process's /proc status ("VmRSS", "VmHWM", ...); -1 when not known.
int64_t tonkProcessStatusKilobytes(const char* field);

// This process's resident size against its heap as the C library's allocator sees it: what is held
// (big mapped blocks included) and what the allocator keeps free. With trim, the free heap goes back to
// the system and the resident size is read again; otherwise that figure is -1.
struct TonkMemoryReading
{
    int64_t residentKilobytes = -1;
    int64_t heapInUseBytes = 0;
    int64_t heapFreeBytes = 0;
    int64_t residentAfterTrimKilobytes = -1;
};
TonkMemoryReading tonkMemoryReading(bool trim);

// A loop or idea id in 0..32767 from the C library's generator (glibc's rand() reaches 2^31-1).
int tonkRandomId();
