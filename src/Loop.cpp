/*
 * Plays, replaces and copies out one loop of interleaved stereo floats shared between the audio
 * thread and others. Lengths count frames, while the play position counts samples, two per frame.
 * A recursive mutex guards the state; copySlices holds it for one slice at a time, and
 * m_iAudioVersion then tells whether the copied audio is still current. Edits are made on a fresh
 * buffer that is swapped in. To copy a whole loop, call copyStateInto first and fillCopiedAudio
 * after it.
 */
#include "Loop.h"

#include "Envelope.h"
#include "LoopRecorder.h"
#include "Platform.h"
#include "StyledText.h"
#include "SuperResampler.h"
#include "TonkTypes.h"
#include "WaveFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

// Recursive because locked methods call one another: replaceBuffer runs audioReplaced under its
// guard, and that locks again.
typedef std::lock_guard<std::recursive_mutex> LoopLock;

Loop::Loop() : m_iId(tonkRandomId()), m_pFade(new Fade()), m_pSuperResampler(new SuperResampler())
{
    // Room for the longest summary (up to 1023 numbers), so a recomputation on the audio thread (a free
    // take ending) does not allocate.
    m_waveform.reserve(4096);
}

Loop::~Loop()
{
    {
        LoopLock guard(m_mutex);
        tonkAlignedFree(m_pLoopBuffer);
        m_pLoopBuffer = nullptr;
        delete m_pFade;
        m_pFade = nullptr;
    }
    delete m_pSuperResampler;
}

// Mixes count samples from a loop of L samples, with the lock held by the caller. Needs 0 <=
// position < L, or the first run would be negative. With L = 1000, position 900 and count 300, the
// runs are 100 samples and 200.
void Loop::mixRange(float* out, int64_t position, int64_t count, int64_t L)
{
    // Reads buffer[(position + i) mod L] in at most a few straight runs.
    int64_t i = 0;
    while (i < count)
    {
        const int64_t run = std::min(count - i, L - position);
        const float* src = m_pLoopBuffer + position;
        m_pFade->mixRun(out + i, src, run);
        i += run;
        position += run;
        if (position >= L)
            position = 0;
    }
    // The next buffer most likely reads on from here: ask for it now, so that an idea of many loops
    // does not wait for memory one loop after the other.
    for (int64_t k = 0, p = position; k < count; k += 16, p += 16)
    {
        while (p >= L)
            p -= L;
        __builtin_prefetch(m_pLoopBuffer + p);
    }
}

// Holds the lock for the whole call, so the buffer cannot be swapped and freed while mixRange
// reads it. A stopped or zero-length loop leaves out untouched.
void Loop::process(float* out, unsigned int numFrames)
{
    LoopLock guard(m_mutex);
    const int64_t L = m_iLoopLengthFrames * TONK_FRAMESIZE;
    if (m_pLoopBuffer == nullptr || !m_bPlaying || L <= 0 || numFrames == 0)
        return;
    const int64_t n = static_cast<int64_t>(numFrames) * TONK_FRAMESIZE;
    if (m_iPlayPosOffset < 0)
        m_iPlayPosOffset = 0;
    // loadWav changes the length without moving the position, which can then lie past the new end.
    // mixRange needs it below L.
    if (m_iPlayMode == Repeat && m_iPlayPosOffset >= L)
        m_iPlayPosOffset %= L;

    // A loop just muted is still mixed until its fade rests; leaving earlier would cut the sound
    // short.
    if (m_bMute && m_pFade->m_state == Fade::AtRest)
    {
        // Silent, but keeps time.
        m_iPlayPosOffset += n;
        if (m_iPlayMode == Repeat)
            m_iPlayPosOffset %= L;
        else if (m_iPlayPosOffset > L)
        {
            m_iPlayPosOffset = 0;
            m_bPlaying = false;
        }
        return;
    }

    if (m_iPlayMode == Repeat || m_iPlayPosOffset + n < L)
    {
        mixRange(out, m_iPlayPosOffset, n, L);
        m_iPlayPosOffset = (m_iPlayPosOffset + n) % L;
        return;
    }

    // Play once, reaching the end.
    const int64_t left = std::max<int64_t>(0, L - m_iPlayPosOffset);
    // With L = 1000, position 900 and n = 200, 100 samples are mixed and the rest of out stays as
    // it was.
    if (left > 0)
        mixRange(out, m_iPlayPosOffset, left, L);
    m_iPlayPosOffset = 0;
    m_bPlaying = false;
}

// Copies the frames from `from` up to `to` to the same offsets in dest. False means the audio
// changed and dest is only partly filled. An empty range returns true unchecked, and a change can
// follow the last slice, so callers compare buffer and version again under the lock.
bool Loop::copySlices(float* dest, const float* buffer, int64_t from, int64_t to, uint64_t version)
{
    // About 40 µs of copying per slice.
    const int64_t sliceFrames = 32768;
    for (int64_t done = from; done < to; done += sliceFrames)
    {
        {
            LoopLock guard(m_mutex);
            // The pointer alone is not enough: clearAudio changes samples in place, and a freed
            // address can be handed out again. Checked before reading, as buffer may be gone.
            if (m_pLoopBuffer != buffer || m_iAudioVersion != version || m_iBufferLengthFrames < to)
                return false;
            const int64_t n = std::min(sliceFrames, to - done);
            std::memcpy(dest + done * TONK_FRAMESIZE, buffer + done * TONK_FRAMESIZE,
                        static_cast<size_t>(n) * TONK_FRAMESIZE * sizeof(float));
        }
        // The lock is not fair: taken again at once, it would keep a waiting audio thread out for the
        // whole copy.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

// Swaps in a copy of the buffer with room for at least minFrames; the capacity never shrinks. edit
// works on the private copy outside the lock, and may run several times if other threads
// interfere. apply runs under the lock right after the swap, so process sees new audio and length
// together. Returns false without swapping when memory runs out or edit declines.
bool Loop::replaceBuffer(int64_t minFrames, const std::function<bool(float*, int64_t)>& edit,
                         const std::function<void()>& apply)
{
    for (;;)
    {
        float* buffer;
        int64_t oldCapacity;
        int64_t length;
        uint64_t version;
        {
            LoopLock guard(m_mutex);
            buffer = m_pLoopBuffer;
            oldCapacity = buffer != nullptr ? m_iBufferLengthFrames : 0;
            length = m_iLoopLengthFrames;
            version = m_iAudioVersion;
        }
        const int64_t capacity = std::max(oldCapacity, minFrames);
        float* fresh = tonkAlignedAllocArray<float>(static_cast<size_t>(capacity) * TONK_FRAMESIZE);
        if (fresh == nullptr)
        {
            if (capacity > 0)
                std::cerr << "Loop: out of memory for " << capacity << " frames" << std::endl;
            return false;
        }
        std::memset(fresh + oldCapacity * TONK_FRAMESIZE, 0,
                    static_cast<size_t>(capacity - oldCapacity) * TONK_FRAMESIZE * sizeof(float));
        // The buffer to free at the end: fresh if no swap happened, otherwise the replaced one. It
        // doubles as the test for success.
        float* old = fresh;
        if (copySlices(fresh, buffer, 0, oldCapacity, version))
        {
            if (edit && !edit(fresh, length))
            {
                tonkAlignedFree(fresh);
                return false;
            }
            LoopLock guard(m_mutex);
            // setLength can change the length without raising the version, and edit was given the
            // earlier length.
            if (m_pLoopBuffer == buffer && m_iAudioVersion == version && m_iLoopLengthFrames == length &&
                (buffer == nullptr || m_iBufferLengthFrames == oldCapacity))
            {
                old = m_pLoopBuffer;
                m_pLoopBuffer = fresh;
                m_iBufferLengthFrames = capacity;
                ++m_iAudioVersion;
                if (apply)
                    apply();
            }
        }
        tonkAlignedFree(old);
        if (old != fresh)
            return true;
        // Another thread changed the audio meanwhile; copy again.
    }
}

void Loop::reserveFrames(int64_t numFrames)
{
    {
        LoopLock guard(m_mutex);
        if (m_iBufferLengthFrames >= numFrames && m_pLoopBuffer != nullptr)
            return;
    }
    replaceBuffer(numFrames, nullptr, nullptr);
}

void Loop::setLength(int64_t numFrames)
{
    if (numFrames < 0)
    {
        std::cerr << "Loop: ignoring negative length " << numFrames << std::endl;
        return;
    }
    reserveFrames(numFrames);
    LoopLock guard(m_mutex);
    // reserveFrames reports no failure, and the buffer may have been swapped since. Without this
    // check the length could exceed the buffer and process would read past its end.
    if (numFrames > m_iBufferLengthFrames || m_pLoopBuffer == nullptr)
        return;
    m_iLoopLengthFrames = numFrames;
    const int64_t L = numFrames * TONK_FRAMESIZE;
    if (L == 0)
        m_iPlayPosOffset = 0;
    else if (m_iPlayPosOffset >= L)
        m_iPlayPosOffset %= L;
}

void Loop::setAudio(const float* source, int64_t numFrames, int64_t samplePosition)
{
    if (numFrames < 0 || (source == nullptr && numFrames > 0))
        return;
    replaceBuffer(
        numFrames,
        [source, numFrames](float* buffer, int64_t)
        {
            if (numFrames > 0)
                std::memcpy(buffer, source, static_cast<size_t>(numFrames) * TONK_FRAMESIZE * sizeof(float));
            return true;
        },
        [this, numFrames, samplePosition] { audioReplaced(numFrames, samplePosition); });
}

// Runs as replaceBuffer's apply. The length is set before setPosition, which wraps by it, and
// computeWaveform, which reads that far. The offset of 0 stands if the position is locked.
void Loop::audioReplaced(int64_t numFrames, int64_t samplePosition)
{
    LoopLock guard(m_mutex);
    ++m_iAudioVersion;
    m_iPlayPosOffset = 0;
    m_iLoopLengthFrames = numFrames;
    setPosition(std::max<int64_t>(0, samplePosition));
    m_bEmpty = false;
    computeWaveform();
}

Loop::AudioView Loop::currentAudio()
{
    LoopLock guard(m_mutex);
    return {m_pLoopBuffer, m_iAudioVersion, m_pLoopBuffer != nullptr ? m_iLoopLengthFrames : 0};
}

// Tries three times in slices, then once in full under the lock, so it ends even if the audio
// keeps changing. room names the destination and frame count; it can be called four times and must
// replace what an earlier call set up. locked runs once, under the lock that confirmed the copy,
// so state read there matches the audio. Returns false only when room does.
bool Loop::copyAudioOut(const std::function<bool(const AudioView&, float*&, int64_t&)>& room,
                        const std::function<void(const AudioView&)>& locked)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const AudioView view = currentAudio();
        float* dest = nullptr;
        int64_t frames = 0;
        if (!room(view, dest, frames))
            return false;
        if (!copySlices(dest, view.buffer, 0, frames, view.version))
            continue;
        LoopLock guard(m_mutex);
        // setLength may change the length alone, hence the third test. Without a buffer the view
        // reports zero frames whatever the stored length.
        if (m_pLoopBuffer != view.buffer || m_iAudioVersion != view.version ||
            (view.buffer != nullptr && m_iLoopLengthFrames != view.frames))
            continue;
        locked(view);
        return true;
    }
    // The audio keeps changing: copied under the lock this once.
    LoopLock guard(m_mutex);
    const AudioView view = {m_pLoopBuffer, m_iAudioVersion,
                            m_pLoopBuffer != nullptr ? m_iLoopLengthFrames : 0};
    float* dest = nullptr;
    int64_t frames = 0;
    if (!room(view, dest, frames))
        return false;
    if (frames > 0)
        std::memcpy(dest, view.buffer, static_cast<size_t>(frames) * TONK_FRAMESIZE * sizeof(float));
    locked(view);
    return true;
}

void Loop::snapshot(std::vector<float>& audio, int64_t& samplePosition, TimedMidiEventList& notes, int& beats)
{
    copyAudioOut(
        [&audio](const AudioView& view, float*& dest, int64_t& frames)
        {
            audio.resize(static_cast<size_t>(view.frames) * TONK_FRAMESIZE);
            dest = audio.data();
            frames = view.frames;
            return true;
        },
        [&](const AudioView&)
        {
            samplePosition = m_iPlayPosOffset;
            notes = m_notes;
            beats = m_numBeats;
        });
}

// Sizes are read under the lock but memory is taken after it, so notes added meanwhile can outgrow
// the room again.
void Loop::reserveCopy(Loop& copy)
{
    size_t notes = 0;
    size_t name = 0;
    {
        LoopLock guard(m_mutex);
        notes = m_notes.size();
        name = m_name.size();
    }
    copy.m_notes.reserve(notes);
    copy.m_name.reserve(name);
}

// Copies the state without audio, waveform or resampler. When mayAllocate is false and the notes
// or name do not fit, it returns false before touching copy. Only this loop's lock is held, so no
// other thread may be using copy.
bool Loop::copyStateInto(Loop& copy, bool mayAllocate)
{
    LoopLock guard(m_mutex);
    // Assignments into room that is big enough reuse it.
    if (!mayAllocate && (m_notes.size() > copy.m_notes.capacity() || m_name.size() > copy.m_name.capacity()))
        return false;
    copy.m_iId = m_iId;
    copy.m_bEmpty = m_bEmpty;
    *copy.m_pFade = *m_pFade;
    copy.m_iLoopLengthFrames = m_iLoopLengthFrames;
    copy.m_iPlayPosOffset = m_iPlayPosOffset;
    copy.m_bMute = m_bMute;
    copy.m_bPlaying = m_bPlaying;
    copy.m_bPositionLocked = m_bPositionLocked;
    copy.m_notes = m_notes;
    copy.m_iPlayMode = m_iPlayMode;
    copy.m_dRate = m_dRate;
    copy.m_numBeats = m_numBeats;
    copy.m_name = m_name;
    copy.m_bBeat = m_bBeat;
    copy.m_iCopiedAudioVersion = m_iAudioVersion;
    return true;
}

// Relies on the length and m_iCopiedAudioVersion set by copyStateInto. While the version matches,
// the copy keeps the length it was caught with; otherwise it takes the newer audio and its length
// together.
bool Loop::fillCopiedAudio(Loop& copy)
{
    float* fresh = nullptr;
    int64_t capacity = 0;
    bool nothing = false;
    bool changed = false;
    const bool copied = copyAudioOut(
        [&](const AudioView& view, float*& dest, int64_t& frames)
        {
            tonkAlignedFree(fresh);
            fresh = nullptr;
            dest = nullptr;
            frames = 0;
            // Nothing to play, as the loop itself.
            nothing = view.buffer == nullptr && view.version == copy.m_iCopiedAudioVersion;
            if (nothing)
                return true;
            // The copy keeps the length of its state, unless the audio changed since.
            const int64_t length =
                view.version == copy.m_iCopiedAudioVersion ? copy.m_iLoopLengthFrames : view.frames;
            // Room for at least one frame, so a copy of an empty loop still has its buffer.
            capacity = std::max<int64_t>(1, length);
            fresh = tonkAlignedAllocArray<float>(static_cast<size_t>(capacity) * TONK_FRAMESIZE);
            if (fresh == nullptr)
                return false;
            dest = fresh;
            // setLength may have shortened the loop since: caught at 1000 frames and now 600, the
            // copy gets 600 of audio and 400 of silence.
            frames = std::min(length, view.frames);
            // Only what the copy does not fill is cleared: this may run under the loop's lock.
            std::memset(fresh + frames * TONK_FRAMESIZE, 0,
                        static_cast<size_t>(capacity - frames) * TONK_FRAMESIZE * sizeof(float));
            return true;
        },
        [&](const AudioView& view)
        {
            // The loop was given new audio after the song was caught: the copy plays that instead.
            changed = view.version != copy.m_iCopiedAudioVersion;
            if (changed)
            {
                copy.m_iLoopLengthFrames = view.frames;
                copy.m_iCopiedAudioVersion = view.version;
            }
        });
    if (changed)
        std::cerr << "Loop " << m_iId << ": audio changed during a save" << std::endl;
    if (!copied)
    {
        tonkAlignedFree(fresh);
        std::cerr << "Loop: out of memory for " << capacity << " frames" << std::endl;
        return false;
    }
    if (nothing)
        return true;
    // copyAudioOut has released this loop's lock by now. Holding both could deadlock against a
    // thread that takes them in the other order.
    LoopLock guard(copy.m_mutex);
    tonkAlignedFree(copy.m_pLoopBuffer);
    copy.m_pLoopBuffer = fresh;
    copy.m_iBufferLengthFrames = capacity;
    return true;
}

// Takes ownership of the array from readWaveFile and doubles its samples. After a failed read the
// swap still happens, with no buffer and zero length: the old audio is gone and process adds
// nothing.
bool Loop::loadWav(std::string path)
{
    // Read and scale outside the lock; only the swap happens under it. No loop of the engine is longer
    // than the loop recorder's longest tape, so a longer file is cut there before anything is allocated.
    float* samples = nullptr;
    int numSamples = 0;
    const bool ok = readWaveFile(path, &samples, &numSamples, LoopRecorder::MAX_LENGTH_SAMPLES) == 0 &&
                    samples != nullptr;
    if (!ok)
    {
        samples = nullptr;
        numSamples = 0;
    }
    const int64_t frames = numSamples / TONK_FRAMESIZE;
    for (int64_t i = 0; i < frames * TONK_FRAMESIZE; ++i)
        samples[i] *= 2.0f;

    float* old;
    {
        LoopLock guard(m_mutex);
        old = m_pLoopBuffer;
        m_pLoopBuffer = samples;
        m_iBufferLengthFrames = frames;
        ++m_iAudioVersion;
        m_iLoopLengthFrames = frames;
        if (ok)
            std::cout << "Loaded loop " << path << " with length " << numSamples << std::endl;
        else
            std::cout << "Failed to load " << path << std::endl;
        computeWaveform();
    }
    tonkAlignedFree(old);
    return ok;
}

void Loop::clearAudio()
{
    LoopLock guard(m_mutex);
    if (m_pLoopBuffer != nullptr && m_iLoopLengthFrames > 0)
        std::memset(m_pLoopBuffer, 0,
                    static_cast<size_t>(m_iLoopLengthFrames) * TONK_FRAMESIZE * sizeof(float));
    // Raised though the buffer stays the same, so a copySlices under way stops instead of joining
    // old slices to silent ones.
    ++m_iAudioVersion;
    m_bEmpty = true;
}

bool Loop::isEmpty()
{
    LoopLock guard(m_mutex);
    return m_bEmpty;
}

void Loop::setNotes(const TimedMidiEventList& notes)
{
    LoopLock guard(m_mutex);
    m_notes = notes;
}

TimedMidiEventList Loop::notes()
{
    LoopLock guard(m_mutex);
    return m_notes;
}

void Loop::setNumBeats(int beats)
{
    LoopLock guard(m_mutex);
    m_numBeats = beats;
}

int Loop::numBeats()
{
    LoopLock guard(m_mutex);
    return m_numBeats;
}

void Loop::setName(const std::string& name)
{
    LoopLock guard(m_mutex);
    m_name = name;
}

std::string Loop::name()
{
    LoopLock guard(m_mutex);
    return m_name;
}

void Loop::setBeat(bool beat)
{
    LoopLock guard(m_mutex);
    m_bBeat = beat;
}

bool Loop::isBeat()
{
    LoopLock guard(m_mutex);
    return m_bBeat;
}

double Loop::lengthSeconds()
{
    LoopLock guard(m_mutex);
    return static_cast<double>(m_iLoopLengthFrames) / 44100.0;
}

int64_t Loop::numFrames()
{
    LoopLock guard(m_mutex);
    return m_iLoopLengthFrames;
}

int64_t Loop::playPosOffset()
{
    LoopLock guard(m_mutex);
    return m_iPlayPosOffset;
}

void Loop::setPlayPosOffset(int64_t samples)
{
    LoopLock guard(m_mutex);
    if (samples < 0 || m_bPositionLocked)
        return;
    // Whole frames: an odd position would swap the channels.
    m_iPlayPosOffset = samples & ~static_cast<int64_t>(1);
}

// Converts an unscaled sample position to one in the loop at the current rate. With 1000 frames (L
// = 2000), rate 1.5 and position 3001: floor(4501.5) is 4501, modulo 2000 is 501, and clearing the
// lowest bit gives 500, a left sample.
void Loop::setPosition(int64_t samplePosition)
{
    LoopLock guard(m_mutex);
    if (samplePosition < 0 || m_bPositionLocked)
        return;
    const int64_t L = m_iLoopLengthFrames * TONK_FRAMESIZE;
    if (L <= 0)
    {
        m_iPlayPosOffset = 0;
        return;
    }
    const double scaled = std::floor(static_cast<double>(samplePosition) * m_dRate);
    int64_t position = 0;
    // Casting NaN or a double beyond the int64_t range is undefined, so such values leave the
    // position at 0.
    if (std::isfinite(scaled) && scaled >= 0.0 && scaled < 9.0e18)
        position = static_cast<int64_t>(scaled) % L;
    m_iPlayPosOffset = position & ~static_cast<int64_t>(1);
}

void Loop::setRate(double rate)
{
    LoopLock guard(m_mutex);
    m_dRate = rate;
}

double Loop::rate()
{
    LoopLock guard(m_mutex);
    return m_dRate;
}

// The position stays locked after the call: until releasePosition, setPosition and
// setPlayPosOffset do nothing, so they cannot move the source between two blocks. The frames
// returned by render are doubled into samples.
void Loop::renderResampled(float* out, unsigned int numFrames)
{
    LoopLock guard(m_mutex);
    m_bPositionLocked = true;
    const int frames = m_pSuperResampler->render(this, out, numFrames, 0, m_dRate);
    m_iPlayPosOffset += 2 * static_cast<int64_t>(frames);
    if (m_iPlayPosOffset < 0)
        m_iPlayPosOffset = 0;
    const int64_t L = m_iLoopLengthFrames * TONK_FRAMESIZE;
    if (m_iPlayMode == Repeat && L > 0)
        m_iPlayPosOffset %= L;
}

void Loop::releasePosition()
{
    LoopLock guard(m_mutex);
    m_bPositionLocked = false;
}

// Without immediately, the fade makes the change and process mixes on until it rests. Repeating
// the current state returns early, so it cannot cut short a running fade.
void Loop::setMute(bool mute, bool immediately)
{
    LoopLock guard(m_mutex);
    if (mute == m_bMute)
        return;
    m_bMute = mute;
    if (immediately)
        m_pFade->setGain(mute ? 0.0f : 1.0f);
    else
        m_pFade->setMuted(mute);
}

bool Loop::isMuted()
{
    LoopLock guard(m_mutex);
    return m_bMute;
}

void Loop::setPlaying(bool playing)
{
    LoopLock guard(m_mutex);
    m_bPlaying = playing;
}

bool Loop::isPlaying()
{
    LoopLock guard(m_mutex);
    return m_bPlaying;
}

void Loop::setPlayMode(int mode)
{
    LoopLock guard(m_mutex);
    m_iPlayMode = mode == PlayOnce ? PlayOnce : Repeat;
}

int Loop::playMode()
{
    LoopLock guard(m_mutex);
    return m_iPlayMode;
}

// Writes one number per segment, averaged over every 512th frame in it. With L = 441000 a segment
// is 861 frames: 512 full segments read two frames each, and the 168 frames left over give a 513th
// number.
void Loop::computeWaveform()
{
    LoopLock guard(m_mutex);
    m_waveform.clear();
    const int64_t L = m_iLoopLengthFrames;
    if (L <= 0 || m_pLoopBuffer == nullptr)
        return;
    // A loop shorter than 512 frames gets one number per frame.
    const int64_t segment = std::max<int64_t>(1, L / 512);
    for (int64_t s = 0; s < L; s += segment)
    {
        const int64_t end = std::min(L, s + segment);
        double sum = 0.0;
        int64_t count = 0;
        for (int64_t f = s; f < end; f += 512)
        {
            const float left = m_pLoopBuffer[f * TONK_FRAMESIZE];
            const float right = m_pLoopBuffer[f * TONK_FRAMESIZE + 1];
            sum += std::sqrt(left * left + right * right);
            ++count;
        }
        const float average = static_cast<float>(sum / static_cast<double>(count));
        const float value = average * 64.0f;
        // Numbers below 10 are padded to two digits: 0.1 in both channels gives 0.1414 x 64 =
        // 9.05, written as 09.
        if (value < 10.0f)
            m_waveform += "0";
        m_waveform += std::to_string(static_cast<long long>(value));
    }
}

std::string Loop::waveform()
{
    LoopLock guard(m_mutex);
    return m_waveform;
}

Json::Value Loop::toJson()
{
    LoopLock guard(m_mutex);
    Json::Value json(Json::objectValue);
    json["id"] = m_iId;
    json["name"] = m_name;
    json["mute"] = m_bMute;
    json["length_seconds"] = static_cast<double>(m_iLoopLengthFrames) / 44100.0;
    json["num_beats"] = m_numBeats;
    json["notes"] = m_notes.toJson();
    json["waveform"] = m_notes.empty() ? m_waveform : std::string();
    return json;
}

// Writes the same fields as toJson, in alphabetical order, as jsoncpp keeps them. A field added to
// one belongs in both.
void Loop::writeJson(StyledText& out)
{
    LoopLock guard(m_mutex);
    out.beginObject();
    out.key("id");
    out.value(static_cast<int64_t>(m_iId));
    out.key("length_seconds");
    out.value(static_cast<double>(m_iLoopLengthFrames) / 44100.0);
    out.key("mute");
    out.value(m_bMute);
    out.key("name");
    out.value(m_name.c_str());
    out.key("notes");
    m_notes.writeJson(out);
    out.key("num_beats");
    out.value(static_cast<int64_t>(m_numBeats));
    out.key("waveform");
    out.value(m_notes.empty() ? m_waveform.c_str() : "");
    out.endObject();
}

void Loop::handleMessage(Json::Value message)
{
    LoopLock guard(m_mutex);
    if (!message.isObject() || !message.isMember("mute"))
        return;
    const Json::Value& mute = message["mute"];
    // jsoncpp's asBool also converts numbers, so without this test a 1 would count as true.
    if (!mute.isBool())
    {
        std::cout << "Loop: ignoring a mute that is not a bool" << std::endl;
        return;
    }
    const bool b = mute.asBool();
    if (b != m_bMute)
    {
        m_bMute = b;
        m_pFade->setMuted(b);
    }
}
