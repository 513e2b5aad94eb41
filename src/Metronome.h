// The click at the start of every beat while the transport plays.
#pragma once

#include "PlaybackEngine.h"

#include <cstdint>
#include <json/json.h>
#include <mutex>

class ADSR;
struct ADSRSettings;

class Metronome : public PlaybackEngine
{
public:
    // The click table: read one value per output frame from the start of each beat.
    static constexpr int CLICK_TABLE_SAMPLES = 176400;
    static constexpr int CLICK_FRAMES = 88200;

    Metronome();
    virtual ~Metronome();

    // Out-of-range tempi are clamped to TONK_MIN_BPM..TONK_MAX_BPM; a non-finite one is ignored.
    void setTempo(float fBpm);
    // Frames per beat of 0 or below are ignored; the position stays within the new beat. A fraction
    // spreads the beats over whole frames (each starts at the nearest frame), so a loop of a whole
    // number of beats laps exactly on a click.
    void setFramesPerBeat(double framesPerBeat);
    void setPosition(int64_t frames);

    void process(float* out, unsigned int numFrames) override;

    void toJson(Json::Value& root);
    void handleMessage(Json::Value message);

    float bpm();
    int framesPerBeat();
    int position();
    bool isMute();
    int preset();
    void setMute(bool mute);
    void setPreset(int preset);
    // The table the audio thread reads (for inspection).
    const float* clickTable();

private:
    void buildClick();

    std::recursive_mutex m_mutex;
    // Serialises rebuilds, which fill the spare table outside m_mutex.
    std::mutex m_buildMutex;

    float m_fBpm;
    bool m_bMute;
    // Start of beat k (transport frames).
    int64_t beatStart(int64_t beat) const;
    int beatLength(int64_t beat) const;

    double m_dFramesPerBeat;
    // The beat the position lies in, counted from transport frame 0.
    int64_t m_iBeat = 0;
    float* m_pClick;
    float* m_pClickSpare;
    int m_iClickFrames;
    int m_iPosition;
    ADSRSettings* m_pClickEnvelopeSettings;
    ADSR* m_pClickEnvelope;
    int m_iPreset;
};
