// Lock-free single-producer single-consumer ring. Every one of its (power of two) slots is usable:
// the two positions count up without wrapping and their difference is the fill level.
#pragma once

#include "Platform.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstring>

template <typename T> class RingBuffer
{
public:
    explicit RingBuffer(size_t capacity) : m_capacity(capacity), m_mask(capacity - 1)
    {
        assert(capacity > 0 && (capacity & (capacity - 1)) == 0);
        m_pData = tonkAlignedAllocArray<T>(capacity);
        std::memset(static_cast<void*>(m_pData), 0, capacity * sizeof(T));
    }
    ~RingBuffer() { tonkAlignedFree(m_pData); }
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    size_t capacity() const { return m_capacity; }

    // Either side may ask; the answer is exact for the side that asks.
    size_t readAvailable() const
    {
        return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire);
    }
    size_t writeAvailable() const { return m_capacity - readAvailable(); }

    // Producer only. Stores what fits and returns how many elements that was.
    size_t write(const T* data, size_t count)
    {
        const size_t w = m_write.load(std::memory_order_relaxed);
        const size_t r = m_read.load(std::memory_order_acquire);
        const size_t space = m_capacity - (w - r);
        if (count > space)
            count = space;
        const size_t start = w & m_mask;
        const size_t first = count < m_capacity - start ? count : m_capacity - start;
        std::memcpy(m_pData + start, data, first * sizeof(T));
        std::memcpy(m_pData, data + first, (count - first) * sizeof(T));
        m_write.store(w + count, std::memory_order_release);
        return count;
    }

    // Consumer only. Takes up to count elements and returns how many it took.
    size_t read(T* data, size_t count)
    {
        const size_t r = m_read.load(std::memory_order_relaxed);
        const size_t w = m_write.load(std::memory_order_acquire);
        const size_t avail = w - r;
        if (count > avail)
            count = avail;
        const size_t start = r & m_mask;
        const size_t first = count < m_capacity - start ? count : m_capacity - start;
        std::memcpy(data, m_pData + start, first * sizeof(T));
        std::memcpy(data + first, m_pData, (count - first) * sizeof(T));
        m_read.store(r + count, std::memory_order_release);
        return count;
    }

    // Consumer only: drops everything written so far.
    void flush() { m_read.store(m_write.load(std::memory_order_acquire), std::memory_order_release); }

private:
    T* m_pData = nullptr;
    const size_t m_capacity;
    const size_t m_mask;
    alignas(64) std::atomic<size_t> m_write{0};
    alignas(64) std::atomic<size_t> m_read{0};
};
