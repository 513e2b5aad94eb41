// moodloom-savecost: saves a playing 50-loop song while the engine plays through the output the program
// opens (with fresh settings, PortAudio's default output), and reports for every save its time, the
// longest turn of the event loop and the longest interval between two audio callbacks:
//   moodloom-savecost [beside|blocking] [rounds] [folder]
// "beside" is the program's own save; "blocking" renders the same media on the GUI thread with the
// engine's export, which stops the output stream around the render, as saves once did.
#include "AudioDevice.h"
#include "AudioDeviceEnumerator.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "NativeInterfaces.h"
#include "ProjectBundle.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "Transport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
class NoInputs : public NativeAudioManagerInterface
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The engine behind a stamp of every callback: the longest interval between two since the last reset.
class TimedRenderer : public PlaybackEngine
{
public:
    explicit TimedRenderer(PlaybackEngine* engine) : m_pEngine(engine) {}
    void process(float* out, unsigned int numFrames) override
    {
        const int64_t now = nowMicros();
        const int64_t last = m_iLast.exchange(now);
        if (last != 0)
        {
            const int64_t gap = now - last;
            int64_t longest = m_iLongest.load();
            while (gap > longest && !m_iLongest.compare_exchange_weak(longest, gap))
            {
            }
        }
        m_pEngine->process(out, numFrames);
    }
    void reset() { m_iLongest.store(0); }
    int64_t longest() const { return m_iLongest.load(); }

private:
    PlaybackEngine* m_pEngine;
    std::atomic<int64_t> m_iLast{0};
    std::atomic<int64_t> m_iLongest{0};
};

// 50 loops of 4 s, each a quiet sine of its own pitch, so the sum is never silent for long.
void buildSong(TonkEngine* engine)
{
    engine->clearProject();
    engine->setTempo(120.0f);
    Idea* idea = new Idea(engine->getLoopPool());
    idea->setName("Fifty");
    const int64_t frames = 176400;
    std::vector<float> audio(static_cast<size_t>(frames) * 2);
    for (int l = 0; l < 50; ++l)
    {
        const double hz = 110.0 * std::pow(2.0, l / 12.0);
        for (int64_t i = 0; i < frames; ++i)
            audio[2 * i] = audio[2 * i + 1] =
                static_cast<float>(0.01 * std::sin(2 * M_PI * hz * i / 44100.0));
        std::shared_ptr<Loop> loop = engine->getLoopPool()->createLoop();
        loop->setAudio(audio.data(), frames, 0);
        idea->addLoop(loop);
    }
    engine->getIdeaCollection()->addIdea(idea);
    engine->getIdeaCollection()->setActiveIdea(idea->m_iId);
    engine->getTransport()->setPlaying(true, false);
}
} // namespace

int main(int argc, char** argv)
{
    const bool blocking = argc > 1 && std::strcmp(argv[1], "blocking") == 0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QApplication app(argc, argv);
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::tempPath();
    AudioDeviceEnumerator enumerator;
    NoInputs inputs;
    TonkEngineFacade facade(&inputs);
    TonkEngine* engine = facade.m_pEngine;
    buildSong(engine);

    TimedRenderer renderer(engine);
    // The output as the program opens it: its device, latency, rate and buffer size from the settings.
    const PaStreamParameters out = AudioDeviceEnumerator::outputParameters();
    if (out.channelCount < 1)
    {
        std::printf("savecost: no output device\n");
        return 1;
    }
    AudioDevice output(&renderer, nullptr, &out, nullptr, AudioDeviceEnumerator::sampleRate(),
                       AudioDeviceEnumerator::bufferSize());
    if (output.open() != 0)
        return 1;
    engine->setAudioDevice(&output);
    std::printf("savecost: playing\n");
    std::fflush(stdout);

    QElapsedTimer clock;
    qint64 lastTurn = 0;
    qint64 longestTurn = 0;
    bool measuring = false;
    QTimer turns;
    turns.setInterval(5);
    QObject::connect(&turns, &QTimer::timeout,
                     [&]
                     {
                         if (!measuring)
                             return;
                         const qint64 now = clock.nsecsElapsed() / 1000;
                         longestTurn = std::max(longestTurn, now - lastTurn);
                         lastTurn = now;
                     });
    turns.start();

    int round = 0;
    std::function<void()> next = [&]
    {
        if (round++ == rounds)
        {
            app.quit();
            return;
        }
        const QString path = folder + "/savecost-" + QString::number(round) + ".tonkbundle";
        // What plain playing gives, for comparison: the second before this save.
        std::printf("savecost: playing only, longest callback interval %.1f ms\n", renderer.longest() / 1000.0);
        renderer.reset();
        longestTurn = 0;
        clock.start();
        lastTurn = 0;
        measuring = true;
        int result = 0;
        if (blocking)
        {
            const QString media = path + "/project - Audio and MIDI";
            QDir().mkpath(media);
            engine->setRenderDither(false);
            result = engine->renderIdeasToWav(media.toStdString()) ? 0 : 1;
            result |= engine->writeIdeasToMidi(media.toStdString()) ? 0 : 1;
        }
        else
        {
            QString error;
            result = ProjectBundle::save(engine, path, &error);
        }
        const qint64 micros = clock.nsecsElapsed() / 1000;
        measuring = false;
        longestTurn = std::max(longestTurn, micros - lastTurn);
        std::printf("savecost: %s save %d: %s, %.1f ms, longest event-loop turn %.1f ms, longest callback "
                    "interval %.1f ms\n",
                    blocking ? "blocking" : "beside", round, result == 0 ? "saved" : "FAILED",
                    micros / 1000.0, longestTurn / 1000.0, renderer.longest() / 1000.0);
        std::fflush(stdout);
        QDir(path).removeRecursively();
        renderer.reset();
        // A second of plain playing between saves.
        QTimer::singleShot(1000, next);
    };
    QTimer::singleShot(1500, next);
    app.exec();
    engine->setAudioDevice(nullptr);
    output.close();
    std::printf("savecost: done\n");
    return 0;
}
