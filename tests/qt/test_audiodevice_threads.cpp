// Real PortAudio streams on ALSA's null device. "tap44" and "tap48" write what is played to a file, so
// the test sees the blocks that reached the device; "tap48" runs at 48000 Hz only.
#include "AudioDevice.h"
#include "AudioDeviceEnumerator.h"
#include "AudioFakes.h"
#include "HostFixtures.h"
#include "Sanitized.h"
#include "Settings.h"

#include <QFile>
#include <gtest/gtest.h>

#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{
using hosttest::LogCapture;

// Set once in SetUpTestSuite. The ALSA configuration and the tests both build the tap files' paths
// from it, so writer and reader agree on the place.
QString g_alsaDir;

QByteArray alsaConfig(const QString& dir)
{
    // One arg() call fills both %1 markers, because QString::arg replaces every occurrence of the
    // lowest-numbered marker. The plug inside tap48 pins the slave to 48000 Hz, while tap44 passes
    // its samples on at the stream's own rate.
    return QString("pcm.null { type null }\n"
                   "pcm.!default { type null }\n"
                   "pcm.tap44 { type file slave.pcm \"null\" file \"%1/tap44.raw\" format \"raw\" }\n"
                   "pcm.tap48 { type file slave.pcm { type plug slave { pcm \"null\" rate 48000 } }"
                   " file \"%1/tap48.raw\" format \"raw\" }\n")
        .arg(dir)
        .toUtf8();
}

// Reads a tap file as bare 32-bit floats; the raw format has no header to skip. A file that cannot
// be opened gives an empty vector, which the caller's size check then reports. The integer
// division drops an incomplete last sample: 10 bytes give 2 floats.
std::vector<float> readFloats(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> out(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

class AudioStreamTest : public hosttest::PortAudioSuite
{
protected:
    static void SetUpTestSuite()
    {
        g_alsaDir = QDir::homePath() + "/alsa";
        // The folder has to be set before this call, since its path is written into the
        // configuration text.
        startPortAudio(alsaConfig(g_alsaDir));
    }
    void SetUp() override
    {
        PortAudioSuite::SetUp();
        // The tap files have fixed names shared by the tests, so a leftover could be mistaken for
        // this test's audio. A file that does not exist is no error here: remove() just returns
        // false.
        QFile::remove(g_alsaDir + "/tap44.raw");
        QFile::remove(g_alsaDir + "/tap48.raw");
    }

    // Stereo float output at the device's own low latency. The index must be a valid one, because
    // Pa_GetDeviceInfo returns null for others and the result is dereferenced at once. The two
    // channels are why played audio is counted as two floats per frame.
    static PaStreamParameters output(int device)
    {
        return PaStreamParameters{device, 2, paFloat32, Pa_GetDeviceInfo(device)->defaultLowOutputLatency,
                                  nullptr};
    }
};

TEST_F(AudioStreamTest, EngineAudioReachesTheDeviceAtEveryBlockSizeAndRate)
{
    struct Rate
    {
        int rate;
        const char* device;
        const char* file;
    };
    // Each rate has its own device: 44100 Hz goes through unresampled and can be compared exactly,
    // 48000 Hz brings in the resampler and needs tolerances.
    const Rate rates[] = {{44100, "tap44", "tap44.raw"}, {48000, "tap48", "tap48.raw"}};
    for (const Rate& r : rates)
        for (int framesPerBuffer : {64, 256, 1024, 2048, 0})
        {
            SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << framesPerBuffer << " frames per buffer");
            const int dev = deviceNamed(r.device);
            ASSERT_GE(dev, 0);
            // The five buffer sizes share one file per device, so each pass starts without the
            // audio of the one before.
            QFile::remove(g_alsaDir + "/" + r.file);
            fakes::ConstantRenderer renderer(0.25f);
            const PaStreamParameters out = output(dev);
            AudioDevice device(&renderer, nullptr, &out, nullptr, r.rate, framesPerBuffer);
            ASSERT_EQ(device.open(), 0);
            EXPECT_TRUE(device.isOpen());
            // 40000 frames is only a lower bound. The callback thread goes on until close(), so
            // the exact counts are read after it, when neither they nor the file can change any
            // more.
            EXPECT_TRUE(hosttest::waitFor([&] { return renderer.frames() >= 40000; }));
            EXPECT_EQ(device.close(), 0);
            EXPECT_FALSE(device.isOpen());

            const uint64_t deviceFrames = device.framesProcessed();
            ASSERT_GT(deviceFrames, 0u);
            // With 0, PortAudio chooses the block size and may vary it between callbacks, so the
            // product is checked only for a fixed size. At 256 frames and 44100 Hz, 157 callbacks
            // make 40192 frames, the first multiple to pass 40000.
            if (framesPerBuffer > 0)
            {
                EXPECT_EQ(deviceFrames, device.callbackCount() * static_cast<uint64_t>(framesPerBuffer));
            }
            EXPECT_LE(renderer.largestRequest(), AudioDevice::MAX_FRAMES_PER_PIECE);
            // The engine renders at 44100 Hz what the device plays at its own rate.
            const double expectedEngineFrames = static_cast<double>(deviceFrames) * 44100.0 / r.rate;
            // Without resampling the two counts must be equal. With it, 48000 device frames call
            // for about 44100 engine frames, give or take one piece and 64 frames.
            if (r.rate == 44100)
                EXPECT_EQ(renderer.frames(), deviceFrames);
            else
                EXPECT_NEAR(static_cast<double>(renderer.frames()), expectedEngineFrames,
                            AudioDevice::MAX_FRAMES_PER_PIECE + 64.0);

            // The file holds the device's silent prefill, then every frame the callback produced.
            const std::vector<float> played = readFloats(g_alsaDir + "/" + r.file);
            ASSERT_GE(played.size(), 2 * deviceFrames);
            // Counts back from the end, as the length of the prefill is not known beforehand:
            // 40192 frames are the last 80384 floats, and what lies before them is prefill. The
            // assertion above keeps this unsigned subtraction from wrapping.
            const size_t start = played.size() - 2 * deviceFrames;
            for (size_t i = 0; i < start; ++i)
                ASSERT_EQ(played[i], 0.0f) << "prefill sample " << i;
            // The resampler's filter takes a few frames to reach the level.
            const size_t settle = r.rate == 44100 ? 0 : 200;
            // settle counts interleaved samples, so 200 of them skip 100 stereo frames. ASSERT
            // ends the test at the first wrong sample instead of reporting thousands.
            for (size_t i = start + settle; i < played.size(); ++i)
                ASSERT_NEAR(played[i], 0.25f, r.rate == 44100 ? 0.0f : 0.002f) << "sample " << i - start;
        }
}

// Notes how many frames the device had processed when the first input reached it: the null device runs
// callbacks as fast as it can, so the test cannot read that moment itself.
class StampingConsumer : public fakes::CapturingConsumer
{
public:
    // Must be set before the stream can deliver input: calling an empty std::function throws.
    std::function<uint64_t()> processed;
    void write(const float* buffer, int64_t numFrames) override
    {
        // Zero stands for "no input yet", so the stamp is taken once, at the first write that
        // finds a non-zero frame count. Later writes leave it alone.
        if (m_iFirstAt.load() == 0)
            m_iFirstAt.store(processed());
        fakes::CapturingConsumer::write(buffer, numFrames);
    }
    uint64_t firstAt() const { return m_iFirstAt.load(); }

private:
    // Atomic because the audio callback's thread writes it and the test's thread reads it.
    std::atomic<uint64_t> m_iFirstAt{0};
};

TEST_F(AudioStreamTest, FullDuplexStreamHandsInputToTheConsumerAt44100)
{
    for (const char* name : {"tap44", "tap48"})
    {
        SCOPED_TRACE(name);
        const int dev = deviceNamed(name);
        const int rate = static_cast<int>(Pa_GetDeviceInfo(dev)->defaultSampleRate);
        fakes::ConstantRenderer renderer;
        StampingConsumer consumer;
        const PaStreamParameters out = output(dev);
        const PaStreamParameters in = AudioDeviceEnumerator::inputParameters(dev);
        ASSERT_GE(in.channelCount, 2);
        AudioDevice device(&renderer, &consumer, &out, &in, rate, 512);
        // Set after the device exists, because the lambda refers to it, and before open(), because
        // callbacks may start from there.
        consumer.processed = [&device] { return device.framesProcessed(); };
        ASSERT_EQ(device.open(), 0);
        // The device's input is not even opened until it is enabled.
        EXPECT_FALSE(device.streamHasInput());
        ASSERT_TRUE(hosttest::waitFor([&] { return renderer.frames() >= 20000; }));
        EXPECT_EQ(consumer.framesWritten(), 0u); // input is off until enabled
        // PortAudio fixes a stream's directions when it is opened, so input can be added only by
        // opening another stream. The checks below make sure the device comes out of that open and
        // with its input.
        device.setInputEnabled(true, 2);
        EXPECT_TRUE(device.isOpen());
        EXPECT_TRUE(device.streamHasInput());
        ASSERT_TRUE(hosttest::waitFor([&] { return consumer.framesWritten() >= 40000; }));
        // Counted once the stream has stopped.
        EXPECT_EQ(device.close(), 0);
        // The first input's own callback is counted in firstAt.
        const double inputFrames = static_cast<double>(device.framesProcessed() - consumer.firstAt() + 512);
        // Example at 48000 Hz: 66560 frames processed and a stamp of 20480 give 66560 - 20480 +
        // 512 = 46592 input frames, which should reach the consumer as about 42806 frames at 44100
        // Hz.
        EXPECT_NEAR(static_cast<double>(consumer.framesWritten()), inputFrames * 44100.0 / rate, 64.0);

        // Disabled, the stream goes on playing without its input.
        ASSERT_EQ(device.open(), 0);
        // The enabled state outlasts close(), so this open() brings the input along without
        // another call.
        EXPECT_TRUE(device.streamHasInput());
        device.setInputEnabled(false, -1);
        EXPECT_TRUE(device.isOpen());
        EXPECT_FALSE(device.streamHasInput());
        // Taken after the input is off. Another 20000 rendered frames then give a stream that
        // still had input ample time to raise the count.
        const uint64_t written = consumer.framesWritten();
        const uint64_t disabledAt = renderer.frames();
        ASSERT_TRUE(hosttest::waitFor([&] { return renderer.frames() >= disabledAt + 20000; }));
        EXPECT_EQ(consumer.framesWritten(), written);
        EXPECT_EQ(device.close(), 0);
    }
}

TEST_F(AudioStreamTest, InputOnlyDeviceRecordsAt44100)
{
    for (const char* name : {"tap44", "tap48"})
    {
        SCOPED_TRACE(name);
        const int dev = deviceNamed(name);
        const int rate = static_cast<int>(Pa_GetDeviceInfo(dev)->defaultSampleRate);
        fakes::CapturingConsumer consumer;
        const PaStreamParameters in = AudioDeviceEnumerator::inputParameters(dev);
        AudioDevice device(nullptr, &consumer, nullptr, &in, rate, 256);
        // Enabled before open(), as a disabled input is left out of the stream and this device has
        // no output to open instead.
        device.setInputEnabled(true, 0);
        ASSERT_EQ(device.open(), 0);
        // There is no renderer to count frames here, so progress is read from the device itself.
        ASSERT_TRUE(hosttest::waitFor([&] { return device.framesProcessed() >= 40000; }));
        EXPECT_EQ(device.close(), 0);
        EXPECT_NEAR(static_cast<double>(consumer.framesWritten()),
                    static_cast<double>(device.framesProcessed()) * 44100.0 / rate, 64.0);
    }
}

TEST_F(AudioStreamTest, FullDuplexThatCannotOpenPlaysOutputOnly)
{
    const int dev = deviceNamed("tap44");
    fakes::ConstantRenderer renderer;
    fakes::CapturingConsumer consumer;
    const PaStreamParameters out = output(dev);
    PaStreamParameters in = AudioDeviceEnumerator::inputParameters(dev);
    in.channelCount = Pa_GetDeviceInfo(dev)->maxInputChannels + 1; // more than the device has
    AudioDevice device(&renderer, &consumer, &out, &in, 44100, 256);
    device.setInputEnabled(true, 0);
    // open() reports success although the full-duplex attempt failed, since the output alone could
    // be opened. A caller learns of the lost input from streamHasInput() and the log.
    ASSERT_EQ(device.open(), 0);
    EXPECT_FALSE(device.streamHasInput());
    EXPECT_TRUE(LogCapture::contains("PortAudio error:"));
    EXPECT_TRUE(hosttest::waitFor([&] { return renderer.frames() >= 10000; }));
    EXPECT_EQ(device.close(), 0);
    EXPECT_EQ(consumer.framesWritten(), 0u);
}

TEST_F(AudioStreamTest, CloseAfterAFailedStopStillClosesAndForgetsTheStream)
{
    fakes::ConstantRenderer renderer;
    const PaStreamParameters out = output(Pa_GetDefaultOutputDevice());
    AudioDevice device(&renderer, nullptr, &out, nullptr, 44100, 256);
    ASSERT_EQ(device.open(), 0);
    // Stopped behind the device's back, so its own stop fails.
    ASSERT_EQ(Pa_StopStream(device.stream()), paNoError);
    // PortAudio returns an error for stopping a stream that is already stopped, and close() passes
    // the failure on as 1. It must still release the stream, or the open() further down would not
    // start from a clean state.
    EXPECT_EQ(device.close(), 1);
    EXPECT_TRUE(LogCapture::contains("PortAudio error:"));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.close(), 0); // nothing left to close
    // The device can be opened again.
    EXPECT_EQ(device.open(), 0);
    EXPECT_EQ(device.close(), 0);
}

TEST_F(AudioStreamTest, StreamThatFailsToStartIsClosedAtOnce)
{
#ifdef MOODLOOM_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs address space the limit takes away";
#else
    fakes::ConstantRenderer renderer;
    const PaStreamParameters out = output(Pa_GetDefaultOutputDevice());
    AudioDevice device(&renderer, nullptr, &out, nullptr, 44100, 256);
    // The callback thread cannot get a stack under this limit, so the start fails after the open. The
    // C library keeps the stacks of ended threads for reuse; threads that wait here take them first.
    std::promise<void> release;
    // A shared future can be copied into every thread, so a single set_value() lets all 16 go.
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> holders;
    for (int i = 0; i < 16; ++i)
        holders.emplace_back([released] { released.wait(); });
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    long pages = 0;
    {
        QFile statm("/proc/self/statm");
        ASSERT_TRUE(statm.open(QIODevice::ReadOnly));
        // The first field of statm is the process's whole address space, counted in pages.
        pages = statm.readAll().split(' ').first().toLong();
    }
    rlimit tight = saved;
    // Leaves 2 MB above the present size, counting 4096 bytes to a page: 50000 pages give
    // 204800000 + 2097152 = 206897152 bytes. Only the soft limit is lowered, because an
    // unprivileged process cannot raise a hard limit again.
    tight.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (2 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    // The result is kept and checked later: the limit has to be lifted first, since a failure
    // report or the threads' cleanup may need memory.
    const int result = device.open();
    setrlimit(RLIMIT_AS, &saved);
    release.set_value();
    for (std::thread& t : holders)
        t.join();

    EXPECT_EQ(result, 1);
    EXPECT_FALSE(device.isOpen());
    EXPECT_TRUE(LogCapture::contains("PortAudio error:"));
    EXPECT_EQ(device.close(), 0);
    // The same object opens once memory is available again, which shows that the failed start left
    // nothing behind.
    EXPECT_EQ(device.open(), 0);
    EXPECT_TRUE(hosttest::waitFor([&] { return renderer.frames() > 0; }));
    EXPECT_EQ(device.close(), 0);
#endif
}

TEST_F(AudioStreamTest, DefaultsFromTheEnumeratorOpenTheDefaultDevice)
{
    // What the application does for a new user: empty settings.
    fakes::ConstantRenderer renderer;
    fakes::CapturingConsumer consumer;
    // Comes first because the input is looked up for the device chosen here.
    const PaStreamParameters out = AudioDeviceEnumerator::outputParameters();
    const PaStreamParameters in = AudioDeviceEnumerator::inputParameters(out.device);
    // An input without channels is passed as null, PortAudio's way of leaving a direction out.
    AudioDevice device(&renderer, &consumer, &out, in.channelCount > 0 ? &in : nullptr,
                       AudioDeviceEnumerator::sampleRate(), AudioDeviceEnumerator::bufferSize());
    // Both values were written by the calls above, not by the test. The default device is a plain
    // null device here, hence 44100.
    EXPECT_EQ(Settings::value("AudioDevice"), "System Default");
    EXPECT_EQ(Settings::value("AudioDeviceSampleRate"), "44100");
    ASSERT_EQ(device.open(), 0);
    EXPECT_TRUE(hosttest::waitFor([&] { return renderer.frames() >= 10000; }));
    EXPECT_EQ(device.close(), 0);
}
} // namespace
