// One output frame per call by linear interpolation through an interleaved stereo source.
#pragma once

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
    int resampleFrame(float* outLeft, float* outRight, int semitones, double rate, const float* source,
                      int samplesAvailable);

    // The step in source frames per output frame for a shift and a rate.
    static double stepFor(int semitones, double rate);

    // True when the last call ran out of input.
    bool starved() const { return m_bStarved; }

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
