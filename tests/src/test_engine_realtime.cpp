// The audio thread must not allocate: every allocation made while TonkEngine::process runs is counted.
#include "CountingAllocator.h"
#include "FreestyleRecorder.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "RecordingBuffer.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Test In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

// Allocations through operator new and through the C library's allocator, made while the engine
// renders `buffers` buffers on this thread, which plays the audio thread.
long allocationsDuring(TonkEngine* e, int buffers, unsigned frames)
{
    std::vector<float> out(2 * frames);
    t_allocations = 0;
    t_mallocs = 0;
    t_counting = true;
    for (int b = 0; b < buffers; ++b)
        e->process(out.data(), frames);
    t_counting = false;
    return t_allocations + t_mallocs;
}

// Keeps a pointer where the optimiser cannot see it unused, so an allocation paired with its release
// is really made.
void* volatile g_escape = nullptr;
template <typename T> T* keep(T* p)
{
    g_escape = p;
    return p;
}

// A page bridge that keeps each post as a string of its own: it allocates on the thread that posts.
class AllocatingBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string) override {}
    void postToJs(std::string message) override { m_posted.push_back(std::move(message)); }
    std::vector<std::string> m_posted;
};

// One engine for both tests: like the program's, it is never destroyed.
TonkEngine* sharedEngine()
{
    static FakeAudioManager manager;
    static TonkEngine* e = new TonkEngine(&manager);
    return e;
}

// Keeps what is posted in memory reserved up front, so that keeping it allocates nothing.
class ReservedBridge : public NativeJsBridge
{
public:
    ReservedBridge()
    {
        m_text.reserve(16 << 20);
        m_ends.reserve(1 << 16);
    }
    void sendToJs(std::string) override {}
    void postToJs(std::string message) override { postToJs(message.data(), message.size()); }
    void postToJs(const char* text, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_text.size() + length > m_text.capacity() || m_ends.size() == m_ends.capacity())
        {
            ++m_lost;
            return;
        }
        m_text.insert(m_text.end(), text, text + length);
        m_ends.push_back(m_text.size());
    }
    // What was posted since the last call.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        size_t begin = 0;
        for (size_t end : m_ends)
        {
            out.emplace_back(m_text.data() + begin, end - begin);
            begin = end;
        }
        m_text.clear();
        m_ends.clear();
        return out;
    }
    int lost()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lost;
    }

private:
    std::mutex m_mutex;
    std::vector<char> m_text;
    std::vector<size_t> m_ends;
    int m_lost = 0;
};

std::vector<std::string> freestyleTexts(const std::vector<std::string>& posted)
{
    std::vector<std::string> out;
    for (const std::string& text : posted)
        if (text.find("\"freestyle_recorder\"") != std::string::npos)
            out.push_back(text);
    return out;
}

std::string freestyleStatus(const std::string& text)
{
    Json::Value root;
    if (!Json::Reader().parse(text, root) || !root["freestyle_recorder"]["status"].isString())
        return "unreadable";
    return root["freestyle_recorder"]["status"].asString();
}

std::string styledFreestyleState(FreestyleRecorder* recorder)
{
    Json::Value root;
    recorder->toJson(root);
    return Json::StyledWriter().write(root);
}
} // namespace

// The counter counts: every way of allocating is seen, and so is an allocation made inside the
// engine's processing on the audio thread.
TEST(TonkEngineRealtime, TheCounterSeesEveryAllocatorAndAnAllocationInsideProcess)
{
    struct Way
    {
        const char* name;
        void (*allocate)();
        bool cLibrary;
    };
    const Way ways[] = {
        {"operator new", [] { delete keep(new int(1)); }, false},
        {"operator new[]", [] { delete[] keep(new char[64]); }, false},
        {"a long string", [] { delete keep(new std::string(200, 'x')); }, false},
        {"malloc", [] { std::free(keep(std::malloc(64))); }, true},
        {"calloc", [] { std::free(keep(std::calloc(8, 8))); }, true},
        {"realloc", [] { std::free(keep(std::realloc(nullptr, 64))); }, true},
        {"aligned_alloc", [] { std::free(keep(std::aligned_alloc(16, 64))); }, true},
        {"posix_memalign",
         []
         {
             void* p = nullptr;
             if (posix_memalign(&p, 16, 64) == 0)
                 std::free(keep(p));
         },
         true},
    };
    for (const Way& way : ways)
    {
#if defined(MOODLOOM_SANITIZED)
        // The sanitizer's own allocator stands in for the C library's and is not interposed.
        if (way.cLibrary)
            continue;
#endif
        t_allocations = 0;
        t_mallocs = 0;
        t_counting = true;
        way.allocate();
        t_counting = false;
        EXPECT_GT(t_allocations + t_mallocs, 0) << way.name;
    }

    // A free take posts its state from the audio thread when it ends; a bridge that allocates for the
    // post makes the processing allocate, and the count shows it.
    TonkEngine* e = sharedEngine();
    AllocatingBridge bridge;
    bridge.m_posted.reserve(64);
    e->setJsBridge(&bridge);
    e->getTransport()->setPlaying(true, false);
    FreestyleRecorder* freestyle = e->getFreestyleRecorder();
    freestyle->activate();
    allocationsDuring(e, 4, 512);
    e->noteOn(70, 100);
    e->noteOff(70);
    long during = 0;
    for (int b = 0; b < 300 && freestyle->state() == FreestyleRecorder::Recording; ++b)
        during += allocationsDuring(e, 1, 512);
    EXPECT_EQ(freestyle->state(), FreestyleRecorder::Idle);
    EXPECT_GT(during, 0);
    freestyle->suspend();
    e->setJsBridge(nullptr);
    e->clearProject();
}

TEST(TonkEngineRealtime, ProcessAllocatesNothingInABusySession)
{
    TonkEngine* e = sharedEngine();
    // The counter itself sees allocations.
    t_allocations = 0;
    t_counting = true;
    Json::Value probe = e->getTransport()->toJson();
    t_counting = false;
    ASSERT_GT(t_allocations, 0);

    Instrument* instrument = e->getInstrument();
    for (int i = 0; i < 1000 && !(instrument->sampler() && instrument->sampler()->isReady()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Transport* t = e->getTransport();
    t->setPlaying(true, false);
    e->getMetronome()->setMute(false);

    // Warm up: the first buffers may size what is sized lazily outside the steady state.
    allocationsDuring(e, 4, 512);
    EXPECT_EQ(allocationsDuring(e, 50, 512), 0) << "idle, playing";

    LoopRecorder* recorder = e->getLoopRecorder();
    for (int take = 0; take < 3; ++take)
    {
        recorder->setRecording(true);
        e->noteOn(48 + 5 * take, 100);
        allocationsDuring(e, 40, 512);
        e->noteOff(48 + 5 * take);
        recorder->setRecording(false);
        e->createLoopFromLoopRecorder();
    }
    allocationsDuring(e, 4, 512);
    EXPECT_EQ(allocationsDuring(e, 100, 512), 0) << "three loops in the idea";

    recorder->setRecording(true);
    for (int note : {60, 64, 67})
        e->noteOn(note, 100);
    EXPECT_EQ(allocationsDuring(e, 100, 512), 0) << "recording a held chord";
    EXPECT_EQ(allocationsDuring(e, 20, 4096), 0) << "large device buffers";
    for (int note : {60, 64, 67})
        e->noteOff(note);
    recorder->setRecording(false);

    t->setPlaying(false, true);
    EXPECT_EQ(allocationsDuring(e, 20, 512), 0) << "stop ramp and stopped";
    t->setPlaying(true, true);
    EXPECT_EQ(allocationsDuring(e, 20, 512), 0) << "start ramp";

    // A free take: started by a note, ended by a second of silence, on the audio thread.
    FreestyleRecorder* freestyle = e->getFreestyleRecorder();
    freestyle->activate();
    allocationsDuring(e, 4, 512);
    e->noteOn(62, 100);
    long during = allocationsDuring(e, 40, 512);
    EXPECT_EQ(freestyle->state(), FreestyleRecorder::Recording);
    e->noteOff(62);
    during += allocationsDuring(e, 300, 512);
    EXPECT_EQ(during, 0) << "free take";
    EXPECT_NE(freestyle->state(), FreestyleRecorder::Recording);
    freestyle->suspend();
    e->clearProject();
}

TEST(TonkEngineRealtime, PushesFromTheAudioThreadAllocateNothing)
{
    TonkEngine* e = sharedEngine();
    static ReservedBridge bridge;
    e->setJsBridge(&bridge);
    Transport* t = e->getTransport();
    t->setPlaying(true, false);
    FreestyleRecorder* freestyle = e->getFreestyleRecorder();

    // Note mode: the note starts the take, a second of silence ends it on the audio thread.
    freestyle->activate();
    allocationsDuring(e, 4, 512);
    bridge.take();
    e->noteOn(65, 100);
    long news = allocationsDuring(e, 40, 512);
    long mallocs = t_mallocs;
    e->noteOff(65);
    news += allocationsDuring(e, 300, 512);
    mallocs += t_mallocs;
    EXPECT_EQ(news, 0) << "note take";
    EXPECT_EQ(mallocs, 0) << "note take";
    std::vector<std::string> pushed = freestyleTexts(bridge.take());
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(freestyleStatus(pushed[0]), "Recording");
    EXPECT_EQ(freestyleStatus(pushed[1]), "Idle");
    // The text built without the JSON library is the one it writes, a take with its notes included.
    EXPECT_EQ(pushed[1], styledFreestyleState(freestyle));
    EXPECT_NE(pushed[1].find("\"note\" : 65"), std::string::npos) << pushed[1];
    freestyle->suspend();

    // Input mode: the level meter, the settling, a take started and ended by the level.
    e->loadInstrument(500);
    ASSERT_EQ(e->getInstrument()->instrumentType(), Instrument::InputDevice);
    RecordingBuffer* input = e->getInstrument()->recordingBuffer();
    freestyle->activate();
    bridge.take();
    std::vector<float> in(2 * 512);
    std::vector<float> out(2 * 512);
    news = 0;
    mallocs = 0;
    auto buffer = [&](float level, int spikeFrame)
    {
        std::fill(in.begin(), in.end(), level);
        if (spikeFrame >= 0)
            in[2 * spikeFrame] = in[2 * spikeFrame + 1] = 0.8f;
        input->write(in.data(), 512);
        t_allocations = 0;
        t_mallocs = 0;
        t_counting = true;
        e->process(out.data(), 512);
        t_counting = false;
        news += t_allocations;
        mallocs += t_mallocs;
    };
    for (int b = 0; b < 100; ++b)
    {
        buffer(0.001f, -1);
        // The meter posts at most every 50 ms of the clock.
        if (b % 25 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(freestyle->status(), "Idle");
    buffer(0.001f, 300);
    EXPECT_EQ(freestyle->state(), FreestyleRecorder::Recording);
    for (int b = 0; b < 20; ++b)
        buffer(0.5f, -1);
    for (int b = 0; b < 200 && freestyle->state() == FreestyleRecorder::Recording; ++b)
        buffer(0.0f, -1);
    EXPECT_EQ(freestyle->state(), FreestyleRecorder::Idle);
    EXPECT_EQ(news, 0) << "input take";
    EXPECT_EQ(mallocs, 0) << "input take";

    const std::vector<std::string> posted = bridge.take();
    EXPECT_EQ(bridge.lost(), 0);
    int meters = 0;
    for (const std::string& text : posted)
    {
        if (text.find("input_vu_meter") == std::string::npos)
            continue;
        ++meters;
        Json::Value root;
        ASSERT_TRUE(Json::Reader().parse(text, root)) << text;
        ASSERT_TRUE(root["input_vu_meter"]["value"].isNumeric()) << text;
        EXPECT_EQ(text.rfind("{ \"input_vu_meter\" : { \"value\" : ", 0), 0u) << text;
    }
    EXPECT_GE(meters, 4);
    pushed = freestyleTexts(posted);
    ASSERT_EQ(pushed.size(), 3u);
    EXPECT_EQ(freestyleStatus(pushed[0]), "Idle");
    EXPECT_EQ(freestyleStatus(pushed[1]), "Recording");
    EXPECT_EQ(freestyleStatus(pushed[2]), "Waiting");
    // The newest take has no notes and sends its waveform.
    EXPECT_EQ(pushed[2], styledFreestyleState(freestyle));
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(pushed[2], root));
    const Json::Value& loops = root["freestyle_recorder"]["loops"];
    ASSERT_GE(loops.size(), 2u);
    EXPECT_GT(loops[0]["waveform"].asString().size(), 500u);
    EXPECT_TRUE(loops[0]["notes"].empty());
    freestyle->suspend();
    e->setJsBridge(nullptr);
}
