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
    // Up to `frames` calls of resampleFrame at semitone 0 and `rate`, each taking its input where the
    // previous one left it, over `source` with `samplesAvailable` samples. Each frame goes to
    // sink(index, left, right) as resampleFrame would add it to zeros. Stops before a call once
    // `stopAt` samples are consumed, and at the first call that runs out of input (starved() is then
    // true and the state is that of the last frame made). Returns the frames made; *consumed gets the
    // samples taken. The same arithmetic as the calls one by one, so the output is the same to the bit.
    template <class Sink>
    inline int resampleBlock(double rate, const float* source, int samplesAvailable, int frames, int stopAt,
                             int* consumed, Sink&& sink);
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

template <class Sink>
inline int LinearResampler::resampleBlock(double rate, const float* source, int samplesAvailable, int frames,
                                          int stopAt, int* consumed, Sink&& sink)
{
    int made = 0;
    int pos = 0;
    *consumed = 0;
    if (frames <= 0)
        return 0;
    // The first calls of a new resampler, and anything unusual, go one by one.
    auto settled = [&]
    { return !m_bNeedNext && m_dPhase > 0.0 && m_dPhase <= 1.0 && rate > 0.0 && std::isfinite(rate); };
    while (made < frames && !settled() && pos < stopAt)
    {
        float left = 0.0f, right = 0.0f;
        const int got = resampleFrame(&left, &right, 0, rate, source + pos, samplesAvailable - pos);
        if (m_bStarved)
        {
            *consumed = pos;
            return made;
        }
        pos += got;
        sink(made++, left, right);
    }
    if (made == frames || pos >= stopAt || !settled())
    {
        *consumed = pos;
        return made;
    }
    // At semitone 0 the step is the rate itself.
    m_iCachedSemitones = 0;
    m_dCachedShift = 1.0;

    double phase = m_dPhase;
    float prevLeft = m_fPrevLeft, prevRight = m_fPrevRight;
    float nextLeft = m_fNextLeft, nextRight = m_fNextRight;
    bool starved = false;
    // A negative count (never on the way here) is left to the calls one by one.
    const bool counted = samplesAvailable >= pos;
    if (counted && rate <= 1.0)
    {
        // From a phase in (0, 1] a step of at most one frame passes at most one frame.
        for (; made < frames; ++made)
        {
            if (pos >= stopAt)
                break;
            double p = phase + rate;
            if (p > 1.0)
            {
                if (samplesAvailable - pos < 2)
                {
                    starved = true;
                    break;
                }
                prevLeft = nextLeft;
                prevRight = nextRight;
                nextLeft = source[pos];
                nextRight = source[pos + 1];
                pos += 2;
                p -= 1.0;
            }
            phase = p;
            const float w = static_cast<float>(phase);
            sink(made, 0.0f + (prevLeft + (nextLeft - prevLeft) * w),
                 0.0f + (prevRight + (nextRight - prevRight) * w));
        }
    }
    else if (counted && rate == std::floor(rate) && rate < 1048576.0 && framesPassed(phase + rate) == rate &&
             (phase + rate) - rate == phase)
    {
        // A whole step that leaves the phase where it is: every call passes the same frames with the
        // same weight.
        const int skip = static_cast<int>(rate);
        const float w = static_cast<float>(phase);
        for (; made < frames; ++made)
        {
            if (pos >= stopAt)
                break;
            if (samplesAvailable - pos < 2 * skip)
            {
                starved = true;
                break;
            }
            if (skip >= 2)
            {
                prevLeft = source[pos + 2 * skip - 4];
                prevRight = source[pos + 2 * skip - 3];
            }
            else
            {
                prevLeft = nextLeft;
                prevRight = nextRight;
            }
            nextLeft = source[pos + 2 * skip - 2];
            nextRight = source[pos + 2 * skip - 1];
            pos += 2 * skip;
            sink(made, 0.0f + (prevLeft + (nextLeft - prevLeft) * w),
                 0.0f + (prevRight + (nextRight - prevRight) * w));
        }
    }
    else
    {
        for (; made < frames; ++made)
        {
            if (pos >= stopAt)
                break;
            float left = 0.0f, right = 0.0f;
            const int got = resampleFrame(&left, &right, 0, rate, source + pos, samplesAvailable - pos);
            if (m_bStarved)
                break;
            pos += got;
            sink(made, left, right);
        }
        *consumed = pos;
        return made;
    }
    m_dPhase = phase;
    m_fPrevLeft = prevLeft;
    m_fPrevRight = prevRight;
    m_fNextLeft = nextLeft;
    m_fNextRight = nextRight;
    m_bStarved = starved;
    *consumed = pos;
    return made;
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
    bool walk = false;
    for (int i = 0; i < frames; ++i)
    {
        // A step of at most one frame from a phase in (0, 1] keeps the phase there, and the position
        // phase + frames x step less the frames passed drifts by at most half an ulp of 2 per call
        // (taking 1 away is exact). Away from a whole number that count is ceil(position) - 1 without
        // walking; near one, walk.
        if (!walk && !needNext && step <= 1.0 && phase > 0.0 && phase <= 1.0 && frames - i <= 65536)
        {
            const double end = phase + static_cast<double>(frames - i) * step;
            if (std::fabs(end - std::round(end)) > 1e-9)
                return total + 2 * (static_cast<int>(std::ceil(end)) - 1);
            walk = true;
        }
        phase += step;
        const double whole = framesPassed(phase);
        phase -= whole;
        total += 2 * (static_cast<int>(whole) + (needNext ? 1 : 0));
        needNext = false;
    }
    return total;
}
