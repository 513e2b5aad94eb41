#include "ModeBank.h"

#include "ModalSettings.h"
#include "Platform.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace
{
const float kPrimes[25] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41,
                           43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97};
const double kTwoPi = 2.0 * M_PI;

float* zeroedArray(int n)
{
    float* p = tonkAlignedAllocArray<float>(n);
    std::memset(p, 0, sizeof(float) * n);
    return p;
}
} // namespace

ModeBank::ModeBank(ModalSettings* settings)
    : m_iCapacity(0), m_pAmplitude(nullptr), m_pFrequency(nullptr), m_pPhase(nullptr),
      m_pAmplitudeStep(nullptr), m_pFrequencyStep(nullptr), m_pAmplitudeTarget(nullptr),
      m_pFrequencyTarget(nullptr), m_fGain(0.5f), m_fBaseFrequency(0.0f), m_iActive(0), m_iPrevious(0),
      m_fTime(0.0f), m_pSettings(settings)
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
    m_fTime = 0.0f;
    m_fBaseFrequency = baseFrequency;
    m_iActive = m_iPrevious = clampCount(m_pSettings->modeInit);
    computeTargets(m_iActive);
    normalizeTargets(m_iActive);
    clearPartials(m_iCapacity);
    copyTargets(m_iActive);
}

float ModeBank::tick()
{
    const float s = output();
    update();
    advancePhases();
    m_fTime = float(m_fTime + m_pSettings->samplePeriod);
    return s;
}

float ModeBank::output()
{
    const ModalSettings& settings = *m_pSettings;
    const int length = int(settings.chop * float(settings.tableSize));
    const float* table = settings.table;
    const double scale = double(length) / kTwoPi;
    float sum = 0.0f;
    for (int i = 0; i < m_iActive; ++i)
    {
        const double position = double(m_pPhase[i]) * scale;
        // A phase that is not finite (a frequency overflowed) must not be converted to an integer; the
        // partial is skipped and restarts from phase 0.
        if (!(position > -2147483648.0 && position < 2147483648.0))
        {
            ++m_pSettings->invalidLookups;
            if (!m_pSettings->invalidLookupReported)
            {
                m_pSettings->invalidLookupReported = true;
                std::printf("Invalid lookup index: %i from %f blah\n", -1, double(m_pPhase[i]));
            }
            m_pPhase[i] = 0.0f;
            continue;
        }
        int index = int(position);
        if (index < 0)
            index += length;
        if (index == length)
            index = 0;
        if (index < 0 || index >= length)
        {
            ++m_pSettings->invalidLookups;
            if (!m_pSettings->invalidLookupReported)
            {
                m_pSettings->invalidLookupReported = true;
                std::printf("Invalid lookup index: %i from %f blah\n", index, double(m_pPhase[i]));
            }
            continue;
        }
        sum += m_pAmplitude[i] * table[index];
    }
    return m_fGain * sum;
}

void ModeBank::update()
{
    for (int i = 0; i < m_iActive; ++i)
    {
        const float amplitudeTarget = m_pAmplitudeTarget[i];
        const float amplitudeBefore = m_pAmplitude[i];
        float amplitude = amplitudeBefore;
        if (amplitude != amplitudeTarget)
            amplitude += m_pAmplitudeStep[i];
        if ((amplitudeTarget < amplitudeBefore) != (amplitudeTarget < amplitude) ||
            amplitude == amplitudeTarget)
        {
            amplitude = amplitudeTarget;
            m_pAmplitudeStep[i] = 0.0f;
        }
        m_pAmplitude[i] = amplitude;

        const float frequencyTarget = m_pFrequencyTarget[i];
        const float frequencyBefore = m_pFrequency[i];
        float frequency = frequencyBefore;
        if (frequency != frequencyTarget)
            frequency += m_pFrequencyStep[i];
        if ((frequencyTarget < frequencyBefore) != (frequencyTarget < frequency) ||
            frequency == frequencyTarget)
        {
            frequency = frequencyTarget;
            m_pFrequencyStep[i] = 0.0f;
        }
        m_pFrequency[i] = frequency;
    }

    while (m_iActive > 0 && m_pAmplitude[m_iActive - 1] == 0.0f && m_pAmplitudeTarget[m_iActive - 1] == 0.0f)
        --m_iActive;

    const ModalSettings& settings = *m_pSettings;
    const float interval = float(settings.shiftInterval / (settings.tempo / 60.0));
    if (!(double(interval) < std::fmod(double(m_fTime), double(interval)) + settings.samplePeriod))
        return;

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

void ModeBank::advancePhases()
{
    const ModalSettings& settings = *m_pSettings;
    const float w = float(kTwoPi * settings.samplePeriod * settings.pitchFactor);
    for (int i = 0; i < m_iActive; ++i)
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
    // A factor of exactly 1 (Freq Drop 0) changes nothing.
    const float drop = settings.dropFactor;
    if (drop == 1.0f)
        return;
    const int dropMod = settings.dropMod;
    if (dropMod < 2)
    {
        for (int i = 0; i < m_iActive; ++i)
            m_pFrequency[i] *= drop;
        return;
    }
    for (int i = 1; i < m_iActive; i += dropMod)
    {
        if (m_pFrequencyStep[i] == 0.0f)
            m_pFrequency[i] *= drop;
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
