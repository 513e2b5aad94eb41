// The base64 text of the page stream and the float to 16-bit conversion of the renders.
#include "Base64.h"
#include "PcmConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// The length is passed explicitly, so text holding zero bytes is encoded in full instead of ending
// at the first one.
std::string encode(const std::string& s)
{
    return base64Encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}
} // namespace

TEST(Base64, EncodesTheStandardVectorsWithPadding)
{
    // Lengths 0 to 6 cover each remainder modulo 3 twice: one byte left over gives "==", two give
    // "=", none gives no padding.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : cases)
    {
        EXPECT_EQ(encode(plain), coded) << plain;
        EXPECT_EQ(base64Decode(coded), plain) << coded;
    }
}

TEST(Base64, AllByteValuesRoundTripAndUseTheWholeAlphabet)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    std::string coded = encode(bytes);
    // 256 bytes are 85 groups of three plus one byte, so 86 groups of four characters: 344 with
    // padding.
    EXPECT_EQ(coded.size(), 344u);
    // The last two symbols of the alphabet come from the high bytes: 249 starts a group and its
    // top six bits are 62, '+'; 252 starts the next with 63, '/'.
    EXPECT_NE(coded.find('+'), std::string::npos);
    EXPECT_NE(coded.find('/'), std::string::npos);
    EXPECT_EQ(base64Decode(coded), bytes);
}

TEST(Base64, DecodingStopsAtALineBreakOrPadding)
{
    // The decoder stops at a line break and does not skip it, so a caller with wrapped text must
    // join or split the lines first.
    EXPECT_EQ(base64Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(base64Decode("Zm8=Zm9v"), "fo");
    EXPECT_TRUE(isBase64('a'));
    EXPECT_TRUE(isBase64('/'));
    EXPECT_FALSE(isBase64('='));
    EXPECT_FALSE(isBase64('\n'));
}

TEST(PcmConverter, ScalesRoundsAndClipsWithinOneStepOfDither)
{
    const float in[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 1e9f, -1e9f};
    int16_t out[9];
    TriangularDither dither;
    convertFloatToInt16(in, out, 9, dither);
    EXPECT_LE(std::abs(out[0]), 1);
    // 0.5 * 32767 + 0.5 is 16384, and a dither strictly between -1 and 1 then floors to 16383 or
    // 16384.
    EXPECT_NEAR(out[1], 16384, 1);
    EXPECT_NEAR(out[2], -16384, 1);
    EXPECT_GE(out[3], 32766);
    EXPECT_LE(out[4], -32766);
    // 2.0 scales to 65534, far beyond the reach of the dither, so the clipped result is exact.
    EXPECT_EQ(out[5], 32767);
    EXPECT_EQ(out[6], -32768);
    EXPECT_EQ(out[7], 32767);
    EXPECT_EQ(out[8], -32768);
}

TEST(PcmConverter, NanBecomesSilenceNotAnUndefinedValue)
{
    // Converting NaN to an integer is undefined in C++, so it has to become 0 first; dither still
    // applies, hence the tolerance of 1.
    const float in[] = {std::nanf(""), -std::nanf("")};
    int16_t out[2];
    TriangularDither dither;
    convertFloatToInt16(in, out, 2, dither);
    EXPECT_LE(std::abs(out[0]), 1);
    EXPECT_LE(std::abs(out[1]), 1);
}

TEST(PcmConverter, DitherIsTriangularZeroMeanAndRestartsWithAFreshState)
{
    TriangularDither dither;
    const int n = 200000;
    double sum = 0.0;
    int nearZero = 0, nearEdge = 0;
    std::vector<float> first;
    for (int i = 0; i < n; ++i)
    {
        float d = dither.next();
        ASSERT_GT(d, -1.0f);
        ASSERT_LT(d, 1.0f);
        sum += d;
        if (std::fabs(d) < 0.1f)
            ++nearZero;
        if (std::fabs(d) > 0.9f)
            ++nearEdge;
        // The opening values are kept to compare with the sequence after reset().
        if (i < 16)
            first.push_back(d);
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    // A triangular density is highest at 0 and lowest at the edges; a uniform one would be flat.
    EXPECT_GT(nearZero, 5 * nearEdge);

    dither.reset();
    for (float d : first)
        EXPECT_EQ(dither.next(), d);
}

TEST(PcmConverter, TheSameBlockConvertsToTheSameBytesEachTimeWithAFreshDither)
{
    std::vector<float> block(1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
    std::vector<int16_t> a(1024), b(1024);
    TriangularDither d1, d2;
    convertFloatToInt16(block.data(), a.data(), 1024, d1);
    // Advancing d2 first makes the reset matter: it must return to the state of a newly built
    // dither.
    d2.next();
    d2.reset();
    convertFloatToInt16(block.data(), b.data(), 1024, d2);
    EXPECT_EQ(a, b);
}

// Every sample, whatever its place in a run, converts by the one rule: floor(x * 32767 + dither + 0.5),
// clipped to 16 bits, NaN as silence; with and without dither.
TEST(PcmConverter, EverySampleFollowsTheRuleWhereverItLies)
{
    // Half-step values pin down the ties: 0.5 / 32767 rounds up to 1, while -0.5 / 32767 gives 0.
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             1.5f,
                             -1.5f,
                             1e30f,
                             -1e30f,
                             INFINITY,
                             -INFINITY,
                             NAN,
                             0.5f / 32767.0f,
                             -0.5f / 32767.0f,
                             1.0f / 32767.0f,
                             -1.0f / 32767.0f,
                             32767.5f / 32767.0f,
                             -32768.5f / 32767.0f,
                             1e-40f,
                             -1e-40f};
    std::vector<float> in;
    // The 19 values shift by three places modulo 8 with each copy, so each one meets several
    // positions in a run.
    for (int k = 0; k < 3; ++k)
        in.insert(in.end(), std::begin(special), std::end(special));
    for (int i = 0; i < 2000; ++i)
        in.push_back(1.2f * std::sin(0.37f * static_cast<float>(i)) + (i % 7 == 0 ? 0.5f / 32767.0f : 0.0f));
    auto rule = [](float x, float d)
    {
        // Without this, std::max would return -32768 for NaN, which is full scale and not silence.
        if (std::isnan(x))
            x = 0.0f;
        const float r = std::floor(x * 32767.0f + d + 0.5f);
        return static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, r)));
    };
    // Subtracting 5 from the longest count keeps the largest offset within the input.
    for (int offset : {0, 1, 3, 5})
        for (int count : {1, 7, 8, 9, 300, static_cast<int>(in.size()) - 5})
        {
            std::vector<int16_t> plain(count), dithered(count);
            convertFloatToInt16(in.data() + offset, plain.data(), count);
            // The two dithers start alike, so expected.next() matches only if the converter draws
            // one value per sample, in order, even for NaN and clipped samples.
            TriangularDither dither, expected;
            convertFloatToInt16(in.data() + offset, dithered.data(), count, dither);
            for (int i = 0; i < count; ++i)
            {
                const float x = in[offset + i];
                ASSERT_EQ(plain[i], rule(x, 0.0f)) << "sample " << x << " at " << i << " of " << count;
                ASSERT_EQ(dithered[i], rule(x, expected.next()))
                    << "sample " << x << " at " << i << " of " << count;
            }
        }
}
