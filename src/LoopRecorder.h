// The looping tape: a stereo buffer of a whole number of beats that plays round in time with the
// transport while the instrument is overdubbed into it, parts are erased and the notes are recorded.
#pragma once

#include "PlaybackEngine.h"
#include "TimedMidiEventList.h"

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class Fade;
class MidiMessage;
class MidiRecorder;

class LoopRecorder : public PlaybackEngine
{
public:
    // 8 s: 16 beats at 120 bpm.
    static constexpr int64_t DEFAULT_LENGTH_SAMPLES = 705600;
    // Samples per second (two per frame).
    static constexpr double SAMPLES_PER_SECOND = 88200.0;
    // The longest tape accepted: 256 s (for example 128 beats at 30 bpm).
    static constexpr int64_t MAX_LENGTH_SAMPLES = 256 * 88200;

    LoopRecorder();
    virtual ~LoopRecorder();
    LoopRecorder(const LoopRecorder&) = delete;
    LoopRecorder& operator=(const LoopRecorder&) = delete;

    // Play: adds the tape into out (unless suspended) and moves the position on. Audio thread.
    void process(float* out, unsigned int numFrames) override;
    // Overdubs `in` (the instrument buffer of this cycle) at the position, applies the erase, and
    // silences `in` while recording so the live signal is not heard twice. Audio thread.
    virtual void record(float* in, unsigned int numFrames);

    void setRecording(bool on);
    bool isRecording();
    // Empties the tape and the take. From the audio thread the tape is cleared in place; from any
    // other thread a cleared buffer is prepared first and swapped in, so the audio thread never waits
    // for it.
    void clear();
    // One take as it stands: the tape (owned by the receiver, released with tonkAlignedFree), its
    // length and play position, notes and beats.
    struct Take
    {
        float* audio = nullptr;
        int64_t frames = 0;
        int64_t position = 0;
        TimedMidiEventList notes;
        int beats = 0;
    };
    // Hands the take over and leaves the recorder empty, as clear() does: a cleared tape is prepared
    // first and swapped in, so the audio thread waits for a few stores, never for a copy of the tape.
    // Not from the audio thread. False (nothing taken) when the tape kept changing its size.
    bool handOverTake(Take& take);
    void setErasing(bool on);
    bool isErasing();

    // Sets the tape length in samples, rounded down to whole frames; empties the tape and the take and
    // derives the beat count. Lengths below one frame or above MAX_LENGTH_SAMPLES are ignored (false).
    bool setLength(int64_t samples);
    int64_t lengthFrames();
    int64_t lengthSamples();
    // Frames of the transport; the tape position is twice that, wrapped into the tape.
    void setPlayPosition(int64_t frames);
    // Frames of the transport at which a note played now is heard; only the notes' clock moves.
    void setNotePosition(int64_t frames);
    int64_t playPosition();

    void midiNoteOn(int note);
    void midiNoteOff(int note);
    void midiMessage(const MidiMessage& message);
    // The take's notes. Read them under mutex().
    TimedMidiEventList* midiEvents();

    // With resize, the length becomes the current beats at bpm. Tempos that are not positive and
    // finite are ignored.
    void setTempo(double bpm, bool resize);
    // Changes the length by the ratio of the beat counts (powers of two; other counts are rounded to
    // the nearest). Not positive, or too long a tape: ignored (false).
    bool setNumBeats(int beats);
    int numBeats();

    void activate();
    void suspend();

    void toJson(Json::Value& root);
    void handleMessage(Json::Value message);

    std::recursive_mutex& mutex() { return m_mutex; }

    float* m_pBuffer = nullptr;
    MidiRecorder* m_pMidiRecorder;
    bool m_bFirstBuffer = true;
    int64_t m_iCapacity = 0;
    int64_t m_iLength = 0;
    int64_t m_iPlayPos = 0;
    int m_numBeats = 16;
    double m_dBpm = 120.0;
    bool m_bRecord = false;
    bool m_bSuspended = false;
    uint64_t m_iFrameCounter = 0;
    std::recursive_mutex m_mutex;
    bool m_bErasing = false;
    Fade* m_pFade;
    // Tape samples passed since the current erase began.
    int64_t m_iErasedSamples = 0;

protected:
    // As setLength, but the tape itself is left for prepareTape: until then nothing is recorded or
    // played.
    bool setLengthWithoutTape(int64_t samples);
    // Allocates and zeroes the tape at the current length when there is none. Not from the audio
    // thread. False when there is no length or no memory.
    bool prepareTape();

    // The power of two nearest (logarithmically) to the beats that fit in `samples` at the tempo.
    int beatsFor(int64_t samples) const;
    // Twice the transport frames wrapped into the tape (samples). Needs a length.
    int64_t tapeOffset(int64_t frames) const;
    bool onAudioThread() const
    {
        return m_audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    // Calls f(tape offset, offset in the caller's buffer, count) for the n samples from the position,
    // in runs wrapped at the tape's end.
    template <typename F> void forEachRun(int64_t n, F f);
    // Zeroes the tape (see clear()); the notes too when asked.
    void clearTape(bool notesToo);
    bool setLength(int64_t samples, bool withTape);

    std::atomic<std::thread::id> m_audioThread;
};
