/*
 * Drives a recorder whose tape is a loop of interleaved stereo floats: a frame is two samples, and
 * the play position counts samples. In a cycle the position is set from the transport, input is
 * added to the tape there, and the same stretch is then played; it is playing, not recording, that
 * moves the position on. Length, tempo and beats are tied together, so changing one can change the
 * others. Notes are kept beside the audio by a MIDI recorder with its own clock, which tests that
 * depend on note times replace with a fake one before the first note.
 */
#include "Envelope.h"
#include "LoopRecorder.h"
#include "MidiRecorder.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Time in microseconds, shared by the tests that install fakeClock. It moves only when a test or
// cycle() sets it, so note times do not depend on how fast the test runs.
int64_t g_now = 0;
int64_t fakeClock()
{
    return g_now;
}

// The cast is well defined because the recorders passed in are themselves non-const objects.
Json::Value json(const LoopRecorder& constRecorder)
{
    LoopRecorder& recorder = const_cast<LoopRecorder&>(constRecorder);
    Json::Value root;
    recorder.toJson(root);
    return root["loop_recorder"];
}

Json::Value message(const char* key, const Json::Value& value)
{
    Json::Value m;
    m["loop_recorder"][key] = value;
    return m;
}

// One audio cycle as the engine runs it: position from the transport, record, then play.
void cycle(LoopRecorder& r, int64_t transportFrames, std::vector<float>& in, std::vector<float>& out)
{
    const unsigned frames = static_cast<unsigned>(in.size() / 2);
    // Turns frames into microseconds at 44100 Hz, from a base of 1000 s. Multiplying first keeps
    // the precision in integers: frame 11264 gives 255419 us past the base, where dividing first
    // would give 0.
    g_now = transportFrames * 1000000 / 44100 + 1000000000;
    // The position must be set first, since both record and process work from it. Record leaves it
    // alone, so process plays the very frames just recorded.
    r.setPlayPosition(transportFrames);
    r.record(in.data(), frames);
    r.process(out.data(), frames);
}

} // namespace

TEST(LoopRecorder, ANewRecorderHasAnEightSecondTape)
{
    LoopRecorder r;
    const Json::Value j = json(r);
    EXPECT_FALSE(j["record"].asBool());
    EXPECT_DOUBLE_EQ(j["length_seconds"].asDouble(), 8.0);
    EXPECT_EQ(j["num_beats"].asInt(), 16);
    EXPECT_EQ(j["frame_counter"].asUInt64(), 0u);
    EXPECT_EQ(j["play_pos_frame"].asInt64(), 0);
    // 16 beats at 120 bpm last 8 s, and 8 * 44100 is 352800 frames or 705600 samples. Many
    // expected values below start from that sample count.
    EXPECT_EQ(r.lengthFrames(), 352800);
    EXPECT_EQ(r.m_pMidiRecorder->loopLength(), 8000000);
}

TEST(LoopRecorder, PlayPositionFollowsTheTransportInSixtyFourBits)
{
    LoopRecorder r;
    r.m_pMidiRecorder->setClock(&fakeClock);
    g_now = 5000000000;
    r.setPlayPosition(400000);
    // 400000 frames are 800000 samples, one lap of 705600 plus 94400.
    EXPECT_EQ(r.playPosition(), 94400);
    // The notes follow the same position: 94400 samples at 88200 a second are 1.070294 s, cut to
    // whole microseconds.
    EXPECT_EQ(r.m_pMidiRecorder->currentTime(), 1070294);
    // Hours into the session the doubled position no longer fits 32 bits.
    const int64_t frames = int64_t(3) * 1000 * 1000 * 1000;
    // Doubled, this is 6000000000 samples, and 283200 are left after whole laps of 705600.
    r.setPlayPosition(frames);
    EXPECT_EQ(r.playPosition(), (2 * frames) % 705600);
    EXPECT_GE(r.playPosition(), 0);
}

TEST(LoopRecorder, RecordingOverdubsAndSilencesTheInput)
{
    LoopRecorder r;
    std::vector<float> in(64, 0.5f);
    r.setPlayPosition(1000);
    r.record(in.data(), 32);
    for (float v : in)
        ASSERT_EQ(v, 0.5f); // not recording: untouched
    // Frame 1000 starts at sample 2000, so 32 frames cover samples 2000 to 2063. The checks at
    // 1999 and 2064 further down catch writes just outside that span.
    EXPECT_EQ(r.m_pBuffer[2000], 0.0f);

    r.setRecording(true);
    r.record(in.data(), 32);
    for (float v : in)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(r.m_pBuffer[1999], 0.0f);
    EXPECT_EQ(r.m_pBuffer[2000], 0.5f);
    EXPECT_EQ(r.m_pBuffer[2063], 0.5f);
    EXPECT_EQ(r.m_pBuffer[2064], 0.0f);
    // Recording has silenced the input, so it needs filling again before the next pass.
    std::fill(in.begin(), in.end(), 0.25f);
    r.record(in.data(), 32); // overdub adds
    EXPECT_EQ(r.m_pBuffer[2000], 0.75f);
    EXPECT_EQ(r.playPosition(), 2000); // record does not move the position

    // Playing the same cycle reads back what was recorded.
    std::vector<float> out(64, 0.0f);
    r.process(out.data(), 32);
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(r.playPosition(), 2064);
    // Three record calls and one process call were made, yet the counter stands at 32: it counts
    // played frames.
    EXPECT_EQ(json(r)["frame_counter"].asUInt64(), 32u);
}

TEST(LoopRecorder, PlayWrapsAndSuspendedPlayOnlyMoves)
{
    LoopRecorder r;
    for (int64_t i = 0; i < r.lengthSamples(); ++i)
        r.m_pBuffer[i] = static_cast<float>(i % 1000);
    // Two frames before the end, so a four-frame buffer takes four samples from the end of the
    // tape and four from its start.
    r.setPlayPosition(r.lengthFrames() - 2);
    std::vector<float> out(8, 0.0f);
    r.process(out.data(), 4);
    const int64_t L = r.lengthSamples();
    EXPECT_EQ(out[0], static_cast<float>((L - 4) % 1000));
    EXPECT_EQ(out[3], static_cast<float>((L - 1) % 1000));
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[7], 3.0f);
    EXPECT_EQ(r.playPosition(), 4);

    r.suspend();
    std::fill(out.begin(), out.end(), 0.0f);
    r.process(out.data(), 4);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    // Suspended playing still covers four frames, from sample 4 to 12, so the position keeps time
    // while the output stays silent.
    EXPECT_EQ(r.playPosition(), 12);
    EXPECT_EQ(json(r)["play_pos_frame"].asInt64(), 6);
}

TEST(LoopRecorder, TempoResizesTheTapeToWholeFrames)
{
    struct Case
    {
        // The lengths are 16 beats * 60 / bpm * 88200, cut to an even number of samples. At 110
        // bpm that is 769745.45, cut to 769745 and then to 769744, so that the tape ends on a
        // whole frame.
        double bpm;
        int64_t samples;
    } cases[] = {{60.0, 1411200}, {90.0, 940800}, {120.0, 705600}, {110.0, 769744},
                 {130.0, 651322}, {97.0, 872906}, {30.0, 2822400}, {200.0, 423360}};
    for (const Case& c : cases)
    {
        LoopRecorder r;
        r.setTempo(c.bpm, true);
        EXPECT_EQ(r.lengthSamples(), c.samples) << c.bpm;
        EXPECT_EQ(r.lengthSamples() % 2, 0) << c.bpm;
        EXPECT_EQ(r.numBeats(), 16) << c.bpm;
    }
    LoopRecorder r;
    // With false as second argument the tape keeps its length.
    r.setTempo(90.0, false);
    EXPECT_EQ(r.lengthSamples(), 705600);
    // Zero, negative and NaN tempos give no usable length, so each must leave the tape as it was.
    r.setTempo(0.0, true);
    r.setTempo(-5.0, true);
    r.setTempo(std::nan(""), true);
    EXPECT_EQ(r.lengthSamples(), 705600);
}

// The tape always matches tempo and beats: past the longest tape the beats drop to the largest power of
// two that fits, and the JSON says so.
TEST(LoopRecorder, ATempoTooSlowForTheBeatsHalvesThemUntilTheTapeFits)
{
    // 256 beats last 512 s at 30 bpm and 341 s at 45 bpm, both too long, so they drop to 128. At
    // 60 bpm they last 256 s and still fit, as do 128 beats at 30 bpm.
    const struct
    {
        int beats;
        double bpm;
        int expectedBeats;
    } cases[] = {{256, 30.0, 128}, {256, 45.0, 128}, {256, 60.0, 256}, {128, 30.0, 128}, {64, 30.0, 64}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.beats) + " beats at " + std::to_string(c.bpm) + " bpm");
        LoopRecorder r;
        // At the initial 120 bpm even 256 beats take only 128 s, so this succeeds and the halving
        // is left to setTempo.
        ASSERT_TRUE(r.setNumBeats(c.beats));
        r.setTempo(c.bpm, true);
        const Json::Value state = json(r);
        EXPECT_EQ(state["num_beats"].asInt(), c.expectedBeats);
        // Cutting to whole frames loses less than one frame, hence the tolerance of 1/44100 s.
        EXPECT_NEAR(state["length_seconds"].asDouble(), c.expectedBeats * 60.0 / c.bpm, 1.0 / 44100);
        EXPECT_LE(r.lengthSamples(), LoopRecorder::MAX_LENGTH_SAMPLES);
    }
}

// An odd tape would bring the left channel back on the right on every other lap.
TEST(LoopRecorder, ChannelsStayInPlaceLapAfterLapAt110Bpm)
{
    LoopRecorder r;
    r.setTempo(110.0, true);
    r.setRecording(true);
    std::vector<float> in(1024, 0.0f);
    in[0] = 1.0f; // left only
    std::vector<float> out(1024, 0.0f);
    r.setPlayPosition(0);
    r.record(in.data(), 512);
    r.setRecording(false);
    const int64_t frames = r.lengthFrames();
    for (int lap = 1; lap <= 3; ++lap)
    {
        // Cleared on each lap, so a sample left over from the lap before cannot satisfy the check.
        std::fill(out.begin(), out.end(), 0.0f);
        // Play the buffer that starts at the tape's start again, as a free-running play would.
        r.setPlayPosition(frames * lap);
        r.process(out.data(), 512);
        EXPECT_EQ(out[0], 1.0f) << lap;
        EXPECT_EQ(out[1], 0.0f) << lap;
    }
    // Free running across the wrap, too.
    r.setPlayPosition(frames - 256);
    std::vector<float> across(2048, 0.0f);
    r.process(across.data(), 1024);
    // The 256 frames before the wrap fill 512 samples, so the tape's first left sample lands at
    // index 512.
    EXPECT_EQ(across[512], 1.0f);
    EXPECT_EQ(across[513], 0.0f);
}

TEST(LoopRecorder, BeatChangesScaleTheLength)
{
    LoopRecorder r;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(r.setNumBeats(32));
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Changing LoopRecorder length from 16 beats to 32"), std::string::npos);
    EXPECT_NE(log.find("growing looprecorder by a factor of 2"), std::string::npos);
    EXPECT_EQ(r.lengthSamples(), 1411200);
    EXPECT_EQ(r.numBeats(), 32);

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(r.setNumBeats(32));
    log = ::testing::internal::GetCapturedStdout();
    // The whole output is compared, so an unchanged count must print this line and nothing more.
    EXPECT_EQ(log, "LoopRecorder: number of beats is the same, returning\n");

    EXPECT_TRUE(r.setNumBeats(8));
    EXPECT_EQ(r.lengthSamples(), 352800);
    EXPECT_EQ(r.numBeats(), 8);
    // Not a power of two: the nearest one.
    EXPECT_TRUE(r.setNumBeats(3));
    // 3 is as far from 2 as from 4 and goes up to 4.
    EXPECT_EQ(r.numBeats(), 4);
    EXPECT_EQ(r.lengthSamples(), 176400);
    // One beat does not stop the program, and it can grow again.
    EXPECT_TRUE(r.setNumBeats(1));
    EXPECT_EQ(r.numBeats(), 1);
    EXPECT_EQ(r.lengthSamples(), 44100 & ~1);
    EXPECT_TRUE(r.setNumBeats(16));
    EXPECT_EQ(r.numBeats(), 16);
}

TEST(LoopRecorder, BadBeatsAndLengthsAreIgnored)
{
    LoopRecorder r;
    // The first two are not positive. The last two would need a tape far beyond the maximum: 1 <<
    // 20 beats at 120 bpm last over 145 hours.
    const int badBeats[] = {0, -4, 1 << 20, 1 << 30};
    for (int b : badBeats)
    {
        EXPECT_FALSE(r.setNumBeats(b)) << b;
        EXPECT_EQ(r.lengthSamples(), 705600) << b;
        EXPECT_EQ(r.numBeats(), 16) << b;
    }
    // A single sample is less than a frame, and the maximum plus 2 is the first whole-frame length
    // that is too long. The maximum itself is accepted at the end of this test.
    const int64_t badLengths[] = {0, 1, -2, -705600, LoopRecorder::MAX_LENGTH_SAMPLES + 2, int64_t(1) << 40};
    for (int64_t l : badLengths)
    {
        EXPECT_FALSE(r.setLength(l)) << l;
        EXPECT_EQ(r.lengthSamples(), 705600) << l;
    }
    // Three samples are cut to two, a tape of one frame. That is far less than a beat, but the
    // count never falls below 1.
    EXPECT_TRUE(r.setLength(3));
    EXPECT_EQ(r.lengthSamples(), 2);
    EXPECT_EQ(r.numBeats(), 1);
    std::vector<float> out(1024, 0.0f);
    r.process(out.data(), 512);
    // 1024 samples go round a two-sample tape 512 times, so one buffer may wrap many times and end
    // where it began.
    EXPECT_EQ(r.playPosition(), 0);
    EXPECT_TRUE(r.setLength(LoopRecorder::MAX_LENGTH_SAMPLES));
}

TEST(LoopRecorder, LengthChangesEmptyTapeAndTake)
{
    LoopRecorder r;
    r.m_pMidiRecorder->setClock(&fakeClock);
    r.setRecording(true);
    r.midiNoteOn(60);
    r.m_pBuffer[10] = 1.0f;
    r.setPlayPosition(300000);
    r.setLength(400000);
    EXPECT_EQ(r.m_pBuffer[10], 0.0f);
    EXPECT_TRUE(r.midiEvents()->empty());
    // The old position is wrapped into the new length: frame 300000 is sample 600000, which
    // becomes 200000.
    EXPECT_EQ(r.playPosition(), 600000 % 400000);
    EXPECT_EQ(r.m_pMidiRecorder->loopLength(), static_cast<int64_t>(400000 / 88200.0 * 1000000.0));
    // 400000 samples at 120 bpm are 9.07 beats: 9 rounds to the power of two 8.
    EXPECT_EQ(r.numBeats(), 8);
    // 529200 samples are 6 s, or 12 beats at 120 bpm. 12 lies midway between 8 and 16 and goes up.
    r.setLength(12 * 44100);
    EXPECT_EQ(r.numBeats(), 16);
}

TEST(LoopRecorder, JsonDrivesTheRecorderAndIgnoresWrongTypes)
{
    LoopRecorder r;
    ::testing::internal::CaptureStdout();
    r.handleMessage(message("record", true));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("parsed json to m_bRecord: 1"),
              std::string::npos);
    EXPECT_TRUE(r.isRecording());
    EXPECT_TRUE(json(r)["record"].asBool());

    // A value of the wrong type is ignored, not converted: 1 does not count as true, nor "32" as a
    // number. Zero and fractional beats are refused as well, and so are messages that are not
    // objects.
    const Json::Value wrong[] = {message("record", "no"), message("erase", 1),
                                 message("beats", "32"),  message("beats", 0),
                                 message("beats", 2.5),   message("clear", "yes"),
                                 Json::Value("text"),     Json::Value(Json::arrayValue)};
    for (const Json::Value& m : wrong)
        r.handleMessage(m);
    Json::Value notObject;
    notObject["loop_recorder"] = 5;
    r.handleMessage(notObject);
    EXPECT_TRUE(r.isRecording());
    EXPECT_FALSE(r.isErasing());
    EXPECT_EQ(r.numBeats(), 16);

    r.handleMessage(message("beats", 32));
    EXPECT_EQ(r.numBeats(), 32);
    r.handleMessage(message("erase", true));
    EXPECT_TRUE(r.isErasing());
    r.handleMessage(message("erase", false));
    EXPECT_FALSE(r.isErasing());

    r.m_pBuffer[5] = 1.0f;
    // Only true clears. False is a valid value that does nothing, so a client may send the key
    // either way.
    r.handleMessage(message("clear", false));
    EXPECT_EQ(r.m_pBuffer[5], 1.0f);
    r.handleMessage(message("clear", true));
    EXPECT_EQ(r.m_pBuffer[5], 0.0f);

    ::testing::internal::CaptureStdout();
    r.handleMessage(message("suspend", true));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("LoopRecorder suspended."), std::string::npos);
    // Suspending also ends recording.
    EXPECT_FALSE(r.isRecording());
    EXPECT_TRUE(r.m_bSuspended);
    ::testing::internal::CaptureStdout();
    // The null value shows that the key's presence is enough here, unlike the keys that need true.
    r.handleMessage(message("initialize", Json::Value()));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("LoopRecorder activated."), std::string::npos);
    EXPECT_FALSE(r.m_bSuspended);

    // Several keys in one message, in their order: record, then beats (which empties the tape).
    Json::Value both;
    both["loop_recorder"]["record"] = true;
    both["loop_recorder"]["beats"] = 8;
    r.handleMessage(both);
    EXPECT_TRUE(r.isRecording());
    EXPECT_EQ(r.numBeats(), 8);
}

TEST(LoopRecorder, ClearFromAnotherThreadSwapsInAnEmptyTape)
{
    LoopRecorder r;
    r.m_pMidiRecorder->setClock(&fakeClock);
    std::vector<float> in(64, 0.0f);
    std::vector<float> out(64, 0.0f);
    r.setRecording(true);
    r.midiNoteOn(60);
    r.record(in.data(), 32); // this thread is now the audio thread
    r.m_pBuffer[0] = 1.0f;
    r.m_pBuffer[705599] = 1.0f;
    // Kept only to compare addresses. It must not be read through once the tape has been swapped.
    float* before = r.m_pBuffer;
    std::thread gui([&] { r.clear(); });
    // Joined before the tape is looked at, because the checks below read it without a lock.
    gui.join();
    EXPECT_NE(r.m_pBuffer, before);
    EXPECT_EQ(r.m_pBuffer[0], 0.0f);
    EXPECT_EQ(r.m_pBuffer[705599], 0.0f);
    EXPECT_TRUE(r.midiEvents()->empty());
    EXPECT_EQ(r.lengthSamples(), 705600);

    // On the audio thread it clears in place.
    r.m_pBuffer[7] = 1.0f;
    before = r.m_pBuffer;
    r.clear();
    EXPECT_EQ(r.m_pBuffer, before);
    EXPECT_EQ(r.m_pBuffer[7], 0.0f);
}

// Erasing while the tape plays: a fade-out where the erase begins, silence up to where it ends, a
// fade-in after, and the notes of the span gone.
TEST(LoopRecorder, EraseLeavesSilenceBetweenFades)
{
    LoopRecorder r;
    r.m_pMidiRecorder->setClock(&fakeClock);
    // 176400 samples or 88200 frames, which is no multiple of 512. The first lap takes 173 buffers
    // and runs 376 frames past the end, so those first frames are recorded twice; the checks below
    // stay clear of them.
    r.setLength(4 * 44100); // 2 s
    const int64_t frames = r.lengthFrames();
    std::vector<float> in(1024, 1.0f);
    std::vector<float> silence(1024, 0.0f);
    std::vector<float> out(1024, 0.0f);
    r.setRecording(true);
    int64_t t = 0;
    // First lap: a constant signal, a note at 0.25 s and one at 0.75 s.
    for (; t < frames; t += 512)
    {
        // Each record call silences the input, so the constant signal has to be written again for
        // every buffer.
        std::fill(in.begin(), in.end(), 1.0f);
        cycle(r, t, in, out);
        // t moves in steps of 512, so these marks must be multiples of it or the note would never
        // be sent. The note comes after cycle() because that sets the clock.
        if (t == 11264) // about 0.255 s
            r.midiNoteOn(60);
        if (t == 14336)
            r.midiNoteOff(60);
        if (t == 33280) // about 0.755 s
            r.midiNoteOn(61);
        if (t == 35840)
            r.midiNoteOff(61);
    }
    ASSERT_EQ(r.midiEvents()->size(), 4u);
    r.setRecording(false);
    // Second lap: erase from 0.5 s to 1.0 s.
    int64_t eraseFrom = -1;
    int64_t eraseTo = -1;
    for (; t < 2 * frames; t += 512)
    {
        // The second lap starts at frame 376, so the erase begins at 22392, the first buffer at or
        // past 22050, and ends at 44408. The second note, sounding from about 0.755 s to 0.81 s,
        // lies inside that span.
        const int64_t pos = t - frames;
        if (eraseFrom < 0 && pos >= 22050)
        {
            eraseFrom = pos;
            // Switched before the cycle, so the buffer at pos is the first one affected.
            r.setErasing(true);
        }
        if (eraseTo < 0 && pos >= 44100)
        {
            eraseTo = pos;
            r.setErasing(false);
        }
        std::fill(silence.begin(), silence.end(), 0.0f);
        cycle(r, t, silence, out);
    }
    auto left = [&](int64_t frame) { return r.m_pBuffer[2 * frame]; };
    EXPECT_EQ(left(eraseFrom - 1), 1.0f);
    // The fades last 4410 frames, a tenth of a second, so each is at half level after 2205. The
    // fade-out runs inside the erased span, the fade-in after its end.
    EXPECT_NEAR(left(eraseFrom + 2205), 0.5f, 0.01f);
    EXPECT_EQ(left(eraseFrom + 4410), 0.0f);
    EXPECT_EQ(left(eraseTo - 1), 0.0f);
    // The fade-in has already taken its first step of 1/4410 on the first frame after the erase.
    EXPECT_NEAR(left(eraseTo), 1.0f / 4410, 1e-4);
    EXPECT_NEAR(left(eraseTo + 2205), 0.5f, 0.01f);
    EXPECT_NEAR(left(eraseTo + 4410), 1.0f, 1e-3);
    EXPECT_EQ(left(eraseTo + 4420), 1.0f);
    EXPECT_EQ(left(frames - 1), 1.0f);

    const TimedMidiEventList& notes = *r.midiEvents();
    ASSERT_EQ(notes.size(), 2u);
    // The pair left is the on and off of the first note. Both events of the second must go, or a
    // note would hang.
    EXPECT_EQ(notes[0].second.m_data1, 60);
    EXPECT_EQ(notes[1].second.m_data1, 60);
}

// An erase switched on and off with no time between removes nothing; one of a whole lap or more
// removes everything, audio and notes alike.
TEST(LoopRecorder, AnEraseOfNoLengthKeepsTheTakeAndOneOfALapOrMoreEmptiesIt)
{
    // A lap is 100 buffers, so the cases are an erase of no length, one of exactly a lap and one
    // of a lap and a half.
    const struct
    {
        int buffers;
        bool empty;
    } cases[] = {{0, false}, {100, true}, {150, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.buffers);
        LoopRecorder r;
        r.m_pMidiRecorder->setClock(&fakeClock);
        r.setLength(2 * 512 * 100); // 100 buffers of 512 frames
        std::vector<float> in(1024, 1.0f);
        std::vector<float> silence(1024, 0.0f);
        std::vector<float> out(1024, 0.0f);
        r.setRecording(true);
        int64_t t = 0;
        for (int b = 0; b < 100; ++b, t += 512)
        {
            std::fill(in.begin(), in.end(), 1.0f);
            cycle(r, t, in, out);
            // Integer division pairs the events: buffers 20 and 30 both give note 61, and buffers
            // 60 and 70 both give 63.
            if (b == 20 || b == 60)
                r.midiNoteOn(60 + b / 20);
            if (b == 30 || b == 70)
                r.midiNoteOff(60 + b / 20);
        }
        r.setRecording(false);
        ASSERT_EQ(r.midiEvents()->size(), 4u);
        // Buffer 37 lies between the two notes, so neither is sounding when the erase starts.
        for (int b = 0; b < 37; ++b, t += 512) // the erase starts inside the lap
            cycle(r, t, silence, out);
        r.setErasing(true);
        for (int b = 0; b < c.buffers; ++b, t += 512)
        {
            std::fill(silence.begin(), silence.end(), 0.0f);
            cycle(r, t, silence, out);
        }
        r.setErasing(false);
        // 20 buffers are 10240 frames, more than the 4410 of the fade, so it is over before the
        // tape is scanned.
        for (int b = 0; b < 20; ++b, t += 512) // the fade-in after it
            cycle(r, t, silence, out);

        float lowest = 1.0f;
        float highest = 0.0f;
        for (int64_t i = 0; i < r.lengthSamples(); ++i)
        {
            // The extremes cover every sample of both channels: a highest of 0 means nothing
            // survived, a lowest of 1 that nothing was faded.
            lowest = std::min(lowest, r.m_pBuffer[i]);
            highest = std::max(highest, r.m_pBuffer[i]);
        }
        if (c.empty)
        {
            EXPECT_EQ(highest, 0.0f);
            EXPECT_TRUE(r.midiEvents()->empty());
        }
        else
        {
            EXPECT_EQ(lowest, 1.0f);
            EXPECT_EQ(r.midiEvents()->size(), 4u);
        }
    }
}

// A commit takes the tape itself and leaves a cleared one in its place: what the audio thread records
// afterwards goes to the new tape, never into the take being copied.
TEST(LoopRecorder, HandOverTakesTheTapeAndLeavesAClearedOne)
{
    LoopRecorder r;
    // 1000 frames. The cycle at frame 300 with 100 frames therefore records samples 600 to 799.
    r.setLength(2 * 1000);
    r.setRecording(true);
    r.midiNoteOn(60);
    std::vector<float> in(2 * 100, 0.25f), out(2 * 100, 0.0f);
    cycle(r, 300, in, out);
    const float* tape = r.m_pBuffer;

    LoopRecorder::Take take;
    ASSERT_TRUE(r.handOverTake(take));
    // The same address, so the tape was handed over and not copied.
    EXPECT_EQ(take.audio, tape);
    EXPECT_EQ(take.frames, 1000);
    EXPECT_EQ(take.position, 2 * 400); // played one buffer on from 300
    EXPECT_EQ(take.beats, r.numBeats());
    EXPECT_FALSE(take.notes.empty());
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(take.audio[i], i >= 600 && i < 800 ? 0.25f : 0.0f) << i;

    EXPECT_NE(r.m_pBuffer, tape);
    EXPECT_TRUE(r.midiEvents()->empty());
    // Recording is still on after the hand-over, so this goes to samples 800 to 999 of the new
    // tape. A different level and place would show up if it reached the take.
    std::vector<float> more(2 * 100, 0.5f);
    cycle(r, 400, more, out);
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_EQ(r.m_pBuffer[i], i >= 800 && i < 1000 ? 0.5f : 0.0f) << i;
        ASSERT_EQ(take.audio[i], i >= 600 && i < 800 ? 0.25f : 0.0f) << i;
    }
    // The take's audio belongs to the caller after the hand-over and has to be freed here.
    tonkAlignedFree(take.audio);
}
