// A renderer and an input consumer that keep what the audio device did with them.
#pragma once

#include "PlaybackEngine.h"
#include "RecordingBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fakes
{
// Adds a constant to every sample it is asked for and counts the frames.
class ConstantRenderer : public PlaybackEngine
{
public:
    explicit ConstantRenderer(float value = 0.25f) : m_fValue(value) {}
    void process(float* buffer, unsigned int numFrames) override
    {
        for (unsigned int i = 0; i < 2 * numFrames; ++i)
            buffer[i] += m_fValue;
        m_frames.fetch_add(numFrames);
        m_calls.fetch_add(1);
        unsigned int largest = m_largest.load();
        while (numFrames > largest && !m_largest.compare_exchange_weak(largest, numFrames))
        {
        }
    }
    uint64_t frames() const { return m_frames.load(); }
    uint64_t calls() const { return m_calls.load(); }
    unsigned int largestRequest() const { return m_largest.load(); }

private:
    float m_fValue;
    std::atomic<uint64_t> m_frames{0};
    std::atomic<uint64_t> m_calls{0};
    std::atomic<unsigned int> m_largest{0};
};

// Keeps every stereo frame written to it.
class CapturingConsumer : public RecordingEngine
{
public:
    void write(const float* buffer, int64_t numFrames) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.insert(m_samples.end(), buffer, buffer + 2 * numFrames);
        m_frames.fetch_add(static_cast<uint64_t>(numFrames));
    }
    void clear() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.clear();
        m_clears.fetch_add(1);
    }
    std::vector<float> samples()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    uint64_t framesWritten() const { return m_frames.load(); }
    int clears() const { return m_clears.load(); }

private:
    std::mutex m_mutex;
    std::vector<float> m_samples;
    std::atomic<uint64_t> m_frames{0};
    std::atomic<int> m_clears{0};
};
} // namespace fakes
