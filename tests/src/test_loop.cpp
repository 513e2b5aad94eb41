/*
 * Checks a stereo audio loop: how it is filled, resized, positioned, rendered, muted and described
 * as JSON. Most tests load it through setAudio, set a position or mode and call process, then look
 * at the output buffer and at where the position ended up. Lengths are counted in frames but
 * positions in single samples, two per frame, so a loop of 1000 frames wraps at position 2000.
 * Several tests also read the loop's buffer, capacity and fade directly, because shrinking or
 * muting leaves state there that the output alone does not show.
 */
#include "Envelope.h"
#include "Loop.h"
#include "MidiMessage.h"
#include "StyledText.h"
#include "TimedMidiEventList.h"
#include "WaveFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Samples 1, 2, 3, ... so every read can be traced back to its index (value - 1).
std::vector<float> ramp(int64_t frames)
{
    // Two floats per frame. Counting from 1 leaves 0 to mean silence, and whole numbers of this
    // size are exact in a float, so tests can compare with EXPECT_EQ.
    std::vector<float> v(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i + 1);
    return v;
}

void writeWav(const std::string& path, const std::vector<int16_t>& samples)
{
    // The header takes a frame count, half the number of interleaved samples. The data is written
    // in the machine's own byte order, which has to be little-endian to suit WAV.
    WaveHeaderWriter header(2, 44100, 16, static_cast<int32_t>(samples.size() / 2));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(header.header()), header.headerSize());
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

} // namespace

TEST(Loop, ANewLoopIsEmptyWithItsDefaults)
{
    Loop loop;
    EXPECT_GE(loop.m_iId, 0);
    EXPECT_LE(loop.m_iId, 32767);
    EXPECT_TRUE(loop.isEmpty());
    EXPECT_EQ(loop.numBeats(), 16);
    EXPECT_DOUBLE_EQ(loop.rate(), 1.0);
    const Json::Value json = loop.toJson();
    EXPECT_EQ(json["id"].asInt(), loop.m_iId);
    EXPECT_EQ(json["name"].asString(), "my loop");
    EXPECT_FALSE(json["mute"].asBool());
    EXPECT_DOUBLE_EQ(json["length_seconds"].asDouble(), 0.0);
    EXPECT_EQ(json["num_beats"].asInt(), 16);
    EXPECT_TRUE(json["notes"].isArray());
    EXPECT_EQ(json["notes"].size(), 0u);
    EXPECT_EQ(json["waveform"].asString(), "");
    // Nothing to play, nothing added.
    float out[8] = {};
    loop.process(out, 4);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST(Loop, SetLengthGrowsKeepingAudioAndShrinksKeepingCapacity)
{
    Loop loop;
    const std::vector<float> audio = ramp(4);
    // Four frames are the eight values 1 to 8; after growing to ten frames, samples 8 to 19 must
    // be silence.
    loop.setAudio(audio.data(), 4, 0);
    loop.setLength(10);
    ASSERT_EQ(loop.numFrames(), 10);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(loop.m_pLoopBuffer[i], i + 1);
    for (int i = 8; i < 20; ++i)
        EXPECT_EQ(loop.m_pLoopBuffer[i], 0.0f);
    EXPECT_EQ(loop.m_iBufferLengthFrames, 10);

    // Position 14 is valid in 20 samples but not in the 6 left after shrinking to three frames, so
    // it wraps to 14 % 6 = 2.
    loop.setPlayPosOffset(14);
    loop.setLength(3);
    EXPECT_EQ(loop.m_iBufferLengthFrames, 10);
    EXPECT_EQ(loop.playPosOffset(), 14 % 6);
    EXPECT_EQ(loop.m_pLoopBuffer[7], 8.0f); // audio beyond the length stays
    // With no length there is nothing to wrap by, so the position has to become 0 without a
    // division.
    loop.setLength(0);
    EXPECT_EQ(loop.playPosOffset(), 0);
    loop.setLength(-5); // ignored
    EXPECT_EQ(loop.numFrames(), 0);
}

TEST(Loop, RepeatModeWrapsAtTheEnd)
{
    Loop loop;
    const std::vector<float> audio = ramp(1000);
    loop.setAudio(audio.data(), 1000, 0);
    // Ten samples before the end of 2000. Ten frames need 20 samples: 1991 to 2000 from the end,
    // then 1 to 10 from the start, which leaves the position at 10.
    loop.setPlayPosOffset(1990);
    std::vector<float> out(20, 0.0f);
    loop.process(out.data(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[i], 1991 + i) << i;
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(out[i], i - 9) << i;
    EXPECT_EQ(loop.playPosOffset(), 10);
    EXPECT_TRUE(loop.isPlaying());
}

TEST(Loop, PlayOnceStopsAtTheEnd)
{
    Loop loop;
    const std::vector<float> audio = ramp(10);
    loop.setAudio(audio.data(), 10, 0);
    loop.setPlayMode(Loop::PlayOnce);
    // Only 4 of the 20 samples remain, so the five frames asked for get 17 to 20 and the other six
    // floats stay untouched.
    loop.setPlayPosOffset(16);
    std::vector<float> out(10, 0.0f);
    loop.process(out.data(), 5);
    EXPECT_EQ(out[0], 17.0f);
    EXPECT_EQ(out[3], 20.0f);
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(out[i], 0.0f);
    // Reaching the end both stops the loop and rewinds it, so playing it again starts from the
    // top.
    EXPECT_EQ(loop.playPosOffset(), 0);
    EXPECT_FALSE(loop.isPlaying());
    // The buffer is deliberately not cleared: any sample added by the stopped loop would change
    // the 17.
    loop.process(out.data(), 5);
    EXPECT_EQ(out[0], 17.0f); // stopped: nothing more
    EXPECT_EQ(loop.playPosOffset(), 0);

    // A position past the end in play-once mode just ends the pass.
    loop.setPlaying(true);
    loop.setPlayPosOffset(500);
    loop.process(out.data(), 5);
    EXPECT_FALSE(loop.isPlaying());
}

TEST(Loop, MuteRampsOutThenKeepsTimeSilently)
{
    Loop loop;
    // With a constant 1.0 as audio, each output sample is the gain itself.
    std::vector<float> ones(20000, 1.0f);
    loop.setAudio(ones.data(), 10000, 0);
    // The second argument chooses between a ramp (false) and an immediate change (true).
    loop.setMute(true, false);
    std::vector<float> out(10000, 0.0f);
    loop.process(out.data(), 5000);
    // The ramp takes 4410 samples, not frames, and the first sample is already one step down.
    // Sample 2205 is then close to one half, and from 4411 on the output is exactly zero.
    EXPECT_NEAR(out[0], 1.0f - 1.0f / 4410, 1e-4);
    EXPECT_NEAR(out[2205], 0.5f, 1e-3);
    EXPECT_NEAR(out[4410], 0.0f, 1e-3);
    EXPECT_EQ(out[4411], 0.0f);
    EXPECT_EQ(out[9999], 0.0f);
    EXPECT_EQ(loop.m_pFade->m_state, Fade::AtRest);
    // Faded out: nothing added, but the position moves.
    std::vector<float> more(200, 0.0f);
    loop.process(more.data(), 100);
    for (float v : more)
        EXPECT_EQ(v, 0.0f);
    // 5000 frames moved the position by 10000 and these 100 by 200. A muted loop keeps counting,
    // so it is still in time when unmuted.
    EXPECT_EQ(loop.playPosOffset(), 10200);

    loop.setMute(false, false);
    std::fill(out.begin(), out.end(), 0.0f);
    loop.process(out.data(), 5000);
    EXPECT_NEAR(out[0], 1.0f / 4410, 1e-4);
    EXPECT_NEAR(out[9999], 1.0f, 1e-6);
}

// Unmuting at once while a mute ramp runs must leave the loop audible.
TEST(Loop, AnImmediateUnmuteDuringAMuteRampIsAudible)
{
    Loop loop;
    std::vector<float> ones(20000, 1.0f);
    loop.setAudio(ones.data(), 10000, 0);
    loop.setMute(true, false);
    std::vector<float> out(1000, 0.0f);
    // 500 frames are 1000 of the ramp's 4410 samples, so the gain is still about 0.77 when the
    // unmute arrives.
    loop.process(out.data(), 500); // half way down the ramp
    loop.setMute(false, true);
    std::vector<float> after(12000, 0.0f);
    loop.process(after.data(), 6000);
    // Checks every 997th sample, enough to catch a ramp that went on running after the unmute.
    for (size_t i = 0; i < after.size(); i += 997)
        ASSERT_FLOAT_EQ(after[i], 1.0f) << i;
    EXPECT_FALSE(loop.isMuted());

    // And muting at once silences at once.
    loop.setMute(true, true);
    std::fill(after.begin(), after.end(), 0.0f);
    loop.process(after.data(), 10);
    EXPECT_EQ(after[0], 0.0f);
}

TEST(Loop, SetPositionScalesWrapsAndKeepsFramesWhole)
{
    // The position given is multiplied by the rate, wrapped to the loop's samples and rounded down
    // to an even number, so that left and right never swap. For 100 frames at rate 0.75, 1000
    // becomes 750 and 750 % 200 = 150; at rate 1.0, 151 becomes 150.
    struct Case
    {
        int64_t frames;
        double rate;
        int64_t position;
        int64_t expected;
    } cases[] = {
        {100, 1.0, 1000, 0},
        {100, 0.75, 1000, 150},
        {100, 1.0, 151, 150},
        {100, 1.0, 199, 198},
        {1000, 1.0, (int64_t(1) << 33) + 1234, ((int64_t(1) << 33) + 1234) % 2000},
        // Past 2^31 samples (6.8 hours of transport): no overflow, no negative position.
        {44100, 1.0, int64_t(3000000000), int64_t(3000000000) % 88200},
        {0, 1.0, 5000, 0},
    };
    for (const Case& c : cases)
    {
        Loop loop;
        // The case without frames keeps its new, empty loop and must give 0, since there is no
        // length to wrap by.
        if (c.frames > 0)
        {
            std::vector<float> audio(static_cast<size_t>(c.frames) * 2, 0.0f);
            loop.setAudio(audio.data(), c.frames, 0);
        }
        // The rate has to be set first, because setPosition uses it to scale.
        loop.setRate(c.rate);
        loop.setPosition(c.position);
        EXPECT_EQ(loop.playPosOffset(), c.expected) << c.frames << " " << c.rate << " " << c.position;
    }
}

TEST(Loop, ALockedPositionIgnoresUpdates)
{
    Loop loop;
    const std::vector<float> audio = ramp(1000);
    loop.setAudio(audio.data(), 1000, 0);
    loop.setPlayPosOffset(100);
    std::vector<float> out(512, 0.0f);
    // Ten frames move the position from 100 to 120 and leave it locked: both setters are then
    // ignored until releasePosition.
    loop.renderResampled(out.data(), 10);
    EXPECT_EQ(loop.playPosOffset(), 120);
    EXPECT_EQ(out[0], 101.0f);
    loop.setPosition(500);
    loop.setPlayPosOffset(600);
    EXPECT_EQ(loop.playPosOffset(), 120);
    loop.releasePosition();
    loop.setPosition(500);
    EXPECT_EQ(loop.playPosOffset(), 500);
}

TEST(Loop, SetAudioStartsAtTheGivenPosition)
{
    Loop loop;
    const std::vector<float> audio = ramp(100);
    loop.setAudio(audio.data(), 100, 250);
    EXPECT_FALSE(loop.isEmpty());
    // 250 lies beyond the 200 samples, so playback starts at 250 % 200 = 50.
    EXPECT_EQ(loop.playPosOffset(), 50);
    loop.clearAudio();
    EXPECT_TRUE(loop.isEmpty());
    // Clearing silences the samples but keeps the buffer, so its first and last sample can still
    // be read.
    EXPECT_EQ(loop.m_pLoopBuffer[0], 0.0f);
    EXPECT_EQ(loop.m_pLoopBuffer[199], 0.0f);
}

TEST(Loop, SetAudioKeepsTheCapacityAndWhatLiesBeyondTheNewAudio)
{
    // The new audio comes in a buffer of its own; the old one's tail must come with it.
    Loop loop;
    const std::vector<float> longer = ramp(1000);
    loop.setAudio(longer.data(), 1000, 0);
    const std::vector<float> shorter(2 * 300, -1.0f);
    loop.setAudio(shorter.data(), 300, 0);
    EXPECT_EQ(loop.m_iBufferLengthFrames, 1000);
    // Growing back to the old length uncovers what lies behind the 600 new samples: the old ramp
    // from 601 on, not silence.
    loop.setLength(1000);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(loop.m_pLoopBuffer[i], -1.0f) << i;
    for (int i = 600; i < 2000; ++i)
        ASSERT_EQ(loop.m_pLoopBuffer[i], float(i + 1)) << i;
}

TEST(Loop, SnapshotCopiesTheAudioPositionNotesAndBeats)
{
    // Longer than one slice of the copy, so the slices must join exactly.
    const int64_t frames = 100000;
    Loop loop;
    const std::vector<float> audio = ramp(frames);
    loop.setAudio(audio.data(), frames, 0);
    // Growing and shrinking leaves room for ten more frames than the length. A snapshot that went
    // by the capacity would return 20 samples too many.
    loop.setLength(frames + 10);
    loop.setLength(frames);
    loop.setPlayPosOffset(1234);
    loop.setNumBeats(8);
    TimedMidiEventList notes;
    notes.insertEvent(1000, MidiMessage::createNoteOn(64, 60, 0));
    loop.setNotes(notes);

    std::vector<float> copy;
    int64_t position = -1;
    TimedMidiEventList copiedNotes;
    int beats = 0;
    loop.snapshot(copy, position, copiedNotes, beats);
    // In a ramp each sample is one more than the last, so a slice that is missing, doubled or
    // shifted shows up here.
    EXPECT_EQ(copy, audio);
    EXPECT_EQ(position, 1234);
    EXPECT_EQ(beats, 8);
    ASSERT_EQ(copiedNotes.size(), 1u);
    EXPECT_EQ(copiedNotes[0].first, 1000);

    Loop empty;
    // The vector still holds the earlier audio, so the snapshot of an empty loop must clear it,
    // not just leave it alone.
    empty.snapshot(copy, position, copiedNotes, beats);
    EXPECT_TRUE(copy.empty());
}

TEST(Loop, LoadsAWavFileDoubled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = QDir(dir.path()).filePath("loop0.wav").toStdString();
    std::vector<int16_t> samples(2048, 0);
    samples[0] = 16384;
    samples[1] = -16384;
    for (size_t i = 2; i < samples.size(); ++i)
        samples[i] = 8000;
    writeWav(path, samples);

    Loop loop;
    // Set before there is any audio; loading a file must keep the position, as checked below.
    loop.setPlayPosOffset(6);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(loop.loadWav(path));
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The logged length counts samples, 2048, while numFrames counts 1024 stereo frames.
    EXPECT_NE(log.find("Loaded loop " + path + " with length 2048"), std::string::npos);
    EXPECT_EQ(loop.numFrames(), 1024);
    // Loading scales by 1 / 32767 and doubles, so a half-scale sample comes out near 1.0 and
    // louder ones go beyond it.
    EXPECT_NEAR(loop.m_pLoopBuffer[0], 16384.0 / 32767 * 2, 1e-6);
    EXPECT_NEAR(loop.m_pLoopBuffer[1], -16384.0 / 32767 * 2, 1e-6);
    EXPECT_EQ(loop.playPosOffset(), 6);
    // 512 numbers of two digits each, one for every two of the 1024 frames.
    EXPECT_EQ(loop.waveform().size(), 2u * 512);

    ::testing::internal::CaptureStdout();
    // A failed load does not keep the previous audio: the buffer is gone, and process has to cope
    // with a null pointer.
    EXPECT_FALSE(loop.loadWav(path + ".missing"));
    const std::string failed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(failed.find("Failed to load " + path + ".missing"), std::string::npos);
    EXPECT_EQ(loop.numFrames(), 0);
    EXPECT_EQ(loop.m_pLoopBuffer, nullptr);
    EXPECT_EQ(loop.waveform(), "");
    float out[8] = {};
    loop.process(out, 4);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(Loop, WaveformSummarisesLoudness)
{
    Loop loop;
    std::vector<float> full(2048, 1.0f);
    loop.setAudio(full.data(), 1024, 0);
    std::string expected;
    // Each block of two full-scale frames gives 90.
    for (int i = 0; i < 512; ++i)
        expected += "90";
    EXPECT_EQ(loop.waveform(), expected);
    EXPECT_EQ(loop.toJson()["waveform"].asString(), expected);

    TimedMidiEventList notes;
    notes.insertEvent(0, MidiMessage::createNoteOn(64, 60, 0));
    loop.setNotes(notes);
    // Once a loop has notes, its JSON carries them and leaves the waveform text empty.
    EXPECT_EQ(loop.toJson()["waveform"].asString(), "");

    // Quiet material gets a leading zero; loud material three digits; a length that is not a
    // multiple of 512 more numbers.
    Loop other;
    std::vector<float> mixed(2 * 1500, 0.1f);
    for (size_t i = 0; i < 2 * 750; ++i)
        mixed[i] = 4.0f;
    other.setAudio(mixed.data(), 1500, 0);
    const std::string w = other.waveform();
    // The numbers follow one another without a separator, so only the two ends are checked: 4.0
    // gives 362, about four times the 90 of full scale, and 0.1 gives 9, padded to 09.
    EXPECT_EQ(w.substr(0, 3), "362");
    EXPECT_EQ(w.substr(w.size() - 2), "09");

    Loop tiny;
    std::vector<float> few(2 * 100, 0.5f);
    tiny.setAudio(few.data(), 100, 0);
    // With fewer than 512 frames there is one number per frame, here 100 of two digits.
    EXPECT_EQ(tiny.waveform().size(), 2u * 100);
}

TEST(Loop, JsonMessageMutesWithTheRampAndChecksTypes)
{
    Loop loop;
    Json::Value message;
    // A string is not taken as true, even under the right key; only a real boolean changes the
    // mute.
    message["mute"] = "yes";
    loop.handleMessage(message);
    EXPECT_FALSE(loop.isMuted());
    // Messages that are not objects must be turned away before a member is looked up, because
    // JsonCpp raises an error when a number or array is indexed by name.
    loop.handleMessage(Json::Value(5));
    loop.handleMessage(Json::Value(Json::arrayValue));
    EXPECT_FALSE(loop.isMuted());
    message["mute"] = true;
    loop.handleMessage(message);
    EXPECT_TRUE(loop.isMuted());
    // isMuted is true as soon as the mute is asked for, while the fade is still on its way down.
    EXPECT_EQ(loop.m_pFade->m_state, Fade::FadingOut);
    EXPECT_TRUE(loop.toJson()["mute"].asBool());
}

TEST(Loop, NotesAreCopiedIntoJson)
{
    Loop loop;
    TimedMidiEventList notes;
    notes.insertEvent(1000, MidiMessage::createNoteOn(64, 60, 0));
    notes.insertEvent(3000, MidiMessage::createNoteOff(64, 60, 0));
    loop.setNotes(notes);
    // Emptying the caller's list shows that the loop keeps its own copy.
    notes.clear();
    const Json::Value json = loop.toJson()["notes"];
    // The note-on and note-off become one entry, with length 3000 - 1000 = 2000.
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["time"].asInt64(), 1000);
    EXPECT_EQ(json[0]["length"].asInt64(), 2000);
}

// The audio thread writes a loop's JSON into a fixed text; it must be the text the JSON library writes.
TEST(Loop, WritesItsJsonIntoAFixedTextAsTheLibraryDoes)
{
    Loop empty;
    Loop withAudio;
    const std::vector<float> audio = ramp(3000);
    withAudio.setAudio(audio.data(), 3000, 0);
    withAudio.setMute(true, true);
    Loop withNotes;
    withNotes.setAudio(audio.data(), 1000, 0);
    // In MIDI, 0x90 starts and 0x80 ends a note on the first channel, here key 60.
    withNotes.m_notes.insertEvent(5, MidiMessage(0x90, 60, 100));
    withNotes.m_notes.insertEvent(900, MidiMessage(0x80, 60, 0));
    for (Loop* loop : {&empty, &withAudio, &withNotes})
    {
        StyledText text(1 << 16);
        text.beginObject();
        // Nesting the loop under a key brings indentation into the comparison as well.
        text.key("loop");
        loop->writeJson(text);
        text.endObject();
        text.finish();
        Json::Value root(Json::objectValue);
        root["loop"] = loop->toJson();
        // The whole text must match, down to the final newline. JsonCpp keeps object members
        // sorted by name, so writeJson has to write its keys in that order, and a field added to
        // toJson must be added there too.
        EXPECT_EQ(std::string(text.data(), text.size()), Json::StyledWriter().write(root));
    }
}
