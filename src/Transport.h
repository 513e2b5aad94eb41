// The engine's clock: position in frames, tempo, playing state with a click-free start/stop ramp,
// and synchronised recording (armed: the first note starts the music and the take together).
#pragma once

#include "Envelope.h"
#include "PlaybackEngine.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <mutex>

class NativeJsBridge;

class Transport : public PlaybackEngine
{
public:
    // The process-wide transport, created on first call and never destroyed.
    static Transport* instance();

    // Public so tests can run a transport of their own; the program uses instance().
    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Stamps the buffer and advances the position; the buffer is not touched.
    void process(float* buffer, unsigned int numFrames) override;
    // Applies the start/stop ramp, then completes a rewind that waited for the stop ramp.
    void postProcess(float* buffer, int numFrames);
    void clearBufferStamp();

    // True while playing and during a stop ramp.
    bool isPlaying();
    void setPlaying(bool playing, bool fade);
    int64_t position();
    void setPosition(int64_t frames);
    void setTempo(float bpm);
    float bpm();
    void setJsBridge(NativeJsBridge* bridge);
    void setStartRecordCallback(std::function<void()> callback);
    // Called, under the transport's lock, with the new position whenever the position jumps rather
    // than advances, so what follows the transport follows the jump at once.
    void setJumpCallback(std::function<void(int64_t)> callback);
    void setSyncRecord(int state);
    int syncRecord();
    void noteOn(int note);

    int64_t microsecondsSinceBeat();
    int64_t elapsedMicroseconds();
    int64_t checkForDropout();

    Json::Value toJson();
    void handleMessage(Json::Value message);

    static constexpr float FADE_MS = 50.0f;
    static constexpr double MICROSECONDS_PER_FRAME = 22.675736961451246;

private:
    void startRecordLocked();
    void jumpTo(int64_t frames);

    int64_t m_iPosition = 0;
    int64_t m_iBufferStartTime = 0;
    int m_iFramesPerBuffer = 512;
    float m_fBpm = 120.0f;
    bool m_bPlaying = true;
    NativeJsBridge* m_pJsBridge = nullptr;
    Fade* m_pFade;
    std::recursive_mutex m_mutex;
    int64_t m_iPendingPosition = -1;
    int m_iSyncRecord = 0;
    std::function<void()> m_startRecordCallback;
    std::function<void(int64_t)> m_jumpCallback;
};

// Fades the last numFramesBuf2 frames of buffer1 linearly into buffer2.
void crossfadeBuffers(float* buffer1, unsigned numFramesBuf1, const float* buffer2, int numFramesBuf2);
