/*
 * Checks that Sample loads WAV and Ogg Vorbis files into interleaved stereo floats, and that a
 * refused file leaves it empty with a log line. Each test writes its own files into a temporary
 * directory, constructs a Sample from the path and inspects the result. Loading happens in the
 * constructor, so tests that read the log start capturing stdout before it. numSamples() counts
 * single values and numFrames() counts left and right pairs.
 */
#include "CraftedFiles.h"
#include "InstrumentFixtures.h"
#include "Sample.h"
#include "WaveFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

namespace
{
// Every test gets a new fixture object and so a new directory, which is deleted with its files
// when the test ends.
class SampleTest : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return m_dir.path().toStdString() + "/" + name; }
    QTemporaryDir m_dir;
};

// A WAV file whose data chunk holds `count` 16-bit values.
void writeRawWav(const std::string& path, const std::vector<int16_t>& values)
{
    // The header is made for zero data and then corrected in place. Bytes 40 to 43 hold the data
    // chunk's size, lowest byte first: 4 values are 8 bytes, stored as 8, 0, 0, 0. The other
    // header fields stay as the writer set them.
    WaveHeaderWriter header(2, 44100, 16, 0);
    std::vector<unsigned char> bytes(header.header(), header.header() + header.headerSize());
    const uint32_t dataBytes = static_cast<uint32_t>(values.size() * 2);
    for (int i = 0; i < 4; ++i)
        bytes[40 + i] = static_cast<unsigned char>((dataBytes >> (8 * i)) & 0xFF);
    for (int16_t v : values)
    {
        // WAV stores the low byte first, so -32768 (0x8000) becomes 0x00, 0x80.
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
} // namespace

TEST_F(SampleTest, WavSamplesKeepFileOrder)
{
    writeRawWav(path("a.wav"), {32767, 0, -32768, 16384});
    Sample s(path("a.wav"));
    ASSERT_TRUE(s.isLoaded());
    ASSERT_EQ(s.numSamples(), 4);
    EXPECT_FLOAT_EQ(s.data()[0], 1.0f);
    EXPECT_FLOAT_EQ(s.data()[1], 0.0f);
    // Values are divided by 32767, so the lowest one ends slightly below -1 and is not clipped.
    EXPECT_FLOAT_EQ(s.data()[2], -32768.0f / 32767.0f);
    EXPECT_FLOAT_EQ(s.data()[3], 16384.0f / 32767.0f);
    // The buffer must start on a 16-byte boundary, as aligned SSE loads require.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data()) % 16, 0u);
}

TEST_F(SampleTest, AnOddSampleCountIsRoundedDownToWholeFrames)
{
    // Three values are one stereo frame and a lone left value, which is dropped.
    writeRawWav(path("odd.wav"), {100, 200, 300});
    Sample s(path("odd.wav"));
    EXPECT_EQ(s.numSamples(), 2);
    EXPECT_EQ(s.numFrames(), 1);
}

TEST_F(SampleTest, FailedLoadsHoldNoAudio)
{
    // This file and tone.flac come from the same WAV writer as loadable ones would; their names do
    // not end in ".wav", and both must fail.
    content::writeWav(path("upper.WAV"), fixtures::sine(440, 100));
    writeRawWav(path("empty.wav"), {});
    content::writeWav(path("tone.flac"), fixtures::sine(440, 100));
    {
        FILE* f = std::fopen(path("junk.ogg").c_str(), "wb");
        std::fputs("this is not an ogg stream", f);
        std::fclose(f);
    }
    for (const char* name : {"upper.WAV", "empty.wav", "tone.flac", "junk.ogg", "missing.wav", "missing.ogg"})
    {
        // Only one stdout capture can be active at a time, so each round fetches its log before
        // the next begins.
        testing::internal::CaptureStdout();
        Sample s(path(name));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(s.isLoaded()) << name;
        EXPECT_EQ(s.numSamples(), 0) << name;
        EXPECT_NE(log.find("Failed to load " + path(name)), std::string::npos) << name;
    }
}

TEST_F(SampleTest, OggVorbisDecodesToStereoFrames)
{
    ASSERT_TRUE(content::writeOgg(path("tone.ogg"), fixtures::sine(441, 1000), 2));
    testing::internal::CaptureStdout();
    Sample s(path("tone.ogg"));
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.isLoaded());
    // 1000 stereo frames are 2000 values, and the log line reports that same count.
    EXPECT_EQ(s.numSamples(), 2000);
    EXPECT_NE(log.find("Loaded sample " + path("tone.ogg") + " with length 2000"), std::string::npos);
    // Vorbis is lossy, so the test compares mean power rather than single values.
    double energy = 0.0;
    for (int i = 0; i < s.numSamples(); ++i)
        energy += s.data()[i] * s.data()[i];
    EXPECT_GT(energy / s.numSamples(), 0.05); // a 0.5 sine has 0.125
}

TEST_F(SampleTest, MonoOggPlaysOnBothChannels)
{
    std::vector<float> mono(2000);
    for (int i = 0; i < 2000; ++i)
        mono[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
    ASSERT_TRUE(content::writeOgg(path("mono.ogg"), mono, 1));
    Sample s(path("mono.ogg"));
    // Each of the 2000 mono values becomes a frame of two, so the count doubles.
    ASSERT_EQ(s.numSamples(), 4000);
    double right = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_EQ(s.data()[2 * i], s.data()[2 * i + 1]) << i;
        right += std::fabs(s.data()[2 * i + 1]);
    }
    // Equal channels could both be silent. The mean magnitude of a 0.5 sine is about 0.32, well
    // above this limit.
    EXPECT_GT(right / 2000, 0.1);
}

TEST_F(SampleTest, CraftedAndNonRegularFilesAreRefusedWithALogLine)
{
    // A second of audio: several audio pages, so the last page's position is the stream's length.
    const crafted::Bytes ogg = crafted::validOgg(path("scratch.ogg"), 44100);
    // The header now claims over 536 million comments, far more than the file can hold.
    crafted::writeBytes(path("comments.ogg"), crafted::withCommentCount(ogg, 0x20000001u));
    // The last page's position sets the stream's length, here 2^40 frames, or about 289 days at
    // 44100 Hz.
    crafted::writeBytes(path("granule.ogg"), crafted::withLastGranule(ogg, uint64_t(1) << 40));
    // Within the length bound, but more frames than that many bytes of stream can hold.
    crafted::writeBytes(path("claim.ogg"), crafted::withLastGranule(ogg, uint64_t(ogg.size()) * 1100));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none, so the
    // file type has to be checked first or this test would hang.
    ASSERT_TRUE(crafted::makeFifo(path("fifo.wav")));
    ASSERT_TRUE(crafted::makeFifo(path("fifo.ogg")));
    QDir(m_dir.path()).mkdir("folder.wav");
    QDir(m_dir.path()).mkdir("folder.ogg");
    // Each file name is paired with text its log must contain, besides the general failure line
    // with the full path.
    const std::pair<const char*, const char*> cases[] = {
        {"comments.ogg", "Failed to load "},         {"granule.ogg", "Refused Ogg Vorbis stream "},
        {"claim.ogg", "Refused Ogg Vorbis stream "}, {"fifo.wav", "not a regular file"},
        {"fifo.ogg", "not a regular file"},          {"folder.wav", "not a regular file"},
        {"folder.ogg", "not a regular file"},
    };
    for (const auto& [name, line] : cases)
    {
        testing::internal::CaptureStdout();
        Sample s(path(name));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(s.isLoaded()) << name;
        EXPECT_EQ(s.numSamples(), 0) << name;
        EXPECT_NE(log.find(line), std::string::npos) << name << ": " << log;
        EXPECT_NE(log.find("Failed to load " + path(name)), std::string::npos) << name;
    }
    // The untouched stream decodes, so the edits are what is refused.
    crafted::writeBytes(path("valid.ogg"), ogg);
    Sample valid(path("valid.ogg"));
    EXPECT_EQ(valid.numSamples(), 44100 * 2);
}
