/*
 * Checks when and in what order a synth engine carries out queued notes and bends, using an engine
 * that logs calls instead of making sound. noteOn, noteOff, pitchBend and processMidiMessage put
 * events into a queue with a delay in samples; render ticks the queue once per sample, and events
 * that are due call the handlers, which record the sample they ran on. Other tests use the queue
 * alone, with events that count their executions and deletions. The last ones check that a
 * renderer may skip ticks between events without moving any of them.
 */
#include "SynthEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
struct Call
{
    int sample; // index inside the render that executed it
    char kind;  // 'n' note on, 'f' note off, 'b' bend
    int note;
    int velocity;
    float bend;
};

// Records what the queue executes and at which sample of the render.
class RecordingEngine : public SynthEngine
{
public:
    RecordingEngine() : SynthEngine(4, 0, 2, "Rec", "Us", "Rec", 3)
    {
        // Three programs make 0 to 2 the valid indexes for the selection test.
        m_vPrograms.emplace_back(1);
        m_vPrograms.emplace_back(2);
        m_vPrograms.emplace_back(3);
        m_vPrograms[2].setName("last");
        selectProgram(0);
    }

    void render(float**, float** outputs, int frames) override
    {
        for (int n = 0; n < frames; ++n)
        {
            // Set before the tick, because the handlers run inside tick() and read it for their
            // log entry.
            m_iSample = n;
            getEventQueue().tick();
            outputs[0][n] = outputs[1][n] = 0.0f;
        }
    }
    void handleNoteOn(int note, int velocity) override
    {
        calls.push_back({m_iSample, 'n', note, velocity, 0});
    }
    void handleNoteOff(int note) override { calls.push_back({m_iSample, 'f', note, 0, 0}); }
    void handlePitchBend(float bend) override { calls.push_back({m_iSample, 'b', 0, 0, bend}); }

    // Each run counts its samples from 0 again, while the delays in the queue continue from the
    // run before. The outputs also serve as inputs, which render ignores.
    void run(int frames)
    {
        std::vector<float> l(frames), r(frames);
        float* out[2] = {l.data(), r.data()};
        render(out, out, frames);
    }

    std::vector<Call> calls;

private:
    int m_iSample = -1;
};

// Counts its own destructions, to show who deletes events and when.
struct CountingEvent : SynthEvent
{
    CountingEvent(int* executed, int* deleted) : m_executed(executed), m_deleted(deleted) {}
    // The counters live outside the event, so they can still be read after the queue has deleted
    // it.
    ~CountingEvent() override { ++*m_deleted; }
    void execute() override { ++*m_executed; }
    int* m_executed;
    int* m_deleted;
};
} // namespace

TEST(SynthEngineTest, ConstructionDefaults)
{
    RecordingEngine e;
    EXPECT_EQ(e.getSampleRate(), 44100.0f);
    EXPECT_EQ(e.getTempo(), 120.0f);
    EXPECT_EQ(e.getNumVoices(), 4);
    EXPECT_EQ(e.getNumOutputs(), 2);
    EXPECT_EQ(e.getVersion(), 3);
    EXPECT_STREQ(e.getName(), "Rec");
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(e.getVoiceNote(v), -1);
    // Starts out non-null to show that saveState resets the pointer as well as returning size 0.
    void* data = &e;
    EXPECT_EQ(e.saveState(&data, true), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(e.loadState(&e, 10, false), 0);
}

TEST(SynthEngineTest, DelaysZeroAndOneStartAtFirstSampleFiveAtFifth)
{
    RecordingEngine e;
    // Queued first but executed last. A delay of d runs on tick d, which is sample d - 1, so 5
    // gives sample 4; 0 and 1 both run on the first tick.
    ASSERT_EQ(e.noteOn(60, 100, 5), 1);
    ASSERT_EQ(e.noteOn(61, 100, 0), 1);
    ASSERT_EQ(e.noteOn(62, 100, 1), 1);
    e.run(8);
    ASSERT_EQ(e.calls.size(), 3u);
    EXPECT_EQ(e.calls[0].note, 61);
    EXPECT_EQ(e.calls[0].sample, 0);
    EXPECT_EQ(e.calls[1].note, 62);
    EXPECT_EQ(e.calls[1].sample, 0);
    EXPECT_EQ(e.calls[2].note, 60);
    EXPECT_EQ(e.calls[2].sample, 4);
    EXPECT_EQ(e.getEventQueue().size(), 0u);
}

TEST(SynthEngineTest, DelayCarriesAcrossRenders)
{
    RecordingEngine e;
    e.noteOn(60, 1, 10);
    // Four ticks here and four in the next run leave two of the ten, so the event runs at index 1
    // of the third.
    e.run(4);
    EXPECT_TRUE(e.calls.empty());
    e.run(4);
    EXPECT_TRUE(e.calls.empty());
    e.run(4);
    ASSERT_EQ(e.calls.size(), 1u);
    EXPECT_EQ(e.calls[0].sample, 1); // the tenth pass overall
}

TEST(SynthEngineTest, LongDelayDoesNotHoldBackLaterEntries)
{
    RecordingEngine e;
    e.noteOn(1, 1, 1000);
    e.noteOn(2, 1, 0);
    e.run(1);
    ASSERT_EQ(e.calls.size(), 1u);
    EXPECT_EQ(e.calls[0].note, 2);
    // Entries that come due in one pass run in queue order, whether or not they waited already.
    e.noteOn(3, 1, 2);
    // Note 4 is due on the next tick and note 3 one tick later, although note 3 was queued first.
    // The entry left at the end is note 1 with its long delay.
    e.noteOn(4, 1, 1);
    e.run(1);
    e.run(1);
    ASSERT_EQ(e.calls.size(), 3u);
    EXPECT_EQ(e.calls[1].note, 4);
    EXPECT_EQ(e.calls[2].note, 3);
    EXPECT_EQ(e.getEventQueue().size(), 1u);
}

TEST(SynthEngineTest, SameTickRunsInQueueOrder)
{
    RecordingEngine e;
    e.noteOn(60, 64, 0);
    e.noteOff(60, 0);
    e.pitchBend(0.5f, 0);
    e.run(1);
    ASSERT_EQ(e.calls.size(), 3u);
    EXPECT_EQ(e.calls[0].kind, 'n');
    EXPECT_EQ(e.calls[0].velocity, 64);
    EXPECT_EQ(e.calls[1].kind, 'f');
    EXPECT_EQ(e.calls[2].kind, 'b');
    EXPECT_EQ(e.calls[2].bend, 0.5f);
}

TEST(SynthEngineTest, EntryTwoHundredFiftySevenIsRejectedAndNeverRuns)
{
    RecordingEngine e;
    // The delay of 3 keeps all 256 entries waiting through the first run, so the queue is still
    // full at the third rejected call. Velocity 7 marks the rejected notes, so the log shows if
    // one slipped through.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(e.noteOn(i & 127, 1, 3), 1) << i;
    EXPECT_EQ(e.noteOn(99, 7, 0), 0);
    EXPECT_EQ(e.noteOff(99, 0), 0);
    e.run(1);
    // Waiting entries still count against the capacity.
    EXPECT_EQ(e.noteOn(99, 7, 0), 0);
    e.run(4);
    ASSERT_EQ(e.calls.size(), 256u);
    for (const Call& c : e.calls)
        EXPECT_NE(c.velocity, 7);
    EXPECT_EQ(e.noteOn(99, 7, 0), 1);
}

TEST(SynthEngineTest, AllNotesOffRunsAscendingInOneTick)
{
    RecordingEngine e;
    EXPECT_EQ(e.allNotesOff(), 1);
    e.run(1);
    ASSERT_EQ(e.calls.size(), 128u);
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ(e.calls[i].kind, 'f');
        EXPECT_EQ(e.calls[i].note, i);
        EXPECT_EQ(e.calls[i].sample, 0);
    }
}

TEST(SynthEngineTest, AllNotesOffDropsWhatDoesNotFit)
{
    RecordingEngine e;
    // 200 entries leave room for 56 of the 128 note-offs, notes 0 to 55. Those still run although
    // the call returns 0.
    for (int i = 0; i < 200; ++i)
        e.noteOn(1, 1, 0);
    EXPECT_EQ(e.allNotesOff(), 0);
    e.run(1);
    ASSERT_EQ(e.calls.size(), 256u);
    EXPECT_EQ(e.calls.back().note, 55);
}

TEST(SynthEngineTest, ClearDeletesWithoutExecuting)
{
    int executed = 0, deleted = 0;
    {
        SynthEventQueue q;
        // The queue owns an event once it is pushed, and deletes it after running it. The tick
        // finishes the first event; clear() drops the waiting one and the new one, making three
        // deletions, and the last push is the fourth, deleted when q goes out of scope.
        q.push(0, new CountingEvent(&executed, &deleted));
        q.push(10, new CountingEvent(&executed, &deleted));
        q.tick();
        EXPECT_EQ(executed, 1);
        EXPECT_EQ(deleted, 1);
        q.push(0, new CountingEvent(&executed, &deleted));
        EXPECT_EQ(q.clear(), 2);
        EXPECT_EQ(deleted, 3);
        q.push(5, new CountingEvent(&executed, &deleted));
    }
    // The destructor clears too.
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(deleted, 4);
}

TEST(SynthEngineTest, QueueEntryIsItsRealSize)
{
    // An entry holds a pointer: on 64-bit builds it cannot be 8 bytes.
    EXPECT_EQ(sizeof(SynthEventQueueEntry), sizeof(void*) == 8 ? 16u : 8u);
    // Every slot keeps its pointer intact when the ring wraps many times.
    int executed = 0, deleted = 0;
    SynthEventQueue q;
    for (int round = 0; round < 10; ++round)
    {
        // Delays of 0 and 1 run on the first tick and 2 on the second, so each round ends with an
        // empty queue. Ten rounds push 2000 entries through 256 slots.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(q.push(i % 3, new CountingEvent(&executed, &deleted)), 1);
        q.tick();
        q.tick();
    }
    EXPECT_EQ(executed, 2000);
    EXPECT_EQ(deleted, 2000);
}

TEST(SynthEngineTest, SelectProgramBounds)
{
    RecordingEngine e;
    EXPECT_EQ(e.getCurrentProgramIndex(), 0);
    // One past the last index. Like the largest unsigned value below, it leaves the current
    // program selected.
    e.selectProgram(3);
    EXPECT_EQ(e.getCurrentProgramIndex(), 0);
    e.selectProgram(2);
    EXPECT_EQ(e.getCurrentProgram()->getName(), "last");
    e.selectProgram(0xFFFFFFFFu);
    EXPECT_EQ(e.getCurrentProgramIndex(), 2);
}

TEST(SynthEngineTest, SetTempoAndSampleRate)
{
    RecordingEngine e;
    e.setTempo(90.0f);
    e.setSampleRate(48000.0f);
    EXPECT_EQ(e.getTempo(), 90.0f);
    EXPECT_EQ(e.getSampleRate(), 48000.0f);
}

struct MidiCase
{
    unsigned char status, data1, data2;
    std::string expected; // calls as text
};

std::string describe(const std::vector<Call>& calls)
{
    std::string s;
    for (const Call& c : calls)
    {
        // to_string keeps six decimals, enough to tell the smallest bend step, 1 / 8192 =
        // 0.000122, from 0.
        if (c.kind == 'b')
            s += "b" + std::to_string(c.bend) + " ";
        else
            s += std::string(1, c.kind) + std::to_string(c.note) + "/" + std::to_string(c.velocity) + " ";
    }
    return s;
}

TEST(SynthEngineTest, ProcessMidiMessage)
{
    // A bend joins two 7-bit values, data2 * 128 + data1, with 8192 as the centre: 0 and 64 give
    // 0, 127 and 127 give 16383 and so 8191 / 8192. A note-on with velocity 0 arrives as a
    // note-off, unlike in MidiMessage. In the last row 0xBC loses its top bit and becomes 60, and
    // 0x85 becomes 5.
    const MidiCase cases[] = {
        {0x90, 60, 100, "n60/100 "},
        {0x90, 60, 0, "f60/0 "},
        {0x80, 61, 40, "f61/0 "},
        {0x91, 60, 100, ""}, // channel 2
        {0x81, 60, 100, ""},
        {0xB0, 7, 100, ""},
        {0xE0, 0, 64, "b" + std::to_string(0.0f) + " "},
        {0xE0, 0, 0, "b" + std::to_string(-1.0f) + " "},
        {0xE0, 127, 127, "b" + std::to_string(8191.0f / 8192.0f) + " "},
        {0xE0, 1, 64, "b" + std::to_string(1.0f / 8192.0f) + " "},
        {0xC0, 5, 0, ""},
        // Stray high bits in data bytes are masked.
        {0x90, 0xBC, 0x85, "n60/5 "},
    };
    for (const MidiCase& c : cases)
    {
        RecordingEngine e;
        e.processMidiMessage(c.status, c.data1, c.data2, 0);
        e.run(1);
        EXPECT_EQ(describe(e.calls), c.expected) << std::hex << int(c.status) << " " << int(c.data1);
    }
}

TEST(SynthEngineTest, ProcessMidiMessageAllNotesOffControllers)
{
    // Both controllers queue a note-off for all 128 notes.
    for (unsigned char controller : {123, 126})
    {
        RecordingEngine e;
        e.processMidiMessage(0xB0, controller, 0, 0);
        e.run(1);
        EXPECT_EQ(e.calls.size(), 128u);
    }
}

TEST(SynthEngineTest, ProcessMidiMessageKeepsDelay)
{
    RecordingEngine e;
    e.processMidiMessage(0x90, 60, 1, 3);
    e.run(4);
    ASSERT_EQ(e.calls.size(), 1u);
    EXPECT_EQ(e.calls[0].sample, 2);
}

// Renderers tick once, run until the next entry is due and skip the ticks between: the entries must
// execute on the same samples as with a tick per sample.
TEST(SynthEngineTest, SkippingTicksKeepsEveryEntryOnItsSample)
{
    const int delays[] = {0, 1, 2, 5, 37, 300, 301, 1000};
    for (const int limit : {1, 7, 64, 256})
    {
        // Logs the sample counter as it stands when the event runs. Both queues share the one
        // counter, so their logs can be compared directly.
        struct AtSample : SynthEvent
        {
            AtSample(std::vector<int>* log, const int* now) : m_log(log), m_now(now) {}
            void execute() override { m_log->push_back(*m_now); }
            std::vector<int>* m_log;
            const int* m_now;
        };
        std::vector<int> perSample, skipped;
        int now = 0;
        SynthEventQueue a, b;
        for (int d : delays)
        {
            a.push(d, new AtSample(&perSample, &now));
            b.push(d, new AtSample(&skipped, &now));
        }
        for (now = 0; now < 1200; ++now)
            a.tick();
        for (now = 0; now < 1200;)
        {
            b.tick();
            // The tick has dealt with sample now, and the run stops at the next due entry, the
            // limit or the end. Skipping run - 1 ticks makes the next tick land on now + run. With
            // a delay of 5, the tick at 0 leaves 4 samples; skip(3) follows and the next tick, at
            // sample 4, runs the event.
            const int run = b.samplesUntilDue(std::min(limit, 1200 - now));
            // A run of 0 would keep the loop from advancing.
            ASSERT_GE(run, 1);
            b.skip(run - 1);
            now += run;
        }
        EXPECT_EQ(skipped, perSample) << "limit " << limit;
        EXPECT_EQ(perSample, (std::vector<int>{0, 0, 1, 4, 36, 299, 300, 999}));
    }
}

TEST(SynthEngineTest, EntriesNotYetSeenAreDueAtTheNextSample)
{
    int executed = 0, deleted = 0;
    SynthEventQueue q;
    q.push(100, new CountingEvent(&executed, &deleted));
    q.tick();
    // The tick used up one of the 100 samples.
    EXPECT_EQ(q.samplesUntilDue(512), 99);
    q.push(50, new CountingEvent(&executed, &deleted));
    // The new entry's delay starts counting at the next tick, so that tick may not be skipped.
    // Once it has happened, 49 of the 50 samples remain.
    EXPECT_EQ(q.samplesUntilDue(512), 1);
    q.tick();
    EXPECT_EQ(q.samplesUntilDue(512), 49);
    // The argument caps the answer, so a renderer can pass its block size.
    EXPECT_EQ(q.samplesUntilDue(10), 10);
}
