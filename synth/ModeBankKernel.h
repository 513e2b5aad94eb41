// The quiet-block loop of the modal synthesizer's partial bank, shared by the builds for plain SSE2 and
// for AVX2 (ModeBankWide.cpp, chosen at run time). Everything here has internal linkage, so the two
// builds never stand in for each other.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

class ModeBank;

// One voice's quiet stretch: count samples in which no glide, interval end or count change happens.
struct QuietBlock
{
    float* phase;
    float* frequency;
    const float* amplitude;
    // Each partial's per-sample frequency factor: the drop, or 1 where it does not act.
    const float* drop;
    const float* table;
    // The table with entry `length` repeating entry 0, for the vector loops.
    const float* lookup;
    int length;
    float scale;
    float w;
    int count;
    // Per-sample sums the loop adds to.
    float* sums;
    // One partial's sample on the checked path (lookup, advance, drop); returns its part of the sum.
    float (*checked)(const QuietBlock& block, int partial);
    ModeBank* bank;
};

namespace
{
namespace modekernel
{
constexpr int MAX_BLOCK = 256;
// The most partials a block holds.
constexpr int MAX_PARTIALS = 100;
constexpr double TWO_PI = 2.0 * M_PI;
// 2 pi as the float just above it plus a small remainder: for 2 pi < x < 4 pi, (x - TWO_PI_HIGH) is exact
// and adding TWO_PI_LOW rounds to the same float as x - 2 pi taken in double.
const float TWO_PI_HIGH = float(TWO_PI);
const float TWO_PI_LOW = float(double(TWO_PI_HIGH) - TWO_PI);
// The bits of the last float below 4 pi.
const unsigned BELOW_FOUR_PI = std::bit_cast<unsigned>(float(2.0 * TWO_PI)) - 1u;

#if defined(__SSE2__)
struct Sse
{
    static constexpr int W = 4;
    typedef __m128 F;
    typedef __m128i I;
    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F set1(float x) { return _mm_set1_ps(x); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    typedef __m128i M;
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static I truncate(F a) { return _mm_cvttps_epi32(a); }
    static I bits(F a) { return _mm_castps_si128(a); }
    // Limits for above(), sign-flipped for the signed compare.
    static I limit(unsigned x) { return _mm_set1_epi32(int(x ^ 0x80000000u)); }
    // Lanes whose value, taken unsigned, lies above the limit.
    static M above(I a, I limit)
    {
        return _mm_cmpgt_epi32(_mm_xor_si128(a, _mm_set1_epi32(int(0x80000000u))), limit);
    }
    static M orM(M a, M b) { return _mm_or_si128(a, b); }
    static M none() { return _mm_setzero_si128(); }
    static bool any(M m) { return _mm_movemask_ps(_mm_castsi128_ps(m)) != 0; }
    // a where the lane is at or above the limit, else b.
    static F selectAtOrAbove(F x, F limit, F a, F b)
    {
        const F over = _mm_cmpge_ps(x, limit);
        return _mm_or_ps(_mm_and_ps(over, a), _mm_andnot_ps(over, b));
    }
    static void storeIndices(unsigned* p, I index) { _mm_store_si128(reinterpret_cast<__m128i*>(p), index); }
    // x - 4 pi taken in double and rounded to float: fmod (x, 2 pi) for 4 pi <= x < 6 pi, exactly.
    static F minusFourPi(F x)
    {
        const __m128d fourPi = _mm_set1_pd(2.0 * TWO_PI);
        const __m128 low = _mm_cvtpd_ps(_mm_sub_pd(_mm_cvtps_pd(x), fourPi));
        const __m128 high = _mm_cvtpd_ps(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), fourPi));
        return _mm_movelh_ps(low, high);
    }
    static F gather(const float* table, I index)
    {
        alignas(16) unsigned at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        // Read back through memory: cheaper than moving each lane out of the vector register.
        asm volatile("" : "+m"(at));
        return _mm_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
    }
};
#endif

#if defined(__AVX2__)
struct Avx2
{
    static constexpr int W = 8;
    typedef __m256 F;
    typedef __m256i I;
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F set1(float x) { return _mm256_set1_ps(x); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    typedef __m256i M;
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    static I bits(F a) { return _mm256_castps_si256(a); }
    static I limit(unsigned x) { return _mm256_set1_epi32(int(x ^ 0x80000000u)); }
    static M above(I a, I limit)
    {
        return _mm256_cmpgt_epi32(_mm256_xor_si256(a, _mm256_set1_epi32(int(0x80000000u))), limit);
    }
    static M orM(M a, M b) { return _mm256_or_si256(a, b); }
    static M none() { return _mm256_setzero_si256(); }
    static bool any(M m) { return _mm256_movemask_ps(_mm256_castsi256_ps(m)) != 0; }
    static F selectAtOrAbove(F x, F limit, F a, F b)
    {
        return _mm256_blendv_ps(b, a, _mm256_cmp_ps(x, limit, _CMP_GE_OQ));
    }
    static F gather(const float* table, I index) { return _mm256_i32gather_ps(table, index, 4); }
    static void storeIndices(unsigned* p, I index)
    {
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), index);
    }
    static F minusFourPi(F x)
    {
        const __m256d fourPi = _mm256_set1_pd(2.0 * TWO_PI);
        const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), fourPi));
        const __m128 high =
            _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), fourPi));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
    }
};
#endif

template <class V> struct Constants
{
    typename V::F scale, w, twoPiHigh, twoPiLow, fourPi;
    typename V::I lastIndex, belowFourPi;
    // The lookup table, whose entry `length` repeats entry 0.
    const float* table;
};

// Runs G groups of W partials from sample `from` until the block ends or a sample needs the checked
// path in any of them; returns that sample. Nothing is called inside, so the constants stay in
// registers, and the groups' phase chains overlap. The arithmetic is the scalar path's, lane by lane.
template <class V, int G>
inline int run(const Constants<V>& c, typename V::F* phase, typename V::F* frequency,
               const typename V::F* amplitude, const typename V::F* drop, float* sums, int from, int count)
{
    typedef typename V::F F;
    typedef typename V::I I;
    F p[G], f[G];
    _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g)
    {
        p[g] = phase[g];
        f[g] = frequency[g];
    }
    // Unsigned index > length: negative, past the end, or the conversion's invalid value. Once in, a
    // phase stays in 0..2 pi, whose indices lie in 0..length: only the entry needs the test.
    {
        typename V::M bad = V::none();
        _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g) bad =
            V::orM(bad, V::above(V::truncate(V::mul(p[g], c.scale)), c.lastIndex));
        if (V::any(bad))
            return from;
    }
    int n = from;
    for (; n < count; ++n)
    {
        I index[G];
        F next[G];
        typename V::M bad = V::none();
        _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g)
        {
            index[g] = V::truncate(V::mul(p[g], c.scale));
            next[g] = V::add(p[g], V::mul(f[g], c.w));
            // Not 0 <= next < 4 pi. Non-negative floats order like their bits taken unsigned; negative
            // ones, NaN and larger values all lie above.
            bad = V::orM(bad, V::above(V::bits(next[g]), c.belowFourPi));
        }
        if (__builtin_expect(V::any(bad), 0))
            break;
        float* const s = sums + V::W * n;
        F sum = V::load(s);
        _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g)
        {
            sum = V::add(sum, V::mul(amplitude[g], V::gather(c.table, index[g])));
            const F wrapped = V::add(V::sub(next[g], c.twoPiHigh), c.twoPiLow);
            p[g] = V::selectAtOrAbove(next[g], c.twoPiHigh, wrapped, next[g]);
            f[g] = V::mul(f[g], drop[g]);
        }
        V::store(s, sum);
    }
    _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g)
    {
        phase[g] = p[g];
        frequency[g] = f[g];
    }
    return n;
}

// One group of W partials from `first` through the whole block.
template <class V> void runGroup(const QuietBlock& b, const Constants<V>& c, int first, float* sums)
{
    typedef typename V::F F;
    const F drop = V::load(b.drop + first);
    const F a = V::load(b.amplitude + first);
    F p = V::load(b.phase + first);
    F f = V::load(b.frequency + first);
    for (int n = 0; n < b.count; ++n)
    {
        n = run<V, 1>(c, &p, &f, &a, &drop, sums, n, b.count);
        if (n == b.count)
            break;
        // A sample that the fast path cannot take: the group takes it checked.
        V::store(b.phase + first, p);
        V::store(b.frequency + first, f);
        for (int k = first; k < first + V::W; ++k)
            b.sums[n] += b.checked(b, k);
        p = V::load(b.phase + first);
        f = V::load(b.frequency + first);
    }
    V::store(b.phase + first, p);
    V::store(b.frequency + first, f);
}

// The last partials, fewer than W, as one group filled up with silent lanes that never need the checked
// path. Should one of the real ones need it, they finish the block on it from there. Returns end.
template <class V> int runTail(const QuietBlock& b, const Constants<V>& c, int first, int end, float* sums)
{
    typedef typename V::F F;
    const int real = end - first;
    alignas(64) float lanes[4][V::W] = {};
    for (int k = 0; k < V::W; ++k)
        lanes[3][k] = 1.0f;
    for (int k = 0; k < real; ++k)
    {
        lanes[0][k] = b.phase[first + k];
        lanes[1][k] = b.frequency[first + k];
        lanes[2][k] = b.amplitude[first + k];
        lanes[3][k] = b.drop[first + k];
    }
    F p = V::load(lanes[0]), f = V::load(lanes[1]);
    const F a = V::load(lanes[2]), drop = V::load(lanes[3]);
    const int stopped = run<V, 1>(c, &p, &f, &a, &drop, sums, 0, b.count);
    V::store(lanes[0], p);
    V::store(lanes[1], f);
    for (int k = 0; k < real; ++k)
    {
        b.phase[first + k] = lanes[0][k];
        b.frequency[first + k] = lanes[1][k];
    }
    for (int n = stopped; n < b.count; ++n)
        for (int k = first; k < end; ++k)
            b.sums[n] += b.checked(b, k);
    return end;
}

// Samples per pass of the steady path: the indices of one pass stay in the first-level cache.
constexpr int STEADY_PASS = 64;
// The largest phase step the steady path takes: any phase in 0..2 pi plus this stays below 4 pi.
const unsigned STEADY_MAX_STEP = std::bit_cast<unsigned>(6.0f);
// The same for partials above the sample rate, which wrap once or twice: below 6 pi.
const unsigned WIDE_MAX_STEP = std::bit_cast<unsigned>(12.0f);
// The bits of the first float above 2 pi: no phase the wrap leaves is larger.
const unsigned AT_MOST_TWO_PI_HIGH = std::bit_cast<unsigned>(TWO_PI_HIGH);

inline float mulAdd(float a, float b, float sum)
{
#if defined(__FMA__)
    // Rounds the sum once instead of twice; the phases, which must round as the scalar path rounds
    // them, never pass through here.
    return __builtin_fmaf(a, b, sum);
#else
    return sum + a * b;
#endif
}

// One group of W partials without a drop, whose phases lie in 0..2 pi and whose steps in 0..6 (0..12
// for a wide group): every sample of the block stays on the fast path without a test, since phase +
// step stays below 4 pi (6 pi) and the wrap brings it back into 0..2 pi. Lanes beyond `real` are
// silent (amplitude 0, step 0).
template <class V> struct SteadyGroup
{
    int first;
    int real;
    alignas(32) float phase[V::W];
    alignas(32) float step[V::W];
    alignas(32) float amplitude[V::W];
};

enum SteadyKind
{
    NOT_STEADY,
    STEADY,
    // Steady, with steps up to 12: a phase may pass 4 pi and wrap twice.
    STEADY_WIDE
};

// Loads the group at `first` (real partials, at most W) and tells whether it is steady.
template <class V>
SteadyKind loadSteady(const QuietBlock& b, const Constants<V>& c, int first, int real, SteadyGroup<V>& group)
{
    group.first = first;
    group.real = real;
    for (int k = 0; k < V::W; ++k)
    {
        const bool in = k < real;
        group.phase[k] = in ? b.phase[first + k] : 0.0f;
        group.amplitude[k] = in ? b.amplitude[first + k] : 0.0f;
        if (in && b.drop[first + k] != 1.0f)
            return NOT_STEADY;
    }
    alignas(32) float frequency[V::W] = {};
    for (int k = 0; k < real; ++k)
        frequency[k] = b.frequency[first + k];
    // The step as the scalar path computes it each sample: the frequency times w, rounded to float.
    const typename V::F step = V::mul(V::load(frequency), c.w);
    V::store(group.step, step);
    if (V::any(V::orM(V::above(V::bits(step), V::limit(WIDE_MAX_STEP)),
                      V::above(V::bits(V::load(group.phase)), V::limit(AT_MOST_TWO_PI_HIGH)))))
        return NOT_STEADY;
    return V::any(V::above(V::bits(step), V::limit(STEADY_MAX_STEP))) ? STEADY_WIDE : STEADY;
}

// The reads of one steady group: count samples of W indices each, `stride` apart, with the W
// amplitudes in registers (out of line, so that nothing of the caller's competes for them); adds
// each sample's sum to sums.
template <int W>
__attribute__((noinline)) void readSteady(const float* table, const unsigned* at, int stride,
                                          const float* amplitude, float* sums, int count)
{
    float a[W];
    for (int k = 0; k < W; ++k)
        a[k] = amplitude[k];
    for (int n = 0; n < count; ++n, at += stride)
    {
        // Two indices per load. The first products start the sums, so that no amplitude register is
        // overwritten.
        uint64_t pair;
        std::memcpy(&pair, at, sizeof(pair));
        float s0 = a[0] * table[uint32_t(pair)];
        float s1 = a[1] * table[uint32_t(pair >> 32)];
        _Pragma("GCC unroll 8") for (int k = 2; k < W; k += 2)
        {
            std::memcpy(&pair, at + k, sizeof(pair));
            s0 = mulAdd(a[k], table[uint32_t(pair)], s0);
            s1 = mulAdd(a[k + 1], table[uint32_t(pair >> 32)], s1);
        }
        sums[n] += s0 + s1;
    }
}

// G steady groups through the block: per pass, the table indices of every sample first (the phase
// chains of the groups overlap), then the reads, one group at a time with its amplitudes in registers.
// The lane sums are added to the block's per-sample sums.
template <class V, int G, bool Wide>
void runSteady(const QuietBlock& b, const Constants<V>& c, SteadyGroup<V>* groups)
{
    typedef typename V::F F;
    alignas(64) unsigned indices[STEADY_PASS * G * V::W];
    for (int from = 0; from < b.count; from += STEADY_PASS)
    {
        const int to = from + STEADY_PASS < b.count ? from + STEADY_PASS : b.count;
        // The phases live in registers through the index loop only, leaving them all to the reads.
        // The steps are read from memory each sample: registers are left for more phase chains.
        F p[G];
        _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g) p[g] = V::load(groups[g].phase);
        unsigned* row = indices;
        for (int n = from; n < to; ++n)
        {
            _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g)
            {
                V::storeIndices(row + V::W * g, V::truncate(V::mul(p[g], c.scale)));
                const F next = V::add(p[g], V::load(groups[g].step));
                const F wrapped = V::add(V::sub(next, c.twoPiHigh), c.twoPiLow);
                p[g] = V::selectAtOrAbove(next, c.twoPiHigh, wrapped, next);
                if (Wide)
                    p[g] = V::selectAtOrAbove(next, c.fourPi, V::minusFourPi(next), p[g]);
            }
            row += G * V::W;
        }
        _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g) V::store(groups[g].phase, p[g]);
        for (int g = 0; g < G; ++g)
            readSteady<V::W>(c.table, indices + V::W * g, G * V::W, groups[g].amplitude, b.sums + from,
                             to - from);
    }
    for (int g = 0; g < G; ++g)
    {
        for (int k = 0; k < groups[g].real; ++k)
            b.phase[groups[g].first + k] = groups[g].phase[k];
    }
}

// Runs the collected steady groups in passes of at most eight, as even as they can be: the more
// phase chains overlap, the less their latency shows, and a pass of one would be all latency.
template <class V, bool Wide>
void runSteadyGroups(const QuietBlock& b, const Constants<V>& c, SteadyGroup<V>* groups, int count)
{
    const int passes = (count + 7) / 8;
    for (int pass = 0, g = 0; pass < passes; ++pass)
    {
        const int n = (count - g) / (passes - pass);
        switch (n)
        {
        case 8:
            runSteady<V, 8, Wide>(b, c, groups + g);
            break;
        case 7:
            runSteady<V, 7, Wide>(b, c, groups + g);
            break;
        case 6:
            runSteady<V, 6, Wide>(b, c, groups + g);
            break;
        case 5:
            runSteady<V, 5, Wide>(b, c, groups + g);
            break;
        case 4:
            runSteady<V, 4, Wide>(b, c, groups + g);
            break;
        case 3:
            runSteady<V, 3, Wide>(b, c, groups + g);
            break;
        case 2:
            runSteady<V, 2, Wide>(b, c, groups + g);
            break;
        default:
            runSteady<V, 1, Wide>(b, c, groups + g);
            break;
        }
        g += n;
    }
}

// The partials first..end in groups of W, the last one filled up; adds their sums to the block's and
// returns end.
template <class V> int runPartials(const QuietBlock& b, int first, int end)
{
    if (end <= first)
        return first;
    Constants<V> c;
    c.scale = V::set1(b.scale);
    c.w = V::set1(b.w);
    c.twoPiHigh = V::set1(TWO_PI_HIGH);
    c.twoPiLow = V::set1(TWO_PI_LOW);
    c.lastIndex = V::limit(unsigned(b.length));
    c.belowFourPi = V::limit(BELOW_FOUR_PI);
    c.fourPi = V::set1(std::bit_cast<float>(BELOW_FOUR_PI + 1u));
    c.table = b.lookup;
    // Steady groups take the fast path; the others (a drop, a step of a cycle or more, a phase out
    // of range) are tested sample by sample.
    constexpr int MAX_GROUPS = (MAX_PARTIALS + V::W - 1) / V::W;
    // Steady groups from the front, wide ones from the back.
    SteadyGroup<V> steady[MAX_GROUPS];
    int numSteady = 0, numWide = 0;
    alignas(64) float sums[V::W * MAX_BLOCK];
    bool tested = false;
    for (int i = first; i < end; i += V::W)
    {
        const int real = end - i < V::W ? end - i : V::W;
        if (numSteady + numWide < MAX_GROUPS)
        {
            SteadyGroup<V>& group = steady[numSteady];
            const SteadyKind kind = loadSteady<V>(b, c, i, real, group);
            if (kind == STEADY)
            {
                ++numSteady;
                continue;
            }
            if (kind == STEADY_WIDE)
            {
                ++numWide;
                steady[MAX_GROUPS - numWide] = group;
                continue;
            }
        }
        if (!tested)
        {
            std::memset(sums, 0, sizeof(float) * V::W * size_t(b.count));
            tested = true;
        }
        if (real == V::W)
            runGroup<V>(b, c, i, sums);
        else
            runTail<V>(b, c, i, end, sums);
    }
    runSteadyGroups<V, false>(b, c, steady, numSteady);
    runSteadyGroups<V, true>(b, c, steady + MAX_GROUPS - numWide, numWide);
    if (tested)
    {
        for (int n = 0; n < b.count; ++n)
        {
            float total = 0.0f;
            for (int k = 0; k < V::W; ++k)
                total += sums[V::W * n + k];
            b.sums[n] += total;
        }
    }
    return end;
}
} // namespace modekernel
} // namespace
