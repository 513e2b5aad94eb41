// Random note streams from two threads while the audio thread renders and packs are swapped in.
#include "Instrument.h"
#include "InstrumentFixtures.h"
#include "Sampler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{
// Sends random notes until stop is set. The fixed seed repeats the same sequence of keys on each
// run; how the threads interleave still varies.
void notes(std::atomic<bool>& stop, unsigned seed, const std::function<void(int)>& on,
           const std::function<void(int)>& off)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> key(-5, 132); // a few outside the keyboard too
    // 0 releases a key, 1 and 2 strike one. With twice as many strikes as releases the voices tend
    // to be all in use.
    std::uniform_int_distribution<int> what(0, 2);
    while (!stop)
    {
        const int k = key(rng);
        if (what(rng) == 0)
            off(k);
        else
            on(k);
        std::this_thread::yield();
    }
}

// Packs made here all have two zones that split the keyboard at key 64, so a test can expect two
// zones whichever pack was loaded last. The samples are a tenth and a twentieth of a second at
// 44100 Hz, short enough for voices to end by themselves while others start.
void writePack(const std::string& folder, double hz)
{
    QDir().mkpath(QString::fromStdString(folder));
    content::writeWav(folder + "/a.wav", fixtures::sine(hz, 4410));
    content::writeWav(folder + "/b.wav", fixtures::sine(hz * 1.5, 2205));
    fixtures::writePack(folder, {{0, 63, 40, "a.wav", 0.0f, 0.0f, 1.0f, 0.0f},
                                 {64, 127, 90, "b.wav", 0.01f, 1.0f, 0.5f, 3.0f}});
}
} // namespace

TEST(SamplerThreads, NotesFromTwoThreadsWhileRenderingAndLoading)
{
    QTemporaryDir dir;
    const std::string a = dir.path().toStdString() + "/a", b = dir.path().toStdString() + "/b";
    writePack(a, 220.0);
    writePack(b, 330.0);

    Sampler sampler;
    ASSERT_TRUE(sampler.loadSamplePack(a));
    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    // The lambdas refer to the sampler itself, so both threads must be joined before it is
    // destroyed.
    auto on = [&](int k) { sampler.noteOn(k); };
    auto off = [&](int k) { sampler.noteOff(k); };
    // std::thread copies its arguments. std::ref makes both threads watch the one flag set below.
    std::thread gui(notes, std::ref(stop), 1u, on, off);
    std::thread midi(notes, std::ref(stop), 2u, on, off);

    std::vector<float> out(2 * 1024);
    bool finite = true;
    for (int i = 0; i < 400; ++i)
    {
        // Loads start at i = 0, 50, ..., 350, eight in all. The first takes b, since a is already
        // loaded, and then they alternate.
        if (i % 50 == 0)
            sampler.loadSamplePackAsync(i % 100 ? a : b, [&] { ++loads; });
        std::fill(out.begin(), out.end(), 0.0f);
        // Block lengths are 1024 or between 128 and 327 frames, all within the buffer. The part
        // beyond a short block stays zero from the fill.
        sampler.process(out.data(), (i % 3 == 0) ? 1024 : 128 + i % 200, 1.0f);
        // The result is collected instead of asserted here. A failing ASSERT would return with the
        // threads still joinable, and destroying a joinable std::thread ends the program.
        for (float x : out)
            finite = finite && std::isfinite(x);
    }
    stop = true;
    gui.join();
    midi.join();
    // Overtaken loads report too, so all eight callbacks arrive. They write to loads, which has to
    // exist until then.
    while (loads < 8)
        std::this_thread::yield();
    EXPECT_TRUE(finite);
    EXPECT_TRUE(sampler.isReady());
    EXPECT_EQ(sampler.numZones(), 2);
}

TEST(SamplerThreads, InstrumentSwitchesWhileNotesAndAudioRun)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (const char* name : {"/s1", "/s2"})
    {
        Brindle::TonkInstrument d;
        // The name keeps its slash, which is why the check at the end compares with "/s2".
        d.set_name(name);
        d.set_instrument_type(Brindle::TonkInstrument::Sampled);
        QDir().mkpath(QString::fromStdString(root + name));
        fixtures::writeDescriptor(root + name, d);
        // The third character of the name, 1 or 2, selects the pitch.
        writePack(root + name + "/samplepack", name[2] == '1' ? 220.0 : 440.0);
    }
    {
        Brindle::TonkInstrument d;
        d.set_name("synth");
        d.set_id(5);
        d.set_instrument_type(Brindle::TonkInstrument::Synth);
        QDir().mkpath(QString::fromStdString(root + "/synth"));
        fixtures::writeDescriptor(root + "/synth", d);
    }

    Instrument instrument;
    instrument.loadFromDirectory(root + "/s1");
    std::atomic<bool> stop{false};
    auto on = [&](int k) { instrument.noteOn(k); };
    // Both note threads and the audio thread use the instrument while this thread switches it.
    auto off = [&](int k) { instrument.noteOff(k); };
    std::thread gui(notes, std::ref(stop), 3u, on, off);
    std::thread midi(notes, std::ref(stop), 4u, on, off);
    std::thread audio(
        [&]
        {
            std::vector<float> out(2 * 512);
            while (!stop)
            {
                std::fill(out.begin(), out.end(), 0.0f);
                instrument.process(out.data(), 512);
            }
        });
    // Starting from /s1, this order goes from sampled to sampled, from sampled to synth and from
    // synth back to sampled.
    const char* order[] = {"/s2", "/synth", "/s1", "/s2", "/synth", "/s2"};
    for (const char* name : order)
    {
        instrument.loadFromDirectory(root + name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The samples may still be loading after the last switch. The wait gives up after about 5
    // seconds, and the final check then reports it.
    for (int i = 0; i < 500 && !instrument.isSamplerReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    gui.join();
    midi.join();
    audio.join();
    EXPECT_EQ(instrument.name(), "/s2");
    EXPECT_TRUE(instrument.isSamplerReady());
}

namespace
{
// Linux lists one folder per thread of the process here. Where the path does not exist the list is
// empty and the count is 0.
int threadCount()
{
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The search goes on one character after each hit, so overlapping hits count as well: "aa" occurs
// twice in "aaa".
int count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}
} // namespace

TEST(SamplerThreads, SixtySwitchesRunOnOneLoaderAndOvertakenLoadsStopEarly)
{
    QTemporaryDir dir;
    const std::string slow = dir.path().toStdString() + "/slow", quick = dir.path().toStdString() + "/quick";
    QDir().mkpath(QString::fromStdString(slow));
    QDir().mkpath(QString::fromStdString(quick));
    std::vector<fixtures::ZoneSpec> many;
    for (int i = 0; i < 12; ++i)
    {
        // Each zone has a file of its own, so the number of log lines shows how far a load got
        // before it stopped.
        content::writeWav(slow + "/big" + std::to_string(i) + ".wav", fixtures::sine(100.0 + i, 44100 * 4));
        many.push_back({i, i, i, "big" + std::to_string(i) + ".wav"});
    }
    fixtures::writePack(slow, many);
    content::writeWav(quick + "/c.wav", fixtures::constant(0.1f, 100));
    fixtures::writePack(quick, {{0, 127, 60, "c.wav"}});

    // Counted before there is a sampler, so that its loader shows up as the one extra thread.
    const int before = threadCount();
    std::atomic<int> done{0};
    int most = before;
    testing::internal::CaptureStdout();
    {
        Sampler sampler;
        for (int i = 0; i < 60; ++i)
        {
            // Even turns load the slow pack, odd ones the quick pack. The last turn, 59, is quick,
            // which explains the single zone expected below.
            sampler.loadSamplePackAsync(i % 2 ? quick : slow, [&] { ++done; });
            most = std::max(most, threadCount());
        }
        // Waits for up to about a minute. Dropped loads count as well, so done has to reach
        // exactly 60.
        for (int i = 0; i < 60000 && done < 60; ++i)
        {
            most = std::max(most, threadCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(done, 60);
        EXPECT_EQ(sampler.numZones(), 1);
        EXPECT_TRUE(sampler.isReady());
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_LE(most, before + 1);
    // Thirty whole loads of the slow pack would decode 360 files.
    EXPECT_LT(count(log, "Loaded sample " + slow), 24) << log.substr(0, 2000);
    // The loader is joined with its sampler.
    EXPECT_EQ(threadCount(), before);

    // Destroyed with a load queued or running: it stops at its next file and its callback never comes.
    std::atomic<int> late{0};
    testing::internal::CaptureStdout();
    {
        Sampler sampler;
        // The scope closes right after the call, so the destructor meets the load while it is
        // queued or running.
        sampler.loadSamplePackAsync(slow, [&] { ++late; });
    }
    const std::string stopped = testing::internal::GetCapturedStdout();
    EXPECT_EQ(late, 0);
    // Twelve lines would mean that the whole pack was loaded before the destructor returned.
    EXPECT_LT(count(stopped, "Loaded sample " + slow), 12);
    EXPECT_EQ(threadCount(), before);
}
