/*
 * Checks how a recorded take is fitted to a tempo: a tapped span picks a power-of-two number of
 * beats, the take is cut to that length, and audio and notes beyond it are folded back onto the
 * start. saveLoop comes first, because it sets the target and keeps the copy from which activate
 * and suspendAndRestore bring back the full take. The later tests cover that restore, the JSON
 * messages, playback with its fades, and a detector without a target. Expected values follow from
 * 44,100 frames per second, audio in interleaved stereo and note times in microseconds.
 */
#include "Envelope.h"
#include "FreestyleTempoDetector.h"
#include "Loop.h"
#include "LoopPool.h"
#include "TestFakes.h"
#include "TestJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// A take whose left channel is 0.1, 0.2, 0.3, ... in each successive 4 s and whose right is ten times that.
std::shared_ptr<Loop> steppedTake(LoopPool& pool, double seconds)
{
    const int64_t frames = static_cast<int64_t>(seconds * 44100.0);
    std::vector<float> audio(static_cast<size_t>(frames) * 2);
    for (int64_t k = 0; k < frames; ++k)
    {
        // Integer division makes the steps: frames 0 to 176,399 give 0.1, frame 176,400 starts
        // 0.2. The sum of the steps folded onto a place therefore tells which passes landed there.
        const float step = 0.1f * static_cast<float>(k / 176400 + 1);
        audio[static_cast<size_t>(2 * k)] = step;
        audio[static_cast<size_t>(2 * k + 1)] = 10.0f * step;
    }
    std::shared_ptr<Loop> loop = pool.createLoop();
    loop->setAudio(audio.data(), frames, 0);
    return loop;
}

// Reduces a list to time and status byte, so a whole folded sequence can be compared at once; note
// numbers and velocities need checks of their own.
std::vector<std::pair<int64_t, int>> events(const TimedMidiEventList& list)
{
    std::vector<std::pair<int64_t, int>> result;
    for (const auto& event : list)
        result.emplace_back(event.first, event.second.m_status);
    return result;
}

std::string detectorMessage(const std::string& body)
{
    return R"({"freestyle_tempo_detector":)" + body + "}";
}
} // namespace

TEST(FreestyleTempoDetector, FitsATenSecondTakeToEightBeatsAndFoldsTheRest)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    auto take = steppedTake(pool, 10.0);
    detector.saveLoop(take);

    testing::internal::CaptureStdout();
    // A beat at 120 bpm lasts 0.5 s, so a 4 s span is exactly 8 beats, or 176,400 frames.
    detector.setLoopLengthByTempo(120.0, 4.0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("snapping to 8 beats."), std::string::npos);
    EXPECT_EQ(take->numFrames(), 176400);
    EXPECT_EQ(take->numBeats(), 8);
    EXPECT_FLOAT_EQ(detector.bpm(), 120.0f);

    // 0..2 s receive 4..6 s and 8..10 s; 2..4 s only 6..8 s.
    const float* b = take->m_pLoopBuffer;
    // 0.1 + 0.2 + 0.3 from the three passes; the right channel has ten times that.
    EXPECT_NEAR(b[0], 0.6f, 1e-5);
    EXPECT_NEAR(b[1], 6.0f, 1e-4);
    EXPECT_NEAR(b[2 * 88199], 0.6f, 1e-5);
    // Frame 88,200 is the 2 s mark, where the 10 s take has no third pass left: 0.1 + 0.2.
    EXPECT_NEAR(b[2 * 88200], 0.3f, 1e-5);
    EXPECT_NEAR(b[2 * 176399 + 1], 3.0f, 1e-4);

    // The folded tail is gone: lengthening the loop again shows silence, not a second copy.
    take->setLength(441000);
    // The buffer has not moved, so reading past the fitted length shows what the fold left behind.
    EXPECT_EQ(b, take->m_pLoopBuffer);
    EXPECT_EQ(take->m_pLoopBuffer[2 * 176400], 0.0f);
    EXPECT_EQ(take->m_pLoopBuffer[2 * 440999 + 1], 0.0f);
}

TEST(FreestyleTempoDetector, ChoosesTheNearestPowerOfTwoShorterOnATie)
{
    struct Case
    {
        double bpm, seconds, takeSeconds;
        int beats;
    };
    // The span is compared with 1, 2, 4 and so on up to 64 beats. At 30 bpm, 40 s lies 8 s from 16
    // beats (32 s) but 24 s from 32 beats (64 s), so 16 wins.
    const Case cases[] = {
        {120.0, 3.0, 10.0, 4},   // 1 s from both 2 s and 4 s
        {120.0, 4.0, 10.0, 8},   //
        {120.0, 0.2, 10.0, 1},   // shorter than a beat
        {200.0, 25.0, 25.0, 64}, // longer than 64 beats (19.2 s)
        {30.0, 40.0, 40.0, 16},  // 2 s beats
        {97.0, 10.0, 12.0, 16},  // 16 beats = 9.9 s
        {120.0, 1.25, 10.0, 2},  // 0.25 from 1 s
    };
    for (const Case& c : cases)
    {
        // A fit changes the take, so a case can't reuse the one before it.
        LoopPool pool;
        FreestyleTempoDetector detector;
        auto take = steppedTake(pool, c.takeSeconds);
        detector.saveLoop(take);
        detector.setLoopLengthByTempo(c.bpm, c.seconds);
        const int expectedBeats = c.beats;
        EXPECT_EQ(take->numBeats(), expectedBeats) << c.bpm << " bpm over " << c.seconds << " s";
        // The length is cut to whole frames, not rounded: 16 beats at 97 bpm are 436,453.6 frames
        // and give 436,453.
        EXPECT_EQ(take->numFrames(),
                  static_cast<int64_t>(static_cast<int32_t>(expectedBeats * (60.0 / c.bpm) * 44100.0)));
    }
}

TEST(FreestyleTempoDetector, ShortTakeIsLengthenedToTheSpanFirst)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    auto take = steppedTake(pool, 3.8);
    detector.saveLoop(take);
    detector.setLoopLengthByTempo(120.0, 4.0);
    EXPECT_EQ(take->numFrames(), 176400);
    // The take has about 167,580 frames, fewer than the 176,400 of the span. It is extended with
    // silence, so frame 170,000 is zero, and with nothing beyond the end the start keeps its
    // level.
    EXPECT_NEAR(take->m_pLoopBuffer[2 * 1000], 0.1f, 1e-6);
    EXPECT_EQ(take->m_pLoopBuffer[2 * 170000], 0.0f);
}

TEST(FreestyleTempoDetector, NotesFoldAndHeldNotesSplitAtTheEnd)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    auto take = steppedTake(pool, 10.0);
    TimedMidiEventList notes;
    // Note 60 is held across the 4 s mark. Folding alone would put its note-off at 0.1 s, before
    // its note-on at 3.9 s.
    notes.insertEvent(3900000, MidiMessage::createNoteOn(64, 60, 0));
    notes.insertEvent(4100000, MidiMessage::createNoteOff(70, 60, 0));
    // Note 62 lies wholly in the second pass and just moves by 4 s, to 0.2 s and 0.3 s.
    notes.insertEvent(4200000, MidiMessage::createNoteOn(64, 62, 0));
    notes.insertEvent(4300000, MidiMessage::createNoteOff(64, 62, 0));
    // Folds onto two different passes: on at 3.9 s of the second pass, off at 0.1 s of the third.
    notes.insertEvent(7900000, MidiMessage::createNoteOn(64, 64, 0));
    notes.insertEvent(8100000, MidiMessage::createNoteOff(80, 64, 0));
    take->setNotes(notes);
    detector.saveLoop(take);

    testing::internal::CaptureStdout();
    detector.setLoopLengthByTempo(120.0, 4.0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Splitting a note off in FSTD"), std::string::npos);

    const TimedMidiEventList result = take->notes();
    // The two held notes are each closed at 3,999,999, the last microsecond inside the loop, and
    // opened again at 0, which adds four events to the original six.
    const std::vector<std::pair<int64_t, int>> expected = {
        {0, 0x90},      {0, 0x90},       {100000, 0x80},  {100000, 0x80},  {200000, 0x90},
        {300000, 0x80}, {3900000, 0x90}, {3900000, 0x90}, {3999999, 0x80}, {3999999, 0x80},
    };
    EXPECT_EQ(events(result), expected);
    // Note numbers: every note-on is closed by a later note-off of the same note.
    Json::Value json = result.toJson();
    // Ten events make five notes: 60 and 64 in two pieces, 62 in one.
    ASSERT_EQ(json.size(), 5u);
    for (const auto& note : json)
    {
        EXPECT_GT(note["length"].asInt64(), 0) << note.toStyledString();
        EXPECT_LE(note["time"].asInt64() + note["length"].asInt64(), 3999999);
    }
    // The split note-on takes the note-off's velocity.
    EXPECT_EQ(result[0].second.m_data1, 60);
    // The note-ons had velocity 64 and the note-offs 70 and 80, so these values can only come from
    // the note-offs.
    EXPECT_EQ(result[0].second.m_data2, 70);
    EXPECT_EQ(result[1].second.m_data1, 64);
    EXPECT_EQ(result[1].second.m_data2, 80);
}

TEST(FreestyleTempoDetector, ActivateAndRestoreUndoAFit)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    fakes::RecordingBridge bridge;
    detector.setJsBridge(&bridge);
    auto take = steppedTake(pool, 10.0);
    TimedMidiEventList notes;
    notes.insertEvent(4200000, MidiMessage::createNoteOn(64, 62, 0));
    notes.insertEvent(4300000, MidiMessage::createNoteOff(64, 62, 0));
    take->setNotes(notes);
    // Muted beforehand, so that the unmuting by activate shows.
    take->setMute(true, true);
    // The copy is taken here, so the notes have to be set before this call to come back with the
    // audio.
    detector.saveLoop(take);

    detector.setLoopLengthByTempo(120.0, 4.0);
    ASSERT_EQ(take->numFrames(), 176400);
    // Brings back the saved audio, length and notes, then leaves the take unmuted, stopped and set
    // to play once. It also posts the loop list; saving and fitting post nothing, hence the single
    // message below.
    detector.activate();
    EXPECT_EQ(take->numFrames(), 441000);
    EXPECT_NEAR(take->m_pLoopBuffer[0], 0.1f, 1e-6);
    // Frame 400,000 lies beyond the fitted length, in the third step, so 0.3 can only come from
    // the saved copy.
    EXPECT_NEAR(take->m_pLoopBuffer[2 * 400000], 0.3f, 1e-6);
    EXPECT_EQ(take->notes().front().first, 4200000);
    EXPECT_FALSE(take->isMuted());
    EXPECT_FALSE(take->isPlaying());
    EXPECT_EQ(take->m_iPlayMode, Loop::PlayOnce);
    ASSERT_EQ(bridge.posted().size(), 1u);
    Json::Value pushed = parseJson(bridge.posted()[0]);
    ASSERT_EQ(pushed["freestyle_tempo_detector"]["loops"].size(), 1u);
    EXPECT_EQ(pushed["freestyle_tempo_detector"]["loops"][0]["id"].asInt(), take->m_iId);

    // Fit again at another tempo from the same take, then put it back for good.
    detector.setLoopLengthByTempo(90.0, 5.0);
    // A beat at 90 bpm lasts 0.667 s; 5 s is nearer to 8 beats (5.33 s) than to 4 (2.67 s).
    EXPECT_EQ(take->numBeats(), 8);
    // Unlike activate, this leaves the take playing and repeating.
    detector.suspendAndRestore();
    EXPECT_EQ(take->numFrames(), 441000);
    EXPECT_TRUE(take->isPlaying());
    EXPECT_EQ(take->m_iPlayMode, Loop::Repeat);
    EXPECT_NEAR(take->m_pLoopBuffer[2 * 400000 + 1], 3.0f, 1e-5);
}

TEST(FreestyleTempoDetector, TheRestoredTakePlaysExactlyTheSavedAudio)
{
    // Every sample different, so a restore that copied from the wrong place or dropped a slice shows.
    LoopPool pool;
    FreestyleTempoDetector detector;
    // Not a multiple of 512, so the playback below ends with a partial block of 481 frames.
    const int64_t frames = 300001;
    std::vector<float> audio(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(i % 65521) / 65521.0f - 0.5f;
    std::shared_ptr<Loop> take = pool.createLoop();
    take->setAudio(audio.data(), frames, 0);
    detector.saveLoop(take);
    detector.setLoopLengthByTempo(120.0, 2.0);
    ASSERT_EQ(take->numFrames(), 88200);

    detector.activate();
    ASSERT_EQ(take->numFrames(), frames);
    // activate leaves the take stopped, so it has to be started by hand.
    take->setPlaying(true);
    std::vector<float> played(audio.size(), 0.0f);
    for (int64_t done = 0; done < frames;)
    {
        const unsigned n = static_cast<unsigned>(std::min<int64_t>(512, frames - done));
        take->process(played.data() + 2 * done, n);
        done += n;
    }
    // Exact equality also rules out a fade or a gain change on the restored take.
    EXPECT_EQ(played, audio);
}

TEST(FreestyleTempoDetector, JsonFitsWithTheTappedSpanAndIgnoresBadValues)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    auto take = steppedTake(pool, 10.0);
    detector.saveLoop(take);
    // One take serves all these messages, since none may touch it: a missing or null span, a tempo
    // or span out of range, a number sent as text, a number too large for a double, a wrong type
    // for play_loop, and bodies that aren't objects.
    for (const char* body :
         {R"({"bpm":120})", R"({"bpm":500,"first_to_last_tap_time":3500})",
          R"({"bpm":10,"first_to_last_tap_time":3500})", R"({"bpm":"120","first_to_last_tap_time":3500})",
          R"({"bpm":120,"first_to_last_tap_time":-5})", R"({"bpm":120,"first_to_last_tap_time":0})",
          R"({"bpm":120,"first_to_last_tap_time":20000})", R"({"bpm":120,"first_to_last_tap_time":null})",
          R"({"bpm":1e400,"first_to_last_tap_time":3500})", R"({"play_loop":"yes"})", R"([1])", R"(5)"})
    {
        EXPECT_NO_THROW(detector.handleMessage(parseJson(detectorMessage(body)))) << body;
        EXPECT_EQ(take->numFrames(), 441000) << body;
    }
    EXPECT_FALSE(detector.isActive());
    // 3.5 s from first to last tap plus one beat: 4.0 s.
    detector.handleMessage(parseJson(detectorMessage(R"({"bpm":120,"first_to_last_tap_time":3500})")));
    EXPECT_EQ(take->numFrames(), 176400);
}

TEST(FreestyleTempoDetector, PlayingFadesInOnceAndStopsAfterItsFadeOut)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    std::vector<float> audio(2 * 44100, 0.5f);
    auto take = pool.createLoop();
    take->setAudio(audio.data(), 44100, 0);
    detector.saveLoop(take);
    std::vector<float> out(2 * 512);

    // Inactive: adds nothing, even with a target.
    detector.process(out.data(), 512);
    EXPECT_EQ(out[0], 0.0f);
    detector.handleMessage(parseJson(detectorMessage(R"({"play_loop":false})")));
    EXPECT_FALSE(detector.isActive());

    // Puts the take in the stopped, play-once state from which playing starts.
    detector.activate();
    detector.handleMessage(parseJson(detectorMessage(R"({"play_loop_once":true})")));
    EXPECT_TRUE(detector.isActive());
    detector.process(out.data(), 512);
    int64_t frames = -1;
    EXPECT_TRUE(detector.activeLoopPosition(frames));
    // This position counts frames, whereas playPosOffset counts samples.
    EXPECT_EQ(frames, 512);
    // Again: restarts from the beginning, no second fade-in.
    const Fade before = *detector.m_pFade;
    detector.handleMessage(parseJson(detectorMessage(R"({"play_loop_once":true})")));
    EXPECT_EQ(take->playPosOffset(), 0);
    EXPECT_EQ(detector.m_pFade->m_value, before.m_value);
    EXPECT_EQ(detector.m_pFade->m_state, before.m_state);

    detector.handleMessage(parseJson(detectorMessage(R"({"play_loop":false})")));
    // Inactive from the moment of the message, although the fade-out is still to be heard.
    EXPECT_FALSE(detector.isActive());
    EXPECT_FALSE(detector.activeLoopPosition(frames));
    // 50 ms fade-out over five buffers, then silence.
    for (int i = 0; i < 5; ++i)
    {
        // process adds to the buffer, so what an earlier call left has to be cleared first. The
        // fade's 2205 frames take 4.3 buffers, which is why the sixth must be silent.
        std::fill(out.begin(), out.end(), 0.0f);
        detector.process(out.data(), 512);
    }
    std::fill(out.begin(), out.end(), 0.0f);
    detector.process(out.data(), 512);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST(FreestyleTempoDetector, WithoutATargetNothingHappens)
{
    FreestyleTempoDetector detector;
    fakes::RecordingBridge bridge;
    detector.setJsBridge(&bridge);
    for (const char* body :
         {R"({"initialize":true})", R"({"play_loop_once":true})", R"({"play_loop":true})",
          R"({"bpm":120,"first_to_last_tap_time":3500})", R"({"suspend_and_restore_loop_state":true})"})
        EXPECT_NO_THROW(detector.handleMessage(parseJson(detectorMessage(body)))) << body;
    // Called directly too, since the message handler might return before reaching the fit.
    detector.setLoopLengthByTempo(120.0, 4.0);
    EXPECT_FALSE(detector.isActive());
    EXPECT_EQ(detector.loop(), nullptr);
    EXPECT_TRUE(bridge.posted().empty());
    Json::Value root;
    detector.toJson(root);
    // Without a target the list is still an array, only empty, so a reader can loop over it
    // without a special case.
    EXPECT_TRUE(root["freestyle_tempo_detector"]["loops"].isArray());
    EXPECT_EQ(root["freestyle_tempo_detector"]["loops"].size(), 0u);
}
