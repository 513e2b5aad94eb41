/*
 * Plays up to 32 notes at once by multiplying each voice's mode bank output by its envelope and
 * mixing the results. A render first copies the current program into the shared settings, then
 * alternates between handling due events and rendering the stretch up to the next one. The note
 * handlers and the renderer meet in m_piVoices: note on claims a slot marked -1, note off turns
 * its number into VOICE_RELEASING, and the renderer sets -1 again once the envelope has ended.
 */
#include "MarbleSynthEngine.h"

#include "Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
// Flushes denormals for the duration of a render: a strong negative Freq Drop decays frequencies
// towards zero, and denormal arithmetic would multiply the cost of every such partial.
class DenormalGuard
{
public:
#if defined(__SSE__)
    DenormalGuard() : m_csr(_mm_getcsr())
    {
        // Sets the flush-to-zero and denormals-are-zero bits and leaves the other control bits as
        // they were.
        _mm_setcsr(m_csr | 0x8040);
    }
    ~DenormalGuard()
    {
        _mm_setcsr(m_csr);
    }

private:
    unsigned int m_csr;
#endif
};

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; NaN and values outside int give
// 0.
int roundToInt(float value)
{
    const float r = std::round(value);
    // Written as a negated range test because NaN fails both comparisons; converting such a value
    // to int is undefined.
    if (!(r > -2147483648.0f && r < 2147483648.0f))
        return 0;
    return int(r);
}
} // namespace

MarbleSynthEngine::MarbleSynthEngine()
    : SynthEngine(NUM_VOICES, 0, 2, "MarbleSynth", "Brindle", "MarbleSynth", 1), m_pShaper(nullptr),
      m_pSettings(nullptr), m_pEnvelopeSettings(nullptr)
{
    m_vPrograms.push_back(buildDefaultProgram());
    m_vPrograms.back().setName("Default");
    buildPresetBank(m_vPrograms);
    selectProgram(0);

    // MIDI note 0; twelve multiplications by the semitone ratio below double it, and note 69 comes
    // out at about 440 Hz.
    double frequency = 8.175798915636872;
    for (int note = 0; note < 128; ++note)
    {
        m_afNoteFrequencies[note] = float(frequency);
        frequency *= 1.059463094359;
    }

    m_pSettings = new ModalSettings(TABLE_SIZE);
    m_pEnvelopeSettings = new ADSRSettings{0.2, 0.1, 0.7, 0.3};
    for (int v = 0; v < NUM_VOICES; ++v)
    {
        m_apBanks[v] = new ModeBank(m_pSettings);
        m_apEnvelopes[v] = new ADSR(m_pEnvelopeSettings);
        m_piVoices[v] = -1;
    }
    m_pShaper = new PolynomialShaper(16);
    for (float** p : {&m_pSum, &m_pEnvelopeSum, &m_pLevel, &m_pVoiceOut})
    {
        *p = tonkAlignedAllocArray<float>(MAX_BLOCK);
        std::memset(*p, 0, sizeof(float) * MAX_BLOCK);
    }
}

MarbleSynthEngine::~MarbleSynthEngine()
{
    for (int v = 0; v < NUM_VOICES; ++v)
    {
        delete m_apBanks[v];
        delete m_apEnvelopes[v];
    }
    // Goes after the banks, which hold a pointer to it.
    delete m_pSettings;
    delete m_pEnvelopeSettings;
    delete m_pShaper;
    for (float* p : {m_pSum, m_pEnvelopeSum, m_pLevel, m_pVoiceOut})
        tonkAlignedFree(p);
}

void MarbleSynthEngine::setSampleRate(float rate)
{
    // Every step divides by the rate or multiplies by its period: keep the old one rather than a rate
    // that is not a positive number.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    SynthEngine::setSampleRate(rate);
    m_pSettings->samplePeriod = 1.0 / rate;
}

void MarbleSynthEngine::applyProgram(const SynthProgram& program)
{
    const std::vector<SynthParameter*>& p = program.getParameters();
    // A shorter parameter list would be indexed past its end; the previous settings stay in force.
    if (p.size() < size_t(MARBLE_NUM_PARAMETERS))
        return;
    ModalSettings& s = *m_pSettings;
    s.modeShift = roundToInt(p[MARBLE_MODE_SHIFT]->m_fValue);
    s.shiftInterval = float(std::pow(2.0, double(p[MARBLE_SHIFT_INTERVAL]->m_fValue)));
    s.minModes = roundToInt(p[MARBLE_MIN_MODES]->m_fValue);
    s.maxModes = roundToInt(p[MARBLE_MAX_MODES]->m_fValue);
    s.falloff = p[MARBLE_FALLOFF]->m_fValue;
    s.parity = p[MARBLE_PARITY]->m_fValue;
    s.jitter = p[MARBLE_JITTER]->m_fValue;
    const double drop = p[MARBLE_FREQ_DROP]->m_fValue;
    // A drop of 8 gives 1.01 and -8 gives 0.99 per sample. At 0 the added 1e-10 vanishes in the
    // float, leaving exactly 1, the value ModeBank tests for to skip the drop.
    s.dropFactor = float(1.0 + (drop >= 0.0 ? 1.0 : -1.0) * std::pow(10.0, std::fabs(drop) - 10.0));
    s.chop = p[MARBLE_CHOP]->m_fValue;
    s.modes = roundToInt(p[MARBLE_MODES]->m_fValue);
    s.detune = p[MARBLE_DETUNE]->m_fValue;
    s.power = p[MARBLE_POWER]->m_fValue;
    s.dropMod = roundToInt(p[MARBLE_DROP_MOD]->m_fValue);
    // Runs on every render, but rebuilds the table only if the value differs.
    s.setWave(roundToInt(p[MARBLE_WAVE]->m_fValue));
    s.setCrush(roundToInt(p[MARBLE_CRUSH]->m_fValue));
    s.blendTime = p[MARBLE_BLEND_TIME]->m_fValue;
    s.exitPeel = p[MARBLE_EXIT_PEEL]->m_fValue;
    s.modeInit = int(std::trunc(p[MARBLE_MODE_INIT]->m_fValue));
    m_pEnvelopeSettings->attack = p[MARBLE_ATTACK]->m_fValue;
    m_pEnvelopeSettings->decay = p[MARBLE_DECAY]->m_fValue;
    m_pEnvelopeSettings->sustain = p[MARBLE_SUSTAIN]->m_fValue;
    m_pEnvelopeSettings->release = p[MARBLE_RELEASE]->m_fValue;
    m_pShaper->setType(unsigned(roundToInt(p[MARBLE_RESERVED]->m_fValue)));
}

void MarbleSynthEngine::render(float**, float** outputs, int frames)
{
    DenormalGuard guard;
    if (const SynthProgram* program = getCurrentProgram())
        applyProgram(*program);
    m_pSettings->tempo = getTempo();
    m_pSettings->invalidLookupReported = false;

    const double dt = 1.0 / getSampleRate();
    SynthEventQueue& events = getEventQueue();
    float* left = outputs[0];
    float* right = outputs[1];
    // Between two events nothing changes a voice but its own course, so each voice renders the whole
    // stretch at once; the events still act on the very sample they are due.
    int n = 0;
    while (n < frames)
    {
        events.tick();
        // At most MAX_BLOCK, the size of the scratch buffers.
        const int run = events.samplesUntilDue(std::min(frames - n, MAX_BLOCK));
        renderRun(left + n, run, dt);
        std::memcpy(right + n, left + n, sizeof(float) * size_t(run));
        // The tick above has covered one sample of the run, so the queue skips the rest: 1 + (run
        // - 1).
        events.skip(run - 1);
        n += run;
    }
}

void MarbleSynthEngine::renderRun(float* out, int count, double dt)
{
    float* const sum = m_pSum;
    float* const envelopeSum = m_pEnvelopeSum;
    float* const level = m_pLevel;
    float* const voice = m_pVoiceOut;
    std::memset(sum, 0, sizeof(float) * size_t(count));
    std::memset(envelopeSum, 0, sizeof(float) * size_t(count));
    for (int v = 0; v < NUM_VOICES; ++v)
    {
        if (m_piVoices[v] == -1)
            continue;
        ADSR& envelope = *m_apEnvelopes[v];
        // The voice is freed on the first sample that finds its envelope ended; it renders up to there.
        const int sounding = envelope.advanceBlock(level, count, dt);
        if (sounding < count)
            m_piVoices[v] = -1;
        if (sounding == 0)
            continue;
        m_apBanks[v]->render(voice, sounding);
        for (int i = 0; i < sounding; ++i)
        {
            sum[i] += voice[i] * level[i];
            envelopeSum[i] += level[i];
        }
    }
    for (int i = 0; i < count; ++i)
    {
        // The gain stays at 1/3 until the envelopes add up to 3, then falls as 1 over their sum: 6
        // gives 1/6. Both branches meet at 3, so the level does not jump there.
        const float scale = envelopeSum[i] <= 3.0f ? 1.0f / 3.0f : 1.0f / envelopeSum[i];
        out[i] = float(scale * sum[i] * 3.1622);
    }
}

void MarbleSynthEngine::handleNoteOn(int note, int velocity)
{
    // The voice table keeps negative values as markers, so only real note numbers may enter it.
    if (note < 0 || note > 127)
        return;
    // Takes the highest free slot; with all 32 in use the note is dropped, as no voice is stolen.
    for (int v = NUM_VOICES - 1; v >= 0; --v)
    {
        if (m_piVoices[v] != -1)
            continue;
        m_piVoices[v] = note;
        m_apBanks[v]->start(m_afNoteFrequencies[note & 127]);
        m_apEnvelopes[v]->noteOn(float(velocity) / 127.0f);
        return;
    }
}

void MarbleSynthEngine::handleNoteOff(int note)
{
    if (note < 0 || note > 127)
        return;
    for (int v = 0; v < NUM_VOICES; ++v)
    {
        // No early exit: a note number held by several voices releases them all.
        if (m_piVoices[v] == note)
        {
            m_apEnvelopes[v]->noteOff();
            // Keeps the slot taken while the release sounds, and a repeated note off no longer
            // matches it.
            m_piVoices[v] = VOICE_RELEASING;
        }
    }
}

void MarbleSynthEngine::handlePitchBend(float bend)
{
    m_pSettings->setPitchBend(bend);
}
