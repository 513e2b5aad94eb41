/*
 * Note and bend calls wrap a command in a heap event and push it into a ring. On the audio thread,
 * pass counts the delay down, runs the event, which calls back into the engine's immediate
 * handler, and deletes it. The ring's write and read counters run on and are masked on access, so
 * their difference is the fill. Entries not yet due move to a second list owned by the reader.
 * Besides the queue, the engine keeps the voice table and the current program.
 */
#include "SynthEngine.h"

#include "Platform.h"

void EngineNoteOnEvent::execute()
{
    m_pEngine->handleNoteOn(m_iNote, m_iVelocity);
}

void EngineNoteOffEvent::execute()
{
    m_pEngine->handleNoteOff(m_iNote);
}

void EnginePitchBendEvent::execute()
{
    m_pEngine->handlePitchBend(m_fBend);
}

SynthEventQueue::SynthEventQueue()
{
    // Each array holds CAPACITY entries; push limits the two together to that number, so neither
    // can overflow.
    m_pRing = tonkAlignedAllocArray<SynthEventQueueEntry>(CAPACITY);
    m_pWaiting = tonkAlignedAllocArray<SynthEventQueueEntry>(CAPACITY);
}

SynthEventQueue::~SynthEventQueue()
{
    clear();
    tonkAlignedFree(m_pRing);
    tonkAlignedFree(m_pWaiting);
}

int SynthEventQueue::push(int delaySamples, SynthEvent* event)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    const size_t w = m_write.load(std::memory_order_relaxed);
    const size_t r = m_read.load(std::memory_order_acquire);
    // The reader publishes a moved entry in the waiting count before it frees its ring slot, so this
    // sum never undercounts.
    if ((w - r) + m_waitingCount.load(std::memory_order_acquire) >= CAPACITY)
        return 0;
    // The entry is filled before the counter's release store, so a reader that sees the new count
    // sees the whole entry. Counter 257 lands in slot 257 & 255 = 1.
    m_pRing[w & MASK] = SynthEventQueueEntry{delaySamples, event};
    m_write.store(w + 1, std::memory_order_release);
    return 1;
}

// A delay of 3 runs the event on the third pass that sees it; 0 and 1 both run it on the first.
void SynthEventQueue::pass()
{
    // Entries seen in earlier passes come first: they were written before anything still in the ring.
    if (m_nWaiting > 0)
    {
        size_t kept = 0;
        for (size_t i = 0; i < m_nWaiting; ++i)
        {
            SynthEventQueueEntry entry = m_pWaiting[i];
            if (--entry.delay > 0)
            {
                // kept never exceeds i, so compacting in place overwrites only entries already
                // read.
                m_pWaiting[kept++] = entry;
            }
            else
            {
                entry.event->execute();
                delete entry.event;
            }
        }
        if (kept != m_nWaiting)
        {
            m_nWaiting = kept;
            m_waitingCount.store(kept, std::memory_order_release);
        }
    }

    size_t r = m_read.load(std::memory_order_relaxed);
    // Read once, so entries pushed during this pass wait for the next one.
    const size_t n = m_write.load(std::memory_order_acquire) - r;
    for (size_t i = 0; i < n; ++i)
    {
        // Copied out first, since a writer may reuse the slot as soon as m_read moves on.
        SynthEventQueueEntry entry = m_pRing[r & MASK];
        if (--entry.delay > 0)
        {
            m_pWaiting[m_nWaiting++] = entry;
            m_waitingCount.store(m_nWaiting, std::memory_order_release);
            m_read.store(++r, std::memory_order_release);
        }
        else
        {
            m_read.store(++r, std::memory_order_release);
            entry.event->execute();
            delete entry.event;
        }
    }
}

int SynthEventQueue::samplesUntilDue(int limit) const
{
    // Delays in the ring have not been looked at yet, so 1 makes the renderer tick again after a
    // single sample.
    if (m_write.load(std::memory_order_acquire) != m_read.load(std::memory_order_relaxed))
        return 1;
    // With delays 5 and 9 and limit 64 this gives 5; skip(4) then leaves 1 and 5, and the next
    // tick runs the first.
    int due = limit;
    for (size_t i = 0; i < m_nWaiting; ++i)
        due = m_pWaiting[i].delay < due ? m_pWaiting[i].delay : due;
    return due < 1 ? 1 : due;
}

void SynthEventQueue::skip(int passes)
{
    for (size_t i = 0; i < m_nWaiting; ++i)
        m_pWaiting[i].delay -= passes;
}

int SynthEventQueue::clear()
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    int removed = 0;
    for (size_t i = 0; i < m_nWaiting; ++i, ++removed)
        delete m_pWaiting[i].event;
    m_nWaiting = 0;
    m_waitingCount.store(0, std::memory_order_release);
    size_t r = m_read.load(std::memory_order_relaxed);
    const size_t w = m_write.load(std::memory_order_acquire);
    for (; r != w; ++r, ++removed)
        delete m_pRing[r & MASK].event;
    m_read.store(r, std::memory_order_release);
    return removed;
}

size_t SynthEventQueue::size() const
{
    return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire) +
           m_waitingCount.load(std::memory_order_acquire);
}

// The three text pointers are kept as given, so the strings must outlive the engine.
SynthEngine::SynthEngine(int numVoices, int numInputs, int numOutputs, const char* name, const char* vendor,
                         const char* product, int version)
    : m_iNumInputs(numInputs), m_iNumOutputs(numOutputs), m_pName(name), m_pVendor(vendor),
      m_pProduct(product), m_iVersion(version), m_fSampleRate(44100.0f), m_fTempo(120.0f),
      m_pCurrentProgram(nullptr), m_piVoices(nullptr), m_pQueue(new SynthEventQueue()),
      m_iNumVoices(numVoices < 0 ? 0 : numVoices)
{
    m_piVoices = new int[m_iNumVoices];
    for (int i = 0; i < m_iNumVoices; ++i)
        m_piVoices[i] = -1;
}

SynthEngine::~SynthEngine()
{
    delete m_pQueue;
    delete[] m_piVoices;
}

void SynthEngine::setSampleRate(float rate)
{
    m_fSampleRate.store(rate, std::memory_order_relaxed);
}

void SynthEngine::selectProgram(unsigned index)
{
    if (index < m_vPrograms.size())
        m_pCurrentProgram.store(&m_vPrograms[index], std::memory_order_release);
}

int SynthEngine::getCurrentProgramIndex() const
{
    const SynthProgram* current = getCurrentProgram();
    if (!current || m_vPrograms.empty())
        return -1;
    return int(current - m_vPrograms.data());
}

int SynthEngine::saveState(void** data, bool)
{
    if (data)
        *data = nullptr;
    return 0;
}

int SynthEngine::loadState(const void*, int, bool)
{
    return 0;
}

// Takes event over either way: when the queue is full it is deleted here, so callers need not.
int SynthEngine::queue(int delaySamples, SynthEvent* event)
{
    if (m_pQueue->push(delaySamples, event))
        return 1;
    delete event;
    return 0;
}

int SynthEngine::noteOn(int note, int velocity, int delaySamples)
{
    return queue(delaySamples, new EngineNoteOnEvent(this, note, velocity));
}

int SynthEngine::noteOff(int note, int delaySamples)
{
    return queue(delaySamples, new EngineNoteOffEvent(this, note));
}

int SynthEngine::pitchBend(float bend, int delaySamples)
{
    return queue(delaySamples, new EnginePitchBendEvent(this, bend));
}

int SynthEngine::allNotesOff()
{
    int result = 0;
    for (int note = 0; note < 128; ++note)
        result = noteOff(note, 0);
    return result;
}

void SynthEngine::processMidiMessage(unsigned char status, unsigned char data1, unsigned char data2,
                                     int delaySamples)
{
    // Data bytes carry seven bits; a stray high bit must not push notes or bends out of range.
    data1 &= 0x7F;
    data2 &= 0x7F;
    // status is compared whole, so messages with a non-zero channel nibble fall to default.
    switch (status)
    {
    case 0x90:
        // A note-on with velocity 0 means note-off in MIDI.
        if (data2 != 0)
            noteOn(data1, data2, delaySamples);
        else
            noteOff(data1, delaySamples);
        break;
    case 0x80:
        noteOff(data1, delaySamples);
        break;
    case 0xB0:
        if (data1 == 123 || data1 == 126)
            allNotesOff();
        break;
    case 0xE0:
        // Fourteen bits, low seven first: data bytes 0 and 64 make 8192 and bend 0.0, 0 and 0 give
        // -1.0, 127 and 127 give 8191/8192.
        pitchBend(float((data1 | data2 << 7) - 8192) / 8192.0f, delaySamples);
        break;
    default:
        break;
    }
}
