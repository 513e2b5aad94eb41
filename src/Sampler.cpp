/*
 * Turns a sample pack into zones on a loading thread and mixes the notes played on them into the
 * caller's buffer. A load takes a generation number, decodes with no lock held, then swaps its
 * zones in under m_mutex if no later load has started. noteOn binds a free voice to the zone of
 * the key, and process has the voices add their audio to one mix buffer, which is scaled by the
 * voice count. Voices hold bare pointers into zones, so they must be detached before a zone is
 * deleted. m_loadsMutex guards the request queue and the stop flag.
 */
#include "Sampler.h"

#include "InstrumentDescriptor.h"
#include "Platform.h"
#include "TonkTypes.h"
#include "samplepack.pb.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

namespace
{
// NaN fails the comparison and infinity fails isfinite, so both become 0 just as a negative time
// does.
double clampTime(float t)
{
    return t >= 0.0f && std::isfinite(t) ? static_cast<double>(t) : 0.0;
}

double clampLevel(float s)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0. Infinity
    // passes here and is cut to 1 below.
    if (!(s >= 0.0f))
        return 0.0;
    return s > 1.0f ? 1.0 : static_cast<double>(s);
}

// A pack names files inside its own folder only.
bool isSafeFileName(const std::string& name)
{
    // The test for two dots is coarse: "a..b.wav" is refused as well, while "drums/kick.wav" in a
    // subfolder passes.
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos;
}
} // namespace

// ---------------------------------------------------------------------------------------------

SampleZone::SampleZone(int startKey, int endKey, int startVel, int endVel, int rootKey,
                       const std::string& path)
    : SampleZone(startKey, endKey, startVel, endVel, rootKey, new Sample(path))
{
}

// The zone owns both the sample and the new settings object. Voices are handed the same two
// pointers without owning them.
SampleZone::SampleZone(int startKey, int endKey, int startVel, int endVel, int rootKey, Sample* sample)
    : m_pSample(sample), m_pSettings(new ADSRSettings), m_iStartKey(startKey), m_iEndKey(endKey),
      m_iStartVel(startVel), m_iEndVel(endVel), m_iRootKey(rootKey)
{
}

// Any voice bound to this zone must have been given another zone, or null, before this runs.
// Sampler does so in install and clearZones, and deletes its voices first in its destructor.
SampleZone::~SampleZone()
{
    delete m_pSample;
    delete m_pSettings;
}

// ---------------------------------------------------------------------------------------------

SamplerVoice::SamplerVoice() : m_filter(4, TONK_SAMPLE_RATE, 20000.0, 1.0)
{
    // Both buffers live as long as the voice, so rendering allocates nothing. The upsampling
    // buffer holds 128 output frames at the highest factor, 128 * 128 = 16384 stretched frames,
    // plus four spare.
    m_pFilteredSrcBuffer = tonkAlignedAllocArray<float>(kNumFilteredSrcBufferSamples);
    m_pUpsampleBuffer = tonkAlignedAllocArray<float>(kUpsampleBufferSamples);
    std::memset(m_pFilteredSrcBuffer, 0, kNumFilteredSrcBufferSamples * sizeof(float));
    std::memset(m_pUpsampleBuffer, 0, kUpsampleBufferSamples * sizeof(float));
}

SamplerVoice::~SamplerVoice()
{
    delete m_pEnvelope;
    tonkAlignedFree(m_pFilteredSrcBuffer);
    tonkAlignedFree(m_pUpsampleBuffer);
}

// Binds the voice to a zone, or detaches it when given null, and leaves it inactive either way.
// The envelope is built anew because it is tied to the settings of one zone. Sampler calls this
// with m_mutex held, so no block is being rendered meanwhile.
void SamplerVoice::setZone(SampleZone* zone)
{
    m_bActive = false;
    m_iPlayPosOffset = 0;
    delete m_pEnvelope;
    m_pEnvelope = nullptr;
    m_pZone = zone;
    if (zone)
    {
        m_pEnvelope = new ADSR(zone->m_pSettings);
        m_pSample = zone->m_pSample;
        m_iRootKey = zone->m_iRootKey;
    }
    else
    {
        m_pSample = nullptr;
    }
}

// Needs setZone first: the ratio is worked out from the root key stored there, and the envelope
// started here is the one created there.
void SamplerVoice::noteOn(int note)
{
    m_iFrameCounter = 0;
    if (m_pEnvelope)
        m_pEnvelope->noteOn(1.0);
    m_iNote = note;
    // An octave up, note 72 on root 60, gives 2; seven keys down, note 53, gives about 0.667. Note
    // 127 on root 0 would give about 1534 and is held at 128, the factor the upsampling buffer is
    // sized for.
    m_dRatio = std::min(std::pow(2.0, (m_iNote - m_iRootKey) / 12.0), static_cast<double>(MAX_UPSAMPLE_FACTOR));
    m_iPlayPosOffset = 0;
    // A new note starts from silence, not from whatever the last note left in the stages.
    m_upsampleStage.reset();
    m_outputStage.reset();
    m_filter.reset();
    m_bActive = true;
}

void SamplerVoice::noteOff()
{
    // This only starts the release. The voice stays active and keeps sounding until renderBlock
    // finds the envelope finished or the sample used up.
    if (m_pEnvelope && m_pEnvelope->isActive())
        m_pEnvelope->noteOff();
}

// Splits the request into blocks of at most 128 frames, so 300 frames become 128, 128 and 44. A
// block that comes back short ends the loop, and the rest of the mix is left as it was.
int SamplerVoice::render(float* mix, int numFrames)
{
    int produced = 0;
    while (produced < numFrames && m_bActive)
    {
        const int block = std::min(numFrames - produced, MAX_BLOCK_FRAMES);
        const int got = renderBlock(mix + produced * TONK_FRAMESIZE, block);
        produced += got;
        if (got < block)
            break;
    }
    return produced;
}

int SamplerVoice::countUpsampledSamples(int numOutputFrames, int factor) const
{
    return m_outputStage.samplesFor(numOutputFrames, factor);
}

int SamplerVoice::countSourceSamples(int numUpsampledFrames, double step) const
{
    return m_upsampleStage.samplesFor(numUpsampledFrames, step);
}

namespace
{
typedef double Double2 __attribute__((vector_size(16)));

// The envelope's time steps of the next frames: the frame counter / 44100 / 10, two frames at a time
// (the same two divisions per frame, rounded alike).
void envelopeSteps(int64_t frameCounter, int frames, double* steps)
{
    // Frame 441000 gives 441000 / 44100 / 10 = 1.
    Double2 counter = {static_cast<double>(frameCounter), static_cast<double>(frameCounter + 1)};
    const Double2 two = {2.0, 2.0};
    const Double2 rate = {44100.0, 44100.0};
    const Double2 ten = {10.0, 10.0};
    // Entries are written in pairs, so an odd count writes one entry more than asked: 5 frames
    // fill steps[0] to steps[5]. The caller's array must have room for it.
    for (int k = 0; k < frames; k += 2)
    {
        const Double2 step = counter / rate / ten;
        // Copying the bytes works for any address, whereas storing through a vector pointer would
        // need steps to be 16-byte aligned.
        std::memcpy(steps + k, &step, sizeof(step));
        counter += two;
    }
}
} // namespace

// The padding frames go through the sink too, so the envelope takes its step for each of them.
// With upsampled set the result therefore equals frames, and the caller has to learn of the
// sample's end from the first stage instead.
template <class Sink>
int SamplerVoice::renderOutput(double rate, const float* input, int available, int frames, bool upsampled,
                               int* consumed, Sink&& sink)
{
    int produced = m_outputStage.resampleBlock(rate, input, available, frames, INT_MAX, consumed, sink);
    // A dry output stage stays dry for the rest of the block; from the stretched audio the envelope
    // runs on over silence, from the sample itself the note ends.
    if (upsampled)
        for (; produced < frames; ++produced)
            sink(produced, 0.0f, 0.0f);
    return produced;
}

// Adds one block of the note to the mix and moves the play position on. Above the root the audio
// passes two resampling stages; at or below it the output stage reads the sample directly.
// numFrames must not exceed MAX_BLOCK_FRAMES, because the step array and the upsampling buffer are
// sized for that.
int SamplerVoice::renderBlock(float* mix, int numFrames)
{
    if (!m_bActive || !m_pSample || !m_pEnvelope)
        return 0;
    // Lengths and positions here count floats, two per frame, so m_iPlayPosOffset 200 means frame
    // 100.
    const int numSamples = m_pSample->numSamples();
    if (numSamples <= 0 || !m_pSample->data())
    {
        m_bActive = false;
        return 0;
    }

    const int remaining = numSamples - m_iPlayPosOffset;
    if (remaining <= 0)
    {
        m_bActive = false;
        return 0;
    }
    // Below the root the output outlasts the source, so only the stage running dry ends the note.
    const float* source = m_pSample->data() + m_iPlayPosOffset;
    const double ratio = m_dRatio;
    // n is the output length in floats. Above the root the source is read faster than output is
    // made, so no more than the remaining floats are asked for: with 90 left, a 128-frame block
    // shrinks to 45 frames. The mask keeps whole frames.
    const int n = ratio > 1.0 ? std::min(2 * numFrames, remaining) & ~1 : 2 * numFrames;

    const float* stageInput;
    int stageAvailable;
    double stageRate;
    bool usedUp = false;
    if (ratio > 1.0)
    {
        // Above the root: low-pass the source, stretch it by a step below 1, then take every
        // factor-th frame of the stretched audio.
        const int factor = static_cast<int>(std::ceil(ratio));
        // The two rates multiply back to the ratio. Sixteen keys up gives about 2.52: factor 3 and
        // a step of 0.84. Exactly one octave gives factor 2 and a step of 1.
        const double step1 = ratio / factor;
        // The sizes are worked out backwards, from output frames to stretched frames to source
        // frames, and each is cut to its buffer. Near the end of the sample the source count is
        // cut to what remains as well.
        const int count = std::min(countUpsampledSamples(n / 2, factor), kUpsampleBufferSamples) & ~1;
        const int sourceCount = countSourceSamples(count / 2, static_cast<float>(step1));
        const int numFiltered = std::min({remaining, sourceCount, kNumFilteredSrcBufferSamples}) & ~1;

        // The sample data is shared by all voices on the zone, so the filtered audio goes into a
        // buffer of the voice's own.
        m_filter.processInterleaved(source, m_pFilteredSrcBuffer, numFiltered / 2);

        // Stops once the sample is used up; a stage that runs dry leaves the rest of its slots silent.
        float* upsampled = m_pUpsampleBuffer;
        int consumed = 0;
        const int slots = count / 2;
        const int filled = m_upsampleStage.resampleBlock(step1, m_pFilteredSrcBuffer, numFiltered, slots, remaining,
                                                         &consumed,
                                                         [upsampled](int q, float left, float right)
                                                         {
                                                             upsampled[2 * q] = left;
                                                             upsampled[2 * q + 1] = right;
                                                         });
        if (filled < slots)
        {
            // The buffer still holds audio of an earlier block, which would be heard if the tail
            // were not cleared. With 100 of 256 slots filled, floats 200 to 511 are zeroed.
            std::memset(m_pUpsampleBuffer + 2 * filled, 0, (count - 2 * filled) * sizeof(float));
            // A short fill alone doesn't end the note; it ends only when the stage has also taken
            // everything that remained.
            if (consumed >= remaining)
                usedUp = true;
        }
        m_iPlayPosOffset += consumed;
        if (m_iPlayPosOffset >= numSamples)
        {
            // The end of the sample ends the note; it never starts over.
            m_iPlayPosOffset = numSamples;
            usedUp = true;
        }
        stageInput = m_pUpsampleBuffer;
        stageAvailable = count;
        stageRate = factor;
    }
    else
    {
        stageInput = source;
        stageAvailable = remaining;
        stageRate = ratio;
    }

    const int frames = n / 2;
    int consumedOut = 0;
    int produced;
    // The level is fetched once and captured by value, so this path needs no time steps and no
    // envelope step per frame.
    if (m_pEnvelope->isSustaining())
    {
        // A held note: one level for the whole block.
        const float env = std::clamp(m_pEnvelope->holdSustain(), 0.0f, 1.0f);
        produced = renderOutput(stageRate, stageInput, stageAvailable, frames, ratio > 1.0, &consumedOut,
                                [env, mix](int k, float left, float right)
                                {
                                    mix[2 * k] += env * left;
                                    mix[2 * k + 1] += env * right;
                                });
    }
    else
    {
        // The envelope's time step grows with the note's age: the packs' envelope times are in these
        // units.
        double steps[MAX_BLOCK_FRAMES + 1];
        envelopeSteps(m_iFrameCounter, frames, steps);
        // The envelope advances in a local copy that is written back after the block. Without the
        // write-back every block would replay the same stretch of the envelope.
        ADSR envelope = *m_pEnvelope;
        produced = renderOutput(stageRate, stageInput, stageAvailable, frames, ratio > 1.0, &consumedOut,
                                [&envelope, &steps, mix](int k, float left, float right)
                                {
                                    float env = envelope.step(steps[k]);
                                    env = std::clamp(env, 0.0f, 1.0f);
                                    mix[2 * k] += env * left;
                                    mix[2 * k + 1] += env * right;
                                });
        *m_pEnvelope = envelope;
    }
    if (produced < frames)
        usedUp = true; // the sample is used up
    // Counted while sustaining too, so a release after a long hold takes its time steps from the
    // note's full age.
    m_iFrameCounter += produced;

    // Only here is consumedOut a count of sample floats. Above the root it counts stretched audio,
    // and the position was already advanced by what the first stage took.
    if (ratio <= 1.0)
    {
        // The stage may report more than was left, so the position is held at the end of the
        // sample.
        m_iPlayPosOffset = std::min(m_iPlayPosOffset + consumedOut, numSamples);
        if (m_iPlayPosOffset == numSamples)
            usedUp = true;
    }
    // An inactive voice is what noteOn looks for, so this gives the voice back for the next note.
    if (usedUp || !m_pEnvelope->isActive())
        m_bActive = false;
    return produced;
}

// ---------------------------------------------------------------------------------------------

Sampler::Sampler()
{
    // The two key tables have no initial values in the class, and noteOn tests their entries for
    // null. m_bReady starts out true, so a sampler without a pack accepts notes and plays nothing.
    for (int k = 0; k < NUM_KEYS; ++k)
    {
        m_keyZones[k] = nullptr;
        m_playing[k] = nullptr;
    }
    for (int v = 0; v < NUM_VOICES; ++v)
        m_voices[v] = new SamplerVoice;
    m_pMixBuffer = tonkAlignedAllocArray<float>(SAMPLER_MIXING_BUF_SAMPLES);
    std::memset(m_pMixBuffer, 0, SAMPLER_MIXING_BUF_SAMPLES * sizeof(float));
}

// The order matters: the loader must be gone before the voices and zones it could install into,
// and the voices must go before the zones they point to.
Sampler::~Sampler()
{
    stopLoading();
    for (SamplerVoice* v : m_voices)
        delete v;
    for (SampleZone* z : m_zones)
        delete z;
    tonkAlignedFree(m_pMixBuffer);
}

// A load callback must not call this on its sampler, since callbacks run on the loader thread and
// a thread cannot join itself.
void Sampler::stopLoading()
{
    {
        std::lock_guard<std::mutex> lock(m_loadsMutex);
        if (m_bStopping)
            return;
        m_bStopping = true;
        m_requests.clear();
    }
    // Overtakes the load in progress, which then stops at its next file.
    ++m_iLoadGeneration;
    // The lock is released by now, and has to be: the loader needs it to leave its wait and see
    // the stop flag, so joining with it held would hang.
    m_loadsWake.notify_all();
    if (m_loader.joinable())
        m_loader.join();
    // A load cut short by the new generation no longer raises the ready flag itself, so it is
    // raised here for the current generation.
    finishLoad(m_iLoadGeneration.load());
}

void Sampler::loadSamplePackAsync(const std::string& folder, std::function<void()> callback)
{
    {
        std::lock_guard<std::mutex> lock(m_loadsMutex);
        if (!m_bStopping)
        {
            // The generation is taken when the request is queued, not when it runs. If three quick
            // requests get 5, 6 and 7 while 5 is loading, 5 stops at its next file, 6 reads
            // nothing and 7 installs.
            m_requests.push_back({folder, ++m_iLoadGeneration, std::move(callback)});
            if (!m_loader.joinable())
                m_loader = std::thread(&Sampler::loaderLoop, this);
            m_loadsWake.notify_all();
            return;
        }
    }
    // Reached only after stopLoading, with the lock already released, because the load takes
    // m_loadsMutex itself. The callback then runs on the calling thread.
    loadSamplePack(folder);
    if (callback)
        callback();
}

// Holds the lock only to look at the queue and the stop flag. It is released during the load and
// the callback, so a callback can queue the next load without deadlock.
void Sampler::loaderLoop()
{
    std::unique_lock<std::mutex> lock(m_loadsMutex);
    while (true)
    {
        // The condition is tested before sleeping and after each wake, so a request queued earlier
        // is not missed and a spurious wake does no harm.
        m_loadsWake.wait(lock, [this] { return m_bStopping || !m_requests.empty(); });
        if (m_bStopping)
            return;
        LoadRequest request = std::move(m_requests.front());
        m_requests.pop_front();
        lock.unlock();
        // A load already overtaken by a queued one reads nothing; its callback still runs.
        if (!isOvertaken(request.generation))
            loadSamplePackGeneration(request.folder, request.generation);
        lock.lock();
        // A stop that arrived during the load drops the callback of that load too.
        if (m_bStopping)
            return;
        lock.unlock();
        if (request.callback)
            request.callback();
        lock.lock();
    }
}

bool Sampler::loadSamplePack(const std::string& folder)
{
    return loadSamplePackGeneration(folder, ++m_iLoadGeneration);
}

bool Sampler::loadSamplePackGeneration(const std::string& folder, unsigned generation)
{
    Brindle::SamplePack pack;
    if (!InstrumentDescriptor::parseFile(folder + "/samplepack.tspk", pack))
    {
        std::cout << "Failed to open sample pack: " << folder << std::endl;
        // This load may have overtaken one that had cleared the ready flag and will not raise it
        // again, so the flag must be raised even though nothing was read.
        finishLoad(generation);
        return false;
    }
    beginLoad(generation);
    std::vector<SampleZone*> zones;
    if (buildZones(pack, folder, generation, zones))
        install(zones, generation);
    // True means that the pack file was read. A load overtaken while decoding returns true as
    // well, with nothing installed.
    return true;
}

void Sampler::setSamplePack(const Brindle::SamplePack& pack, const std::string& folder)
{
    const unsigned generation = ++m_iLoadGeneration;
    beginLoad(generation);
    std::vector<SampleZone*> zones;
    if (buildZones(pack, folder, generation, zones))
        install(zones, generation);
}

bool Sampler::buildZones(const Brindle::SamplePack& pack, const std::string& folder, unsigned generation,
                         std::vector<SampleZone*>& zones)
{
    // Decoding happens here, outside the lock, so the audio thread never waits for it.
    zones.reserve(pack.zone_size());
    int index = 0;
    for (const Brindle::SamplePack::Zone& z : pack.zone())
    {
        ++index;
        // Checked before each zone, so a newer load or a stop waits for at most the file being
        // decoded.
        if (isOvertaken(generation))
        {
            for (SampleZone* zone : zones)
                delete zone;
            zones.clear();
            return false;
        }
        // A root key outside the keys has no pitch to play at (and INT_MIN overflows the interval).
        if (z.root_key() < 0 || z.root_key() >= NUM_KEYS)
        {
            std::cout << "Skipped zone " << index << " of sample pack " << folder << ": root key "
                      << z.root_key() << " is outside 0..127" << std::endl;
            continue;
        }
        Sample* sample;
        if (isSafeFileName(z.filename()))
        {
            sample = new Sample(folder + "/" + z.filename());
        }
        else
        {
            std::cout << "Rejected sample file name: " << z.filename() << std::endl;
            // The zone is still made, with an empty sample. Its keys then fall silent instead of
            // going to an earlier zone that covers them.
            sample = new Sample();
        }
        // A range of -5 to 200 becomes 0 to 127. A range whose start lies above its end is kept,
        // but the loop in install gives it no keys.
        SampleZone* zone = new SampleZone(std::clamp(z.start_key(), 0, NUM_KEYS - 1),
                                          std::clamp(z.end_key(), 0, NUM_KEYS - 1), z.start_vel(),
                                          z.end_vel(), z.root_key(), sample);
        const Brindle::SamplePack::Zone::ADSRParams& p = z.adsr_params();
        zone->m_pSettings->attack = clampTime(p.attack_time());
        zone->m_pSettings->decay = clampTime(p.decay_time());
        zone->m_pSettings->sustain = clampLevel(p.sustain_level());
        zone->m_pSettings->release = clampTime(p.release_time());
        zones.push_back(zone);
    }
    return true;
}

// Takes over the zones in the vector and leaves it empty. With zones on keys 36 to 60 and then 55
// to 72, keys 55 to 60 go to the second. The table is filled before the lock is taken, so the
// audio thread waits only for the swap.
void Sampler::install(std::vector<SampleZone*>& zones, unsigned generation)
{
    SampleZone* table[NUM_KEYS] = {};
    for (size_t i = 0; i < zones.size(); ++i)
    {
        // Keys were bounded to 0..127 when the pack was read.
        const int start = zones[i]->m_iStartKey;
        const int end = zones[i]->m_iEndKey;
        for (int k = start; k <= end; ++k)
            table[k] = zones[i]; // a later zone wins the keys it shares
    }

    bool installed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation == m_iLoadGeneration.load())
        {
            // Voices let go of the old zones first, since those are deleted below. This cuts off
            // any note still sounding.
            for (SamplerVoice* v : m_voices)
                v->setZone(nullptr);
            // After the swap the vector holds the old zones, so the loop after the lock frees the
            // right set in both cases.
            m_zones.swap(zones);
            std::memcpy(m_keyZones, table, sizeof(table));
            for (int k = 0; k < NUM_KEYS; ++k)
                m_playing[k] = nullptr;
            installed = true;
        }
    }
    // Either the old zones (replaced) or the new ones (overtaken by a later load) go now.
    for (SampleZone* z : zones)
        delete z;
    zones.clear();
    if (installed)
        finishLoad(generation);
}

// Only the load started last moves the ready flag, so an overtaken load cannot leave it cleared.
void Sampler::beginLoad(unsigned generation)
{
    std::lock_guard<std::mutex> lock(m_loadsMutex);
    // While the flag is down, noteOn, noteOff and process return at once, so the sampler is silent
    // and ignores notes during a load.
    if (generation == m_iLoadGeneration.load())
        m_bReady.store(false, std::memory_order_release);
}

void Sampler::finishLoad(unsigned generation)
{
    std::lock_guard<std::mutex> lock(m_loadsMutex);
    // The release store pairs with the acquire load in isReady.
    if (generation == m_iLoadGeneration.load())
        m_bReady.store(true, std::memory_order_release);
}

// Leaves the load generation alone, so a load in progress still installs its zones afterwards. The
// old zones are deleted after the lock is released, to keep the audio thread's wait short.
void Sampler::clearZones()
{
    std::vector<SampleZone*> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (SamplerVoice* v : m_voices)
            v->setZone(nullptr);
        for (int k = 0; k < NUM_KEYS; ++k)
        {
            m_keyZones[k] = nullptr;
            m_playing[k] = nullptr;
        }
        old.swap(m_zones);
    }
    for (SampleZone* z : old)
        delete z;
}

// A key struck again releases its earlier voice, which rings out while a second voice starts. If
// all ten voices are active the new note is dropped; none is taken from another note.
void Sampler::noteOn(int note)
{
    if (!isReady() || note < 0 || note >= NUM_KEYS)
        return;
    bool killed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_playing[note])
        {
            m_playing[note]->noteOff();
            killed = true;
        }
        SampleZone* zone = m_keyZones[note];
        if (zone)
        {
            for (SamplerVoice* v : m_voices)
            {
                if (!v->isActive())
                {
                    // The zone comes first, because the pitch is computed from the root key it
                    // brings.
                    v->setZone(zone);
                    v->noteOn(note);
                    m_playing[note] = v;
                    break;
                }
            }
        }
    }
    // Printed after the lock is released, so console output cannot hold up the audio thread.
    if (killed)
        std::cout << "killing already-playing note" << std::endl;
}

void Sampler::noteOff(int note)
{
    if (!isReady() || note < 0 || note >= NUM_KEYS)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_playing[note])
    {
        m_playing[note]->noteOff();
        // Forgetting the voice makes a second noteOff for the key do nothing.
        m_playing[note] = nullptr;
    }
}

void Sampler::process(float* out, int numFrames, float gain)
{
    // The output is left untouched here, not cleared.
    if (!isReady() || !out)
        return;
    // A longer request is mixed in several passes. At two floats per frame the buffer holds 16384
    // frames, so 20000 frames are split into 16384 and 3616.
    const int maxFrames = SAMPLER_MIXING_BUF_SAMPLES / TONK_FRAMESIZE;
    while (numFrames > 0)
    {
        const int block = std::min(numFrames, maxFrames);
        processBlock(out, block, gain);
        out += block * TONK_FRAMESIZE;
        numFrames -= block;
    }
}

void Sampler::processBlock(float* out, int numFrames, float gain)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before rendering, so a voice that ends within this block still weighs in its
    // scaling.
    int count = 0;
    for (SamplerVoice* v : m_voices)
        count += v->isActive() ? 1 : 0;

    const int samples = numFrames * TONK_FRAMESIZE;
    std::memset(m_pMixBuffer, 0, samples * sizeof(float));
    for (SamplerVoice* v : m_voices)
        v->render(m_pMixBuffer, numFrames);

    // Divide by the square root of the voice count, easing a change over 128 samples.
    const float target = static_cast<float>(std::max(count, 1));
    const float diff = target - m_comp;
    // The tolerance is needed because 128 rounded additions may not land exactly on the target.
    if (m_comp < target - 0.005f || m_comp > target + 0.005f)
    {
        for (int i = 0; i < samples; ++i)
        {
            // Going from one voice to four adds 3 / 128 per sample, so m_comp reaches 4 after 128
            // floats and the divisor moves from 1 to 2. A shorter block covers part of the way,
            // and the next one eases over what is left.
            if (i < 128)
                m_comp += diff * (1.0f / 128.0f);
            out[i] += m_pMixBuffer[i] * gain / static_cast<float>(std::sqrt(m_comp));
        }
    }
    else
    {
        const float s = static_cast<float>(std::sqrt(m_comp));
        for (int i = 0; i < samples; ++i)
            out[i] += m_pMixBuffer[i] * gain / s;
    }
}

int Sampler::numZones()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_zones.size());
}

int Sampler::numActiveVoices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (SamplerVoice* v : m_voices)
        count += v->isActive() ? 1 : 0;
    return count;
}

int Sampler::zoneIndexForKey(int key)
{
    if (key < 0 || key >= NUM_KEYS)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index counts installed zones: if the second of three pack zones was skipped for its root
    // key, the third has index 1. A key without a zone holds null, matches nothing and gives -1.
    for (size_t i = 0; i < m_zones.size(); ++i)
        if (m_zones[i] == m_keyZones[key])
            return static_cast<int>(i);
    return -1;
}

float Sampler::compensation()
{
    // processBlock changes m_comp under this lock, sample by sample, so the value read is the one
    // at the end of a block.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_comp;
}
