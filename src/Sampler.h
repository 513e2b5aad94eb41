// Ten-voice sample player: keys map to zones of a sample pack, each voice pitches its zone's sample
// to the played note and shapes it with an ADSR envelope.
#pragma once

#include "Envelope.h"
#include "IirFilters.h"
#include "LinearResampler.h"
#include "Sample.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Brindle
{
class SamplePack;
}

#define SAMPLER_MIXING_BUF_SAMPLES 32768

class SampleZone
{
public:
    // Loads the sample at once.
    SampleZone(int startKey, int endKey, int startVel, int endVel, int rootKey, const std::string& path);
    // Takes ownership of an already made sample.
    SampleZone(int startKey, int endKey, int startVel, int endVel, int rootKey, Sample* sample);
    ~SampleZone();
    SampleZone(const SampleZone&) = delete;
    SampleZone& operator=(const SampleZone&) = delete;

    Sample* m_pSample;
    ADSRSettings* m_pSettings;
    int m_iStartKey;
    int m_iEndKey;
    int m_iStartVel;
    int m_iEndVel;
    int m_iRootKey;
};

class SamplerVoice
{
public:
    static constexpr int kNumFilteredSrcBufferSamples = 65536;
    // Voices render in blocks this long, which bounds the upsampling buffers.
    static constexpr int MAX_BLOCK_FRAMES = 128;
    // Highest pitch ratio above the root (seven octaves); higher notes play at this ratio.
    static constexpr int MAX_UPSAMPLE_FACTOR = 128;
    static constexpr int kUpsampleBufferSamples = 2 * (MAX_BLOCK_FRAMES * MAX_UPSAMPLE_FACTOR + 4);

    SamplerVoice();
    ~SamplerVoice();
    SamplerVoice(const SamplerVoice&) = delete;
    SamplerVoice& operator=(const SamplerVoice&) = delete;

    void setZone(SampleZone* zone);
    void setActive(bool active) { m_bActive = active; }
    bool isActive() const { return m_bActive; }
    void noteOn(int note);
    void noteOff();
    // Adds the voice into an interleaved stereo mix; returns the frames produced.
    int render(float* mix, int numFrames);

    int note() const { return m_iNote; }
    int rootKey() const { return m_iRootKey; }
    int playPosOffset() const { return m_iPlayPosOffset; }
    const SampleZone* zone() const { return m_pZone; }

private:
    int renderBlock(float* mix, int numFrames);
    // The output stage over its input, each frame to sink(index, left, right); returns the frames made.
    template <class Sink>
    int renderOutput(double rate, const float* input, int available, int frames, bool upsampled, int* consumed,
                     Sink&& sink);
    // Upsampled samples the output stage will take for numOutputFrames frames at rate factor.
    int countUpsampledSamples(int numOutputFrames, int factor) const;
    // Source samples the upsampling stage will take to make numUpsampledFrames frames.
    int countSourceSamples(int numUpsampledFrames, double step) const;

    Sample* m_pSample = nullptr;
    SampleZone* m_pZone = nullptr;
    bool m_bActive = false;
    int m_iPlayPosOffset = 0;
    int m_iNote = 0;
    int m_iRootKey = 60;
    // 2^((note - root) / 12), bounded by MAX_UPSAMPLE_FACTOR; set at note-on.
    double m_dRatio = 1.0;
    LinearResampler m_upsampleStage;
    LinearResampler m_outputStage;
    ADSR* m_pEnvelope = nullptr;
    int64_t m_iFrameCounter = 0;
    ChebyshevLowPass m_filter;
    float* m_pFilteredSrcBuffer;
    float* m_pUpsampleBuffer;
};

class Sampler
{
public:
    static constexpr int NUM_VOICES = 10;
    static constexpr int NUM_KEYS = 128;

    Sampler();
    // Stops the loader (see stopLoading).
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Loads folder/samplepack.tspk on the sampler's one loading thread, then calls callback on that
    // thread (also when the pack could not be read). Loads run one after another; a load that a later
    // one overtakes stops at its next sample file and installs nothing.
    void loadSamplePackAsync(const std::string& folder, std::function<void()> callback);
    // Ends the loading thread and joins it: a load in progress stops at its next file, queued loads
    // are dropped without their callbacks. Later loads run synchronously. Idempotent.
    void stopLoading();
    // Synchronous load; false when the pack file cannot be opened (the zones stay as they were).
    bool loadSamplePack(const std::string& folder);
    // Decodes the pack's samples (from folder) and installs its zones.
    void setSamplePack(const Brindle::SamplePack& pack, const std::string& folder);

    // Adds numFrames frames of the voices' sum times gain into out.
    void process(float* out, int numFrames, float gain);
    void noteOn(int note);
    void noteOff(int note);
    void clearZones();

    bool isReady() const { return m_bReady.load(std::memory_order_acquire); }
    int numZones();
    int numActiveVoices();
    // The zone that plays a key, by index in pack order; -1 for none.
    int zoneIndexForKey(int key);
    float compensation();

private:
    struct LoadRequest
    {
        std::string folder;
        unsigned generation;
        std::function<void()> callback;
    };
    void loaderLoop();
    bool isOvertaken(unsigned generation) const { return generation != m_iLoadGeneration.load(); }
    bool loadSamplePackGeneration(const std::string& folder, unsigned generation);
    // False (and nothing built) when a later load overtook this one before it was done.
    bool buildZones(const Brindle::SamplePack& pack, const std::string& folder, unsigned generation,
                    std::vector<SampleZone*>& zones);
    void install(std::vector<SampleZone*>& zones, unsigned generation);
    void beginLoad(unsigned generation);
    void finishLoad(unsigned generation);
    void processBlock(float* out, int numFrames, float gain);

    std::vector<SampleZone*> m_zones;
    SampleZone* m_keyZones[NUM_KEYS];
    SamplerVoice* m_voices[NUM_VOICES];
    SamplerVoice* m_playing[NUM_KEYS];
    std::atomic<bool> m_bReady{true};
    float* m_pMixBuffer;
    float m_comp = 1.0f;
    std::mutex m_mutex;

    // The generation of the load started last; only that one may install.
    std::atomic<unsigned> m_iLoadGeneration{0};
    std::mutex m_loadsMutex;
    std::condition_variable m_loadsWake;
    std::deque<LoadRequest> m_requests;
    std::thread m_loader;
    bool m_bStopping = false;
};
