// Messages posted to the page from any thread, the audio thread included: a ring of fixed-size slots
// allocated once. Posting copies the text into free slots without allocating or locking; the GUI thread
// takes the messages out in the order they were posted.
#pragma once

#include "NativeInterfaces.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class JsMessageRing
{
public:
    static constexpr size_t SLOT_BYTES = 1024;
    static constexpr size_t DEFAULT_SLOTS = 1024;

    // slotCount must be a power of two; a message may take up to maxMessageBytes in consecutive slots.
    explicit JsMessageRing(size_t slotCount = DEFAULT_SLOTS,
                           size_t maxMessageBytes = NativeJsBridge::MAX_POSTED_TEXT);
    JsMessageRing(const JsMessageRing&) = delete;
    JsMessageRing& operator=(const JsMessageRing&) = delete;
    ~JsMessageRing();

    // Any thread. False when the message was dropped: too long, or no room left.
    bool push(const char* text, size_t length);

    // The consumer thread only: the oldest complete message, false when none is waiting.
    bool pop(std::string& message);

    // Messages dropped since the last call, by reason.
    uint64_t takeOversized() { return m_oversized.exchange(0, std::memory_order_relaxed); }
    uint64_t takeOverflowed() { return m_overflowed.exchange(0, std::memory_order_relaxed); }

    size_t maxMessageBytes() const { return m_maxMessageBytes; }

private:
    struct Slot
    {
        // Vyukov's sequence: equals the position when the slot is free for it, position + 1 once the
        // message that starts there is complete.
        std::atomic<uint64_t> sequence;
        uint32_t length;
        uint32_t span;
        char data[SLOT_BYTES];
    };

    Slot& slotAt(uint64_t position) { return m_slots[position & m_mask]; }

    std::unique_ptr<Slot[]> m_slots;
    const uint64_t m_count;
    const uint64_t m_mask;
    const size_t m_maxMessageBytes;
    alignas(64) std::atomic<uint64_t> m_enqueue{0};
    alignas(64) uint64_t m_dequeue = 0;
    std::atomic<uint64_t> m_oversized{0};
    std::atomic<uint64_t> m_overflowed{0};
};
