/*
 * Checks how stored settings and PortAudio's device list turn into device names, stream
 * parameters, sample rates and buffer sizes. PortAudio is started for the suite with a fixed ALSA
 * configuration, and most expected values are worked out from PortAudio directly, then compared
 * with what AudioDeviceEnumerator answers. Settings and the captured log are shared state: some
 * calls read a setting, store the value they chose and log the reason, so the tests look at the
 * result, the setting and the log together. The last test needs no device and checks list
 * arithmetic alone.
 */
#include "AudioDeviceEnumerator.h"
#include "HostApiProfile.h"
#include "HostFixtures.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <portaudio.h>

#include <memory>

namespace
{
using hosttest::LogCapture;

// The default output runs at 48000 Hz; "null" and "spare" accept 44100 too.
const char* const ALSA_CONFIG = "pcm.null { type null }\n"
                                "pcm.spare { type null }\n"
                                "pcm.!default { type plug slave { pcm \"null\" rate 48000 } }\n";

// Device numbers depend on what PortAudio finds on the machine, so the tests look devices up by
// name and build their expectations from the number found.
class EnumeratorTest : public hosttest::PortAudioSuite
{
protected:
    static void SetUpTestSuite() { startPortAudio(ALSA_CONFIG); }

    // Goes from the device to its host API's index and from there to the name. Both lookups return
    // null for an index out of range, so only listed devices may be passed.
    static QString apiNameOf(int device)
    {
        return QString::fromUtf8(Pa_GetHostApiInfo(Pa_GetDeviceInfo(device)->hostApi)->name);
    }
    static QString outputEntry(int device)
    {
        // Device 2 named spare on ALSA gives "2. spare (ALSA)". Both texts go into one arg() call,
        // so a percent sign in a device name is not taken for a marker.
        return QString("%1. %2 (%3)").arg(device).arg(Pa_GetDeviceInfo(device)->name, apiNameOf(device));
    }
};

TEST_F(EnumeratorTest, NullDevicesAreListedOnAlsa)
{
    // The tests below rest on these facts: both devices exist, the default one runs at 48000 Hz,
    // and it belongs to ALSA.
    ASSERT_GE(deviceNamed("default"), 0);
    ASSERT_GE(deviceNamed("spare"), 0);
    EXPECT_EQ(Pa_GetDeviceInfo(deviceNamed("default"))->defaultSampleRate, 48000.0);
    EXPECT_EQ(apiNameOf(deviceNamed("default")), "ALSA");
}

TEST_F(EnumeratorTest, HostApisAreThoseOfPortAudioAndTheDefaultIsItsDefault)
{
    QStringList expected;
    // Collected in PortAudio's index order; the comparison is of whole lists, so order counts as
    // well as content.
    for (int i = 0; i < Pa_GetHostApiCount(); ++i)
        expected << QString::fromUtf8(Pa_GetHostApiInfo(i)->name);
    EXPECT_EQ(AudioDeviceEnumerator::hostApiNames(), expected);
    EXPECT_EQ(AudioDeviceEnumerator::defaultHostApiName(),
              QString::fromUtf8(Pa_GetHostApiInfo(Pa_GetDefaultHostApi())->name));
    EXPECT_TRUE(
        LogCapture::contains(QString("Got default Host API Index of: %1").arg(Pa_GetDefaultHostApi())));
}

TEST_F(EnumeratorTest, OutputEntriesNameIndexDeviceAndHostApi)
{
    QStringList expected;
    // Devices that only record are left out, but the others keep their PortAudio number, so the
    // numbers in the list may have gaps.
    for (int i = 0; i < Pa_GetDeviceCount(); ++i)
        if (Pa_GetDeviceInfo(i)->maxOutputChannels > 0)
            expected << outputEntry(i);
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(expected.isEmpty());
    const QStringList all = AudioDeviceEnumerator::deviceNames(QString(), AudioDeviceEnumerator::OUTPUTS);
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(all.contains(outputEntry(deviceNamed("spare"))));
    EXPECT_TRUE(outputEntry(deviceNamed("spare")).endsWith(". spare (ALSA)"));
    // An empty API name above means every host API. Filtering by ALSA gives the same list as long
    // as no other API here offers an output.
    EXPECT_EQ(AudioDeviceEnumerator::deviceNames("ALSA", AudioDeviceEnumerator::OUTPUTS), expected);
    // An unknown name gives an empty list here, whereas inputDeviceNames() falls back to the
    // default host API.
    EXPECT_TRUE(AudioDeviceEnumerator::deviceNames("No Such API", AudioDeviceEnumerator::OUTPUTS).isEmpty());
}

// Inputs are the instruments 500 to 599: the list stops at 100 entries, and says which device it cut.
TEST_F(EnumeratorTest, InputEntriesArePairsAndTheMapsGiveDeviceAndFirstChannel)
{
    const QStringList entries = AudioDeviceEnumerator::deviceNames("ALSA", AudioDeviceEnumerator::INPUTS);
    int position = 0;
    int pairs = 0;
    QStringList cut;
    for (int device = 0; device < Pa_GetDeviceCount(); ++device)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        // Rounds up, so an odd last channel still gets an entry: 3 channels make 2 pairs, "Ch.
        // 1/2" and "Ch. 3/4".
        const int devicePairs = (info->maxInputChannels + 1) / 2;
        // pairs counts what the devices offer, position what the list holds. With a limit of 100
        // and two devices of 64 pairs each, the second is cut, since 64 + 64 = 128, and only its
        // first 36 pairs are listed.
        if (pairs + devicePairs > AudioDeviceEnumerator::MAX_INPUT_ENTRIES)
            cut << info->name;
        pairs += devicePairs;
        // position runs on across devices, because the list is one sequence and its index is what
        // the two lookups take.
        for (int first = 1; first <= info->maxInputChannels && position < AudioDeviceEnumerator::MAX_INPUT_ENTRIES;
             first += 2, ++position)
        {
            // Stops the test before a list that is too short is read past its end.
            ASSERT_LT(position, entries.size());
            EXPECT_EQ(entries[position], QString("%1 - Ch. %2/%3").arg(info->name).arg(first).arg(first + 1));
            EXPECT_EQ(AudioDeviceEnumerator::inputDeviceIndex(position), device);
            // The offset counts from 0 and the label from 1: the entry "Ch. 3/4" has offset 2.
            EXPECT_EQ(AudioDeviceEnumerator::inputChannelOffset(position), first - 1);
        }
    }
    // The null devices offer far more channels than anyone has: here the limit is reached.
    ASSERT_GT(pairs, AudioDeviceEnumerator::MAX_INPUT_ENTRIES);
    EXPECT_EQ(entries.size(), AudioDeviceEnumerator::MAX_INPUT_ENTRIES);
    EXPECT_EQ(entries.size(), position);
    ASSERT_FALSE(cut.isEmpty());
    for (const QString& device : cut)
        EXPECT_TRUE(LogCapture::contains(QString("Audio input %1 has ").arg(device))) << device.toStdString();
    // Positions past the end or below zero give 0 from both lookups instead of reading outside the
    // list.
    EXPECT_EQ(AudioDeviceEnumerator::inputDeviceIndex(position + 5), 0);
    EXPECT_EQ(AudioDeviceEnumerator::inputChannelOffset(-1), 0);
}

TEST_F(EnumeratorTest, EngineInputsFollowTheConfiguredHostApi)
{
    const QStringList alsa = AudioDeviceEnumerator::deviceNames("ALSA", AudioDeviceEnumerator::INPUTS);
    // inputDeviceNames() returns standard strings, so the Qt list is converted before the two are
    // compared.
    auto utf8 = [](const QStringList& list)
    {
        std::vector<std::string> out;
        for (const QString& s : list)
            out.push_back(s.toStdString());
        return out;
    };
    // Empty or unknown: the default host API, which is not stored.
    EXPECT_EQ(AudioDeviceEnumerator::inputDeviceNames(), utf8(alsa));
    // Still empty after the call: unlike the output device, the host API fallback is not written
    // to the settings.
    EXPECT_EQ(Settings::value("AudioDeviceAPI"), QString());
    Settings::setValue("AudioDeviceAPI", "Gone API");
    EXPECT_EQ(AudioDeviceEnumerator::inputDeviceNames(), utf8(alsa));
    // Not every PortAudio build has OSS, so this part runs only where it is listed.
    if (AudioDeviceEnumerator::hostApiNames().contains("OSS"))
    {
        Settings::setValue("AudioDeviceAPI", "OSS");
        EXPECT_EQ(AudioDeviceEnumerator::inputDeviceNames(),
                  utf8(AudioDeviceEnumerator::deviceNames("OSS", AudioDeviceEnumerator::INPUTS)));
    }
}

TEST_F(EnumeratorTest, EmptyOutputSettingChoosesAndStoresSystemDefault)
{
    EXPECT_EQ(AudioDeviceEnumerator::defaultOutputDeviceName(), "System Default");
    // This call both chooses and stores: the setting is empty before it and holds "System Default"
    // afterwards.
    const PaStreamParameters p = AudioDeviceEnumerator::outputParameters();
    EXPECT_EQ(Settings::value("AudioDevice"), "System Default");
    EXPECT_EQ(p.device, Pa_GetDefaultOutputDevice());
    EXPECT_EQ(p.channelCount, 2);
    EXPECT_EQ(p.sampleFormat, paFloat32);
    // With no buffer size stored, the default of 1024 frames sets the latency: 1024 / 88200.0 is
    // about 11.6 ms.
    EXPECT_DOUBLE_EQ(p.suggestedLatency, 1024 / 88200.0);
    EXPECT_EQ(p.hostApiSpecificStreamInfo, nullptr);
    EXPECT_TRUE(
        LogCapture::contains(QString("AudioDevice: Parsed devId %1").arg(Pa_GetDefaultOutputDevice())));
}

TEST_F(EnumeratorTest, OutputSettingNamesTheDeviceByItsNumber)
{
    struct Case
    {
        QString setting;
        int device;
        bool notFound;
    };
    const int spare = deviceNamed("spare");
    // The number at the front of an entry decides. Number 99 does not exist, so the default device
    // is used and the log says so.
    const Case cases[] = {
        {outputEntry(spare), spare, false},
        {"System Default", Pa_GetDefaultOutputDevice(), false},
        {"99. Unplugged (ALSA)", Pa_GetDefaultOutputDevice(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setting.toStdString());
        // Cleared for each case, so that a message found below was written by this one.
        LogCapture::clear();
        Settings::setValue("AudioDevice", c.setting);
        Settings::setValue("AudioDeviceBufferSize", "256");
        const PaStreamParameters p = AudioDeviceEnumerator::outputParameters();
        EXPECT_EQ(p.device, c.device);
        // The latency follows the stored buffer size: 256 / 88200.0 is about 2.9 ms.
        EXPECT_DOUBLE_EQ(p.suggestedLatency, 256 / 88200.0);
        EXPECT_EQ(LogCapture::contains("Audio device 99 not found"), c.notFound);
        // The setting stays as it was, even when its device is missing and the default plays
        // instead.
        EXPECT_EQ(Settings::value("AudioDevice"), c.setting);
    }
}

TEST_F(EnumeratorTest, InputParametersTakeEveryInputChannel)
{
    const int spare = deviceNamed("spare");
    const PaStreamParameters p = AudioDeviceEnumerator::inputParameters(spare);
    EXPECT_EQ(p.device, spare);
    EXPECT_EQ(p.channelCount, Pa_GetDeviceInfo(spare)->maxInputChannels);
    EXPECT_EQ(p.sampleFormat, paFloat32);
    EXPECT_TRUE(LogCapture::contains(QString("spare Max input channels: %1").arg(p.channelCount)));

    // An unknown device gives zeroed parameters. Device 0 is a valid index, so a caller has to go
    // by the channel count of 0 to see that there is no input.
    const PaStreamParameters missing = AudioDeviceEnumerator::inputParameters(123);
    EXPECT_EQ(missing.device, 0);
    EXPECT_EQ(missing.channelCount, 0);
    EXPECT_TRUE(LogCapture::contains("Audio device 123 not found"));
}

TEST_F(EnumeratorTest, SampleRateDefaultsToTheDefaultOutputsRateAndStoresIt)
{
    struct Case
    {
        QString stored;
        int rate;
        QString after;
    };
    // A value that is no usable rate is replaced in the settings by the rate actually used: "fast"
    // becomes "48000". A usable one, such as "96000", is returned and left as it is.
    const Case cases[] = {
        {"", 48000, "48000"},
        {"48000", 48000, "48000"},
        {"96000", 96000, "96000"},
        // No device runs at -1 Hz or at 0 Hz: the default rate, so the stream still opens.
        {"-1", 48000, "48000"},
        {"0", 48000, "48000"},
        {"fast", 48000, "48000"},
        // Too large for a number: the same.
        {"4000000000", 48000, "48000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored.toStdString());
        // Also drops the output device, so each case is judged against the default output. The
        // empty case then stays unset instead of being stored as an empty string.
        Settings::instance().clear();
        if (!c.stored.isEmpty())
            Settings::setValue("AudioDeviceSampleRate", c.stored);
        EXPECT_EQ(AudioDeviceEnumerator::sampleRate(), c.rate);
        EXPECT_EQ(Settings::value("AudioDeviceSampleRate"), c.after);
    }
}

// A stored rate is bounded by what the chosen output plays: buffers are sized for the rate, and 1 Hz
// took hundreds of megabytes. Another rate gives the device's own, and the setting is kept for the
// device it was chosen for.
TEST_F(EnumeratorTest, AStoredRateTheOutputDoesNotTakeGivesItsDefaultRate)
{
    struct Case
    {
        const char* device;
        QString stored;
        int rate;
    };
    const Case cases[] = {
        {"default", "1", 48000},
        {"default", "400000", 48000},
        {"default", "2147483647", 48000},
        // The default output resamples from 48000 Hz only.
        {"default", "44100", 48000},
        {"spare", "44100", 44100},
        {"spare", "1", 44100},
        {"spare", "96000", 96000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.device) + " " + c.stored.toStdString());
        Settings::instance().clear();
        LogCapture::clear();
        const int device = deviceNamed(c.device);
        ASSERT_GE(device, 0);
        // The stored rate is checked against this device, which is why 44100 is refused for
        // "default" and accepted for "spare".
        Settings::setValue("AudioDevice", outputEntry(device));
        Settings::setValue("AudioDeviceSampleRate", c.stored);
        EXPECT_EQ(AudioDeviceEnumerator::sampleRate(), c.rate);
        // Unlike text that is no rate, a rate the device refuses stays stored; only the returned
        // value changes.
        EXPECT_EQ(Settings::value("AudioDeviceSampleRate"), c.stored);
        // A message is due exactly when the rate used differs from the stored one: "default" with
        // 44100 yields 48000 and is logged, "spare" with 96000 is not.
        const bool bounded = QString::number(c.rate) != c.stored;
        EXPECT_EQ(
            LogCapture::contains(QString("Audio device %1 does not run at the stored sample rate of %2 Hz: "
                                         "using %3 Hz")
                                     .arg(c.device, c.stored)
                                     .arg(c.rate)),
            bounded);
    }
}

TEST_F(EnumeratorTest, BufferSizeSettingIsAnIntegerOrZero)
{
    // Unset and unreadable sizes give 0, which leaves the block size to PortAudio when a stream is
    // opened.
    const std::pair<QString, int> cases[] = {{"", 0}, {"512", 512}, {"many", 0}, {"2048", 2048}};
    for (const auto& [stored, size] : cases)
    {
        Settings::setValue("AudioDeviceBufferSize", stored);
        EXPECT_EQ(AudioDeviceEnumerator::bufferSize(), size) << stored.toStdString();
    }
    // This default is separate from the 0 above: it stands in where a real number of frames is
    // needed, and an invalid host API index gets it too.
    EXPECT_EQ(AudioDeviceEnumerator::defaultBufferSize(Pa_GetDefaultHostApi()), 1024);
    EXPECT_EQ(AudioDeviceEnumerator::defaultBufferSize(-1), 1024);
}

TEST_F(EnumeratorTest, OfferedRatesAreThoseTheDeviceSupports)
{
    // Asks PortAudio about each candidate rate for stereo float output without input. The rates
    // are tried in ascending order, and the lists compared below must match in order too.
    auto supported = [](int device)
    {
        QList<int> rates;
        const PaStreamParameters p{device, 2, paFloat32, Pa_GetDeviceInfo(device)->defaultLowOutputLatency,
                                   nullptr};
        for (int rate : {44100, 48000, 96000})
            if (Pa_IsFormatSupported(nullptr, &p, rate) == paFormatIsSupported)
                rates << rate;
        return rates;
    };
    const int spare = deviceNamed("spare");
    EXPECT_EQ(AudioDeviceEnumerator::sampleRates(outputEntry(spare)), supported(spare));
    EXPECT_TRUE(AudioDeviceEnumerator::sampleRates(outputEntry(spare)).contains(44100));
    // The default output refuses 44100: it runs at 48000 only, through the resampler.
    const QList<int> defaults = AudioDeviceEnumerator::sampleRates("System Default");
    EXPECT_EQ(defaults, supported(Pa_GetDefaultOutputDevice()));
    EXPECT_FALSE(defaults.contains(44100));
    EXPECT_TRUE(defaults.contains(48000));
    // An empty name is treated like "System Default".
    EXPECT_EQ(AudioDeviceEnumerator::sampleRates(""), defaults);
    // A device that is gone still offers one rate, 44100, so the list is not empty.
    EXPECT_EQ(AudioDeviceEnumerator::sampleRates("77. Gone (ALSA)"), QList<int>{44100});
}

TEST_F(EnumeratorTest, OfferedBufferSizes)
{
    const QList<int> sizes{128, 256, 512, 1024, 2048};
    EXPECT_EQ(AudioDeviceEnumerator::bufferSizes("System Default"), sizes);
    EXPECT_EQ(AudioDeviceEnumerator::bufferSizes(outputEntry(deviceNamed("spare"))), sizes);
    EXPECT_EQ(AudioDeviceEnumerator::bufferSizes(""), sizes); // device 0
    // For buffer sizes a missing device gives an empty list, where sampleRates() gives a single
    // entry.
    EXPECT_TRUE(AudioDeviceEnumerator::bufferSizes("77. Gone (ALSA)").isEmpty());
}

TEST(HostApiProfileTest, AsioSizeListsStepByGranularityUpTo4096)
{
    // The cap of 4096 ends the list before the maximum of 8192 does: 4096 / 64 makes 64 entries.
    const QList<int> steps = HostApiProfile::asioBufferSizeList(64, 8192, 64);
    ASSERT_EQ(steps.size(), 64);
    EXPECT_EQ(steps.first(), 64);
    EXPECT_EQ(steps.last(), 4096);
    // Steps start at the minimum, not at a multiple of the step: 96, 196, 296, 396. The next, 496,
    // is above 400, and the maximum itself is not added.
    EXPECT_EQ(HostApiProfile::asioBufferSizeList(96, 400, 100), (QList<int>{96, 196, 296, 396}));
    // A negative step or a minimum of 0 gives no sizes at all.
    EXPECT_TRUE(HostApiProfile::asioBufferSizeList(64, 8192, -1).isEmpty());
    EXPECT_TRUE(HostApiProfile::asioBufferSizeList(0, 8192, 64).isEmpty());
    EXPECT_FALSE(HostApiProfile::hasAsio());
}
} // namespace
