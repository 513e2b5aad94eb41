// Notes played into the engine while the transport runs land on the loop recorder's tape and in its
// notes at the transport's position.
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "MidiRecorder.h"
#include "NativeInterfaces.h"
#include "TestJson.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

TonkEngine* engine()
{
    static FakeAudioManager manager;
    static TonkEngine* e = new TonkEngine(&manager);
    return e;
}

bool instrumentLoaded()
{
    Instrument* instrument = engine()->getInstrument();
    for (int i = 0; i < 1000; ++i)
    {
        if (instrument->instrumentType() == Instrument::Sampled && instrument->isSamplerReady())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

float peakOf(const std::vector<float>& buffer)
{
    float peak = 0.0f;
    for (float v : buffer)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

constexpr unsigned FRAMES = 512;
} // namespace

class EngineRecording : public ::testing::TestWithParam<int64_t>
{
};

TEST_P(EngineRecording, TapeAndNotesLineUpWithTheTransport)
{
    TonkEngine* e = engine();
    ASSERT_TRUE(instrumentLoaded());
    Transport* transport = e->getTransport();
    LoopRecorder* recorder = e->getLoopRecorder();
    e->getMetronome()->setMute(true);
    transport->setSyncRecord(0);
    transport->setPlaying(true, false);
    std::vector<float> out(2 * FRAMES, 0.0f);
    for (int i = 0; i < 16; ++i)
        e->process(out.data(), FRAMES); // lets any ramp or note from before die away

    recorder->setNumBeats(2); // a 1 s tape at 120 bpm
    ASSERT_EQ(recorder->lengthSamples(), 88200);
    const int64_t tapeFrames = recorder->lengthFrames();
    transport->setPosition(GetParam());
    recorder->setRecording(true);

    for (int i = 0; i < 7; ++i)
        e->process(out.data(), FRAMES);
    const int64_t atNote = transport->position();
    e->noteOn(60, 100);
    const int64_t rendered = transport->position(); // where the buffer that plays the note's start begins
    e->process(out.data(), FRAMES);
    for (int i = 0; i < 20; ++i)
        e->process(out.data(), FRAMES);
    e->noteOff(60);
    for (int i = 0; i < 30; ++i)
        e->process(out.data(), FRAMES);
    recorder->setRecording(false);

    // The note: stamped with the tape position of the buffer during which it arrived.
    {
        std::lock_guard<std::recursive_mutex> guard(recorder->mutex());
        const TimedMidiEventList& notes = *recorder->midiEvents();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_TRUE(notes[0].second.isNoteOn());
        EXPECT_EQ(notes[0].second.m_data1, 60);
        const int64_t expectedUs = ((2 * atNote) % (2 * tapeFrames)) * 1000000 / 88200;
        EXPECT_GE(notes[0].first, expectedUs);
        EXPECT_LE(notes[0].first, expectedUs + 100000); // wall time spent between the buffer and the note
        EXPECT_TRUE(notes[1].second.isNoteOff());
        EXPECT_GT(notes[1].first, notes[0].first);
    }

    // The sound: on the tape from the first frame of the buffer that rendered it.
    int64_t onset = -1;
    {
        std::lock_guard<std::recursive_mutex> guard(recorder->mutex());
        const int64_t start = rendered % tapeFrames;
        // Search the whole tape starting a little before the expected place.
        for (int64_t k = 0; k < tapeFrames && onset < 0; ++k)
        {
            const int64_t f = (start - 256 + k + tapeFrames) % tapeFrames;
            if (std::fabs(recorder->m_pBuffer[2 * f]) > 1e-4f ||
                std::fabs(recorder->m_pBuffer[2 * f + 1]) > 1e-4f)
                onset = f;
        }
        ASSERT_GE(onset, 0) << "nothing recorded";
        const int64_t late = (onset - start + tapeFrames) % tapeFrames;
        EXPECT_LE(late, 64) << "onset at tape frame " << onset << ", buffer started at " << start;
    }

    // A lap later the tape plays the note back by itself, at the same transport position.
    int64_t position = transport->position();
    float peakAtNote = 0.0f;
    float peakBefore = 0.0f;
    while (true)
    {
        e->process(out.data(), FRAMES);
        position = transport->position();
        const int64_t tapePos = position % tapeFrames;
        const int64_t sinceOnset = (tapePos - onset + tapeFrames) % tapeFrames;
        if (sinceOnset < 4 * FRAMES)
            peakAtNote = std::max(peakAtNote, peakOf(out));
        else if (sinceOnset > tapeFrames - 2 * FRAMES && sinceOnset < tapeFrames - FRAMES)
            peakBefore = std::max(peakBefore, peakOf(out));
        if (position > rendered + 2 * tapeFrames)
            break;
    }
    EXPECT_GT(peakAtNote, 0.01f);
    EXPECT_LT(peakBefore, peakAtNote * 0.01f);
    recorder->clear();
    transport->setPosition(0);
}

// Early in a session, and after some 19 hours, when twice the position no longer fits 32 bits.
INSTANTIATE_TEST_SUITE_P(Positions, EngineRecording,
                         ::testing::Values(int64_t(10000), int64_t(3) * 1000 * 1000 * 1000));

// The tape and a loop committed from it sound where the transport stands, as every idea loop and the
// click do: the handover repeats and skips nothing, whatever the device's buffer size.
class CommitHandover : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(CommitHandover, TheLoopGoesOnExactlyWhereTheTapeSounded)
{
    const unsigned frames = GetParam();
    TonkEngine* e = engine();
    Transport* transport = e->getTransport();
    LoopRecorder* recorder = e->getLoopRecorder();
    e->clearProject();
    e->getMetronome()->setMute(true);
    e->getMasterBus()->setPreset(-1);
    transport->setSyncRecord(0);
    transport->setPlaying(true, false);
    recorder->setRecording(false);
    std::vector<float> out(2 * frames, 0.0f);
    for (int i = 0; i < 16; ++i)
        e->process(out.data(), frames);

    recorder->setNumBeats(2);
    const int64_t tapeFrames = recorder->lengthFrames();
    ASSERT_EQ(tapeFrames, 44100);
    {
        // Every tape frame says which one it is.
        std::lock_guard<std::recursive_mutex> guard(recorder->mutex());
        for (int64_t f = 0; f < tapeFrames; ++f)
            recorder->m_pBuffer[2 * f] = recorder->m_pBuffer[2 * f + 1] =
                static_cast<float>(f + 1) / 65536.0f;
    }
    transport->setPosition(1000);

    // The tape frame heard at each output frame must be the transport's position there.
    int64_t mismatches = 0;
    std::string first;
    auto play = [&](int buffers)
    {
        for (int b = 0; b < buffers; ++b)
        {
            const int64_t start = transport->position();
            e->process(out.data(), frames);
            for (unsigned i = 0; i < frames; ++i)
            {
                const int64_t heard = std::lround(out[2 * i] * 65536.0f) - 1;
                const int64_t expected = (start + i) % tapeFrames;
                if (heard != expected && mismatches++ == 0)
                    first = "transport frame " + std::to_string(start + i) + " played tape frame " +
                            std::to_string(heard) + ", not " + std::to_string(expected);
            }
        }
    };
    play(static_cast<int>(2 * tapeFrames / frames) + 1);
    EXPECT_EQ(mismatches, 0) << "the tape: " << first;
    mismatches = 0;
    e->createLoopFromLoopRecorder();
    ASSERT_EQ(e->getIdeaCollection()->activeIdea()->loops().size(), 1u);
    play(static_cast<int>(2 * tapeFrames / frames) + 1);
    EXPECT_EQ(mismatches, 0) << "the committed loop: " << first;

    e->clearProject();
    e->getMasterBus()->setPreset(1);
    transport->setPosition(0);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, CommitHandover, ::testing::Values(64u, 512u, 1000u, 4096u));

// A note played right after the transport jumps is stamped at the new place: its note-off must not
// look like a wrap of the loop.
struct Jump
{
    const char* name;
    std::function<void(Transport*)> jump;
    int64_t to;
};

void PrintTo(const Jump& jump, std::ostream* os)
{
    *os << jump.name;
}

class NotesAfterAJump : public ::testing::TestWithParam<Jump>
{
};

TEST_P(NotesAfterAJump, AreStampedAtTheNewPosition)
{
    TonkEngine* e = engine();
    Transport* transport = e->getTransport();
    LoopRecorder* recorder = e->getLoopRecorder();
    e->getMetronome()->setMute(true);
    transport->setSyncRecord(0);
    transport->setPlaying(true, false);
    recorder->setNumBeats(16); // 8 s
    recorder->setRecording(true);
    transport->setPosition(0);
    std::vector<float> out(2 * FRAMES, 0.0f);
    while (transport->position() < 88200) // 2 s in
        e->process(out.data(), FRAMES);

    GetParam().jump(transport);
    e->noteOn(48, 100);
    for (int i = 0; i < 32; ++i)
        e->process(out.data(), FRAMES);
    e->noteOff(48);
    recorder->setRecording(false);

    std::lock_guard<std::recursive_mutex> guard(recorder->mutex());
    const TimedMidiEventList& notes = *recorder->midiEvents();
    ASSERT_EQ(notes.size(), 2u) << "the note was split as if it wrapped";
    const int64_t expectedUs = GetParam().to * 1000000 / 44100;
    EXPECT_TRUE(notes[0].second.isNoteOn());
    EXPECT_GE(notes[0].first, expectedUs);
    EXPECT_LE(notes[0].first, expectedUs + 100000);
    EXPECT_TRUE(notes[1].second.isNoteOff());
    EXPECT_GT(notes[1].first, notes[0].first);
    recorder->clear();
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, NotesAfterAJump,
    ::testing::Values(Jump{"RewindToStart",
                           [](Transport* t)
                           { t->handleMessage(parseJson(R"({"transport":{"rewind_to_start":true}})")); },
                           0},
                      Jump{"SetPosition", [](Transport* t) { t->setPosition(22050); }, 22050}),
    [](const ::testing::TestParamInfo<Jump>& info) { return std::string(info.param.name); });
