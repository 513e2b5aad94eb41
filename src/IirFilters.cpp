/*
 * Designs audio filters as chains of second-order sections and runs them over float samples. The
 * setup methods turn frequencies into coefficients in m_sections; the Chebyshev ones place
 * analogue poles, map them to digital ones and scale the chain to gain 1 at a chosen frequency.
 * The process methods run a direct form II recursion through the sections, with two state values
 * per section and channel in m_state that carry over from call to call. Arithmetic is in double,
 * but samples are rounded to float between sections in the scalar and the vector paths alike, so
 * that the paths agree.
 */
#include "IirFilters.h"

#include <cstring>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
typedef std::complex<double> Complex;

// Bilinear transform on a frequency axis prewarped with tan(pi f / fs): z = (1 + s) / (1 - s).
Complex bilinear(Complex s)
{
    // The left half plane lands inside the unit circle, so stable analogue poles stay stable: s =
    // 0 gives z = 1 and s = -1 gives z = 0.
    return (1.0 + s) / (1.0 - s);
}

double prewarp(double freqHz, double sampleRate)
{
    // At a quarter of the sample rate this is tan(pi / 4) = 1. Towards half of it the value grows
    // without bound, which is why validFrequency stops short of that.
    return std::tan(M_PI * freqHz / sampleRate);
}

// Denominator of a section from its two digital poles (a conjugate pair or two real poles).
IirFilter::Section sectionFromPoles(Complex p1, Complex p2, double b0, double b1, double b2)
{
    IirFilter::Section s;
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b2;
    // From (1 - p1/z)(1 - p2/z): poles 0.5 + 0.5i and 0.5 - 0.5i give a1 = -1 and a2 = 0.5. The
    // imaginary parts cancel for the pairs named above, so nothing is lost by taking the real
    // part.
    s.a1 = -(p1 + p2).real();
    s.a2 = (p1 * p2).real();
    return s;
}

// Normalised (cutoff 1 rad/s) Chebyshev type I prototype pole k of order n; k < n / 2 have a
// positive imaginary part, and for odd n the pole (n - 1) / 2 is real.
Complex chebyshevPole(int k, int n, double rippleDb)
{
    // The ripple has to be above 0 dB: at 0, eps is 0 and 1 / eps below is not finite. About 3.01
    // dB gives eps = 1.
    double eps = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);
    double v0 = std::asinh(1.0 / eps) / n;
    // For n = 3, k = 0 gives pi / 6 and k = 1 gives pi / 2, whose cosine is 0 up to rounding: the
    // real pole.
    double theta = M_PI * (2 * k + 1) / (2.0 * n);
    return Complex(-std::sinh(v0) * std::sin(theta), std::cosh(v0) * std::cos(theta));
}

bool validFrequency(double freqHz, double sampleRate)
{
    return std::isfinite(freqHz) && freqHz > 0.0 && freqHz < sampleRate * 0.5;
}
} // namespace

IirFilter::IirFilter()
{
    setPassThrough();
}

void IirFilter::setPassThrough()
{
    // With a count of 0 the samples pass unchanged and response gives 1; coefficients left in
    // m_sections are not read.
    m_iNumSections = 0;
    reset();
}

// Clears the memory of the signal but not the coefficients, so the filter goes on as if silence
// had come before.
void IirFilter::reset()
{
    for (auto& channel : m_state)
        for (auto& s : channel)
            s = State();
}

bool IirFilter::setupRbjLowPass(double sampleRate, double cutoffHz, double q)
{
    // Comes before the checks, so a rejected design leaves a pass-through and not the previous
    // filter.
    setPassThrough();
    // The negated comparisons also turn down NaN, which a plain test for <= 0 would let through.
    if (!(sampleRate > 0.0) || !validFrequency(cutoffHz, sampleRate) || !(q > 0.0))
        return false;
    m_dSampleRate = sampleRate;
    double w0 = 2.0 * M_PI * cutoffHz / sampleRate;
    double cs = std::cos(w0);
    double alpha = std::sin(w0) / (2.0 * q);
    // The coefficients are divided by a0, so the recursion can take it as 1. With the cutoff at a
    // quarter of the sample rate and q = 0.5, alpha is 1, a0 is 2, and b0, b1, b2 come to 0.25,
    // 0.5, 0.25 with a1 and a2 about 0.
    double a0 = 1.0 + alpha;
    Section& s = m_sections[0];
    s.b0 = (1.0 - cs) / 2.0 / a0;
    s.b1 = (1.0 - cs) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * cs / a0;
    s.a2 = (1.0 - alpha) / a0;
    m_iNumSections = 1;
    return true;
}

bool IirFilter::setupRbjHighPass(double sampleRate, double cutoffHz, double q)
{
    setPassThrough();
    if (!(sampleRate > 0.0) || !validFrequency(cutoffHz, sampleRate) || !(q > 0.0))
        return false;
    m_dSampleRate = sampleRate;
    double w0 = 2.0 * M_PI * cutoffHz / sampleRate;
    double cs = std::cos(w0);
    double alpha = std::sin(w0) / (2.0 * q);
    double a0 = 1.0 + alpha;
    Section& s = m_sections[0];
    // b0 + b1 + b2 is 0, which blocks 0 Hz, and the gain at half the sample rate is 1. The
    // denominator is the same as the low-pass one.
    s.b0 = (1.0 + cs) / 2.0 / a0;
    s.b1 = -(1.0 + cs) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * cs / a0;
    s.a2 = (1.0 - alpha) / a0;
    m_iNumSections = 1;
    return true;
}

bool IirFilter::setupChebyshevLowPass(int order, double sampleRate, double cutoffHz, double rippleDb)
{
    setPassThrough();
    // A section holds two poles, so the order may be twice the number of sections.
    if (order < 1 || order > 2 * MAX_SECTIONS || !(sampleRate > 0.0) ||
        !validFrequency(cutoffHz, sampleRate) || !(rippleDb > 0.0) || !std::isfinite(rippleDb))
        return false;
    m_dSampleRate = sampleRate;
    // Scales the prototype's cutoff of 1 to the wanted one. The cutoff is the edge of the ripple
    // band, not in general the 3 dB point.
    double wc = prewarp(cutoffHz, sampleRate);
    int n = 0;
    // Conjugate pairs; all zeros of a low-pass sit at z = -1.
    for (int k = 0; k < order / 2; ++k)
    {
        Complex z = bilinear(wc * chebyshevPole(k, order, rippleDb));
        m_sections[n++] = sectionFromPoles(z, std::conj(z), 1.0, 2.0, 1.0);
    }
    // An odd order leaves one real pole for a first-order section: order 5 makes two pairs and
    // this one, 3 sections.
    if (order & 1)
    {
        Complex z = bilinear(wc * chebyshevPole(order / 2, order, rippleDb));
        Section s;
        s.b0 = 1.0;
        s.b1 = 1.0;
        s.b2 = 0.0;
        s.a1 = -z.real();
        s.a2 = 0.0;
        m_sections[n++] = s;
    }
    // Set before normaliseAt, which measures the chain through response and would see no sections
    // otherwise.
    m_iNumSections = n;
    // For even orders 0 Hz is a low point of the ripple, so the passband then rises above 1 by up
    // to rippleDb.
    normaliseAt(0.0, 1.0);
    return true;
}

bool IirFilter::setupChebyshevBandPass(int order, double sampleRate, double centreHz, double widthHz,
                                       double rippleDb)
{
    setPassThrough();
    // The band-pass transform doubles the poles, so each prototype pole takes a whole section:
    // order 3 makes 6 poles in 3 sections.
    if (order < 1 || order > MAX_SECTIONS || !(sampleRate > 0.0) || !validFrequency(centreHz, sampleRate) ||
        !(widthHz > 0.0) || !std::isfinite(widthHz) || !(rippleDb > 0.0) || !std::isfinite(rippleDb))
        return false;
    m_dSampleRate = sampleRate;
    // Band edges kept strictly inside (0, Nyquist).
    double nyquist = sampleRate * 0.5;
    // A centre of 100 Hz with a width of 400 Hz would begin at -100 Hz; at a sample rate of 48000
    // the lower edge becomes 0.024 Hz and the upper stays 300 Hz.
    double lowHz = std::max(centreHz - widthHz * 0.5, nyquist * 1e-6);
    double highHz = std::min(centreHz + widthHz * 0.5, nyquist * (1.0 - 1e-6));
    // A width too small to move centreHz in double arithmetic makes the edges equal and leaves no
    // band.
    if (!(highHz > lowHz))
        return false;
    double w1 = prewarp(lowHz, sampleRate);
    double w2 = prewarp(highHz, sampleRate);
    double bw = w2 - w1;
    double w0sq = w1 * w2;

    // Low-pass to band-pass: s -> (s^2 + w0^2) / (bw s); each prototype pole p gives the two
    // roots of s^2 - p bw s + w0^2. Every section gets one zero at z = 1 and one at z = -1.
    auto bandPoles = [&](Complex p, Complex& s1, Complex& s2)
    {
        Complex pb = p * bw;
        Complex root = std::sqrt(pb * pb - 4.0 * w0sq);
        s1 = (pb + root) * 0.5;
        s2 = (pb - root) * 0.5;
    };
    int n = 0;
    for (int k = 0; k < order / 2; ++k)
    {
        Complex s1, s2;
        bandPoles(chebyshevPole(k, order, rippleDb), s1, s2);
        Complex z1 = bilinear(s1), z2 = bilinear(s2);
        // s1 and s2 are not each other's conjugates here, so each is paired with its own. Those
        // stand for the conjugate prototype pole, which the loop does not visit.
        m_sections[n++] = sectionFromPoles(z1, std::conj(z1), 1.0, 0.0, -1.0);
        m_sections[n++] = sectionFromPoles(z2, std::conj(z2), 1.0, 0.0, -1.0);
    }
    if (order & 1)
    {
        // Drops the rounding remainder of the imaginary part, so that s1 and s2 are a conjugate
        // pair for a narrow band or two real poles for a wide one, as sectionFromPoles needs.
        Complex p(chebyshevPole(order / 2, order, rippleDb).real(), 0.0);
        Complex s1, s2;
        bandPoles(p, s1, s2);
        m_sections[n++] = sectionFromPoles(bilinear(s1), bilinear(s2), 1.0, 0.0, -1.0);
    }
    m_iNumSections = n;
    // The transform centres the band on the geometric mean of the prewarped edges, which need not
    // be centreHz, so the gain is measured and set at centreHz itself.
    normaliseAt(centreHz, 1.0);
    return true;
}

void IirFilter::normaliseAt(double freqHz, double gain)
{
    double mag = std::abs(response(freqHz));
    if (m_iNumSections == 0 || !(mag > 0.0) || !std::isfinite(mag))
        return;
    double scale = gain / mag;
    // The sections' gains multiply, so scaling one numerator scales the whole chain: a magnitude
    // of 4 and a wanted gain of 1 give a factor of 0.25.
    m_sections[0].b0 *= scale;
    m_sections[0].b1 *= scale;
    m_sections[0].b2 *= scale;
}

std::complex<double> IirFilter::response(double freqHz) const
{
    double w = 2.0 * M_PI * freqHz / m_dSampleRate;
    // 1/z on the unit circle at this frequency, the delay of one sample.
    Complex zi = std::polar(1.0, -w);
    Complex zi2 = zi * zi;
    Complex h(1.0, 0.0);
    for (int i = 0; i < m_iNumSections; ++i)
    {
        const Section& s = m_sections[i];
        h *= (s.b0 + s.b1 * zi + s.b2 * zi2) / (1.0 + s.a1 * zi + s.a2 * zi2);
    }
    return h;
}

void IirFilter::settle(State& st)
{
    // A decaying state would otherwise end in denormals, which are very slow; a NaN or infinity
    // that reached the input would stay in the state for good and silence the filter.
    if (!std::isfinite(st.w1) || !std::isfinite(st.w2))
        st = State();
    if (std::fabs(st.w1) < 1e-30)
        st.w1 = 0.0;
    if (std::fabs(st.w2) < 1e-30)
        st.w2 = 0.0;
}

void IirFilter::processChannel(int channel, float* samples, unsigned numSamples)
{
    if (channel < 0 || channel >= MAX_CHANNELS || m_iNumSections == 0)
        return;
    // Each section runs over the whole block in place, and the next one reads its output.
    for (int i = 0; i < m_iNumSections; ++i)
    {
        const Section s = m_sections[i];
        State st = m_state[channel][i];
        for (unsigned k = 0; k < numSamples; ++k)
        {
            double w = samples[k] - s.a1 * st.w1 - s.a2 * st.w2;
            double y = s.b0 * w + s.b1 * st.w1 + s.b2 * st.w2;
            st.w2 = st.w1;
            st.w1 = w;
            samples[k] = static_cast<float>(y);
        }
        // Once per call, not per sample: a NaN spoils the rest of this block, and the next call
        // starts from a zero state.
        settle(st);
        m_state[channel][i] = st;
    }
}

namespace
{
typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));
} // namespace

// Two channels at once, left and right in the two lanes of one vector: their recursions are independent
// and each lane does exactly the scalar arithmetic, so the result is the same to the bit.
template <int N>
void IirFilter::processPairSections(const float* inLeft, const float* inRight, float* left, float* right,
                                    unsigned stride, unsigned numFrames)
{
    // Frame by frame through all N sections, so that the sections' recurrences overlap instead of
    // running one after the other; each section sees its input rounded to float as before.
    Double2 b0[N], b1[N], b2[N], a1[N], a2[N], w1[N], w2[N];
    for (int i = 0; i < N; ++i)
    {
        const Section& s = m_sections[i];
        b0[i] = Double2{s.b0, s.b0};
        b1[i] = Double2{s.b1, s.b1};
        b2[i] = Double2{s.b2, s.b2};
        a1[i] = Double2{s.a1, s.a1};
        a2[i] = Double2{s.a2, s.a2};
        w1[i] = Double2{m_state[0][i].w1, m_state[1][i].w1};
        w2[i] = Double2{m_state[0][i].w2, m_state[1][i].w2};
    }
    for (unsigned k = 0; k < numFrames; ++k)
    {
        // Both samples are read before either output is written, so input and output may be the
        // same buffer.
        Float2 x = {inLeft[k * stride], inRight[k * stride]};
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i)
        {
            const Double2 w = __builtin_convertvector(x, Double2) - a1[i] * w1[i] - a2[i] * w2[i];
            x = __builtin_convertvector(b0[i] * w + b1[i] * w1[i] + b2[i] * w2[i], Float2);
            w2[i] = w1[i];
            w1[i] = w;
        }
        left[k * stride] = x[0];
        right[k * stride] = x[1];
    }
    for (int i = 0; i < N; ++i)
    {
        State l{w1[i][0], w2[i][0]};
        State r{w1[i][1], w2[i][1]};
        settle(l);
        settle(r);
        m_state[0][i] = l;
        m_state[1][i] = r;
    }
}

void IirFilter::processPair(float* left, float* right, unsigned stride, unsigned numFrames)
{
    // The section count becomes a template argument, which fixes the array sizes and the inner
    // loop's length.
    switch (m_iNumSections)
    {
    case 1:
        return processPairSections<1>(left, right, left, right, stride, numFrames);
    case 2:
        return processPairSections<2>(left, right, left, right, stride, numFrames);
    case 3:
        return processPairSections<3>(left, right, left, right, stride, numFrames);
    case 4:
        return processPairSections<4>(left, right, left, right, stride, numFrames);
    default:
        break;
    }
    // Reached with no sections, where nothing runs, or with more than 4. Going section by section
    // gives the same samples, as a section depends just on its input and its own state.
    for (int i = 0; i < m_iNumSections; ++i)
    {
        const Section s = m_sections[i];
        State l = m_state[0][i];
        State r = m_state[1][i];
        for (unsigned k = 0; k < numFrames; ++k)
        {
            double wl = left[k * stride] - s.a1 * l.w1 - s.a2 * l.w2;
            double wr = right[k * stride] - s.a1 * r.w1 - s.a2 * r.w2;
            left[k * stride] = static_cast<float>(s.b0 * wl + s.b1 * l.w1 + s.b2 * l.w2);
            right[k * stride] = static_cast<float>(s.b0 * wr + s.b1 * r.w1 + s.b2 * r.w2);
            l.w2 = l.w1;
            l.w1 = wl;
            r.w2 = r.w1;
            r.w1 = wr;
        }
        settle(l);
        settle(r);
        m_state[0][i] = l;
        m_state[1][i] = r;
    }
}

void IirFilter::process(unsigned numFrames, float* const* channels, int numChannels)
{
    if (numChannels >= 2 && m_iNumSections > 0)
    {
        processPair(channels[0], channels[1], 1, numFrames);
        return;
    }
    for (int c = 0; c < numChannels && c < MAX_CHANNELS; ++c)
        processChannel(c, channels[c], numFrames);
}

void IirFilter::processInterleaved(float* buffer, unsigned numFrames)
{
    if (m_iNumSections == 0)
        return;
    // With stride 2, frame 3 is buffer[6] on the left and buffer[7] on the right.
    processPair(buffer, buffer + 1, 2, numFrames);
}

void IirFilter::processInterleaved(const float* in, float* out, unsigned numFrames)
{
    // The common designs read their input once, straight from the source.
    switch (m_iNumSections)
    {
    case 2:
        return processPairSections<2>(in, in + 1, out, out + 1, 2, numFrames);
    case 4:
        return processPairSections<4>(in, in + 1, out, out + 1, 2, numFrames);
    default:
        // Other section counts copy first and then filter in place; with no sections the copy is
        // the result.
        if (in != out)
            std::memmove(out, in, sizeof(float) * 2 * numFrames);
        processInterleaved(out, numFrames);
    }
}

#if defined(__SSE2__)
// Left and right in the two lanes of one register: each lane computes what processPairSections
// computes for its channel, operation for operation (no fused multiply-add), so the results are the
// same; the three filters' recurrences overlap.
template <int NA, int NB, int NC>
void IirFilter::processBandSections(IirFilter& a, IirFilter& b, IirFilter& c, const float* in, float* outA,
                                    float* outB, float* outC, unsigned numFrames)
{
    constexpr int N = NA + NB + NC;
    // The filters must be three different objects: states are loaded before the loop and stored
    // after it, so one passed twice would keep just the last stored run.
    IirFilter* filters[3] = {&a, &b, &c};
    const int counts[3] = {NA, NB, NC};
    __m128d b0[N], b1[N], b2[N], a1[N], a2[N], w1[N], w2[N];
    // k numbers the sections of the three filters in one row: with counts 1, 3 and 1, a has 0, b
    // has 1 to 3 and c has 4.
    for (int f = 0, k = 0; f < 3; ++f)
        for (int i = 0; i < counts[f]; ++i, ++k)
        {
            const Section& s = filters[f]->m_sections[i];
            b0[k] = _mm_set1_pd(s.b0);
            b1[k] = _mm_set1_pd(s.b1);
            b2[k] = _mm_set1_pd(s.b2);
            a1[k] = _mm_set1_pd(s.a1);
            a2[k] = _mm_set1_pd(s.a2);
            // _mm_set_pd takes the high lane first, so left sits in the low lane, as it does in
            // the loaded frame.
            w1[k] = _mm_set_pd(filters[f]->m_state[1][i].w1, filters[f]->m_state[0][i].w1);
            w2[k] = _mm_set_pd(filters[f]->m_state[1][i].w2, filters[f]->m_state[0][i].w2);
        }
    float* outs[3] = {outA, outB, outC};
    for (unsigned n = 0; n < numFrames; ++n)
    {
        const __m128 frame = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(in + 2 * n)));
        int k = 0;
#pragma GCC unroll 3
        for (int f = 0; f < 3; ++f)
        {
            // Each filter starts from the input frame again: they run side by side, not as a
            // chain.
            __m128 x = frame;
#pragma GCC unroll 4
            for (int i = 0; i < counts[f]; ++i, ++k)
            {
                const __m128d xd = _mm_cvtps_pd(x);
                const __m128d w =
                    _mm_sub_pd(_mm_sub_pd(xd, _mm_mul_pd(a1[k], w1[k])), _mm_mul_pd(a2[k], w2[k]));
                const __m128d y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0[k], w), _mm_mul_pd(b1[k], w1[k])),
                                             _mm_mul_pd(b2[k], w2[k]));
                x = _mm_cvtpd_ps(y);
                w2[k] = w1[k];
                w1[k] = w;
            }
            _mm_store_sd(reinterpret_cast<double*>(outs[f] + 2 * n), _mm_castps_pd(x));
        }
    }
    for (int f = 0, k = 0; f < 3; ++f)
        for (int i = 0; i < counts[f]; ++i, ++k)
        {
            // _mm_store_pd needs 16-byte alignment.
            alignas(16) double v1[2], v2[2];
            _mm_store_pd(v1, w1[k]);
            _mm_store_pd(v2, w2[k]);
            for (int ch = 0; ch < 2; ++ch)
            {
                State st;
                st.w1 = v1[ch];
                st.w2 = v2[ch];
                settle(st);
                filters[f]->m_state[ch][i] = st;
            }
        }
}
#endif

void IirFilter::processBands(IirFilter& a, IirFilter& b, IirFilter& c, const float* in, float* outA,
                             float* outB, float* outC, unsigned numFrames)
{
#if defined(__SSE2__)
    // The master bus's band split: two biquads around a six-pole band-pass.
    if (a.m_iNumSections == 1 && b.m_iNumSections == 3 && c.m_iNumSections == 1)
        return processBandSections<1, 3, 1>(a, b, c, in, outA, outB, outC, numFrames);
#endif
    // in is read again for b and c, so outA and outB must not overlap it.
    a.processInterleaved(in, outA, numFrames);
    b.processInterleaved(in, outB, numFrames);
    c.processInterleaved(in, outC, numFrames);
}
