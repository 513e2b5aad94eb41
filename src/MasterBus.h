// The last stage of every buffer: band-split compression and level presets, and the small
// automatic-gain compressor it uses.
#pragma once

#include "IirFilters.h"
#include "PlaybackEngine.h"

#include <atomic>
#include <json/json.h>

// Divides the signal by the square root of a factor that follows the buffer's mean level.
class GhettoComp final : public PlaybackEngine
{
public:
    explicit GhettoComp(float timeMs);

    // In place on interleaved stereo. A buffer of 0 frames, or one whose level is not finite,
    // leaves the factor as it was.
    void process(float* buffer, unsigned int numFrames) override;

    float compFactor() const { return m_fCompFactor; }
    float timeMs() const { return m_fTimeMs; }

private:
    float m_fCompFactor;
    float m_fTimeMs;
};

class MasterBus : public PlaybackEngine
{
public:
    // Longest block handled in one pass; longer calls are processed in pieces.
    static constexpr unsigned int MAX_BLOCK_FRAMES = 16383;

    MasterBus();
    virtual ~MasterBus();
    MasterBus(const MasterBus&) = delete;
    MasterBus& operator=(const MasterBus&) = delete;

    void process(float* buffer, unsigned int numFrames) override;

    void toJson(Json::Value& root);
    void handleMessage(Json::Value message);

    int preset() const { return m_iPreset.load(std::memory_order_relaxed); }
    void setPreset(int preset) { m_iPreset.store(preset, std::memory_order_relaxed); }

    // For inspection: the whole-mix, low, mid and high compressors.
    const GhettoComp& compressor(int i) const;

private:
    void processBlock(float* buffer, unsigned int numFrames, int preset);

    static constexpr unsigned int BAND_SAMPLES = 32768;

    // The bands, interleaved stereo; the filters write them straight from the mix.
    float* m_pLow;
    float* m_pMid;
    float* m_pHigh;

    ChebyshevBandPass m_midFilter;
    RbjLowPass m_lowFilter;
    RbjHighPass m_highFilter;

    GhettoComp* m_pComp;
    GhettoComp* m_pLowComp;
    GhettoComp* m_pMidComp;
    GhettoComp* m_pHighComp;

    // Read once per buffer by the audio thread, written by the GUI thread.
    std::atomic<int> m_iPreset;
};
