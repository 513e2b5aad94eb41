// Live audio input: the host's input callback writes interleaved stereo frames, the current
// instrument drains them on the audio thread and reports their level.
#pragma once

#include "RingBuffer.h"

#include <atomic>
#include <cstdint>

class RecordingEngine
{
public:
    virtual ~RecordingEngine() = default;
    // Input callback thread.
    virtual void write(const float* buffer, int64_t numFrames) = 0;
    // Any thread; carried out by the consumer on its next read.
    virtual void clear() = 0;
};

class RecordingBuffer : public RecordingEngine
{
public:
    static constexpr int RING_SAMPLES = 0x20000;
    static constexpr int CHUNK_SAMPLES = 256;

    RecordingBuffer();
    ~RecordingBuffer() override;
    RecordingBuffer(const RecordingBuffer&) = delete;
    RecordingBuffer& operator=(const RecordingBuffer&) = delete;

    void write(const float* buffer, int64_t numFrames) override;
    void clear() override;

    // Consumer (audio thread): adds up to numFrames buffered frames into out.
    void read(float* out, int64_t numFrames);
    // Consumer: performs a clear that was asked for. read() does this itself.
    void serviceClear();

    // Consumer: returns the level of the last block written and restarts the level interval.
    float level();
    int64_t usecSinceLevelRead() const;

    int64_t bufferedFrames() const { return static_cast<int64_t>(m_ring.readAvailable() / 2); }
    bool clearPending() const { return m_bClearRequested.load(std::memory_order_acquire); }

private:
    static int64_t nowUsec();

    float* m_pChunk;
    RingBuffer<float> m_ring;
    std::atomic<float> m_fLevel{0.0f};
    int64_t m_iLevelReadTime = 0;
    std::atomic<bool> m_bClearRequested{false};
};
