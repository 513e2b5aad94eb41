// Fits a free recording to a tapped tempo: snaps its length to the nearest power-of-two number of
// beats, folds what lies beyond the new end (audio and notes) back onto the start, and keeps an
// untouched copy of the take so every fit can be undone.
#pragma once

#include "PlaybackEngine.h"

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class Fade;
class Loop;
class NativeJsBridge;

class FreestyleTempoDetector : public PlaybackEngine
{
public:
    // Candidates are 2^0 .. 2^6 beats.
    static constexpr int NUM_CANDIDATES = 7;

    FreestyleTempoDetector();
    FreestyleTempoDetector(const FreestyleTempoDetector&) = delete;
    FreestyleTempoDetector& operator=(const FreestyleTempoDetector&) = delete;
    virtual ~FreestyleTempoDetector();

    void setJsBridge(NativeJsBridge* bridge);

    // Makes loop the target and keeps a private copy of its audio and notes.
    void saveLoop(std::shared_ptr<Loop> loop);
    // Puts the unfitted take back (unmuted, stopped, play once) and pushes the state.
    void activate();
    void suspend();
    // Puts the unfitted take back and lets it repeat.
    void suspendAndRestore();
    // seconds: the tapped span (first to last tap plus one beat). Ignored without a target, for a
    // tempo that is not finite or outside TONK_MIN_BPM..TONK_MAX_BPM, or a span that is not positive
    // or whose taps run past the take. Every fit starts from the whole take as recorded; with a song
    // tempo set, the fit is at that tempo and the taps choose only the number of beats.
    void setLoopLengthByTempo(double bpm, double seconds);
    // The tempo that the song's recorded loops fix, or 0 when the taps may choose it.
    void setSongTempo(double bpm);
    // The last fit again (at the song tempo now set); false when there was none.
    bool refit();

    // Audio thread: the target (while active or fading) faded into out, with everything out holds.
    void process(float* out, unsigned int numFrames) override;

    void toJson(Json::Value& root);
    void handleMessage(Json::Value message);

    // Read by the engine, under the detector's lock.
    bool isActive();
    // The target holds a fit that no restore has undone since.
    bool isFitted();
    std::shared_ptr<Loop> loop();
    float bpm();
    // The take as it was recorded, before any fit.
    double wholeTakeSeconds();
    // Audio thread: while active, the target's play position in frames.
    bool activeLoopPosition(int64_t& frames);

    std::recursive_mutex m_mutex;
    NativeJsBridge* m_pJsBridge = nullptr;
    std::shared_ptr<Loop> m_pLoop;
    std::shared_ptr<Loop> m_pSavedLoop;
    bool m_bActive = false;
    bool m_bFitted = false;
    float m_fBpm = 120.0f;
    double m_dSongTempo = 0.0;
    // The taps of the last fit, so it can be made again.
    double m_dTapBpm = 0.0;
    double m_dTapSeconds = 0.0;
    Fade* m_pFade;

private:
    // Puts the saved take back into the target, taking the detector's lock only around the copy; an
    // empty saved take only when evenWhenEmpty. False without a target.
    bool restoreTarget(bool evenWhenEmpty);
    void setActive(bool active);

    // Active or still fading out. Lets the audio thread skip the lock while the detector is silent.
    std::atomic<bool> m_bSounding{false};
};
