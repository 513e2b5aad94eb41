// The audio thread at the engine's heavy moments: a thread of its own calls TonkEngine::process with
// 512-frame buffers once per buffer period, as a device callback does, while this thread (standing in
// for the GUI thread) commits a take of 8 s or 256 s, re-times a drum loop or switches the instrument;
// and at the end of a free take of 30 s, which ends on the audio thread. Each event runs three times;
// "worst" and "median" are the longest and the median process call around the events, as shares of
// the 11.61 ms buffer period (the whole budget of one callback). The tempo detector's events (saving a
// take, restoring it, fitting it, committing the fit, a drum-loop tempo change re-timing it) run on a
// 64 s take that the detector is playing.
#include "BenchEngine.h"
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned FRAMES = 512;
constexpr double PERIOD = FRAMES / 44100.0;
typedef std::chrono::steady_clock Clock;

TonkEngine* engine()
{
    return benchEngine();
}

// Calls process once per buffer period (or back to back, to run through long takes quickly) and
// keeps the duration of every call.
class AudioThread
{
public:
    explicit AudioThread(TonkEngine* e) : m_engine(e), m_durations(1 << 20), m_out(FRAMES * TONK_FRAMESIZE)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~AudioThread()
    {
        m_running = false;
        m_thread.join();
    }
    size_t calls() const { return m_count.load(std::memory_order_acquire); }
    void setPaced(bool paced) { m_paced = paced; }
    // Waits until n more calls have been made.
    void waitCalls(size_t n) const
    {
        const size_t target = calls() + n;
        while (calls() < target)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Durations of calls [from, to) in seconds.
    std::vector<double> durations(size_t from, size_t to) const
    {
        return std::vector<double>(m_durations.begin() + long(from), m_durations.begin() + long(to));
    }

private:
    void run()
    {
        Clock::time_point next = Clock::now();
        while (m_running)
        {
            const Clock::time_point start = Clock::now();
            m_engine->process(m_out.data(), FRAMES);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const size_t n = m_count.load(std::memory_order_relaxed);
            if (n < m_durations.size())
            {
                m_durations[n] = seconds;
                m_count.store(n + 1, std::memory_order_release);
            }
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(PERIOD));
            if (m_paced)
                std::this_thread::sleep_until(next);
            else
                next = Clock::now();
        }
    }

    TonkEngine* m_engine;
    std::vector<double> m_durations;
    std::vector<float> m_out;
    std::atomic<size_t> m_count{0};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_paced{true};
    std::thread m_thread;
};

// The calls made while `event` ran and in the next half second.
template <typename F> std::vector<double> aroundEvent(AudioThread& audio, F event)
{
    const size_t from = audio.calls();
    event();
    audio.waitCalls(43);
    return audio.durations(from, audio.calls());
}

void report(benchmark::State& state, std::vector<double> calls)
{
    if (calls.empty())
        return;
    std::sort(calls.begin(), calls.end());
    state.counters["worst"] = calls.back() / PERIOD;
    state.counters["median"] = calls[calls.size() / 2] / PERIOD;
    state.counters["calls"] = double(calls.size());
}

void startPlaying()
{
    Transport* t = Transport::instance();
    t->setSyncRecord(0);
    t->setPlaying(true, false);
}

void commitTake(benchmark::State& state, float bpm, int beats)
{
    TonkEngine* e = engine();
    startPlaying();
    e->setTempo(bpm);
    LoopRecorder* recorder = e->getLoopRecorder();
    recorder->setNumBeats(beats);
    std::vector<double> calls;
    for (auto _ : state)
    {
        AudioThread audio(e);
        for (int round = 0; round < 3; ++round)
        {
            recorder->setRecording(true);
            for (int note : {48, 55, 64})
                e->noteOn(note, 100);
            audio.waitCalls(40);
            for (int note : {48, 55, 64})
                e->noteOff(note);
            recorder->setRecording(false);
            const std::vector<double> around = aroundEvent(audio, [e] { e->createLoopFromLoopRecorder(); });
            calls.insert(calls.end(), around.begin(), around.end());
        }
    }
    report(state, calls);
    state.counters["tape_seconds"] = double(recorder->lengthFrames()) / 44100.0;
    e->getIdeaCollection()->clear();
    e->setTempo(120.0f);
    recorder->setNumBeats(16);
}
} // namespace

static void BM_CommitTake8s(benchmark::State& state)
{
    commitTake(state, 120.0f, 16);
}
BENCHMARK(BM_CommitTake8s)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_CommitTake256s(benchmark::State& state)
{
    commitTake(state, 30.0f, 128);
}
BENCHMARK(BM_CommitTake256s)->Iterations(1)->Unit(benchmark::kMillisecond);

// A held chord recorded freely for 30 s (fed as fast as the engine renders), then a second of silence
// ends the take on the audio thread.
static void BM_FreeTakeEndAfter30s(benchmark::State& state)
{
    TonkEngine* e = engine();
    startPlaying();
    FreestyleRecorder* free = e->getFreestyleRecorder();
    std::vector<double> calls;
    for (auto _ : state)
    {
        AudioThread audio(e);
        for (int round = 0; round < 3; ++round)
        {
            free->activate();
            audio.setPaced(false);
            for (int note : {48, 55, 64})
                e->noteOn(note, 100);
            audio.waitCalls(size_t(30.0 / PERIOD));
            for (int note : {48, 55, 64})
                e->noteOff(note);
            // The release and the second of silence, then the calls around the take's end.
            audio.waitCalls(size_t(1.0 / PERIOD));
            audio.setPaced(true);
            const size_t from = audio.calls();
            audio.waitCalls(size_t(1.5 / PERIOD));
            const std::vector<double> around = audio.durations(from, audio.calls());
            calls.insert(calls.end(), around.begin(), around.end());
        }
    }
    report(state, calls);
    free->suspend();
}
BENCHMARK(BM_FreeTakeEndAfter30s)->Iterations(1)->Unit(benchmark::kMillisecond);

// A drum loop playing; each tempo change re-times it on this thread while the audio thread plays.
static void BM_TempoChangeRetimesDrumLoop(benchmark::State& state)
{
    TonkEngine* e = engine();
    startPlaying();
    e->loadDrumLoopByIndex(0);
    e->playDrumLoop();
    std::vector<double> calls;
    for (auto _ : state)
    {
        AudioThread audio(e);
        audio.waitCalls(20);
        for (float bpm : {100.0f, 140.0f, 90.0f})
        {
            const std::vector<double> around = aroundEvent(audio, [e, bpm] { e->setTempo(bpm); });
            calls.insert(calls.end(), around.begin(), around.end());
        }
    }
    report(state, calls);
    e->clearDrumLoop();
    e->setTempo(120.0f);
}
BENCHMARK(BM_TempoChangeRetimesDrumLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

// Switching between two library instruments while a chord is held; the new instrument's samples
// load on their own thread.
static void BM_InstrumentSwitch(benchmark::State& state)
{
    TonkEngine* e = engine();
    startPlaying();
    InstrumentCollection* collection = e->getInstrumentCollection();
    Json::Value root;
    collection->toJson(root);
    std::vector<int> ids;
    for (const Json::Value& name : root["instrument_collection"]["series"])
    {
        if (!name.isString() || name.asString() == "Audio Input Devices")
            continue;
        Json::Value filter;
        filter["instrument_collection"]["series_filter"] = name.asString();
        collection->handleMessage(filter);
        Json::Value listed;
        collection->toJson(listed);
        for (const Json::Value& instrument : listed["instrument_collection"]["instruments"])
            if (instrument["id"].isInt() && ids.size() < 2)
                ids.push_back(instrument["id"].asInt());
    }
    if (ids.size() < 2)
    {
        state.SkipWithError("the library holds fewer than two instruments");
        return;
    }
    std::vector<double> calls;
    for (auto _ : state)
    {
        AudioThread audio(e);
        for (int round = 0; round < 3; ++round)
        {
            for (int id : ids)
            {
                for (int note : {48, 55, 64})
                    e->noteOn(note, 100);
                audio.waitCalls(10);
                const std::vector<double> around = aroundEvent(audio, [e, id] { e->loadInstrument(id); });
                calls.insert(calls.end(), around.begin(), around.end());
                for (int note : {48, 55, 64})
                    e->noteOff(note);
            }
        }
    }
    report(state, calls);
}
BENCHMARK(BM_InstrumentSwitch)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace
{
constexpr int64_t TAKE_FRAMES = 64 * 44100;

// A 64 s take in a pool loop, handed to the detector, which plays it in repeat.
std::shared_ptr<Loop> playDetectorTake(TonkEngine* e)
{
    std::vector<float> audio(size_t(TAKE_FRAMES) * TONK_FRAMESIZE);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = float(i % 977) / 9770.0f;
    std::shared_ptr<Loop> take = e->getLoopPool()->createLoop();
    take->setAudio(audio.data(), TAKE_FRAMES, 0);
    FreestyleTempoDetector* detector = e->getFreestyleTempoDetector();
    detector->saveLoop(take);
    return take;
}

void playDetector(FreestyleTempoDetector* detector)
{
    Json::Value message;
    message["freestyle_tempo_detector"]["play_loop"] = true;
    detector->handleMessage(message);
}

// Runs event ten times while the detector plays its 64 s take, each a tenth of a period later after a
// call than the one before; before each, prepare.
template <typename P, typename F> void detectorEvent(benchmark::State& state, P prepare, F event)
{
    TonkEngine* e = engine();
    startPlaying();
    FreestyleTempoDetector* detector = e->getFreestyleTempoDetector();
    std::shared_ptr<Loop> take = playDetectorTake(e);
    std::vector<double> calls;
    for (auto _ : state)
    {
        AudioThread audio(e);
        for (int round = 0; round < 10; ++round)
        {
            prepare(e, detector, take);
            playDetector(detector);
            audio.waitCalls(10);
            // Each round starts the event at another point of the period, so a short hold meets a call.
            std::this_thread::sleep_for(std::chrono::duration<double>(PERIOD * round / 10.0));
            const std::vector<double> around = aroundEvent(audio, [&] { event(e, detector, take); });
            calls.insert(calls.end(), around.begin(), around.end());
        }
    }
    report(state, calls);
    detector->suspend();
    e->getIdeaCollection()->clear();
    e->clearDrumLoop();
    e->setTempo(120.0f);
}

void noPreparation(TonkEngine*, FreestyleTempoDetector*, std::shared_ptr<Loop>&) {}

void fit(TonkEngine*, FreestyleTempoDetector* detector, std::shared_ptr<Loop>&)
{
    detector->setLoopLengthByTempo(120.0, 33.0);
}

void restoreAndFit(TonkEngine* e, FreestyleTempoDetector* detector, std::shared_ptr<Loop>& take)
{
    detector->suspendAndRestore();
    fit(e, detector, take);
}
} // namespace

static void BM_DetectorSavesTake64s(benchmark::State& state)
{
    detectorEvent(state, noPreparation,
                  [](TonkEngine*, FreestyleTempoDetector* d, std::shared_ptr<Loop>& take)
                  { d->saveLoop(take); });
}
BENCHMARK(BM_DetectorSavesTake64s)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_DetectorRestoresTake64s(benchmark::State& state)
{
    detectorEvent(state, fit,
                  [](TonkEngine*, FreestyleTempoDetector* d, std::shared_ptr<Loop>&) { d->activate(); });
}
BENCHMARK(BM_DetectorRestoresTake64s)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_DetectorFitsTake64s(benchmark::State& state)
{
    detectorEvent(
        state, [](TonkEngine*, FreestyleTempoDetector* d, std::shared_ptr<Loop>&) { d->suspendAndRestore(); },
        fit);
}
BENCHMARK(BM_DetectorFitsTake64s)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_CommitFittedTake64s(benchmark::State& state)
{
    detectorEvent(state, restoreAndFit,
                  [](TonkEngine* e, FreestyleTempoDetector*, std::shared_ptr<Loop>&)
                  { e->createLoopFromFreestyleTempoDetector(); });
}
BENCHMARK(BM_CommitFittedTake64s)->Iterations(1)->Unit(benchmark::kMillisecond);

// A drum-loop tempo change while the detector plays: the detector's take is stretched to a whole
// number of drum loops (35 laps of the first drum loop, 4 beats, at 130 bpm), which grows its buffer.
static void BM_TempoChangeRetimesDetectorTake64s(benchmark::State& state)
{
    detectorEvent(
        state,
        [](TonkEngine* e, FreestyleTempoDetector* d, std::shared_ptr<Loop>& take)
        {
            // A fresh take each round, so the stretch always grows a full buffer.
            take = playDetectorTake(e);
            d->activate();
            e->setTempo(120.0f);
            e->loadDrumLoopByIndex(0);
        },
        [](TonkEngine* e, FreestyleTempoDetector*, std::shared_ptr<Loop>&) { e->setTempo(130.0f); });
}
BENCHMARK(BM_TempoChangeRetimesDetectorTake64s)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
