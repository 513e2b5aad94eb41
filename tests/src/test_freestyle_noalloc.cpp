// Free recording on the audio thread neither allocates nor touches memory for the first time: the
// tapes are made and zeroed on the GUI thread when free recording is first opened. Allocations are
// counted by the interposed allocator, first touches as the audio thread's page faults.
#include "CountingAllocator.h"
#include "FreestyleRecorder.h"
#include "Instrument.h"
#include "Loop.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Sampler.h"
#include "TestFakes.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Takes posts without keeping them: posting allocates nothing.
struct DroppingBridge : NativeJsBridge
{
    void sendToJs(std::string) override {}
    void postToJs(std::string) override {}
    void postToJs(const char*, size_t) override {}
};

long pageFaultsOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// One thread that plays the audio thread for the whole test: its stack and its first calls are warm
// before anything is counted.
class AudioThread
{
public:
    AudioThread() : m_thread([this] { loop(); }) {}
    ~AudioThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    struct Count
    {
        long allocations = 0;
        long faults = 0;
    };

    // Runs work on the audio thread and counts what it allocated and the pages it touched first.
    Count run(const std::function<void()>& work)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_pWork = &work;
        m_wake.notify_all();
        m_done.wait(lock, [this] { return m_pWork == nullptr; });
        return m_count;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return m_bQuit || m_pWork != nullptr; });
            if (m_bQuit)
                return;
            t_allocations = 0;
            t_mallocs = 0;
            const long faults = pageFaultsOfThisThread();
            t_counting = true;
            (*m_pWork)();
            t_counting = false;
            m_count.faults = pageFaultsOfThisThread() - faults;
            m_count.allocations = t_allocations + t_mallocs;
            m_pWork = nullptr;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void()>* m_pWork = nullptr;
    bool m_bQuit = false;
    Count m_count;
    std::thread m_thread;
};

// Far fewer than one 64 s tape's pages (5,513), or a single ring loop's.
const long FEW_FAULTS = 64;
} // namespace

// The count sees a first touch: writing a buffer allocated and never touched faults once per page.
TEST(FreestyleNoAllocation, TheFaultCountSeesFirstTouches)
{
    AudioThread audio;
    const size_t bytes = 8u << 20;
    char* fresh = tonkAlignedAllocArray<char>(bytes);
    ASSERT_NE(fresh, nullptr);
    const AudioThread::Count touched = audio.run([&] { std::memset(fresh, 1, bytes); });
    const AudioThread::Count again = audio.run([&] { std::memset(fresh, 2, bytes); });
    tonkAlignedFree(fresh);
#if defined(MOODLOOM_SANITIZED)
    GTEST_SKIP() << "a sanitizer touches its own shadow memory on every thread";
#endif
    EXPECT_GT(touched.faults, static_cast<long>(bytes / 4096 / 2));
    EXPECT_LT(again.faults, FEW_FAULTS);
}

// The engine starts without the free-take tapes; the page opens free recording on the GUI thread,
// which makes them; then takes are recorded, ended (a short one, one that fills the tape, and enough
// for a tape to come back from the ring), all on the audio thread without an allocation or a first
// touch.
TEST(FreestyleNoAllocation, FirstUseOfFreeRecordingThenTakesOnTheAudioThread)
{
    // The audio thread never reaches it: only the GUI thread chooses inputs (and grows its history).
    static fakes::FakeAudioManager manager({"Test In - Ch. 1/2"});
    static TonkEngine* e = new TonkEngine(&manager);
    static DroppingBridge bridge;
    e->setJsBridge(&bridge);
    Instrument* instrument = e->getInstrument();
    for (int i = 0; i < 1000 && !(instrument->sampler() && instrument->sampler()->isReady()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    e->getTransport()->setPlaying(true, false);
    FreestyleRecorder* freestyle = e->getFreestyleRecorder();
    EXPECT_FALSE(freestyle->tapesReady());

    AudioThread audio;
    float* out = tonkAlignedAllocArray<float>(2 * 512);
    auto buffers = [&](int count)
    {
        return [=] {
            for (int b = 0; b < count; ++b)
                e->process(out, 512);
        };
    };
    // Warm: the thread, the engine's first buffers and the suspended recorder.
    audio.run(buffers(200));

    Json::Value open;
    open["freestyle_recorder"]["initialize"] = true;
    freestyle->handleMessage(open);
    ASSERT_TRUE(freestyle->tapesReady());
    ASSERT_EQ(freestyle->state(), FreestyleRecorder::Idle);

    long allocations = 0;
    long faults = 0;
    int takes = 0;
    auto count = [&](const AudioThread::Count& c)
    {
        allocations += c.allocations;
        faults += c.faults;
    };
    // A take of `seconds` of notes, one every half second, and then the second of silence that ends it.
    auto take = [&](int seconds)
    {
        for (int half = 0; half < 2 * seconds; ++half)
        {
            e->noteOn(60 + half % 12, 100);
            count(audio.run(buffers(43)));
            e->noteOff(60 + half % 12);
        }
        for (int b = 0; b < 1000 && freestyle->state() == FreestyleRecorder::Recording; b += 20)
            count(audio.run(buffers(20)));
        if (freestyle->state() == FreestyleRecorder::Idle)
            ++takes;
    };
    take(2);
    // The whole base tape is written: a take ends where the tape ends, the next note starts another.
    take(70);
    int full = 0;
    for (auto& loop : freestyle->ringLoops())
        full += loop->numFrames() == (FreestyleRecorder::TAKE_CAPACITY_FRAMES / 512) * 512;
    EXPECT_EQ(full, 1);
    // Round the ring: the tapes of the first takes, the full one too, come back and are cleared.
    for (int i = 0; i < 5; ++i)
        take(1);
    EXPECT_EQ(takes, 7);
    for (auto& loop : freestyle->ringLoops())
        EXPECT_GT(loop->numFrames(), 44100);
    // The tape the last take handed back is cleared within a second.
    EXPECT_GT(freestyle->staleTapeFrames(), 0);
    count(audio.run(buffers(100)));
    EXPECT_EQ(freestyle->staleTapeFrames(), 0);
    EXPECT_EQ(allocations, 0);
#if !defined(MOODLOOM_SANITIZED)
    // A sanitizer touches its own shadow memory on every thread.
    EXPECT_LT(faults, FEW_FAULTS);
#endif

    freestyle->suspend();
    e->setJsBridge(nullptr);
    tonkAlignedFree(out);
}
