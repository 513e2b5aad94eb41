/*
 * Loops a stereo tape under one mutex: process mixes it into the output and moves the position on,
 * record adds the instrument at that same position and applies the erase. Both walk the tape
 * through forEachRun, which splits a block at the tape's end. The methods that replace the tape
 * off the audio thread allocate and zero the new buffer outside the lock, then swap pointers under
 * it. A MidiRecorder keeps the matching notes on a clock in microseconds. Length, tempo and beats
 * are linked: a resizing setTempo and setNumBeats compute a length, from which setLength derives
 * the beats again.
 */
#include "LoopRecorder.h"

#include "Envelope.h"
#include "MidiRecorder.h"
#include "Platform.h"
#include "StringUtils.h"
#include "TonkTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

// The mutex is recursive, so a caller that holds mutex() while reading midiEvents() can still call
// methods that lock it themselves.
typedef std::lock_guard<std::recursive_mutex> RecorderLock;

LoopRecorder::LoopRecorder() : m_pMidiRecorder(new MidiRecorder()), m_pFade(new Fade())
{
    m_pMidiRecorder->setLoopMode(1, 8000000);
    // The tempo must be set before setLength, because beatsFor divides by it: 705600 samples at
    // 44100 per beat give 16 beats.
    m_dBpm = 120.0;
    setLength(DEFAULT_LENGTH_SAMPLES);
    m_iPlayPos = 0;
    m_bRecord = false;
}

LoopRecorder::~LoopRecorder()
{
    tonkAlignedFree(m_pBuffer);
    delete m_pMidiRecorder;
    delete m_pFade;
}

// With a length of 10, a position of 8 and n = 6, f gets (8, 0, 2) and then (0, 2, 4). A block
// longer than the tape simply goes round more than once. Needs the lock, a length above zero and a
// position below it. m_iPlayPos itself stays put, so record can make several passes over the same
// stretch.
template <typename F> void LoopRecorder::forEachRun(int64_t n, F f)
{
    int64_t position = m_iPlayPos;
    int64_t done = 0;
    while (done < n)
    {
        const int64_t run = std::min(n - done, m_iLength - position);
        f(position, done, run);
        done += run;
        position += run;
        if (position >= m_iLength)
            position = 0;
    }
}

void LoopRecorder::process(float* out, unsigned int numFrames)
{
    // Stored in every cycle so that clearTape can tell when it runs on this thread. Relaxed order
    // is enough: only the id is compared, and a thread sees its own store.
    m_audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    RecorderLock guard(m_mutex);
    m_iFrameCounter += numFrames;
    if (m_bFirstBuffer)
    {
        m_pMidiRecorder->resetStartTime();
        m_bFirstBuffer = false;
    }
    if (m_pBuffer == nullptr || m_iLength <= 0)
        return;
    const int64_t n = static_cast<int64_t>(numFrames) * TONK_FRAMESIZE;
    if (!m_bSuspended)
    {
        forEachRun(n,
                   [&](int64_t position, int64_t offset, int64_t count)
                   {
                       const float* src = m_pBuffer + position;
                       float* dst = out + offset;
                       for (int64_t i = 0; i < count; ++i)
                           dst[i] += src[i];
                   });
    }
    // Moves on while suspended too, so the tape is still in time with the transport when activate
    // makes it audible again. Only process advances the position; record works at whatever
    // position it finds.
    m_iPlayPos = (m_iPlayPos + n) % m_iLength;
}

void LoopRecorder::record(float* in, unsigned int numFrames)
{
    m_audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    RecorderLock guard(m_mutex);
    if (m_pBuffer == nullptr || m_iLength <= 0 || numFrames == 0)
        return;
    const int64_t n = static_cast<int64_t>(numFrames) * TONK_FRAMESIZE;

    // The overdub comes before the erase passes below, so whatever is played during an erase is
    // faded and zeroed together with the old audio.
    if (m_bRecord)
    {
        forEachRun(n,
                   [&](int64_t position, int64_t offset, int64_t count)
                   {
                       float* dst = m_pBuffer + position;
                       const float* src = in + offset;
                       for (int64_t i = 0; i < count; ++i)
                           dst[i] += src[i];
                   });
    }

    // The erase ramp works on the tape itself: faded out as the erase begins, back in as it ends.
    forEachRun(n, [&](int64_t position, int64_t, int64_t count)
               { m_pFade->apply(m_pBuffer + position, static_cast<int>(count / TONK_FRAMESIZE)); });
    // Counts the fade-out stretch as well; setErasing compares the sum with the tape length to
    // recognise a whole lap.
    if (m_bErasing)
        m_iErasedSamples += n;
    // Zeroing waits until the ramp has come to rest. Cutting to silence while it still runs would
    // put a step into the audio.
    if (m_bErasing && m_pFade->m_state == Fade::AtRest)
    {
        forEachRun(n, [&](int64_t position, int64_t, int64_t count)
                   { std::memset(m_pBuffer + position, 0, static_cast<size_t>(count) * sizeof(float)); });
    }

    // While suspended, process does not play the tape, so the live signal must stay in the buffer
    // or nothing would be heard.
    if (m_bRecord && !m_bSuspended)
        std::memset(in, 0, static_cast<size_t>(n) * sizeof(float));
}

// Both flags change under one lock, so no audio block falls between the start of the audio and the
// start of the notes.
void LoopRecorder::setRecording(bool on)
{
    RecorderLock guard(m_mutex);
    m_bRecord = on;
    m_pMidiRecorder->setRecording(on);
}

bool LoopRecorder::isRecording()
{
    RecorderLock guard(m_mutex);
    return m_bRecord;
}

void LoopRecorder::clear()
{
    clearTape(true);
}

void LoopRecorder::clearTape(bool notesToo)
{
    // The audio thread must not allocate or free, so it zeroes the existing buffer over its whole
    // capacity.
    if (onAudioThread())
    {
        RecorderLock guard(m_mutex);
        if (m_pBuffer != nullptr)
            std::memset(m_pBuffer, 0, static_cast<size_t>(m_iCapacity) * sizeof(float));
        if (notesToo)
            m_pMidiRecorder->clear();
        return;
    }
    for (;;)
    {
        int64_t capacity;
        {
            RecorderLock guard(m_mutex);
            capacity = m_iCapacity;
            // No tape yet: only the notes to empty.
            if (m_pBuffer == nullptr)
            {
                if (notesToo)
                    m_pMidiRecorder->clear();
                return;
            }
        }
        float* fresh = tonkAlignedAllocArray<float>(static_cast<size_t>(capacity));
        std::memset(fresh, 0, static_cast<size_t>(capacity) * sizeof(float));
        // Lets one free after the lock serve both outcomes: the unused new buffer when the swap
        // did not happen, the replaced tape when it did.
        float* old = fresh;
        bool done = false;
        {
            RecorderLock guard(m_mutex);
            // Resized meanwhile: prepare again at the new size.
            if (m_iCapacity == capacity && m_pBuffer != nullptr)
            {
                old = m_pBuffer;
                m_pBuffer = fresh;
                if (notesToo)
                    m_pMidiRecorder->clear();
                done = true;
            }
        }
        tonkAlignedFree(old);
        if (done)
            return;
    }
}

// Only pointers, counters and the notes change hands under the lock. The play position is left
// alone, so the empty tape carries on in time. Gives up after four attempts, with take untouched.
// Note the units: take.frames counts frames, take.position samples.
bool LoopRecorder::handOverTake(Take& take)
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        int64_t capacity;
        {
            RecorderLock guard(m_mutex);
            capacity = m_iCapacity;
            if (m_pBuffer == nullptr)
                return false;
        }
        float* fresh = tonkAlignedAllocArray<float>(static_cast<size_t>(capacity));
        std::memset(fresh, 0, static_cast<size_t>(capacity) * sizeof(float));
        {
            RecorderLock guard(m_mutex);
            // Resized meanwhile: prepare again at the new size.
            if (m_iCapacity == capacity && m_pBuffer != nullptr)
            {
                take.audio = m_pBuffer;
                take.frames = m_iLength / TONK_FRAMESIZE;
                take.position = m_iPlayPos;
                take.notes = m_pMidiRecorder->m_events;
                take.beats = m_numBeats;
                m_pBuffer = fresh;
                m_pMidiRecorder->clear();
                return true;
            }
        }
        tonkAlignedFree(fresh);
    }
    return false;
}

void LoopRecorder::setErasing(bool on)
{
    bool wholeLap = false;
    {
        RecorderLock guard(m_mutex);
        // Only a real change starts the ramp; a repeated request with the same value leaves a
        // running one alone.
        if (on != m_bErasing)
            m_pFade->setMuted(on);
        if (on && !m_bErasing)
            m_iErasedSamples = 0;
        // Must be worked out before m_bErasing is overwritten, since it needs the old state. On
        // the default tape a lap is 705600 samples, or 8 s of erasing.
        wholeLap = !on && m_bErasing && m_iErasedSamples >= m_iLength;
        m_bErasing = on;
        m_pMidiRecorder->setErasing(on);
        if (wholeLap)
            m_pMidiRecorder->eraseRange(0, m_pMidiRecorder->loopLength());
    }
    // A lap or more erases everything, also the stretch that the fade-out only faded at the start.
    if (wholeLap)
        clearTape(false);
}

bool LoopRecorder::isErasing()
{
    RecorderLock guard(m_mutex);
    return m_bErasing;
}

// At 120 bpm a beat has 44100 samples, so 132300 samples are 3 beats; log2 is about 1.58, rounded
// to 2, which gives 4. Anything under one beat counts as one, and the exponent stops at 30 so that
// the result fits an int.
int LoopRecorder::beatsFor(int64_t samples) const
{
    const double samplesPerBeat = SAMPLES_PER_SECOND / (m_dBpm / 60.0);
    double beats = roundHalfUp(static_cast<double>(samples) / samplesPerBeat);
    if (!(beats >= 1.0))
        beats = 1.0;
    const double exponent = roundHalfUp(logBase2(beats));
    return static_cast<int>(std::pow(2.0, std::min(exponent, 30.0)));
}

bool LoopRecorder::setLength(int64_t samples)
{
    return setLength(samples, true);
}

bool LoopRecorder::setLengthWithoutTape(int64_t samples)
{
    return setLength(samples, false);
}

bool LoopRecorder::prepareTape()
{
    int64_t length;
    {
        RecorderLock guard(m_mutex);
        if (m_pBuffer != nullptr)
            return true;
        length = m_iLength;
    }
    if (length <= 0)
        return false;
    // Zeroed here, so every page of the tape is in memory before the audio thread writes to it.
    float* fresh = tonkAlignedAllocArray<float>(static_cast<size_t>(length));
    if (fresh == nullptr)
        return false;
    std::memset(fresh, 0, static_cast<size_t>(length) * sizeof(float));
    {
        RecorderLock guard(m_mutex);
        // Both conditions are checked again because the lock was released during the allocation:
        // another thread may have installed a tape or changed the length.
        if (m_pBuffer == nullptr && m_iLength == length)
        {
            m_pBuffer = fresh;
            m_iCapacity = length;
            return true;
        }
    }
    // The length changed meanwhile, and with it came a tape.
    tonkAlignedFree(fresh);
    // Tries again from the start; if another thread has installed a tape by now, this returns true
    // at once.
    return prepareTape();
}

bool LoopRecorder::setLength(int64_t samples, bool withTape)
{
    // Whole stereo frames only: an odd length would swap the channels on every lap.
    const int64_t even = samples & ~static_cast<int64_t>(1);
    // A rejected length leaves the tape, the notes and the beat count as they were. A single
    // sample rounds down to 0 and is rejected here, as are negative lengths.
    if (even < TONK_FRAMESIZE || even > MAX_LENGTH_SAMPLES)
    {
        std::cout << "LoopRecorder: ignoring a tape length of " << samples << " samples" << std::endl;
        return false;
    }
    // The new tape is prepared before the lock is taken: the audio thread never waits for it.
    float* fresh = nullptr;
    if (withTape)
    {
        fresh = tonkAlignedAllocArray<float>(static_cast<size_t>(even));
        std::memset(fresh, 0, static_cast<size_t>(even) * sizeof(float));
    }
    std::unique_lock<std::recursive_mutex> guard(m_mutex);
    float* old = m_pBuffer;
    // Without a tape this is null, and process and record return early on that, although length
    // and beats are already valid.
    m_pBuffer = fresh;
    m_iCapacity = withTape ? even : 0;
    m_iLength = even;
    m_pMidiRecorder->clear();
    m_pMidiRecorder->setLoopLength(
        static_cast<int64_t>(static_cast<double>(even) / SAMPLES_PER_SECOND * 1000000.0));
    m_pMidiRecorder->clear();
    // The old position may lie beyond a shorter tape, and forEachRun needs it inside.
    m_iPlayPos %= m_iLength;
    m_numBeats = beatsFor(even);
    guard.unlock();
    tonkAlignedFree(old);
    return true;
}

int64_t LoopRecorder::lengthFrames()
{
    RecorderLock guard(m_mutex);
    return m_iLength / TONK_FRAMESIZE;
}

int64_t LoopRecorder::lengthSamples()
{
    RecorderLock guard(m_mutex);
    return m_iLength;
}

// The remainder keeps the sign of the dividend in C++, so negative frames need the correction: on
// a tape of 705600 samples, frame -100 gives -200 and then 705400.
int64_t LoopRecorder::tapeOffset(int64_t frames) const
{
    int64_t position = (frames * TONK_FRAMESIZE) % m_iLength;
    if (position < 0)
        position += m_iLength;
    return position;
}

void LoopRecorder::setPlayPosition(int64_t frames)
{
    RecorderLock guard(m_mutex);
    if (m_iLength <= 0)
        return;
    m_iPlayPos = tapeOffset(frames);
    // Samples to microseconds: 44100 samples become 500000. Multiplying first matters, as the
    // integer division alone would drop every fraction of a second.
    m_pMidiRecorder->setPosition(m_iPlayPos * 1000000 / static_cast<int64_t>(SAMPLES_PER_SECOND));
}

void LoopRecorder::setNotePosition(int64_t frames)
{
    RecorderLock guard(m_mutex);
    if (m_iLength <= 0)
        return;
    m_pMidiRecorder->setPosition(tapeOffset(frames) * 1000000 / static_cast<int64_t>(SAMPLES_PER_SECOND));
}

int64_t LoopRecorder::playPosition()
{
    RecorderLock guard(m_mutex);
    return m_iPlayPos;
}

void LoopRecorder::midiNoteOn(int note)
{
    RecorderLock guard(m_mutex);
    if (m_bRecord)
        m_pMidiRecorder->noteOn(note);
}

void LoopRecorder::midiNoteOff(int note)
{
    RecorderLock guard(m_mutex);
    if (m_bRecord)
        m_pMidiRecorder->noteOff(note);
}

// Takes everything except notes, which reach the take through midiNoteOn and midiNoteOff. Unlike
// those, it does not look at m_bRecord.
void LoopRecorder::midiMessage(const MidiMessage& message)
{
    RecorderLock guard(m_mutex);
    if (!message.isNote())
        m_pMidiRecorder->recordMessage(message);
}

TimedMidiEventList* LoopRecorder::midiEvents()
{
    return &m_pMidiRecorder->m_events;
}

void LoopRecorder::setTempo(double bpm, bool resize)
{
    if (!std::isfinite(bpm) || bpm <= 0.0)
    {
        std::cout << "LoopRecorder: ignoring tempo " << bpm << std::endl;
        return;
    }
    int64_t samples;
    {
        RecorderLock guard(m_mutex);
        m_dBpm = bpm;
        // Without resize only the tempo changes; tape, notes and beat count stay, and the new
        // tempo counts the next time a length is set.
        if (!resize)
            return;
        // The tape always holds whole beats at the tempo: fewer of them when the longest tape is exceeded.
        const double samplesPerBeat = SAMPLES_PER_SECOND / (bpm / 60.0);
        int beats = m_numBeats;
        // At 30 bpm a beat has 176400 samples: 256 beats would exceed the limit of 22579200, so
        // they are halved to 128, which fits exactly.
        while (beats > 1 && samplesPerBeat * beats > static_cast<double>(MAX_LENGTH_SAMPLES))
            beats /= 2;
        samples = static_cast<int64_t>(samplesPerBeat * beats);
    }
    setLength(samples);
}

// The target is rounded on the logarithmic scale: 6 beats give log2 of about 2.58, so 8. The lock
// is released before setLength, which allocates the new tape.
bool LoopRecorder::setNumBeats(int beats)
{
    int64_t samples;
    {
        RecorderLock guard(m_mutex);
        if (beats <= 0)
        {
            std::cout << "LoopRecorder: ignoring a beat count of " << beats << std::endl;
            return false;
        }
        // Beat counts are powers of two; others go to the nearest one.
        const int target = static_cast<int>(std::pow(2.0, roundHalfUp(logBase2(std::min(beats, 1 << 20)))));
        if (target == m_numBeats)
        {
            std::cout << "LoopRecorder: number of beats is the same, returning" << std::endl;
            return false;
        }
        std::cout << "Changing LoopRecorder length from " << m_numBeats << " beats to " << beats << std::endl;
        if (m_numBeats < target)
        {
            const int growFactor = target / m_numBeats;
            std::cout << "growing looprecorder by a factor of " << growFactor << std::endl;
            // Powers of two divide evenly, so the factor is exact. A product above the longest
            // tape is refused by setLength.
            samples = m_iLength * growFactor;
        }
        else
        {
            const int shrinkFactor = m_numBeats / target;
            std::cout << "shrinking looprecorder by a factor of " << shrinkFactor << std::endl;
            samples = m_iLength / shrinkFactor;
        }
    }
    return setLength(samples);
}

int LoopRecorder::numBeats()
{
    RecorderLock guard(m_mutex);
    return m_numBeats;
}

void LoopRecorder::activate()
{
    RecorderLock guard(m_mutex);
    std::cout << "LoopRecorder activated." << std::endl;
    m_bSuspended = false;
}

// Recording is switched off for audio and notes alike, and activate does not switch it on again.
void LoopRecorder::suspend()
{
    RecorderLock guard(m_mutex);
    std::cout << "LoopRecorder suspended." << std::endl;
    m_bSuspended = true;
    m_bRecord = false;
    m_pMidiRecorder->setRecording(false);
}

void LoopRecorder::toJson(Json::Value& root)
{
    RecorderLock guard(m_mutex);
    Json::Value json(Json::objectValue);
    json["record"] = m_bRecord;
    // Two samples per frame and 44100 frames per second: 705600 samples are reported as 8 seconds.
    json["length_seconds"] = static_cast<double>(m_iLength) / 2.0 / 44100.0;
    json["num_beats"] = m_numBeats;
    json["frame_counter"] = Json::UInt64(m_iFrameCounter);
    json["play_pos_frame"] = Json::Int64(m_iPlayPos / 2);
    root["loop_recorder"] = json;
}

void LoopRecorder::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("loop_recorder") || !message["loop_recorder"].isObject())
        return;
    const Json::Value& m = message["loop_recorder"];
    // For initialize and suspend the presence of the key is enough; its value is not read. With
    // both in one message suspend comes last and wins, but a record value is applied after it.
    if (m.isMember("initialize"))
        activate();
    if (m.isMember("suspend"))
        suspend();
    if (m.isMember("record"))
    {
        if (m["record"].isBool())
        {
            const bool on = m["record"].asBool();
            setRecording(on);
            std::cout << "parsed json to m_bRecord: " << (on ? 1 : 0) << std::endl;
        }
        else
            std::cout << "LoopRecorder: ignoring a record value that is not a bool" << std::endl;
    }
    if (m.isMember("clear") && m["clear"].isBool() && m["clear"].asBool())
        clear();
    if (m.isMember("erase"))
    {
        if (m["erase"].isBool())
            setErasing(m["erase"].asBool());
        else
            std::cout << "LoopRecorder: ignoring an erase value that is not a bool" << std::endl;
    }
    if (m.isMember("beats"))
    {
        if (m["beats"].isInt())
        {
            const int beats = m["beats"].asInt();
            if (beats != numBeats())
                setNumBeats(beats);
        }
        else
            std::cout << "LoopRecorder: ignoring a beats value that is not an integer" << std::endl;
    }
}
