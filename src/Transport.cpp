/*
 * Keeps the playback position, tempo and playing state behind one mutex, so that the audio thread,
 * the MIDI thread and others can share them. For each buffer, process() stamps the time and
 * advances the position; postProcess() then ramps the samples and carries out a rewind that was
 * waiting for the ramp to end. Arming a synchronised recording stops the music, rewinds and starts
 * a take, and the next note restarts music and take together and reports the new state to the
 * page. Methods call each other with the lock held, so the mutex has to be recursive.
 */
#include "Transport.h"

#include "NativeInterfaces.h"
#include "Platform.h"

#include <cstdio>

namespace
{
std::string styledText(const Json::Value& value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // JsonCpp marks StyledWriter as deprecated, hence the silenced warning around it.
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

// The clock counts milliseconds, so results move in steps of at least 1000. Widening comes before
// the multiplication because 5,000,000 ms gives 5,000,000,000, more than 32 bits hold.
int64_t nowMicroseconds()
{
    return static_cast<int64_t>(timeGetTime()) * 1000;
}
} // namespace

Transport* Transport::instance()
{
    // A local static is initialised once even when several threads make the first call together.
    static Transport* s_pInstance = new Transport();
    return s_pInstance;
}

Transport::Transport() : m_pFade(new Fade()) {}

Transport::~Transport()
{
    delete m_pFade;
}

void Transport::process(float*, unsigned int numFrames)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // elapsedMicroseconds() and checkForDropout() measure from this stamp.
    m_iBufferStartTime = nowMicroseconds();
    m_iFramesPerBuffer = static_cast<int>(numFrames);
    // Asks isPlaying() rather than the flag, so the position keeps advancing while a stop ramp is
    // still audible.
    if (isPlaying())
        m_iPosition += numFrames;
}

void Transport::postProcess(float* buffer, int numFrames)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pFade->apply(buffer, numFrames);
    if (m_pFade->m_state == Fade::AtRest && m_iPendingPosition >= 0)
    {
        const int64_t pending = m_iPendingPosition;
        // Cleared before the jump, so a callback that calls back into the transport finds no
        // rewind waiting.
        m_iPendingPosition = -1;
        jumpTo(pending);
    }
}

void Transport::clearBufferStamp()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_iBufferStartTime = 0;
}

bool Transport::isPlaying()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_bPlaying || m_pFade->m_state != Fade::AtRest;
}

// The flag changes at once, but after a faded stop isPlaying() stays true until the ramp has
// ended. Starting to play also disarms a synchronised recording.
void Transport::setPlaying(bool playing, bool fade)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bPlaying = playing;
    if (fade)
    {
        if (playing)
            m_pFade->fadeIn(FADE_MS);
        else
            m_pFade->fadeOut(FADE_MS);
    }
    if (m_bPlaying)
        m_iSyncRecord = 0;
}

int64_t Transport::position()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_iPosition;
}

void Transport::setPosition(int64_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // An explicit position wins over a rewind that waited for the stop ramp.
    m_iPendingPosition = -1;
    jumpTo(frames);
}

// The caller holds the lock. The callback runs synchronously after the position is stored, so it
// must not wait for another thread that needs the transport.
void Transport::jumpTo(int64_t frames)
{
    m_iPosition = frames;
    if (m_jumpCallback)
        m_jumpCallback(frames);
}

void Transport::setTempo(float bpm)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_fBpm = bpm;
}

float Transport::bpm()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_fBpm;
}

void Transport::setJsBridge(NativeJsBridge* bridge)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pJsBridge = bridge;
}

void Transport::setStartRecordCallback(std::function<void()> callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_startRecordCallback = std::move(callback);
}

void Transport::setJumpCallback(std::function<void(int64_t)> callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_jumpCallback = std::move(callback);
}

void Transport::startRecordLocked()
{
    // Without a recorder hooked up there is no take to start.
    if (m_startRecordCallback)
        m_startRecordCallback();
}

// 1 arms: stop, rewind and start a take. 0 starts the music with a ramp. Another value, such as 2,
// is only stored: toJson() reports it as true, but noteOn() does not react to it.
void Transport::setSyncRecord(int state)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_iSyncRecord = state;
    if (state == 1)
    {
        if (isPlaying())
        {
            // Stop with the usual ramp and jump to the start once it has ended.
            m_iPendingPosition = 0;
            m_bPlaying = false;
            m_pFade->fadeOut(FADE_MS);
        }
        else
        {
            // Nothing is sounding, so the jump needs no ramp to hide it.
            jumpTo(0);
        }
        startRecordLocked();
    }
    else if (state == 0)
    {
        m_bPlaying = true;
        m_pFade->fadeIn(FADE_MS);
    }
}

int Transport::syncRecord()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_iSyncRecord;
}

// The note number is not used: whichever note comes first while the state is 1 starts the music.
void Transport::noteOn(int)
{
    Json::Value state;
    NativeJsBridge* bridge = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_iSyncRecord != 1)
            return;
        startRecordLocked();
        // The take runs from the start now, also when the note comes inside the stop ramp: the rewind
        // that waited for the ramp happens at once and the music ramps up from silence there.
        if (m_iPendingPosition >= 0)
        {
            const int64_t pending = m_iPendingPosition;
            m_iPendingPosition = -1;
            m_pFade->setGain(0.0f);
            jumpTo(pending);
        }
        else
        {
            // The position stays the same; the call is made for its callback, so that followers
            // line up with the start of the take.
            jumpTo(m_iPosition);
        }
        m_bPlaying = true;
        m_pFade->fadeIn(FADE_MS);
        // Disarms, so later notes return at the check above. This has to come before toJson(), or
        // the page would still be told that recording is armed.
        m_iSyncRecord = 0;
        bridge = m_pJsBridge;
        if (bridge)
            state = toJson();
    }
    // The note may come from the MIDI thread: post, never send. The text is written outside the
    // lock so the audio thread never waits for it.
    if (bridge)
        bridge->postToJs(styledText(state));
}

// Example: at 120 bpm a beat is 0.5 s or 22050 frames. Position 50000 leaves a remainder of 5900
// frames, which gives 133786 microseconds.
int64_t Transport::microsecondsSinceBeat()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Written as a negated comparison so that a NaN tempo is caught too.
    if (!(m_fBpm > 0.0f))
        return 0;
    const double framesPerBeatD = (1.0 / (m_fBpm / 60.0)) * 44100.0;
    const int64_t framesPerBeat = static_cast<int64_t>(framesPerBeatD);
    // An extreme tempo makes a beat shorter than one frame, which truncates to 0 and would divide
    // by zero below.
    if (framesPerBeat <= 0)
        return 0;
    const int64_t remainder = m_iPosition % framesPerBeat;
    return static_cast<int64_t>(remainder * MICROSECONDS_PER_FRAME);
}

int64_t Transport::elapsedMicroseconds()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return nowMicroseconds() - m_iBufferStartTime;
}

int64_t Transport::checkForDropout()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // 0.0441 frames pass per microsecond: 12000 microseconds give 529 frames, which is over a
    // 512-frame buffer and prints the message, while 11000 give 485 and do not.
    const int64_t frames =
        static_cast<int64_t>(static_cast<double>(nowMicroseconds() - m_iBufferStartTime) * double(0.0441f));
    if (frames > m_iFramesPerBuffer)
        std::puts("Dropout detected?");
    return frames;
}

Json::Value Transport::toJson()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value root;
    Json::Value& t = root["transport"];
    // The flag, not isPlaying(): during a stop ramp the page already sees false.
    t["playing"] = m_bPlaying;
    t["bpm"] = static_cast<double>(m_fBpm);
    t["sync_record"] = m_iSyncRecord != 0;
    return root;
}

void Transport::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("transport"))
        return;
    const Json::Value& t = message["transport"];
    if (!t.isObject())
    {
        std::fprintf(stderr, "transport: message is not an object, ignored\n");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (t.isMember("playing"))
    {
        const Json::Value& v = t["playing"];
        if (v.isBool() || v.isNumeric())
        {
            const bool playing = v.asBool();
            // Only a change is passed on, so repeating the current state neither restarts the ramp
            // nor disarms a recording.
            if (playing != m_bPlaying)
                setPlaying(playing, true);
        }
        else
        {
            std::fprintf(stderr, "transport: \"playing\" is not a bool, ignored\n");
        }
    }
    // The key's presence is enough; its value is not read.
    if (t.isMember("rewind_to_start"))
        jumpTo(0);
    if (t.isMember("sync_record"))
    {
        // Handled last, so it has the final word: "playing" true together with "sync_record" 1
        // ends up armed and stopping.
        const Json::Value& v = t["sync_record"];
        if (v.isBool())
            setSyncRecord(v.asBool() ? 1 : 0);
        else if (v.isInt())
            setSyncRecord(v.asInt());
        else
            std::fprintf(stderr, "transport: \"sync_record\" is not an int, ignored\n");
    }
}

void crossfadeBuffers(float* buffer1, unsigned numFramesBuf1, const float* buffer2, int numFramesBuf2)
{
    std::puts("proc xfade");
    // A tail longer than the buffer it fades into would write before it.
    if (numFramesBuf2 <= 0 || static_cast<unsigned>(numFramesBuf2) > numFramesBuf1)
        return;
    // Frames are interleaved stereo. With 512 and 128 frames the fade starts at frame 384, where
    // buffer1 has weight 1; the last frame mixes 1/128 of buffer1 with 127/128 of buffer2.
    const unsigned start = numFramesBuf1 - static_cast<unsigned>(numFramesBuf2);
    const float n = static_cast<float>(numFramesBuf2);
    for (int i = 0; i < numFramesBuf2; ++i)
    {
        const float w1 = static_cast<float>(numFramesBuf2 - i) / n;
        const float w2 = static_cast<float>(i) / n;
        for (int c = 0; c < 2; ++c)
        {
            float& s = buffer1[(start + i) * 2 + c];
            s = s * w1 + buffer2[i * 2 + c] * w2;
        }
    }
}
