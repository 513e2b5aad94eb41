// One piece of recorded or loaded stereo audio with the notes played into it. Plays repeatedly or
// once into the mix, follows the transport, mutes with a short ramp and summarises its loudness.
#pragma once

#include "PlaybackEngine.h"
#include "TimedMidiEventList.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Fade;
class StyledText;
class SuperResampler;

class Loop : public PlaybackEngine
{
public:
    enum PlayMode
    {
        Repeat = 0,
        PlayOnce = 1
    };

    Loop();
    virtual ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Adds the loop into out (numFrames interleaved stereo frames). Audio thread.
    void process(float* out, unsigned int numFrames) override;

    // Grows the buffer when needed (old audio kept, the rest silent); a shorter length keeps the capacity.
    // The position is wrapped into the new length.
    void setLength(int64_t numFrames);
    // Copied into a new buffer outside the lock and swapped in under it (see replaceBuffer). Nothing
    // may write source meanwhile.
    void setAudio(const float* source, int64_t numFrames, int64_t samplePosition);
    // The buffer now holds numFrames of new audio: length, play position, waveform and version follow.
    // Under the lock; for owners that fill the buffer themselves.
    void audioReplaced(int64_t numFrames, int64_t samplePosition);
    // Changes the audio without keeping the audio thread waiting: the whole buffer (with room for at
    // least minFrames, the rest silent) is copied outside the lock, a slice at a time under it; edit
    // changes the copy (given the loop's length; returning false gives up); then, under the lock, the
    // copy is swapped in, apply runs, and the old buffer is freed after the lock is released. Starts
    // again when the audio changed meanwhile. False when it gave up or memory ran out.
    bool replaceBuffer(int64_t minFrames, const std::function<bool(float*, int64_t)>& edit,
                       const std::function<void()>& apply);
    // A copy of the audio (length × 2 samples), the play position, notes and beats, consistent with one
    // another. The audio is read in short slices, each under the lock, so the audio thread never waits
    // long; when the audio keeps changing meanwhile, the last attempt copies under the lock.
    void snapshot(std::vector<float>& audio, int64_t& samplePosition, TimedMidiEventList& notes, int& beats);
    // A detached copy for an offline render, in steps so the song is caught at one moment without
    // keeping anyone waiting: a fresh Loop (of no pool) gets room for the notes and name from
    // reserveCopy, outside every lock; copyStateInto copies the state (position, fade, mute, play state
    // and mode, rate, notes, beats, name) under the lock; fillCopiedAudio copies the audio later, on any
    // thread. The copy plays exactly as this loop would have from the same moment.
    void reserveCopy(Loop& copy);
    // Without mayAllocate it allocates nothing and returns false, copying nothing, when the notes or the
    // name outgrew the room that reserveCopy made.
    bool copyStateInto(Loop& copy, bool mayAllocate);
    // Copies the audio into a loop filled by copyStateInto, a slice at a time under the lock. When the audio
    // changed since the state was copied, the copy takes the new audio (and its length). False when
    // memory ran out.
    bool fillCopiedAudio(Loop& copy);
    // Replaces the audio with a WAV file's, doubled. Returns false when the file could not be read.
    bool loadWav(std::string path);
    void clearAudio();
    bool isEmpty();

    void setNotes(const TimedMidiEventList& notes);
    TimedMidiEventList notes();
    void setNumBeats(int beats);
    int numBeats();
    // What the page calls the loop: "my loop", or a beat's display name.
    void setName(const std::string& name);
    std::string name();
    // A placed beat is re-timed with the song's tempo; every other loop is recorded audio, whose
    // length the tempo can no longer change.
    void setBeat(bool beat);
    bool isBeat();
    double lengthSeconds();
    int64_t numFrames();
    int64_t playPosOffset();

    // Positions are in samples (two per frame). Both are ignored while the position is locked.
    void setPlayPosOffset(int64_t samples);
    void setPosition(int64_t samplePosition);
    void setRate(double rate);
    double rate();

    // Adds numFrames frames resampled at the loop's rate from its position, and locks the position
    // against setPosition until releasePosition.
    void renderResampled(float* out, unsigned int numFrames);
    void releasePosition();

    void setMute(bool mute, bool immediately);
    bool isMuted();
    void setPlaying(bool playing);
    bool isPlaying();
    void setPlayMode(int mode);
    int playMode();

    void computeWaveform();
    std::string waveform();

    Json::Value toJson();
    // The same object written into a preallocated text, for the audio thread.
    void writeJson(StyledText& out);
    // The loop's own object: { "mute": bool }.
    void handleMessage(Json::Value message);

    int m_iId;
    bool m_bEmpty = true;
    Fade* m_pFade;
    float* m_pLoopBuffer = nullptr;
    int64_t m_iBufferLengthFrames = 0;
    int64_t m_iLoopLengthFrames = 0;
    int64_t m_iPlayPosOffset = 0;
    bool m_bMute = false;
    bool m_bPlaying = true;
    bool m_bPositionLocked = false;
    TimedMidiEventList m_notes;
    int m_iPlayMode = Repeat;
    std::recursive_mutex m_mutex;
    SuperResampler* m_pSuperResampler;
    double m_dRate = 1.0;
    int m_numBeats = 16;
    std::string m_name = "my loop";
    bool m_bBeat = false;
    std::string m_waveform;
    // Raised, under the lock, by everything that changes the audio in the buffer, so a copy made in
    // slices can tell that it went stale.
    uint64_t m_iAudioVersion = 0;
    // For a copy filled by copyStateInto: the source's audio version the state belongs to.
    uint64_t m_iCopiedAudioVersion = 0;

private:
    // Makes the capacity at least numFrames, through replaceBuffer: a loop that plays while it grows
    // keeps playing.
    void reserveFrames(int64_t numFrames);
    // Copies frames [from, to) of buffer into dest a slice at a time under the lock. False when the
    // buffer, its capacity or its audio changed since version was read.
    bool copySlices(float* dest, const float* buffer, int64_t from, int64_t to, uint64_t version);
    // The buffer, its audio version and its length in frames (0 without a buffer), read under the lock.
    struct AudioView
    {
        float* buffer;
        uint64_t version;
        int64_t frames;
    };
    AudioView currentAudio();
    // Copies the audio a slice at a time under the lock into what room gives for the audio read (dest
    // and the frames to copy; false gives up), and starts again when it changed meanwhile; the fourth
    // time it copies under the lock. locked runs under the lock that saw the copy whole, with the audio
    // copied. False when room gave up.
    bool copyAudioOut(const std::function<bool(const AudioView&, float*&, int64_t&)>& room,
                      const std::function<void(const AudioView&)>& locked);
    void mixRange(float* out, int64_t position, int64_t count, int64_t L);
};
