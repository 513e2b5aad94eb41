// The audio-thread paths of ideas, the free recorder and the tempo detector allocate nothing.
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "Project.h"
#include "TestJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// Per thread, so allocations made elsewhere while the test runs are not counted.
thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};

struct CountAllocations
{
    CountAllocations()
    {
        // The count is zeroed before the flag goes up, so each scope starts from nothing.
        g_allocations = 0;
        t_counting = true;
    }
    ~CountAllocations() { t_counting = false; }
};

} // namespace

// Replaces the global operator for the whole program, and the default array form ends up here too.
// Direct malloc calls are not counted.
void* operator new(std::size_t size)
{
    if (t_counting)
        ++g_allocations;
    // malloc(0) may return null, which would look like a failure, so a size of 0 asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    // Has to be free, to match the malloc above.
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

TEST(IdeasNoAllocation, PlayingIdeasAndRecordingATake)
{
    LoopPool pool;
    Project project;
    IdeaCollection collection(&pool, &project);
    FreestyleTempoDetector detector;
    FreestyleRecorder recorder(&pool, &detector);

    std::vector<float> audio(2 * 4410, 0.01f);
    Idea* idea = new Idea(&pool);
    std::shared_ptr<Loop> removed;
    for (int i = 0; i < 40; ++i)
    {
        std::shared_ptr<Loop> loop = pool.createLoop();
        loop->setAudio(audio.data(), 4410, 0);
        idea->addLoop(loop);
        removed = loop;
    }
    collection.addIdea(idea);
    // Removed before counting starts, so its fade ends and the idea lets go of it inside the
    // counted run: 50 blocks of 512 are 25600 frames, more than the 13230 of a 300 ms fade.
    idea->removeLoop(removed, true);

    std::shared_ptr<Loop> take = pool.createLoop();
    take->setAudio(audio.data(), 4410, 0);
    detector.saveLoop(take);
    detector.handleMessage(parseJson(R"({"freestyle_tempo_detector":{"play_loop":true}})"));
    recorder.activate();
    recorder.noteOn(60);

    std::vector<float> in(2 * 512, 0.2f);
    std::vector<float> out(2 * 512);
    int allocations = 0;
    {
        CountAllocations counting;
        for (int b = 0; b < 50; ++b)
        {
            recorder.record(in.data(), 512);
            recorder.process(out.data(), 512);
            detector.process(out.data(), 512);
            int64_t position = 0;
            detector.activeLoopPosition(position);
            collection.process(out.data(), 512);
            collection.setPosition(b * 512);
        }
        // Copied inside the scope and checked outside it, where the test library may allocate
        // freely.
        allocations = g_allocations.load();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Recording);
    EXPECT_EQ(idea->numFadingLoops(), 0);
    EXPECT_NE(out[0], 0.0f);
}
