/*
 * A bounded queue for many producers and one consumer. A producer claims a run of consecutive
 * positions by advancing m_enqueue, copies its text into them and publishes the whole run through
 * the sequence of its first slot. The consumer waits for that sequence at m_dequeue, copies the
 * text out and hands the slots back for the next lap. Positions only grow; the mask turns them
 * into slot indexes.
 */
#include "JsMessageRing.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// One message may fill at most half the ring: with 1024 slots of 1024 bytes the limit is 524288
// bytes, even if the caller asks for more.
JsMessageRing::JsMessageRing(size_t slotCount, size_t maxMessageBytes)
    : m_slots(new Slot[slotCount]), m_count(slotCount), m_mask(slotCount - 1),
      m_maxMessageBytes(std::min(maxMessageBytes, slotCount / 2 * SLOT_BYTES))
{
    assert(slotCount >= 2 && (slotCount & (slotCount - 1)) == 0);
    for (uint64_t i = 0; i < m_count; ++i)
    {
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
        m_slots[i].length = 0;
        m_slots[i].span = 0;
    }
}

JsMessageRing::~JsMessageRing() = default;

bool JsMessageRing::push(const char* text, size_t length)
{
    if (length > m_maxMessageBytes)
    {
        m_oversized.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Even the empty message takes a slot: the page is still called.
    const uint64_t needed = std::max<uint64_t>(1, (length + SLOT_BYTES - 1) / SLOT_BYTES);
    uint64_t position = m_enqueue.load(std::memory_order_relaxed);
    for (;;)
    {
        // The consumer frees slots in order, so when the last slot needed is free all before it are.
        const uint64_t last = position + needed - 1;
        const uint64_t sequence = slotAt(last).sequence.load(std::memory_order_acquire);
        // Zero: the slot is free for this position. Negative: it still belongs to the previous
        // lap, so the ring is too full. Positive: other producers have moved on and the position
        // read is stale.
        const int64_t difference = static_cast<int64_t>(sequence) - static_cast<int64_t>(last);
        if (difference == 0)
        {
            // Relaxed order is enough, as the claim publishes no data; a failed exchange reloads
            // position for the next try.
            if (m_enqueue.compare_exchange_weak(position, position + needed, std::memory_order_relaxed))
                break;
        }
        else if (difference < 0)
        {
            m_overflowed.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        else
            position = m_enqueue.load(std::memory_order_relaxed);
    }
    // 1500 bytes take two slots, 1024 bytes in the first and 476 in the second.
    for (uint64_t i = 0; i < needed; ++i)
    {
        const size_t offset = static_cast<size_t>(i) * SLOT_BYTES;
        const size_t part = std::min(SLOT_BYTES, length - std::min(length, offset));
        if (part > 0)
            std::memcpy(slotAt(position + i).data, text + offset, part);
    }
    Slot& head = slotAt(position);
    head.length = static_cast<uint32_t>(length);
    head.span = static_cast<uint32_t>(needed);
    // Must come last: the release makes text, length and span visible to the acquire in pop. The
    // run's other slots keep their old sequence, since pop checks only the first.
    head.sequence.store(position + 1, std::memory_order_release);
    return true;
}

bool JsMessageRing::pop(std::string& message)
{
    Slot& head = slotAt(m_dequeue);
    // A claimed but unfinished message here also holds back complete ones behind it, which keeps
    // the order.
    if (head.sequence.load(std::memory_order_acquire) != m_dequeue + 1)
        return false;
    const size_t length = head.length;
    const uint64_t span = head.span;
    message.resize(length);
    for (uint64_t i = 0; i < span; ++i)
    {
        const size_t offset = static_cast<size_t>(i) * SLOT_BYTES;
        const size_t part = std::min(SLOT_BYTES, length - std::min(length, offset));
        if (part > 0)
            std::memcpy(&message[offset], slotAt(m_dequeue + i).data, part);
    }
    // Freed in order, the last one last: a producer that sees it free may take all of them.
    for (uint64_t i = 0; i < span; ++i)
        slotAt(m_dequeue + i).sequence.store(m_dequeue + i + m_count, std::memory_order_release);
    m_dequeue += span;
    return true;
}
