// One output frame per call by linear interpolation through an interleaved stereo source.
#pragma once

#include <cmath>
#include <cstdint>

class LinearResampler
{
public:
    LinearResampler() = default;
    virtual ~LinearResampler() = default;

    // Adds one frame, interpolated at the current source position, to *outLeft and *outRight, then
    // returns how many source samples (two per frame) the caller must advance `source` by before the
    // next call. The source position moves by exactly 2^(semitones/12) x rate frames per call; the
    // fraction is carried over, whole frames are skipped. `source` points at the first sample not yet
    // consumed, `samplesAvailable` is how many may be read from there. When they do not reach the frames
    // this step needs, nothing is added, the state is kept and 0 is returned.
    // Inline: the sampler voices call it once per output frame.
    inline int resampleFrame(float* outLeft, float* outRight, int semitones, double rate, const float* source,
                             int samplesAvailable);
    // Source samples that `frames` calls at rate (semitones 0) would take from a source that never runs
    // dry, without reading one or changing this resampler.
    inline int samplesFor(int frames, double rate) const;

    // The step in source frames per output frame for a shift and a rate.
    static double stepFor(int semitones, double rate);

    // True when the last call ran out of input.
    bool starved() const { return m_bStarved; }

    // max(ceil(phase) - 1, 0): the source frames a step to `phase` moves past.
    static inline double framesPassed(double phase);

    // Back to the state of a new resampler (before the first frame, silence behind it).
    void reset();

    // Interpolation weight of the next frame: the source position is prev + m_dPhase, 0 < phase <= 1
    // once running.
    double m_dPhase = 0.0;
    float m_fNextLeft = 0.0f;
    float m_fNextRight = 0.0f;
    float m_fPrevLeft = 0.0f;
    float m_fPrevRight = 0.0f;
    // The next frame has not been read yet (a new resampler).
    bool m_bNeedNext = true;

private:
    bool m_bStarved = false;
    int m_iCachedSemitones = 0;
    double m_dCachedShift = 1.0;
};

__attribute__((always_inline)) inline int LinearResampler::resampleFrame(float* outLeft, float* outRight,
                                                                         int semitones, double rate,
                                                                         const float* source,
                                                                         int samplesAvailable)
{
    // The shift rarely changes between calls; pow is the dearest part of a step.
    if (semitones != m_iCachedSemitones)
    {
        m_iCachedSemitones = semitones;
        m_dCachedShift = stepFor(semitones, 1.0);
    }
    double step = m_dCachedShift * rate;
    if (!(step >= 0.0) || !std::isfinite(step))
        step = 0.0;

    // The window [prev, next] moves on by one frame each time the phase passes 1. A new resampler has
    // silence as its previous frame and still has to read its next one.
    double phase = m_dPhase + step;
    const double whole = framesPassed(phase);
    // A step too large for the input can never be served in one call.
    if (whole > static_cast<double>(samplesAvailable))
    {
        m_bStarved = true;
        return 0;
    }
    const int skip = static_cast<int>(whole);
    phase -= whole;
    const int framesToRead = skip + (m_bNeedNext ? 1 : 0);

    if (framesToRead > 0)
    {
        if (samplesAvailable < 2 * framesToRead)
        {
            // Should only happen at the very end of the input.
            m_bStarved = true;
            return 0;
        }
        if (framesToRead >= 2)
        {
            m_fPrevLeft = source[2 * framesToRead - 4];
            m_fPrevRight = source[2 * framesToRead - 3];
        }
        else if (!m_bNeedNext)
        {
            m_fPrevLeft = m_fNextLeft;
            m_fPrevRight = m_fNextRight;
        }
        m_fNextLeft = source[2 * framesToRead - 2];
        m_fNextRight = source[2 * framesToRead - 1];
        m_bNeedNext = false;
    }
    m_dPhase = phase;
    m_bStarved = false;

    const float w = static_cast<float>(phase);
    *outLeft += m_fPrevLeft + (m_fNextLeft - m_fPrevLeft) * w;
    *outRight += m_fPrevRight + (m_fNextRight - m_fPrevRight) * w;
    return 2 * framesToRead;
}

inline double LinearResampler::framesPassed(double phase)
{
    // The usual phases without a call to ceil.
    if (phase <= 1.0)
        return 0.0;
    if (phase <= 2.0)
        return 1.0;
    if (phase < 4503599627370496.0)
    {
        const double t = static_cast<double>(static_cast<int64_t>(phase));
        return (t < phase ? t + 1.0 : t) - 1.0;
    }
    const double whole = std::ceil(phase) - 1.0;
    return whole < 0.0 ? 0.0 : whole;
}

inline int LinearResampler::samplesFor(int frames, double rate) const
{
    // resampleFrame's bookkeeping alone (at semitone 0 the shift is exactly 1).
    double step = rate;
    if (!(step >= 0.0) || !std::isfinite(step) || frames <= 0)
        return 0;
    double phase = m_dPhase;
    int total = 0;
    // A whole step k: once the phase lies in (0, 1] every call passes exactly k frames, so only the
    // first call needs working out.
    if (step >= 1.0 && step < 1048576.0 && step == std::floor(step) && phase >= 0.0 && phase <= 1.0)
    {
        const double first = framesPassed(phase + step);
        return 2 * (static_cast<int>(first) + (m_bNeedNext ? 1 : 0)) +
               2 * static_cast<int>(step) * (frames - 1);
    }
    bool needNext = m_bNeedNext;
    for (int i = 0; i < frames; ++i)
    {
        phase += step;
        const double whole = framesPassed(phase);
        phase -= whole;
        total += 2 * (static_cast<int>(whole) + (needNext ? 1 : 0));
        needNext = false;
    }
    return total;
}
