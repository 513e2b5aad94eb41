/*
 * Passes live input from one writing thread to one reading thread through a ring buffer, without a
 * lock. write() stores samples and measures their level, and read() mixes them into the caller's
 * buffer. clear() just raises a flag: the reader empties the ring, and the writer drops its input
 * until the flag falls.
 */
#include "RecordingBuffer.h"

#include "Platform.h"

#include <cmath>
#include <cstring>

RecordingBuffer::RecordingBuffer() : m_ring(RING_SAMPLES)
{
    m_pChunk = tonkAlignedAllocArray<float>(CHUNK_SAMPLES);
    std::memset(m_pChunk, 0, CHUNK_SAMPLES * sizeof(float));
}

RecordingBuffer::~RecordingBuffer()
{
    tonkAlignedFree(m_pChunk);
}

int64_t RecordingBuffer::nowUsec()
{
    return static_cast<int64_t>(timeGetTime()) * 1000;
}

void RecordingBuffer::write(const float* buffer, int64_t numFrames)
{
    // A pending clear drops input until the consumer has emptied the ring.
    if (m_bClearRequested.load(std::memory_order_acquire) || numFrames <= 0 || !buffer)
        return;

    const int64_t samples = numFrames * 2;
    const size_t toStore = samples < RING_SAMPLES ? static_cast<size_t>(samples) : RING_SAMPLES;
    m_ring.write(buffer, toStore); // what does not fit is dropped

    // The level covers the whole block, dropped frames too.
    float sum = 0.0f;
    for (int64_t i = 0; i < samples; i += 2)
        sum += buffer[i] * buffer[i] + buffer[i + 1] * buffer[i + 1];
    // The squares of both channels are summed but divided by frames, so a constant 0.5 on both
    // sides gives 0.707, and full scale gives 1.414.
    m_fLevel.store(static_cast<float>(std::sqrt(sum / static_cast<double>(numFrames))),
                   std::memory_order_relaxed);
}

void RecordingBuffer::clear()
{
    m_bClearRequested.store(true, std::memory_order_release);
}

void RecordingBuffer::serviceClear()
{
    if (!m_bClearRequested.load(std::memory_order_acquire))
        return;
    // Flush before lowering the flag: once it is down the writer may store again, and a later
    // flush would lose that input.
    m_ring.flush();
    m_bClearRequested.store(false, std::memory_order_release);
}

void RecordingBuffer::read(float* out, int64_t numFrames)
{
    if (m_bClearRequested.load(std::memory_order_acquire))
    {
        serviceClear();
        return;
    }
    if (numFrames <= 0 || !out)
        return;

    const int64_t buffered = static_cast<int64_t>(m_ring.readAvailable());
    // Asking for 512 frames with 300 buffered takes 600 samples, in chunks of 256, 256 and 88. The
    // rest of out stays untouched.
    int64_t wanted = numFrames * 2 < buffered ? numFrames * 2 : buffered;
    wanted &= ~int64_t(1); // whole frames only
    float* dst = out;
    while (wanted > 0)
    {
        const size_t chunk = wanted < CHUNK_SAMPLES ? static_cast<size_t>(wanted) : CHUNK_SAMPLES;
        const size_t got = m_ring.read(m_pChunk, chunk);
        if (got == 0)
            break;
        for (size_t i = 0; i < got; ++i)
            dst[i] += m_pChunk[i];
        dst += got;
        wanted -= static_cast<int64_t>(got);
    }
}

float RecordingBuffer::level()
{
    m_iLevelReadTime = nowUsec();
    return m_fLevel.load(std::memory_order_relaxed);
}

int64_t RecordingBuffer::usecSinceLevelRead() const
{
    // Until level() is first called the stored time is 0, so this returns the whole clock value.
    return nowUsec() - m_iLevelReadTime;
}
