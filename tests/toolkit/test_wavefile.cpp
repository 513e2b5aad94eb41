/*
 * Checks the WAV reader and the header writer against files and headers whose bytes are known. A
 * WavSpec describes a file, buildWav() turns it into bytes, and the fixture's write() and read()
 * pass those through a temporary directory and readWaveFile(), which also checks the outputs on
 * success and failure. Expected samples come from expectedFloats() and are compared exactly. The
 * header writer is tested on its own, by bytes and sizes, and once together with the reader.
 */
#include "Platform.h"
#include "WaveFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

typedef std::vector<unsigned char> Bytes;

// Low byte first, whatever the byte order of the machine: 44100 (0xAC44) becomes 44 AC. put32()
// builds on this and writes the low half first.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putId(Bytes& b, const char* id)
{
    // Byte by byte: GCC 12 misreads a ranged insert into an empty vector as an overflow.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id[i]));
}

// The defaults describe a file the reader accepts; a test changes just the fields it is about.
struct WavSpec
{
    uint16_t format = 1, channels = 2, bits = 16;
    uint32_t rate = 44100, fmtSize = 16;
    int byteRateDelta = 0, blockAlignDelta = 0;
    std::vector<std::pair<std::string, Bytes>> chunksBeforeData;
    std::vector<int16_t> samples;
    // A negative value means no override. With 64 bits, the whole unsigned range up to 0xFFFFFFFF
    // can be given without being taken for that mark.
    int64_t dataSizeOverride = -1;
    unsigned extraDataBytes = 0; // raw bytes after the samples inside the data chunk
};

// With a 16-byte format chunk the parts fall at fixed offsets, which some tests patch: RIFF at 0,
// WAVE at 8, the format chunk at 12, and at 36 the data chunk or the first chunk put before it.
// Samples of a plain file start at 44.
Bytes buildWav(const WavSpec& s)
{
    Bytes b;
    putId(b, "RIFF");
    put32(b, 0); // ignored by the reader
    putId(b, "WAVE");
    putId(b, "fmt ");
    put32(b, s.fmtSize);
    put16(b, s.format);
    put16(b, s.channels);
    put32(b, s.rate);
    // Derived from the spec's own fields, so a mono or 24-bit variant stays consistent in itself
    // and has to be rejected for that field. The deltas break the match on purpose. The defaults
    // give 44100 * 2 * 16 / 8 = 176400, and 4 for the block align.
    put32(b, s.rate * s.channels * s.bits / 8 + s.byteRateDelta);
    put16(b, s.channels * s.bits / 8 + s.blockAlignDelta);
    put16(b, s.bits);
    // Fills a format chunk declared longer than 16 bytes, so the next chunk still starts where the
    // declared size says.
    for (unsigned i = 16; i < s.fmtSize; ++i)
        b.push_back(0);
    for (const auto& c : s.chunksBeforeData)
    {
        putId(b, c.first.c_str());
        put32(b, c.second.size());
        b.insert(b.end(), c.second.begin(), c.second.end());
    }
    putId(b, "data");
    const uint32_t size = s.samples.size() * 2 + s.extraDataBytes;
    put32(b, s.dataSizeOverride >= 0 ? uint32_t(s.dataSizeOverride) : size);
    for (int16_t v : s.samples)
        put16(b, uint16_t(v));
    for (unsigned i = 0; i < s.extraDataBytes; ++i)
        b.push_back(0x7F);
    return b;
}

class WaveFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests of this fixture do not share or delete
        // each other's files.
        m_dir = fs::temp_directory_path() /
                ("moodloom_wav_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const Bytes& bytes, const std::string& name = "t.wav")
    {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, destroyed at the end of this statement; the file is therefore
        // flushed and closed before the path is handed on.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    // Reads and checks the contract on failure: outputs null and 0.
    int read(const std::string& path, std::vector<float>& out)
    {
        // Neither start value is a valid result, so a failing call that leaves its outputs
        // untouched is caught below.
        float* samples = reinterpret_cast<float*>(0x1);
        int n = -1;
        const int rc = readWaveFile(path, &samples, &n);
        out.clear();
        if (rc != 0)
        {
            EXPECT_EQ(samples, nullptr);
            EXPECT_EQ(n, 0);
            return rc;
        }
        // Holds for a file without samples too: success means a pointer that is not null, even
        // when n is 0.
        EXPECT_NE(samples, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(samples) % 16, 0u);
        out.assign(samples, samples + n);
        // The buffer belongs to the caller and goes back through the matching aligned free, after
        // its samples were copied out.
        tonkAlignedFree(samples);
        return rc;
    }

    fs::path m_dir;
};

// Four left and right pairs, with both ends of the 16-bit range and the values next to zero among
// them.
const std::vector<int16_t> kFourFrames = {32767, 0, -32768, 1, 100, -100, 16384, -1};

// Divides in double and rounds once to float. The tests compare with ==, so the reader has to
// match this to the last bit.
std::vector<float> expectedFloats(const std::vector<int16_t>& v)
{
    std::vector<float> f;
    for (int16_t s : v)
        f.push_back(float(double(s) / 32767.0));
    return f;
}
} // namespace

TEST_F(WaveFileTest, ReadsFramesInFileOrderScaledBy32767)
{
    WavSpec s;
    s.samples = kFourFrames;
    std::vector<float> got;
    ASSERT_EQ(read(write(buildWav(s)), got), 0);
    EXPECT_EQ(got, expectedFloats(kFourFrames));
    EXPECT_EQ(got[0], 1.0f);
    EXPECT_EQ(got[1], 0.0f);
    // The divisor is 32767, so the lowest sample lands just below -1 (about -1.00003) and is not
    // clamped.
    EXPECT_EQ(got[2], float(-32768.0 / 32767.0));
    EXPECT_LT(got[2], -1.0f);
}

TEST_F(WaveFileTest, OneCueChunkBeforeDataIsSkipped)
{
    WavSpec s;
    s.samples = kFourFrames;
    // The body is 4 + 24 = 28 bytes; the filler would upset the parsing if the reader did not step
    // over all of it.
    Bytes cue;
    put32(cue, 1);
    for (int i = 0; i < 24; ++i)
        cue.push_back(0xAB);
    s.chunksBeforeData.push_back({"cue ", cue});
    std::vector<float> got;
    ASSERT_EQ(read(write(buildWav(s)), got), 0);
    EXPECT_EQ(got, expectedFloats(kFourFrames));
}

TEST_F(WaveFileTest, RejectsOtherFormatsAndLayouts)
{
    struct Case
    {
        const char* name;
        void (*change)(WavSpec&);
    };
    const Case cases[] = {
        {"mono", [](WavSpec& s) { s.channels = 1; }},
        {"four channels", [](WavSpec& s) { s.channels = 4; }},
        {"48000 Hz", [](WavSpec& s) { s.rate = 48000; }},
        {"24-bit", [](WavSpec& s) { s.bits = 24; }},
        {"8-bit", [](WavSpec& s) { s.bits = 8; }},
        {"format chunk of 18 bytes", [](WavSpec& s) { s.fmtSize = 18; }},
        {"float format", [](WavSpec& s) { s.format = 3; }},
        {"wrong byte rate", [](WavSpec& s) { s.byteRateDelta = 4; }},
        {"wrong block align", [](WavSpec& s) { s.blockAlignDelta = 2; }},
        {"LIST chunk before data",
         [](WavSpec& s) {
             s.chunksBeforeData.push_back({"LIST", Bytes(4, 0)});
         }},
        {"two cue chunks",
         [](WavSpec& s)
         {
             // A single cue chunk is accepted, as the test above shows; the second one makes the
             // file invalid.
             s.chunksBeforeData.push_back({"cue ", Bytes(4, 0)});
             s.chunksBeforeData.push_back({"cue ", Bytes(4, 0)});
         }},
    };
    for (const Case& c : cases)
    {
        WavSpec s;
        s.samples = kFourFrames;
        c.change(s);
        std::vector<float> got;
        EXPECT_EQ(read(write(buildWav(s)), got), 1) << c.name;
    }

    // Wrong magic words and files too short for a header.
    Bytes good = buildWav(WavSpec{});
    // Each entry damages one id of a valid file, at the offset where buildWav() puts it.
    const std::pair<size_t, const char*> magics[] = {{0, "RIFX"}, {8, "AVI "}, {12, "fmt_"}, {36, "date"}};
    for (const auto& m : magics)
    {
        Bytes b = good;
        std::memcpy(b.data() + m.first, m.second, 4);
        std::vector<float> got;
        EXPECT_EQ(read(write(b), got), 1) << m.second;
    }
    // The valid file without samples is 44 bytes: 11 ends inside the RIFF header, 36 just before
    // the data id, and 43 is one byte short.
    for (size_t len : {size_t(0), size_t(11), size_t(36), size_t(43)})
    {
        std::vector<float> got;
        EXPECT_EQ(read(write(Bytes(good.begin(), good.begin() + len)), got), 1) << len;
    }
    // A cue chunk that claims to run past the end of the file.
    WavSpec s;
    s.chunksBeforeData.push_back({"cue ", Bytes(4, 0)});
    Bytes b = buildWav(s);
    // Bytes 40 and 41 are the low half of the cue chunk's size, so the 4 there becomes 65535.
    b[40] = 0xFF;
    b[41] = 0xFF;
    std::vector<float> got;
    EXPECT_EQ(read(write(b), got), 1);
}

TEST_F(WaveFileTest, MissingFileIsReportedOnTheErrorStream)
{
    const std::string path = (m_dir / "nowhere.wav").string();
    ::testing::internal::CaptureStderr();
    std::vector<float> got;
    EXPECT_EQ(read(path, got), 1);
    // Fetching the text also ends the capture, so it comes after the read and is done once.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to open sample: " + path),
              std::string::npos);
}

TEST_F(WaveFileTest, EmptyAndOddSizedDataChunks)
{
    std::vector<float> got;
    ASSERT_EQ(read(write(buildWav(WavSpec{})), got), 0);
    EXPECT_TRUE(got.empty());

    WavSpec s;
    s.samples = kFourFrames;
    s.extraDataBytes = 1; // the odd byte is ignored
    ASSERT_EQ(read(write(buildWav(s)), got), 0);
    EXPECT_EQ(got, expectedFloats(kFourFrames));
}

TEST_F(WaveFileTest, AnythingAfterTheDataChunkIsIgnored)
{
    WavSpec s;
    s.samples = kFourFrames;
    Bytes b = buildWav(s);
    putId(b, "LIST");
    put32(b, 4);
    put32(b, 0x01020304);
    std::vector<float> got;
    ASSERT_EQ(read(write(b), got), 0);
    EXPECT_EQ(got, expectedFloats(kFourFrames));
}

TEST_F(WaveFileTest, DataChunkClaimingMoreThanTheFileHoldsReadsWhatIsThere)
{
    struct Case
    {
        int64_t claimed;
        size_t samplesInFile;
        size_t expectCount;
    };
    const Case cases[] = {
        {16 + 8, 8, 8},     // two frames missing: only what the file holds
        {0xFFFFFFFF, 8, 8}, // a huge claim must not allocate gigabytes
        {0xFFFFFFFE, 7, 8}, // a frame cut short is completed with a zero
        {16 + 1, 8, 8},     // a one-byte excess that the file does not hold
    };
    for (const Case& c : cases)
    {
        WavSpec s;
        s.samples.assign(kFourFrames.begin(), kFourFrames.begin() + c.samplesInFile);
        s.dataSizeOverride = c.claimed;
        std::vector<float> got;
        ASSERT_EQ(read(write(buildWav(s)), got), 0) << c.claimed;
        ASSERT_EQ(got.size(), c.expectCount) << c.claimed;
        std::vector<float> expect = expectedFloats(s.samples);
        // Seven samples are three and a half frames; the missing right sample is expected as 0,
        // which makes eight. In the other cases the size is already right and nothing is added.
        expect.resize(c.expectCount, 0.0f);
        EXPECT_EQ(got, expect) << c.claimed;
    }
}

TEST(WaveHeaderWriter, ExactBytesForAnEmptyFile)
{
    WaveHeaderWriter w(2, 44100, 16, 0);
    // The 36 is the file size without its first 8 bytes, 44 - 8. The bytes 44 AC 00 00 are 44100
    // and 10 B1 02 00 are 176400, low byte first.
    const unsigned char expected[44] = {'R', 'I', 'F',  'F',  36,  0,   0,    0,    'W',  'A',  'V',
                                        'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,    1,    0,
                                        2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 0x02, 0x00, 4,
                                        0,   16,  0,    'd',  'a', 't', 'a',  0,    0,    0,    0};
    char buf[512];
    ASSERT_EQ(w.read(buf, 512), 44);
    EXPECT_EQ(std::memcmp(buf, expected, 44), 0);
    // The writer remembers how far it has been read and returns 0 at the end.
    EXPECT_EQ(w.read(buf, 512), 0);
}

TEST(WaveHeaderWriter, SizesForOneSecondAndPiecewiseReading)
{
    WaveHeaderWriter w(2, 44100, 16, 44100);
    char piece[10];
    std::vector<char> joined;
    std::vector<int> counts;
    // Ten bytes at a time split the header inside its fields; the 44 bytes must come out as four
    // full pieces and one of 4.
    for (int n; (n = w.read(piece, 10)) > 0;)
    {
        counts.push_back(n);
        joined.insert(joined.end(), piece, piece + n);
    }
    EXPECT_EQ(counts, (std::vector<int>{10, 10, 10, 10, 4}));
    ASSERT_EQ(joined.size(), 44u);
    auto le32 = [&](size_t o)
    {
        // The cast to uint8_t comes first: where char is signed, a byte such as 0xAC would
        // otherwise be widened with ones and spoil the upper bytes.
        return uint32_t(uint8_t(joined[o])) | uint32_t(uint8_t(joined[o + 1])) << 8 |
               uint32_t(uint8_t(joined[o + 2])) << 16 | uint32_t(uint8_t(joined[o + 3])) << 24;
    };
    // 44100 frames of 4 bytes are 176400 data bytes; with the 36 header bytes that this field
    // counts, 176436.
    EXPECT_EQ(le32(4), 176436u);
    EXPECT_EQ(le32(28), 176400u);
    EXPECT_EQ(le32(40), 176400u);
    // header() gives the whole header regardless of how much read() has handed out.
    EXPECT_EQ(std::memcmp(joined.data(), w.header(), 44), 0);
    EXPECT_EQ(w.read(piece, 10), 0);
}

TEST_F(WaveFileTest, HeaderWriterAndReaderRoundTrip)
{
    // The length is in frames: the eight samples below are four stereo frames.
    WaveHeaderWriter w(2, 44100, 16, 4);
    Bytes b(w.header(), w.header() + w.headerSize());
    for (int16_t v : kFourFrames)
        put16(b, uint16_t(v));
    std::vector<float> got;
    ASSERT_EQ(read(write(b), got), 0);
    EXPECT_EQ(got, expectedFloats(kFourFrames));
}

TEST(WaveHeaderWriter, SizesPastFiftyMinutesAndAtTheFourGigabyteLimit)
{
    auto sizes = [](int64_t frames)
    {
        WaveHeaderWriter w(2, 44100, 16, frames);
        const unsigned char* h = w.header();
        auto le32 = [&](int o) {
            return uint32_t(h[o]) | uint32_t(h[o + 1]) << 8 | uint32_t(h[o + 2]) << 16 |
                   uint32_t(h[o + 3]) << 24;
        };
        return std::make_pair(le32(4), le32(40));
    };
    const int64_t limit = WaveHeaderWriter::maxFrames(2, 16);
    // The RIFF size is data plus 36 and must fit in 32 bits: 4294967259 / 4 rounds down to
    // 1073741814 frames, whose RIFF size is 4294967292.
    EXPECT_EQ(limit, (int64_t(UINT32_MAX) - 36) / 4);
    const std::pair<int64_t, std::pair<uint32_t, uint32_t>> cases[] = {
        // 2^27 frames (50 min 43 s): frames x 32 bits is 2^32, which wrapped to a data size of 0.
        {int64_t(1) << 27, {(1u << 29) + 36u, 1u << 29}},
        {int64_t(44100) * 3600 * 6,
         {uint32_t(44100ull * 3600 * 6 * 4 + 36), uint32_t(44100ull * 3600 * 6 * 4)}},
        {limit, {uint32_t(limit * 4 + 36), uint32_t(limit * 4)}},
        // Beyond the limit the header declares the limit, never a wrapped size.
        {limit + 1, {uint32_t(limit * 4 + 36), uint32_t(limit * 4)}},
        {int64_t(INT32_MAX), {uint32_t(limit * 4 + 36), uint32_t(limit * 4)}},
    };
    for (const auto& [frames, expected] : cases)
        EXPECT_EQ(sizes(frames), expected) << frames;
}

// Every 16-bit value, in lengths that end inside and after a group of eight, read to exactly
// float(value / 32767.0); also a long file cut short, whose missing half frame is a zero.
TEST_F(WaveFileTest, EveryValueConvertsExactlyWhateverTheLength)
{
    std::vector<int16_t> all;
    // The counter is an int because an int16_t could never pass 32767 and the loop would not end.
    for (int v = -32768; v <= 32767; ++v)
        all.push_back(static_cast<int16_t>(v));
    // Not in order, so that neighbours differ in every bit.
    for (size_t i = 0; i < all.size(); ++i)
        std::swap(all[i], all[(i * 40503u) % all.size()]);
    // Divided by eight, these lengths leave 0, 6, 2 and 2 samples. All are even, so each file
    // holds whole frames.
    for (size_t length : {all.size(), all.size() - 2, all.size() - 6, size_t(18)})
    {
        WavSpec s;
        s.samples.assign(all.begin(), all.begin() + long(length));
        s.extraDataBytes = 1;
        std::vector<float> got;
        ASSERT_EQ(read(write(buildWav(s)), got), 0) << length;
        ASSERT_EQ(got, expectedFloats(s.samples)) << length;
    }
    WavSpec cut;
    // 1003 samples are 501 frames and one left sample, so a single zero completes the last frame.
    cut.samples.assign(all.begin(), all.begin() + 1003);
    cut.dataSizeOverride = 0xFFFFFFFE;
    std::vector<float> got;
    ASSERT_EQ(read(write(buildWav(cut)), got), 0);
    std::vector<float> expect = expectedFloats(cut.samples);
    expect.push_back(0.0f);
    EXPECT_EQ(got, expect);
}
