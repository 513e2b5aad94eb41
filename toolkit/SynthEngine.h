// Frame for software synthesizers: voice table, program bank, and the event queue that carries note
// commands from any thread to the audio thread with a delay counted in samples.
#pragma once

#include "SynthProgram.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

class SynthEngine;

// A command executed on the audio thread and deleted right after.
class SynthEvent
{
public:
    virtual ~SynthEvent() = default;
    virtual void execute() = 0;
};

class EngineNoteOnEvent : public SynthEvent
{
public:
    EngineNoteOnEvent(SynthEngine* engine, int note, int velocity)
        : m_pEngine(engine), m_iNote(note), m_iVelocity(velocity)
    {
    }
    void execute() override;

private:
    SynthEngine* m_pEngine;
    int m_iNote;
    int m_iVelocity;
};

class EngineNoteOffEvent : public SynthEvent
{
public:
    EngineNoteOffEvent(SynthEngine* engine, int note) : m_pEngine(engine), m_iNote(note) {}
    void execute() override;

private:
    SynthEngine* m_pEngine;
    int m_iNote;
};

class EnginePitchBendEvent : public SynthEvent
{
public:
    EnginePitchBendEvent(SynthEngine* engine, float bend) : m_pEngine(engine), m_fBend(bend) {}
    void execute() override;

private:
    SynthEngine* m_pEngine;
    float m_fBend;
};

struct SynthEventQueueEntry
{
    int delay;
    SynthEvent* event;
};

// Any number of writers (serialised among themselves by a short lock), one reader: the audio thread,
// which never takes that lock. Entries not yet due move to a list only the reader touches, so the reader
// never writes into the shared ring; they stay ahead of everything written after them.
class SynthEventQueue
{
public:
    static constexpr size_t CAPACITY = 256; // a power of two

    SynthEventQueue();
    ~SynthEventQueue();
    SynthEventQueue(const SynthEventQueue&) = delete;
    SynthEventQueue& operator=(const SynthEventQueue&) = delete;

    // Any thread. Takes ownership of event when it returns 1; returns 0 when CAPACITY entries wait.
    int push(int delaySamples, SynthEvent* event);
    // Audio thread, once per output sample: executes what is due, counts down the rest.
    void tick()
    {
        if (m_nWaiting == 0 &&
            m_write.load(std::memory_order_acquire) == m_read.load(std::memory_order_relaxed))
            return;
        pass();
    }
    // Audio thread, right after tick(): how many samples from now the next entry comes due, at most
    // limit (1 when entries written by other threads wait to be seen). Renderers run that many samples
    // as one block, then pass over the ticks in between with skip().
    int samplesUntilDue(int limit) const;
    // Audio thread: the effect of `passes` ticks that execute nothing; passes < samplesUntilDue().
    void skip(int passes);
    // Deletes every waiting event without executing it. Not while another thread ticks.
    int clear();
    // Entries waiting; exact only when nobody pushes or ticks meanwhile.
    size_t size() const;

private:
    static constexpr size_t MASK = CAPACITY - 1;

    void pass();

    std::mutex m_writeLock;
    SynthEventQueueEntry* m_pRing;
    std::atomic<size_t> m_write{0};
    std::atomic<size_t> m_read{0};
    // Reader-owned; the count is published so that writers can respect CAPACITY.
    SynthEventQueueEntry* m_pWaiting;
    size_t m_nWaiting = 0;
    std::atomic<size_t> m_waitingCount{0};
};

class SynthEngine
{
public:
    SynthEngine(int numVoices, int numInputs, int numOutputs, const char* name, const char* vendor,
                const char* product, int version);
    virtual ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // Audio thread only.
    virtual void render(float** inputs, float** outputs, int frames) = 0;
    virtual void setSampleRate(float rate);
    // Host's controlling thread; the render picks the change up at its next start.
    virtual void selectProgram(unsigned index);
    // Immediate handlers: called only by the queue, on the audio thread.
    virtual void handleNoteOn(int note, int velocity) = 0;
    virtual void handleNoteOff(int note) = 0;
    virtual void handlePitchBend(float bend) = 0;
    virtual int saveState(void** data, bool flag);
    virtual int loadState(const void* data, int size, bool flag);

    // Any thread. Each returns the number of entries queued (1, or 0 when the queue is full).
    int noteOn(int note, int velocity, int delaySamples);
    int noteOff(int note, int delaySamples);
    int pitchBend(float bend, int delaySamples);
    int allNotesOff();
    void processMidiMessage(unsigned char status, unsigned char data1, unsigned char data2, int delaySamples);

    void setTempo(float bpm) { m_fTempo.store(bpm, std::memory_order_relaxed); }
    float getTempo() const { return m_fTempo.load(std::memory_order_relaxed); }
    float getSampleRate() const { return m_fSampleRate.load(std::memory_order_relaxed); }

    int getNumInputs() const { return m_iNumInputs; }
    int getNumOutputs() const { return m_iNumOutputs; }
    const char* getName() const { return m_pName; }
    const char* getVendor() const { return m_pVendor; }
    const char* getProduct() const { return m_pProduct; }
    int getVersion() const { return m_iVersion; }
    int getNumVoices() const { return m_iNumVoices; }
    // The note a voice plays, -1 when free (other negative values are the implementation's).
    int getVoiceNote(int voice) const { return m_piVoices[voice]; }

    std::vector<SynthProgram>& getPrograms() { return m_vPrograms; }
    const std::vector<SynthProgram>& getPrograms() const { return m_vPrograms; }
    SynthProgram* getCurrentProgram() const { return m_pCurrentProgram.load(std::memory_order_acquire); }
    int getCurrentProgramIndex() const;

    SynthEventQueue& getEventQueue() { return *m_pQueue; }

protected:
    int queue(int delaySamples, SynthEvent* event);

    int m_iNumInputs;
    int m_iNumOutputs;
    const char* m_pName;
    const char* m_pVendor;
    const char* m_pProduct;
    int m_iVersion;
    std::atomic<float> m_fSampleRate;
    std::atomic<float> m_fTempo;
    // Not changed once the current program is set, so the pointer stays valid.
    std::vector<SynthProgram> m_vPrograms;
    std::atomic<SynthProgram*> m_pCurrentProgram;
    int* m_piVoices;
    SynthEventQueue* m_pQueue;
    int m_iNumVoices;
};
