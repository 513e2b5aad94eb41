#include "ModeBank.h"

#include "ModalSettings.h"
#include "ModeBankKernel.h"
#include "Platform.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
const float kPrimes[25] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41,
                           43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97};
const double kTwoPi = 2.0 * M_PI;
// 2 pi as the float just above it plus a small remainder: for 2 pi < x < 4 pi, (x - kTwoPiHigh) is exact and
// adding kTwoPiLow rounds to the same float as x - 2 pi taken in double (checked for every such float).
const float kTwoPiHigh = float(kTwoPi);
const float kTwoPiLow = float(double(kTwoPiHigh) - kTwoPi);

float* zeroedArray(int n)
{
    float* p = tonkAlignedAllocArray<float>(n);
    std::memset(p, 0, sizeof(float) * n);
    return p;
}

// One step of a glide. Arriving, or a step that would pass the target, lands on it and clears the step.
inline float glideStep(float value, float target, float& step)
{
    float next = value;
    if (next != target)
        next += step;
    if ((target < value) != (target < next) || next == target)
    {
        next = target;
        step = 0.0f;
    }
    return next;
}
} // namespace

#if defined(MOODLOOM_MODE_BANK_WIDE)
// ModeBankWide.cpp, built for AVX2 with FMA.
int modeBankQuietAvx2(const QuietBlock& block, int first, int end);

namespace
{
int widestLanes()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 8 : 4;
}
std::atomic<int> g_lanes{widestLanes()};
} // namespace

int ModeBank::vectorLanes()
{
    return g_lanes.load(std::memory_order_relaxed);
}

int ModeBank::setVectorLanes(int lanes)
{
    const int widest = widestLanes();
    g_lanes.store(lanes >= 8 && widest >= 8 ? 8 : 4, std::memory_order_relaxed);
    return vectorLanes();
}
#else
int ModeBank::vectorLanes()
{
    return 4;
}

int ModeBank::setVectorLanes(int)
{
    return 4;
}
#endif

static_assert(modekernel::MAX_BLOCK == ModeBank::MAX_BLOCK && modekernel::MAX_PARTIALS == ModeBank::CAPACITY,
              "the block loop's buffers are sized for the bank's");

ModeBank::ModeBank(ModalSettings* settings)
    : m_iCapacity(0), m_pAmplitude(nullptr), m_pFrequency(nullptr), m_pPhase(nullptr),
      m_pAmplitudeStep(nullptr), m_pFrequencyStep(nullptr), m_pAmplitudeTarget(nullptr),
      m_pFrequencyTarget(nullptr), m_fGain(0.5f), m_fBaseFrequency(0.0f), m_iActive(0), m_iPrevious(0),
      m_dTime(0.0), m_pSettings(settings), m_bGliding(false), m_fCheckedInterval(0.0f), m_dCheckedPeriod(0.0),
      m_dNextCheck(-1.0), m_dIntervalShift(0.0), m_dIntervalTempo(0.0), m_fIntervalSeconds(0.0f),
      m_iScaleLength(0), m_fIndexScale(0.0f)
{
    allocate(CAPACITY);
}

ModeBank::~ModeBank()
{
    for (float* p : {m_pAmplitude, m_pFrequency, m_pPhase, m_pAmplitudeStep, m_pFrequencyStep,
                     m_pAmplitudeTarget, m_pFrequencyTarget})
        tonkAlignedFree(p);
}

void ModeBank::allocate(int capacity)
{
    if (capacity <= m_iCapacity)
        return;
    for (float** p : {&m_pAmplitude, &m_pFrequency, &m_pPhase, &m_pAmplitudeStep, &m_pFrequencyStep,
                      &m_pAmplitudeTarget, &m_pFrequencyTarget})
    {
        tonkAlignedFree(*p);
        *p = zeroedArray(capacity);
    }
    m_iCapacity = capacity;
    m_iActive = clampCount(m_iActive);
    m_iPrevious = clampCount(m_iPrevious);
}

void ModeBank::start(float baseFrequency)
{
    m_dTime = 0.0;
    m_dNextCheck = -1.0;
    m_fBaseFrequency = baseFrequency;
    m_iActive = m_iPrevious = clampCount(m_pSettings->modeInit);
    computeTargets(m_iActive);
    normalizeTargets(m_iActive);
    clearPartials(m_iCapacity);
    copyTargets(m_iActive);
}

bool ModeBank::intervalEndsExact() const
{
    const ModalSettings& settings = *m_pSettings;
    const float interval = float(settings.shiftInterval / (settings.tempo / 60.0));
    return double(interval) < std::fmod(m_dTime, double(interval)) + settings.samplePeriod;
}

float ModeBank::intervalSeconds()
{
    const ModalSettings& settings = *m_pSettings;
    // A NaN never compares equal, so it is recomputed each time, as before.
    if (settings.shiftInterval != m_dIntervalShift || settings.tempo != m_dIntervalTempo ||
        m_fIntervalSeconds == 0.0f)
    {
        m_dIntervalShift = settings.shiftInterval;
        m_dIntervalTempo = settings.tempo;
        m_fIntervalSeconds = float(settings.shiftInterval / (settings.tempo / 60.0));
    }
    return m_fIntervalSeconds;
}

float ModeBank::indexScale(int length)
{
    if (length != m_iScaleLength)
    {
        m_iScaleLength = length;
        m_fIndexScale = float(double(length) / kTwoPi);
    }
    return m_fIndexScale;
}

bool ModeBank::intervalEnds()
{
    const ModalSettings& settings = *m_pSettings;
    const float interval = intervalSeconds();
    // Well before the end of an interval the answer is no: the remainder is taken again only a few
    // samples before the end, or when the interval or the sample period changed.
    if (interval == m_fCheckedInterval && settings.samplePeriod == m_dCheckedPeriod && m_dTime < m_dNextCheck)
        return false;
    const double remainder = std::fmod(m_dTime, double(interval));
    const bool ends = double(interval) < remainder + settings.samplePeriod;
    m_fCheckedInterval = interval;
    m_dCheckedPeriod = settings.samplePeriod;
    m_dNextCheck =
        ends ? m_dTime
             : m_dTime + (double(interval) - settings.samplePeriod - remainder) - 4.0 * settings.samplePeriod;
    return ends;
}

float ModeBank::tick()
{
    // Without a glide, an interval end or a silent partial at the top, update() changes nothing, and the
    // phases can be advanced in the same pass that reads them.
    float s;
    if (quiet() && !intervalEnds())
    {
        renderQuiet(&s, 1);
    }
    else
    {
        s = output();
        update();
        advancePhases();
    }
    m_dTime += m_pSettings->samplePeriod;
    return s;
}

void ModeBank::render(float* out, int count)
{
    int done = 0;
    while (done < count)
    {
        // The quiet samples before the next interval end go as one block; the time moves on exactly
        // as tick() would move it.
        int run = 0;
        if (quiet())
        {
            // intervalEnds() without the call while its last answer still holds.
            const double period = m_pSettings->samplePeriod;
            if (intervalSeconds() == m_fCheckedInterval && period == m_dCheckedPeriod)
            {
                while (done + run < count && m_dTime < m_dNextCheck)
                {
                    m_dTime += period;
                    ++run;
                }
            }
            while (done + run < count && !intervalEnds())
            {
                m_dTime += m_pSettings->samplePeriod;
                ++run;
            }
        }
        if (run > 0)
        {
            renderQuiet(out + done, run);
            done += run;
        }
        else
        {
            out[done++] = tick();
        }
    }
}

bool ModeBank::dropApplies(int i) const
{
    const int dropMod = m_pSettings->dropMod;
    return dropMod < 2 || (i % dropMod == 1 && m_pFrequencyStep[i] == 0.0f);
}

float ModeBank::checkedPartial(int i, int length, float scale, float w, const float* table)
{
    int j;
    float value = 0.0f;
    if (lookup(i, length, scale, j))
        value = m_pAmplitude[i] * table[j];
    advancePartial(i, w);
    if (m_pSettings->dropFactor != 1.0f && dropApplies(i))
        m_pFrequency[i] *= m_pSettings->dropFactor;
    return value;
}

float ModeBank::checkedInBlock(const QuietBlock& block, int partial)
{
    return block.bank->checkedPartial(partial, block.length, block.scale, block.w, block.table);
}

void ModeBank::renderQuiet(float* out, int count)
{
    ModalSettings& settings = *m_pSettings;
    const int length = int(settings.chop * float(settings.tableSize));
    // An empty table range has no valid index, which the vector tests cannot express: all go checked.
    const bool vectors = length > 0 && length <= settings.tableSize;
    alignas(16) float sums[MAX_BLOCK];
    std::memset(sums, 0, sizeof(float) * size_t(count));
    // Each partial's frequency is multiplied by its drop factor once per sample (by 1 where the drop
    // does not act, which changes nothing).
    alignas(16) float drop[CAPACITY];
    const int active = std::min(m_iActive, CAPACITY);
    for (int i = 0; i < active; ++i)
        drop[i] = settings.dropFactor != 1.0f && dropApplies(i) ? settings.dropFactor : 1.0f;
    const QuietBlock block{m_pPhase,
                           m_pFrequency,
                           m_pAmplitude,
                           drop,
                           settings.table,
                           vectors ? m_pSettings->lookupTable(length) : nullptr,
                           length,
                           indexScale(length),
                           float(kTwoPi * settings.samplePeriod * settings.pitchFactor),
                           count,
                           sums,
                           &ModeBank::checkedInBlock,
                           this};
    int i = 0;
    if (vectors)
    {
#if defined(MOODLOOM_MODE_BANK_WIDE)
        if (vectorLanes() == 8)
            i = modeBankQuietAvx2(block, i, active);
#endif
#if defined(__SSE2__)
        i = modekernel::runPartials<modekernel::Sse>(block, i, active);
#endif
    }
    // The partials beyond the last whole group, sample by sample.
    for (; i < m_iActive; ++i)
        for (int n = 0; n < count; ++n)
            sums[n] += checkedInBlock(block, i);
    for (int n = 0; n < count; ++n)
        out[n] = m_fGain * sums[n];
}

float ModeBank::tickInSteps()
{
    const float s = output();
    update();
    advancePhases();
    m_dTime += m_pSettings->samplePeriod;
    return s;
}

bool ModeBank::lookup(int i, int length, float scale, int& index)
{
    const float position = m_pPhase[i] * scale;
    // A phase that is not finite (a frequency overflowed) must not be converted to an integer; the
    // partial is skipped and restarts from phase 0.
    if (!(position > -2147483648.0f && position < 2147483648.0f))
    {
        reportInvalidLookup(-1, m_pPhase[i]);
        m_pPhase[i] = 0.0f;
        return false;
    }
    index = int(position);
    if (index < 0)
        index += length;
    if (index == length)
        index = 0;
    if (index < 0 || index >= length)
    {
        reportInvalidLookup(index, m_pPhase[i]);
        return false;
    }
    return true;
}

void ModeBank::reportInvalidLookup(int index, float phase)
{
    ++m_pSettings->invalidLookups;
    // Once per render is enough to see it; a line per partial and sample would flood the audio thread.
    if (!m_pSettings->invalidLookupReported)
    {
        m_pSettings->invalidLookupReported = true;
        std::printf("Invalid lookup index: %i from %f blah\n", index, double(phase));
    }
}

float ModeBank::output()
{
    const ModalSettings& settings = *m_pSettings;
    const int length = int(settings.chop * float(settings.tableSize));
    const float* table = settings.table;
    // Single precision, as the four-partial path computes it.
    const float scale = indexScale(length);
    float sum = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    // Four partials at a time; a group with anything unusual in it takes the checked path.
    const float* const phases = m_pPhase;
    const float* const amplitudes = m_pAmplitude;
    // An empty table range has no valid index, which the unsigned test below cannot express: all go checked.
    const int active = length > 0 ? m_iActive : 0;
    const __m128 scale4 = _mm_set1_ps(float(scale));
    const __m128i sign = _mm_set1_epi32(int(0x80000000u));
    const __m128i lastBiased = _mm_set1_epi32(int(0x80000000u ^ unsigned(length - 1)));
    __m128 acc = _mm_setzero_ps();
    __m128 other = _mm_setzero_ps();
    for (; i + 4 <= active; i += 4)
    {
        const __m128 p = _mm_load_ps(phases + i);
        __m128i index = _mm_cvttps_epi32(_mm_mul_ps(p, scale4));
        const __m128i outside = _mm_cmpgt_epi32(_mm_xor_si128(index, sign), lastBiased);
        if (_mm_movemask_ps(_mm_castsi128_ps(outside)) != 0)
        {
            for (int k = i; k < i + 4; ++k)
            {
                int j;
                if (lookup(k, length, scale, j))
                    sum += m_pAmplitude[k] * table[j];
            }
            continue;
        }
        const int i0 = _mm_cvtsi128_si32(index);
        const int i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x55));
        const int i2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xAA));
        const int i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xFF));
        const __m128 values = _mm_setr_ps(table[i0], table[i1], table[i2], table[i3]);
        // Alternating between two sums lets one group's table reads overlap the other's additions.
        const __m128 sumNow = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(amplitudes + i), values));
        acc = other;
        other = sumNow;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(acc, other));
    sum += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; i < m_iActive; ++i)
    {
        int j;
        if (lookup(i, length, scale, j))
            sum += m_pAmplitude[i] * table[j];
    }
    return m_fGain * sum;
}

void ModeBank::update()
{
    // A partial whose steps are both 0 is left exactly as it is, so the pass runs only while a glide does.
    bool gliding = false;
    for (int i = 0; m_bGliding && i < m_iActive; ++i)
    {
        m_pAmplitude[i] = glideStep(m_pAmplitude[i], m_pAmplitudeTarget[i], m_pAmplitudeStep[i]);
        m_pFrequency[i] = glideStep(m_pFrequency[i], m_pFrequencyTarget[i], m_pFrequencyStep[i]);
        gliding = gliding || m_pAmplitudeStep[i] != 0.0f || m_pFrequencyStep[i] != 0.0f;
    }
    // Steps beyond the active partials stay as they are and may act again when the count grows.
    if (m_bGliding && !gliding)
    {
        for (int i = m_iActive; i < m_iCapacity && !gliding; ++i)
            gliding = m_pAmplitudeStep[i] != 0.0f || m_pFrequencyStep[i] != 0.0f;
        m_bGliding = gliding;
    }

    while (m_iActive > 0 && m_pAmplitude[m_iActive - 1] == 0.0f && m_pAmplitudeTarget[m_iActive - 1] == 0.0f)
        --m_iActive;

    if (!intervalEnds())
        return;
    const ModalSettings& settings = *m_pSettings;

    int n = settings.modeShift + m_iPrevious;
    if (n < settings.minModes)
        n = settings.minModes;
    if (n > settings.maxModes)
        n = settings.maxModes;
    n = clampCount(n);
    computeTargets(n);
    normalizeTargets(n);
    if (m_iActive < n)
    {
        for (int i = m_iActive; i < n; ++i)
            m_pFrequency[i] = (1.0f - settings.exitPeel) * m_pFrequencyTarget[i];
        m_iActive = m_iPrevious = n;
    }
    else
    {
        for (int j = n; j < m_iPrevious; ++j)
        {
            m_pAmplitudeTarget[j] = 0.0f;
            m_pFrequencyTarget[j] = (1.0f + settings.exitPeel) * m_pFrequency[j];
        }
    }
    glide(m_iPrevious, settings.blendTime);
    m_iPrevious = n;
}

void ModeBank::advancePartial(int i, float w)
{
    float phase = m_pPhase[i] + m_pFrequency[i] * w;
    if (phase <= -kTwoPi || phase >= 2.0 * kTwoPi)
        phase = float(std::fmod(double(phase), kTwoPi));
    else if (phase < 0.0f)
        phase = float(phase + kTwoPi);
    else if (phase > kTwoPi)
        phase = float(phase - kTwoPi);
    m_pPhase[i] = phase;
}

void ModeBank::advancePhases()
{
    const ModalSettings& settings = *m_pSettings;
    const float w = float(kTwoPi * settings.samplePeriod * settings.pitchFactor);
    int i = 0;
#if defined(__SSE2__)
    // The usual case, 0 <= phase < 4 pi, without branches; the float wrap gives the scalar one's result.
    const __m128 wv = _mm_set1_ps(w);
    const __m128 zero = _mm_setzero_ps();
    const __m128 fourPi = _mm_set1_ps(float(2.0 * kTwoPi)); // the first float at or above 4 pi
    const __m128 twoPiHigh = _mm_set1_ps(kTwoPiHigh);
    const __m128 twoPiLow = _mm_set1_ps(kTwoPiLow);
    for (; i + 4 <= m_iActive; i += 4)
    {
        const __m128 p = _mm_add_ps(_mm_load_ps(m_pPhase + i), _mm_mul_ps(_mm_load_ps(m_pFrequency + i), wv));
        const __m128 usual = _mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmplt_ps(p, fourPi));
        if (_mm_movemask_ps(usual) != 0xF)
        {
            for (int k = i; k < i + 4; ++k)
                advancePartial(k, w);
            continue;
        }
        const __m128 over = _mm_cmpge_ps(p, twoPiHigh);
        const __m128 wrapped = _mm_add_ps(_mm_sub_ps(p, twoPiHigh), twoPiLow);
        _mm_store_ps(m_pPhase + i, _mm_or_ps(_mm_and_ps(over, wrapped), _mm_andnot_ps(over, p)));
    }
#endif
    for (; i < m_iActive; ++i)
        advancePartial(i, w);

    applyDrop();
}

void ModeBank::applyDrop()
{
    const ModalSettings& settings = *m_pSettings;
    // A factor of exactly 1 (Freq Drop 0) changes nothing.
    const float drop = settings.dropFactor;
    if (drop == 1.0f)
        return;
    const int dropMod = settings.dropMod;
    if (dropMod < 2)
    {
        for (int k = 0; k < m_iActive; ++k)
            m_pFrequency[k] *= drop;
        return;
    }
    for (int k = 1; k < m_iActive; k += dropMod)
    {
        if (m_pFrequencyStep[k] == 0.0f)
            m_pFrequency[k] *= drop;
    }
}

void ModeBank::computeTargets(int n)
{
    n = clampCount(n);
    const ModalSettings& settings = *m_pSettings;
    const float f = m_fBaseFrequency;
    int m = settings.modes < n ? settings.modes : n;
    if (m < 0)
        m = 0;
    if (m > 25)
        m = 25;
    for (int i = 0; i < m; ++i)
    {
        m_pFrequencyTarget[i] = f / std::pow(kPrimes[i], settings.detune);
        m_pAmplitudeTarget[i] = settings.power;
    }
    const float oddGain = std::fmin(1.0f, 1.0f + settings.parity);
    const float evenGain = std::fmin(1.0f, 1.0f - settings.parity);
    for (int k = 1; m + k - 1 < n; ++k)
    {
        const int j = m + k - 1;
        const bool odd = (k & 1) != 0;
        float frequency = float(k) * f;
        if (!odd)
            frequency += settings.jitter;
        else if (k > 1)
            frequency -= settings.jitter;
        m_pFrequencyTarget[j] = frequency;
        m_pAmplitudeTarget[j] = std::pow(float(k), settings.falloff) * (odd ? oddGain : evenGain);
    }
}

void ModeBank::normalizeTargets(int n)
{
    n = clampCount(n);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += m_pAmplitudeTarget[i];
    if (sum > 0.0f)
    {
        for (int i = 0; i < n; ++i)
            m_pAmplitudeTarget[i] /= sum;
    }
}

void ModeBank::glide(int n, double blendTime)
{
    n = clampCount(n);
    const float steps = float(blendTime / m_pSettings->samplePeriod);
    m_bGliding = true;
    for (int i = 0; i < n; ++i)
    {
        m_pAmplitudeStep[i] = (m_pAmplitudeTarget[i] - m_pAmplitude[i]) / steps;
        m_pFrequencyStep[i] = (m_pFrequencyTarget[i] - m_pFrequency[i]) / steps;
    }
}

void ModeBank::clearPartials(int n)
{
    n = clampCount(n);
    for (int i = 0; i < n; ++i)
    {
        m_pPhase[i] = 0.0f;
        m_pAmplitude[i] = 0.0f;
        m_pFrequency[i] = 0.0f;
    }
}

void ModeBank::copyTargets(int n)
{
    n = clampCount(n);
    for (int i = 0; i < n; ++i)
    {
        m_pAmplitude[i] = m_pAmplitudeTarget[i];
        m_pFrequency[i] = m_pFrequencyTarget[i];
    }
}
