// IIR filter designs of our own: RBJ cookbook biquads and Chebyshev type I low-pass and band-pass
// filters, realised as cascaded second-order sections (direct form II) with state per channel.
#pragma once

#include <complex>

class IirFilter
{
public:
    static constexpr int MAX_SECTIONS = 8;
    static constexpr int MAX_CHANNELS = 2;

    // One second-order section, a0 normalised to 1:
    // H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0;
        double a1 = 0.0, a2 = 0.0;
    };

    // Passes everything through until a design is set up.
    IirFilter();

    // Each setup replaces the design and clears the state. A design with parameters outside its
    // range (order, frequencies at or beyond Nyquist, non-positive Q or ripple) returns false and
    // leaves the filter passing everything through.
    bool setupRbjLowPass(double sampleRate, double cutoffHz, double q);
    bool setupRbjHighPass(double sampleRate, double cutoffHz, double q);
    // Order 1..16. Unity gain at DC; the passband ripples within rippleDb of it (above it for even orders).
    bool setupChebyshevLowPass(int order, double sampleRate, double cutoffHz, double rippleDb);
    // Prototype order 1..8 (twice as many poles). The band edges are centre -/+ width / 2 (kept inside
    // 0..Nyquist); unity gain at centreHz, the passband ripples within rippleDb of it.
    bool setupChebyshevBandPass(int order, double sampleRate, double centreHz, double widthHz,
                                double rippleDb);

    void reset();

    // State that is not finite after a block is reset, so one bad sample cannot silence the filter.
    // In place. channels[c] holds numFrames samples of channel c (c < numChannels <= MAX_CHANNELS).
    void process(unsigned numFrames, float* const* channels, int numChannels = 2);
    void processChannel(int channel, float* samples, unsigned numSamples);
    // In place on interleaved stereo.
    void processInterleaved(float* buffer, unsigned numFrames);
    // From interleaved stereo `in` into `out` (which may be `in`).
    void processInterleaved(const float* in, float* out, unsigned numFrames);

    // Three filters on the same interleaved stereo input in one pass, each into its own interleaved
    // output: the same results as processInterleaved(in, out) on each, bit for bit, in less time.
    static void processBands(IirFilter& a, IirFilter& b, IirFilter& c, const float* in, float* outA,
                             float* outB, float* outC, unsigned numFrames);

    // Complex frequency response of the current design at frequency freqHz.
    std::complex<double> response(double freqHz) const;

    int numSections() const { return m_iNumSections; }
    const Section& section(int i) const { return m_sections[i]; }
    double sampleRate() const { return m_dSampleRate; }

private:
    struct State
    {
        double w1 = 0.0, w2 = 0.0;
    };

    void setPassThrough();
    static void settle(State& st);
    void processPair(float* left, float* right, unsigned stride, unsigned numFrames);
    template <int N>
    void processPairSections(const float* inLeft, const float* inRight, float* left, float* right,
                             unsigned stride, unsigned numFrames);
    void normaliseAt(double freqHz, double gain);
    template <int NA, int NB, int NC>
    static void processBandSections(IirFilter& a, IirFilter& b, IirFilter& c, const float* in, float* outA,
                                    float* outB, float* outC, unsigned numFrames);

    Section m_sections[MAX_SECTIONS];
    State m_state[MAX_CHANNELS][MAX_SECTIONS];
    int m_iNumSections = 0;
    double m_dSampleRate = 44100.0;
};

// Convenience designs, set up at construction.
class RbjLowPass : public IirFilter
{
public:
    RbjLowPass(double sampleRate, double cutoffHz, double q) { setupRbjLowPass(sampleRate, cutoffHz, q); }
};

class RbjHighPass : public IirFilter
{
public:
    RbjHighPass(double sampleRate, double cutoffHz, double q) { setupRbjHighPass(sampleRate, cutoffHz, q); }
};

class ChebyshevLowPass : public IirFilter
{
public:
    ChebyshevLowPass(int order, double sampleRate, double cutoffHz, double rippleDb)
    {
        setupChebyshevLowPass(order, sampleRate, cutoffHz, rippleDb);
    }
};

class ChebyshevBandPass : public IirFilter
{
public:
    ChebyshevBandPass(int order, double sampleRate, double centreHz, double widthHz, double rippleDb)
    {
        setupChebyshevBandPass(order, sampleRate, centreHz, widthHz, rippleDb);
    }
};
