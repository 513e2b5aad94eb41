/*
 * Plays notes, controller messages and erases into a MidiRecorder and compares the events it ends
 * up with. The fixture runs on a hand-moved clock with an 8 second loop: at() sets the time within
 * the take, play() records one note, and events() flattens the result for comparison. Times past
 * the loop end fold back to its beginning, which is what the split and erase tests exercise. The
 * plain tests after the fixture build their own recorder, for free time and for the real clock.
 */
#include "MidiRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// The fake time in microseconds. It is a global because the recorder takes its clock as a plain
// function, and it keeps its value between tests until someone sets it again.
int64_t g_now = 0;
int64_t fakeClock()
{
    return g_now;
}

const int64_t SECOND = 1000000;
const int64_t LOOP = 8 * SECOND;

// (time, status, note) of every event.
typedef std::vector<std::pair<int64_t, std::pair<int, int>>> Events;

// Velocity is left out here, so tests that care about the third byte compare the stored
// MidiMessage directly.
Events events(const MidiRecorder& r)
{
    Events out;
    for (const TimedMidiEvent& e : r.m_events)
        out.push_back({e.first, {e.second.m_status, e.second.m_data1}});
    return out;
}

std::pair<int64_t, std::pair<int, int>> on(int64_t t, int note)
{
    return {t, {0x90, note}};
}
std::pair<int64_t, std::pair<int, int>> off(int64_t t, int note)
{
    return {t, {0x80, note}};
}

class MidiRecorderTest : public ::testing::Test
{
protected:
    // The clock has to be in place before setPosition, because the position is measured against
    // it. Every test then starts at position 0 of the loop with recording on.
    void SetUp() override
    {
        g_now = 1000 * SECOND;
        rec.setClock(&fakeClock);
        rec.setLoopMode(1, LOOP);
        rec.setPosition(0);
        rec.setRecording(true);
    }

    // Moves the take's clock to t (microseconds since the take's start, not folded).
    void at(int64_t t) { g_now = rec.m_iStartTime + t; }

    // Leaves the clock at the release time, so a test that goes on to erase or record must call
    // at() first if it wants another time.
    void play(int note, int64_t from, int64_t to)
    {
        at(from);
        rec.noteOn(note);
        at(to);
        rec.noteOff(note);
    }

    MidiRecorder rec;
};

} // namespace

TEST_F(MidiRecorderTest, TimesFoldIntoTheLoopAndNotesUseChannelZeroVelocity64)
{
    // 9 s in an 8 s loop folds to 1 s.
    rec.setPosition(9 * SECOND);
    rec.noteOn(60);
    ASSERT_EQ(rec.m_events.size(), 1u);
    EXPECT_EQ(rec.m_events[0].first, 1 * SECOND);
    EXPECT_EQ(rec.m_events[0].second, MidiMessage(0x90, 60, 64));
}

TEST_F(MidiRecorderTest, RepeatedNoteOnOfAHeldNoteIsNotRecorded)
{
    at(1 * SECOND);
    rec.noteOn(60);
    at(2 * SECOND);
    rec.noteOn(60);
    at(3 * SECOND);
    rec.noteOff(60);
    rec.noteOff(60); // not held any more
    rec.noteOff(61); // never held
    EXPECT_EQ(events(rec), (Events{on(1 * SECOND, 60), off(3 * SECOND, 60)}));
}

TEST_F(MidiRecorderTest, NotesOutsideTheRangeAndNotesWhileNotRecordingAreIgnored)
{
    rec.noteOn(200);
    rec.noteOn(-1);
    rec.noteOff(128);
    rec.setRecording(false);
    rec.noteOn(60);
    rec.recordMessage(MidiMessage(0xB0, 64, 127));
    EXPECT_TRUE(rec.m_events.empty());
}

TEST_F(MidiRecorderTest, ANoteHeldAcrossTheLoopEndIsSplit)
{
    // Note 10 is pressed and released at 0, leaving two events there before the split note
    // arrives.
    rec.noteOn(10);
    at(0);
    rec.noteOff(10); // a note at time 0 ... 0 so the front insertion has company
    ::testing::internal::CaptureStdout();
    // The release at 8.5 s folds to 0.5 s, which lies before the press at 7.5 s. The note is
    // therefore stored as two pieces: 7.5 s to 7999999, the last microsecond of the loop, and 0 to
    // 0.5 s. The note-on added at 0 goes in front of the events already there, unlike insertEvent,
    // which places equal times behind.
    play(62, 7500000, LOOP + 500000);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Note wrapped, splitting it up!"), std::string::npos);
    EXPECT_EQ(events(rec),
              (Events{on(0, 62), on(0, 10), off(0, 10), off(500000, 62), on(7500000, 62), off(7999999, 62)}));
}

TEST_F(MidiRecorderTest, ControlChangesKeepTheirBytes)
{
    at(2 * SECOND);
    rec.recordMessage(MidiMessage(0xB3, 64, 127));
    rec.recordMessage(MidiMessage(0x90, 60, 1)); // a note is not a controller message
    ASSERT_EQ(rec.m_events.size(), 1u);
    EXPECT_EQ(rec.m_events[0].second, MidiMessage(0xB3, 64, 127));
}

TEST_F(MidiRecorderTest, ErasingARangeKeepsTheNotesAroundItWhole)
{
    // Each note meets the erased span 2 s to 4 s differently. Note 60 reaches into it and now ends
    // at 2 s; note 61 reaches out of it and now starts at 4 s; note 62 covers it and becomes two
    // notes, 1 to 2 s and 4 to 6 s; note 63 disappears. The control change at 3 s stays, since
    // only notes are erased.
    play(60, 1 * SECOND, 3 * SECOND);
    play(61, 3 * SECOND, 5 * SECOND);
    play(62, 1 * SECOND, 6 * SECOND);
    play(63, 2500000, 3500000); // entirely inside
    at(3 * SECOND);
    rec.recordMessage(MidiMessage(0xB0, 1, 2));
    rec.eraseRange(2 * SECOND, 4 * SECOND);
    Events expected{on(1 * SECOND, 60),  on(1 * SECOND, 62),      off(2 * SECOND, 60),
                    off(2 * SECOND, 62), {3 * SECOND, {0xB0, 1}}, on(4 * SECOND, 61),
                    on(4 * SECOND, 62),  off(5 * SECOND, 61),     off(6 * SECOND, 62)};
    EXPECT_EQ(events(rec), expected);
}

TEST_F(MidiRecorderTest, EraseDuringPlayRemovesTheSpanBetweenStartAndStop)
{
    play(60, 1 * SECOND, 2 * SECOND);
    play(61, 3 * SECOND, 4 * SECOND);
    // The erase runs on a later lap, yet its ends fold to 2.5 s and 4.5 s. That covers note 61 at
    // 3 to 4 s and misses note 60.
    at(LOOP + 2500000); // second lap
    rec.setErasing(true);
    at(LOOP + 4500000);
    rec.setErasing(false);
    EXPECT_EQ(events(rec), (Events{on(1 * SECOND, 60), off(2 * SECOND, 60)}));
}

TEST_F(MidiRecorderTest, AnEraseAcrossTheLoopEndRemovesBothEnds)
{
    play(60, 500000, 600000);
    play(61, 7500000, 7600000);
    play(62, 4 * SECOND, 5 * SECOND);
    play(63, 6 * SECOND, LOOP + 2 * SECOND); // wraps: split into 6..8 and 0..2
    // Erasing from 7 s to 9 s folds to 7 s up to the loop end plus 0 up to 1 s. Notes 60 and 61
    // lie inside those parts, both pieces of note 63 lose one second, and note 62 is out of reach.
    at(7 * SECOND);
    rec.setErasing(true);
    at(LOOP + 1 * SECOND);
    rec.setErasing(false);
    // No note-on at 8 s, no note-off at 0 s.
    EXPECT_EQ(events(rec), (Events{on(1 * SECOND, 63), off(2 * SECOND, 63), on(4 * SECOND, 62),
                                   off(5 * SECOND, 62), on(6 * SECOND, 63), off(7 * SECOND, 63)}));
}

TEST_F(MidiRecorderTest, AnEraseEndingWhereItBeganRemovesTheWholeTake)
{
    play(60, 1 * SECOND, 2 * SECOND);
    play(61, 5 * SECOND, 6 * SECOND);
    at(3 * SECOND);
    rec.setErasing(true);
    at(LOOP + 3 * SECOND);
    rec.setErasing(false);
    EXPECT_TRUE(rec.m_events.empty());
}

// Both end at the folded time where they began: the time spent erasing tells them apart.
TEST_F(MidiRecorderTest, AnEraseOfNoLengthErasesNothingAndOneOfALapOrMoreEverything)
{
    const struct
    {
        // Time spent erasing, in microseconds. A lap plus one second folds to the span 3 s to 4 s,
        // where no note lies, so only the unfolded length shows that the whole loop went by.
        int64_t length;
        bool empty;
    } cases[] = {{0, false}, {LOOP, true}, {LOOP + 1 * SECOND, true}, {3 * LOOP, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        rec.clear();
        play(60, 1 * SECOND, 2 * SECOND);
        play(61, 5 * SECOND, 6 * SECOND);
        at(3 * SECOND);
        rec.setErasing(true);
        at(3 * SECOND + c.length);
        rec.setErasing(false);
        if (c.empty)
            EXPECT_TRUE(rec.m_events.empty());
        else
            EXPECT_EQ(events(rec), (Events{on(1 * SECOND, 60), off(2 * SECOND, 60), on(5 * SECOND, 61),
                                           off(6 * SECOND, 61)}));
    }
}

TEST_F(MidiRecorderTest, AStrayOrRepeatedEraseOffErasesNothing)
{
    at(1 * SECOND);
    rec.setErasing(true);
    at(2 * SECOND);
    rec.setErasing(false);
    play(60, 3 * SECOND, 4 * SECOND);
    // The page sends erase false again, later in the loop: the stale start must not be used.
    at(5 * SECOND);
    rec.setErasing(false);
    rec.setErasing(false);
    EXPECT_EQ(events(rec), (Events{on(3 * SECOND, 60), off(4 * SECOND, 60)}));
}

TEST_F(MidiRecorderTest, ARepeatedEraseOnKeepsItsStartingPoint)
{
    play(60, 1500000, 1600000);
    play(61, 3 * SECOND, 3100000);
    at(1 * SECOND);
    rec.setErasing(true);
    at(2 * SECOND);
    // Were the start moved to 2 s here, note 60 at 1.5 s would survive the erase.
    rec.setErasing(true);
    at(4 * SECOND);
    rec.setErasing(false);
    EXPECT_TRUE(rec.m_events.empty());
}

TEST_F(MidiRecorderTest, ANoteReleasedWhileErasingStaysHeld)
{
    // The release at 2 s leaves the note marked as held, so the press at 3 s counts as a repeat
    // and the release at 4 s is the one that ends it.
    at(1 * SECOND);
    rec.noteOn(60);
    rec.setErasing(true);
    at(2 * SECOND);
    rec.noteOff(60); // ignored: erasing
    rec.setErasing(false);
    at(3 * SECOND);
    rec.noteOn(60); // still held: ignored
    at(4 * SECOND);
    rec.noteOff(60);
    // The erase cut the start of the held note; it sounds again from the end of the erase.
    EXPECT_EQ(events(rec), (Events{on(2 * SECOND, 60), off(4 * SECOND, 60)}));
}

TEST_F(MidiRecorderTest, ALoopLengthOfZeroNeverDivides)
{
    // With no loop length the times stay as they are. The first erase, 3 s to 4 s, misses the note
    // at 1 to 2 s; the second, 0 to 5 s, covers it.
    rec.setLoopLength(0);
    play(60, 1 * SECOND, 2 * SECOND);
    at(3 * SECOND);
    rec.setErasing(true);
    at(4 * SECOND);
    rec.setErasing(false);
    EXPECT_EQ(events(rec), (Events{on(1 * SECOND, 60), off(2 * SECOND, 60)}));
    at(0);
    rec.setErasing(true);
    at(5 * SECOND);
    rec.setErasing(false);
    EXPECT_TRUE(rec.m_events.empty());
}

TEST(MidiRecorder, FreeTimeStartsTheTakeWhenRecordingStarts)
{
    MidiRecorder rec;
    rec.setClock(&fakeClock);
    // Outside loop mode the take begins at setRecording(true), here at 50 s, so a note 20 s later
    // is stored at 20 s.
    rec.setLoopMode(0, 0);
    g_now = 50 * SECOND;
    rec.setRecording(true);
    g_now += 20 * SECOND;
    rec.noteOn(60);
    ASSERT_EQ(rec.m_events.size(), 1u);
    EXPECT_EQ(rec.m_events[0].first, 20 * SECOND);
    rec.clear();
    EXPECT_TRUE(rec.m_events.empty());
    EXPECT_EQ(rec.m_noteOnTimes[60], 20 * SECOND); // the held-note table survives a clear
}

TEST(MidiRecorder, RealClockCountsMicroseconds)
{
    MidiRecorder rec;
    rec.setLoopMode(1, LOOP);
    rec.setPosition(1234000);
    const int64_t t = rec.currentTime();
    EXPECT_GE(t, 1234000);
    // The upper bound leaves a full second for a slow machine between setPosition and currentTime.
    EXPECT_LT(t, 1234000 + 1000000);
}

// The real clock's unit: a note held for a measured stretch of wall time lasts as many microseconds, to
// the clock's millisecond. A clock in milliseconds, or one counted a thousand times too fast, fails.
TEST(MidiRecorder, ANoteHeldForAMeasuredTimeLastsThatManyMicroseconds)
{
    MidiRecorder rec;
    rec.setLoopMode(0, 0);
    rec.setRecording(true);
    const auto before = std::chrono::steady_clock::now();
    rec.noteOn(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec.noteOff(60);
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(rec.m_events.size(), 2u);
    // The sleep lasts at least 50 ms, and both notes fall between before and after, so the held
    // time has a lower and an upper limit. The 1000 on each side allows for the clock's
    // millisecond steps.
    const int64_t held = rec.m_events[1].first - rec.m_events[0].first;
    const int64_t outer = std::chrono::duration_cast<std::chrono::microseconds>(after - before).count();
    EXPECT_GE(held, 50000 - 1000);
    EXPECT_LE(held, outer + 1000);
}
