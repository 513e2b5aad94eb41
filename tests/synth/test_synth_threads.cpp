/*
 * Two threads push commands into one synth engine while a third renders, which is what drains the
 * event queue. The first test uses an engine that only logs what it executes and proves that
 * nothing is lost or reordered; the second runs the real synthesizer and asks only that the queue
 * ends up empty. An atomic counter lets the last writer to finish raise the flag that allows the
 * renderer to stop.
 */
#include "MarbleSynthEngine.h"
#include "SynthEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Records, on the rendering thread, which writer each executed note came from and its sequence number.
class TallyEngine : public SynthEngine
{
public:
    TallyEngine() : SynthEngine(1, 0, 2, "Tally", "Us", "Tally", 1) {}
    void render(float**, float** outputs, int frames) override
    {
        for (int n = 0; n < frames; ++n)
        {
            // One tick per frame lets a command delayed by n frames come due at its own frame
            // rather than at a block boundary.
            getEventQueue().tick();
            outputs[0][n] = outputs[1][n] = 0.0f;
        }
    }
    void handleNoteOn(int writer, int sequence) override { seen[writer].push_back(sequence); }
    void handleNoteOff(int writer) override { ++offs[writer]; }
    void handlePitchBend(float) override { ++bends; }

    // Changed only by the handlers that tick runs on the rendering thread and read after that
    // thread is joined, so these need no lock.
    std::vector<int> seen[2];
    int offs[2] = {0, 0};
    int bends = 0;
};

template <typename Engine> void renderUntil(Engine& engine, std::atomic<bool>& writersDone)
{
    float l[64], r[64];
    float* out[2] = {l, r};
    // The flag must be read before the size. Once it is true no writer can add anything, so an
    // empty queue is then final; with the size read first, a command could slip in between the two
    // checks and stay unexecuted.
    while (!writersDone.load() || engine.getEventQueue().size() > 0)
        engine.render(out, out, 64);
}
} // namespace

TEST(SynthThreadsTest, TwoWritersAndARendererLoseNothingAndKeepOrder)
{
    TallyEngine engine;
    const int perWriter = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> finished{0};
    std::thread renderer([&] { renderUntil(engine, done); });
    auto writer = [&](int id)
    {
        for (int i = 0; i < perWriter; ++i)
        {
            // A result of 0 means the command was not taken, so the same one is tried again. Since
            // i moves on only after success, the recorded sequence has no gaps.
            while (engine.noteOn(id, i, 0) == 0)
                std::this_thread::yield();
            // Delayed commands interleave with the ordered ones; they must arrive too.
            while (engine.noteOff(id, 1 + i % 7) == 0)
                std::this_thread::yield();
        }
        // The increment is atomic, so exactly one writer sees 2, and by then both have queued
        // their last command.
        if (++finished == 2)
            done = true;
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    renderer.join();
    for (int id = 0; id < 2; ++id)
    {
        ASSERT_EQ(engine.seen[id].size(), size_t(perWriter));
        for (int i = 0; i < perWriter; ++i)
            ASSERT_EQ(engine.seen[id][i], i) << "writer " << id;
        // Note-offs are counted but not checked for order, because delays of 1 to 7 frames let a
        // later one overtake an earlier one.
        EXPECT_EQ(engine.offs[id], perWriter);
    }
}

TEST(SynthThreadsTest, ModalSynthTakesNotesFromTwoThreadsWhileRendering)
{
    MarbleSynthEngine engine;
    engine.setSampleRate(44100.0f);
    std::atomic<bool> done{false};
    std::atomic<int> finished{0};
    std::thread renderer([&] { renderUntil(engine, done); });
    auto player = [&](int base)
    {
        for (int i = 0; i < 2000; ++i)
        {
            // Results are ignored here, so a command refused by the queue is simply dropped. The
            // two players use separate ranges, notes 36 to 59 and 60 to 83.
            engine.noteOn(base + i % 24, 64, i % 5);
            engine.noteOff(base + (i + 12) % 24, 3);
            if (i % 100 == 0)
            {
                engine.pitchBend(float(i % 3) - 1.0f, 0);
                engine.selectProgram(unsigned(i / 100) % 42);
            }
        }
        // Queued before the counter goes up, so the renderer still has to execute it before it may
        // stop.
        engine.allNotesOff();
        if (++finished == 2)
            done = true;
    };
    std::thread a(player, 36), b(player, 60);
    a.join();
    b.join();
    renderer.join();
    EXPECT_EQ(engine.getEventQueue().size(), 0u);
}
