// A save while the song plays through a real PortAudio stream on ALSA's null device: the stream keeps
// running (never closed or reopened) and the event loop keeps turning while the song is written.
#include "AudioDevice.h"
#include "HostFixtures.h"
#include "NativeInterfaces.h"
#include "ProjectBundle.h"
#include "ProjectFixtures.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <portaudio.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
using namespace projects;

// The engine's device, counting what the engine asks of it.
class CountingDevice : public NativeAudioInterface
{
public:
    explicit CountingDevice(AudioDevice* device) : m_pDevice(device) {}
    int open() override
    {
        ++opens;
        return m_pDevice->open();
    }
    int close() override
    {
        ++closes;
        return m_pDevice->close();
    }
    int opens = 0;
    int closes = 0;

private:
    AudioDevice* m_pDevice;
};

class PlayingSaveTest : public hosttest::PortAudioSuite
{
protected:
    static void SetUpTestSuite()
    {
        startPortAudio("pcm.!default { type null }\npcm.speakers { type null }\n");
    }
};

// 50 loops of 4 s in one idea, playing.
void buildFiftyLoopSong()
{
    engine()->clearProject();
    engine()->setTempo(120.0f);
    std::vector<LoopSpec> loops;
    for (int i = 0; i < 50; ++i)
        loops.push_back({176400, i % 7 == 3, notesAt({{100000 * (i % 10), 60 + i % 12}})});
    Idea* idea = addIdea("Fifty", loops, 5);
    ideas()->setActiveIdea(idea->m_iId);
    engine()->getTransport()->setPlaying(true, false);
}

TEST_F(PlayingSaveTest, AFiftyLoopSongSavesWhileTheStreamPlaysAndTheEventLoopTurns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    buildFiftyLoopSong();

    const int speakers = deviceNamed("speakers");
    ASSERT_GE(speakers, 0);
    const PaStreamParameters out{speakers, 2, paFloat32, Pa_GetDeviceInfo(speakers)->defaultLowOutputLatency,
                                 nullptr};
    AudioDevice device(engine(), nullptr, &out, nullptr, 44100, 256);
    ASSERT_EQ(device.open(), 0);
    CountingDevice counting(&device);
    engine()->setAudioDevice(&counting);
    ASSERT_TRUE(hosttest::waitFor([&] { return device.callbackCount() > 10; }));
    PaStream* const stream = device.stream();

    // A 10 ms timer stamps every turn of the event loop during the save, with the callbacks so far.
    QElapsedTimer clock;
    std::vector<qint64> turns;
    std::vector<uint64_t> callbacksAtTurn;
    bool openAtEveryTurn = true;
    int secondSave = 0;
    QString secondError;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout,
                     [&]
                     {
                         if (!ProjectBundle::isSaving())
                             return;
                         turns.push_back(clock.elapsed());
                         callbacksAtTurn.push_back(device.callbackCount());
                         openAtEveryTurn = openAtEveryTurn && device.isOpen() && device.stream() == stream;
                         if (turns.size() == 1)
                             secondSave = ProjectBundle::save(engine(), dir.path() + "/Other.tonkbundle",
                                                              &secondError);
                     });
    timer.start();

    const QString path = dir.path() + "/Fifty.tonkbundle";
    QString error;
    clock.start();
    const int result = ProjectBundle::save(engine(), path, &error);
    const qint64 duration = clock.elapsed();
    timer.stop();
    engine()->setAudioDevice(nullptr);
    const bool stillOpen = device.isOpen() && device.stream() == stream;
    device.close();
    engine()->getTransport()->setPlaying(false, false);

    ASSERT_EQ(result, 0) << error.toStdString();
    EXPECT_TRUE(QFileInfo(path + "/project - Audio and MIDI/Fifty/loop49.wav").isFile());
    EXPECT_EQ(counting.closes, 0);
    EXPECT_EQ(counting.opens, 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(openAtEveryTurn);

    // The event loop turned during the save, and the stream's callbacks went on meanwhile.
    ASSERT_GE(turns.size(), 3u) << "save of " << duration << " ms";
    EXPECT_GT(callbacksAtTurn.back(), callbacksAtTurn.front());
    // No long stall: under 100 ms, or on a machine too busy for that, under a quarter of the save
    // (a save that blocks the event loop stalls it for all of its length).
    qint64 longest = turns.front();
    for (size_t i = 1; i < turns.size(); ++i)
        longest = std::max(longest, turns[i] - turns[i - 1]);
    longest = std::max(longest, duration - turns.back());
    EXPECT_LE(longest, std::max<qint64>(100, duration / 4)) << "save of " << duration << " ms";

    // Save again meanwhile: refused, and nothing written for it.
    EXPECT_NE(secondSave, 0);
    EXPECT_FALSE(secondError.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Other.tonkbundle"));
    std::printf("save %lld ms, longest event-loop gap %lld ms, %zu turns\n", static_cast<long long>(duration),
                static_cast<long long>(longest), turns.size());
}
} // namespace
