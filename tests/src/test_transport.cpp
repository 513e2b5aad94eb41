/*
 * Drives a Transport with buffers of ones, so that the gain of its start and stop ramps can be
 * read straight from the output. The tests follow the position, the playing state and the arming
 * for recording through direct calls and JSON messages. What the transport reports to the page is
 * caught by a recording bridge. Beat timing, the crossfade helper and the buffer stamp are checked
 * separately.
 */
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Keeps the two ways of sending apart, so a test can tell which one the transport used.
struct RecordingBridge : NativeJsBridge
{
    std::vector<std::string> sent, posted;
    void sendToJs(std::string m) override { sent.push_back(m); }
    void postToJs(std::string m) override { posted.push_back(m); }
};

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    // Because EXPECT does not return, text that fails to parse is reported and the value is
    // returned anyway.
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text;
    return v;
}

// Runs one buffer through the transport the way the engine does; returns the buffer after the ramp.
std::vector<float> runBuffer(Transport& t, unsigned frames, float value = 1.0f)
{
    std::vector<float> buf(frames * 2, value);
    // The order matters: process moves the position and sets the stamp, postProcess applies the
    // ramp, and clearing the stamp marks the end of the buffer.
    t.process(buf.data(), frames);
    t.postProcess(buf.data(), static_cast<int>(frames));
    t.clearBufferStamp();
    return buf;
}
} // namespace

TEST(Transport, InstanceIsOneObject)
{
    EXPECT_EQ(Transport::instance(), Transport::instance());
}

TEST(Transport, NewTransportPlaysAndAdvances)
{
    Transport t;
    EXPECT_TRUE(t.isPlaying());
    EXPECT_EQ(t.position(), 0);
    auto buf = runBuffer(t, 512);
    EXPECT_EQ(t.position(), 512);
    EXPECT_EQ(buf[0], 1.0f); // no ramp at start
    Json::Value j = t.toJson();
    EXPECT_TRUE(j["transport"]["playing"].asBool());
    EXPECT_DOUBLE_EQ(j["transport"]["bpm"].asDouble(), 120.0);
    EXPECT_FALSE(j["transport"]["sync_record"].asBool());
}

TEST(Transport, StopRampKeepsAdvancingFor2205Frames)
{
    Transport t;
    t.setPlaying(false, true);
    // The JSON shows the requested state at once, while isPlaying stays true until the ramp has
    // finished.
    EXPECT_FALSE(t.toJson()["transport"]["playing"].asBool());
    EXPECT_TRUE(t.isPlaying());
    int64_t expected = 0;
    std::vector<float> last;
    for (int i = 0; i < 4; ++i) // 2048 frames: ramp still running
    {
        last = runBuffer(t, 512);
        expected += 512;
        EXPECT_EQ(t.position(), expected);
    }
    EXPECT_TRUE(t.isPlaying());
    // After 2048 of 2205 frames the gain is 157 / 2205, about 0.07.
    EXPECT_LT(last[1023], 0.1f);
    EXPECT_GT(last[1023], 0.0f);
    last = runBuffer(t, 512); // ramp ends on frame 2205, inside this buffer
    expected += 512;
    // The position moves by the whole buffer, to 2560, although the ramp ends partway through it.
    EXPECT_EQ(t.position(), expected);
    EXPECT_FALSE(t.isPlaying());
    EXPECT_NEAR(last[2 * (2205 - 2048 - 1)], 0.0f, 1e-4f); // may pass the target by under a step
    // From the frame after the ramp the output is exactly zero, not just close to it.
    EXPECT_EQ(last[2 * (2205 - 2048)], 0.0f);
    EXPECT_EQ(last[1023], 0.0f);
    runBuffer(t, 512);
    EXPECT_EQ(t.position(), expected); // stopped: no movement
}

TEST(Transport, StartRampRisesFromSilenceOver50ms)
{
    Transport t;
    t.setPlaying(false, false); // stop at once, gain stays 1
    EXPECT_FALSE(t.isPlaying());
    t.setPlaying(true, true); // gain is exactly 1: no ramp
    auto buf = runBuffer(t, 512);
    EXPECT_EQ(buf[0], 1.0f);

    t.setPlaying(false, true);
    // Six buffers are 3072 frames, more than the 2205 of the ramp, so the transport has really
    // stopped and its gain is 0.
    for (int i = 0; i < 6; ++i)
        runBuffer(t, 512);
    ASSERT_FALSE(t.isPlaying());
    t.setPlaying(true, true);
    buf = runBuffer(t, 4096);
    // The first frame already has one step of 1 / 2205. Frame 1102 has 1103 steps, about half, and
    // from frame 2205 on the gain is exactly 1.
    EXPECT_NEAR(buf[0], 1.0f / 2205.0f, 1e-6f);
    EXPECT_NEAR(buf[2 * 1102], 1103.0f / 2205.0f, 1e-3f);
    EXPECT_NEAR(buf[2 * 2204], 1.0f, 1e-4f);
    EXPECT_EQ(buf[2 * 2205], 1.0f);
    EXPECT_EQ(buf[2 * 4095], 1.0f);
}

TEST(Transport, PlayingTrueTwiceDoesNotRestartRamp)
{
    Transport t;
    t.setPlaying(false, true);
    for (int i = 0; i < 6; ++i)
        runBuffer(t, 512);
    t.handleMessage(parse(R"({"transport":{"playing":true}})"));
    // After 1000 frames the gain is about 0.45, so the next buffer must start above 0.4.
    runBuffer(t, 1000); // ramp half done
    t.handleMessage(parse(R"({"transport":{"playing":true}})"));
    auto buf = runBuffer(t, 512);
    EXPECT_GT(buf[0], 0.4f); // a restart would begin again near 0
}

TEST(Transport, ArmWhilePlayingRewindsAfterRampAndStartsTake)
{
    Transport t;
    int takes = 0;
    t.setStartRecordCallback([&] { ++takes; });
    runBuffer(t, 512);
    // Arming while playing calls the record callback at once and begins the stop ramp. The rewind
    // waits for the end of the ramp, so the tail that is still audible does not jump.
    t.handleMessage(parse(R"({"transport":{"sync_record":true}})"));
    EXPECT_EQ(takes, 1);
    EXPECT_TRUE(t.toJson()["transport"]["sync_record"].asBool());
    EXPECT_FALSE(t.toJson()["transport"]["playing"].asBool());
    for (int i = 0; i < 4; ++i)
        runBuffer(t, 512);
    EXPECT_EQ(t.position(), 512 + 4 * 512); // still moving during the ramp
    runBuffer(t, 512);                      // ramp ends here: jump to 0
    // Without the pending rewind the position would be 3072 here.
    EXPECT_EQ(t.position(), 0);
    EXPECT_FALSE(t.isPlaying());
    runBuffer(t, 512);
    EXPECT_EQ(t.position(), 0);

    RecordingBridge bridge;
    // The bridge is attached only now, so it records just what the first note causes.
    t.setJsBridge(&bridge);
    // The first note while armed starts playback without a ramp, calls the callback a second time,
    // clears the arming and posts the new state.
    t.noteOn(60);
    EXPECT_EQ(takes, 2);
    EXPECT_TRUE(t.isPlaying());
    ASSERT_EQ(bridge.posted.size(), 1u);
    Json::Value posted = parse(bridge.posted[0]);
    EXPECT_TRUE(posted["transport"]["playing"].asBool());
    EXPECT_FALSE(posted["transport"]["sync_record"].asBool());
    runBuffer(t, 512);
    EXPECT_EQ(t.position(), 512);
    t.noteOn(62); // later notes: nothing
    EXPECT_EQ(takes, 2);
    EXPECT_EQ(bridge.posted.size(), 1u);
    EXPECT_TRUE(bridge.sent.empty());
}

TEST(Transport, ArmWhileStoppedRewindsAtOnceDisarmStarts)
{
    Transport t;
    t.setPlaying(false, false);
    t.setPosition(10000);
    t.setSyncRecord(1); // no callback set: must not crash
    // With nothing left to fade, the rewind happens within the call.
    EXPECT_EQ(t.position(), 0);
    // Disarming while stopped starts playback, with no note needed.
    t.handleMessage(parse(R"({"transport":{"sync_record":0}})"));
    EXPECT_TRUE(t.isPlaying());
    EXPECT_EQ(t.syncRecord(), 0);
    t.setSyncRecord(1);
    t.setPlaying(true, true); // any start clears the arming
    EXPECT_EQ(t.syncRecord(), 0);
}

TEST(Transport, RewindToStartWhilePlaying)
{
    Transport t;
    runBuffer(t, 512);
    // The presence of the key is what counts; its value is null.
    t.handleMessage(parse(R"({"transport":{"rewind_to_start":null}})"));
    EXPECT_EQ(t.position(), 0);
    EXPECT_TRUE(t.isPlaying());
}

TEST(Transport, WrongTypesInMessageAreIgnored)
{
    Transport t;
    // The list covers strings where flags are expected, a number too large for an integer, a
    // transport that is not an object and messages that are not objects at all. JsonCpp throws on
    // many such accesses, so the types have to be checked before the values are read.
    const char* bad[] = {
        R"({"transport":{"playing":"no"}})",
        R"({"transport":{"sync_record":"yes"}})",
        R"({"transport":{"sync_record":1e20}})",
        R"({"transport":[1,2]})",
        R"({"transport":5})",
        R"({"other":{"playing":false}})",
        R"([1])",
        R"(7)",
    };
    for (const char* text : bad)
    {
        EXPECT_NO_THROW(t.handleMessage(parse(text))) << text;
        EXPECT_TRUE(t.toJson()["transport"]["playing"].asBool()) << text;
        EXPECT_EQ(t.syncRecord(), 0) << text;
    }
}

TEST(Transport, MicrosecondsSinceBeat)
{
    // A beat is a whole number of frames: 22050 at 120 bpm, and at 133 bpm 19894.7 cut down to
    // 19894. Position 22150 is 100 frames into a beat, or 2267.57 microseconds, returned as 2267.
    // The last position does not fit in 32 bits and leaves 8150 frames after the division.
    struct Case
    {
        float bpm;
        int64_t position;
        int64_t expected;
    } cases[] = {
        {120, 0, 0},
        {120, 22050, 0},
        {120, 44100, 0},
        {120, 22150, 2267},
        {90, 29400, 0},
        {90, 29401, 22},
        {133, 19894, 0},
        {133, 19895, 22},
        {120, 5000000000LL, static_cast<int64_t>((5000000000LL % 22050) * 22.675736961451246)},
    };
    for (const Case& c : cases)
    {
        Transport t;
        t.setTempo(c.bpm);
        t.setPosition(c.position);
        EXPECT_EQ(t.microsecondsSinceBeat(), c.expected) << c.bpm << " " << c.position;
    }
    Transport z;
    z.setTempo(0.0f);
    // A tempo of 0 has no beat length to divide by, so the result is 0.
    EXPECT_EQ(z.microsecondsSinceBeat(), 0);
}

TEST(Transport, PositionIsSixtyFourBit)
{
    Transport t;
    const int64_t far = (int64_t(1) << 31) - 100; // past 13.5 hours of frames after one buffer
    t.setPosition(far);
    // The buffer takes the position 412 frames past 2^31, where a 32-bit counter would have
    // wrapped to a negative value.
    runBuffer(t, 512);
    EXPECT_EQ(t.position(), far + 512);
}

TEST(Crossfade, FadesTailIntoSecondBuffer)
{
    std::vector<float> a(20, 1.0f), b(8, 0.0f);
    for (int i = 0; i < 4; ++i)
        b[2 * i] = b[2 * i + 1] = 2.0f;
    // The last 4 of the 10 frames are blended in place, so frames 0 to 5 keep their value.
    crossfadeBuffers(a.data(), 10, b.data(), 4);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a[2 * i], 1.0f);
    for (int i = 0; i < 4; ++i)
    {
        // The second buffer's weight is i / 4. Frame 7 gets 0.75 * 1 + 0.25 * 2 = 1.25, and the
        // last frame reaches 1.75, one step short of the full 2.
        float expect = 1.0f * (4 - i) / 4.0f + 2.0f * i / 4.0f;
        EXPECT_FLOAT_EQ(a[2 * (6 + i)], expect);
        EXPECT_FLOAT_EQ(a[2 * (6 + i) + 1], expect);
    }
    // Equal lengths: the first frame is all buffer1.
    std::vector<float> c(8, 1.0f), d(8, 3.0f);
    crossfadeBuffers(c.data(), 4, d.data(), 4);
    EXPECT_EQ(c[0], 1.0f);
    // A longer tail than the buffer is refused instead of writing before it.
    std::vector<float> e(4, 1.0f), f(16, 5.0f);
    // An 8-frame fade at the end of 2 frames would have to begin at frame -6.
    crossfadeBuffers(e.data(), 2, f.data(), 8);
    EXPECT_EQ(e[0], 1.0f);
}

TEST(Transport, BufferStampForTimingDiagnostics)
{
    Transport t;
    std::vector<float> buf(2 * 256);
    // The clock counts milliseconds; the factor brings it to the microseconds that the transport
    // returns.
    const int64_t before = static_cast<int64_t>(timeGetTime()) * 1000;
    t.process(buf.data(), 256);
    // Inside a buffer: time since its stamp, not since boot.
    const int64_t inside = t.elapsedMicroseconds();
    // The upper limit of one minute leaves room for a slow machine.
    EXPECT_GE(inside, 0);
    EXPECT_LT(inside, 60000000);
    EXPECT_GE(t.checkForDropout(), 0);
    // Outside a buffer the stamp is 0, so the whole clock shows.
    t.clearBufferStamp();
    EXPECT_GE(t.elapsedMicroseconds(), before);
}
